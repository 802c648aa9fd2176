// The registry functions against real hive databases in a temporary LODESTAR_ROOT.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <sqlite3.h>

#include "platform/registry/KeySecurity.h"
#include "tests/platform/registry/RegistryFixture.h"

using namespace Lodestar::Testing;
namespace Text = Lodestar::Text;
namespace Registry = Lodestar::Registry;

namespace {

// Reads the whole file in binary mode, so bytes compare exactly with no newline translation.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Walks indexes upward until ERROR_NO_MORE_ITEMS. Any other error is recorded and ends the walk.
// On success chars holds the name's length without its NUL, which sizes the string.
std::vector<std::wstring> SubKeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        const DWORD rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    return names;
}

using RegistryValues = RegistryTest;

TEST_F(RegistryValues, EveryTypeReadsBackByteForByte) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Types", key), ERROR_SUCCESS);
    // Each row's bytes are the exact stored data, including odd cases: REG_SZ data with an
    // embedded NUL and no terminator, empty REG_BINARY, and the default value named by nullptr.
    const struct {
        const wchar_t* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {L"sz", REG_SZ, Sz(L"h\u00e9llo \U0001F600")},
        {L"sz without NUL", REG_SZ, std::string("a\0b", 3)},
        {L"expand", REG_EXPAND_SZ, Sz(L"%HOME%\\x")},
        {L"binary", REG_BINARY, std::string("\0\x01\xff\0", 4)},
        {L"empty binary", REG_BINARY, std::string()},
        {L"dword", REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
        {L"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {L"multi", REG_MULTI_SZ, Text::WideToUtf16LeBytes(std::wstring(L"one\0two\0\0", 9))},
        {nullptr, REG_SZ, Sz(L"default")},
    };
    // All values are set before any is read, so a later set overwriting an earlier one would show
    // up.
    for (const auto& c : cases) ASSERT_EQ(SetRaw(key, c.name, c.type, c.bytes), ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? Text::WideToUtf8(c.name) : "(default)");
        const Raw raw = GetRaw(key, c.name);
        EXPECT_EQ(raw.rc, ERROR_SUCCESS);
        EXPECT_EQ(raw.type, c.type);
        EXPECT_EQ(raw.bytes, c.bytes);
    }
    // Reading with an empty name returns the data stored under the null name.
    EXPECT_EQ(GetRaw(key, L"").bytes, Sz(L"default"));  // "" and null both name the default value

    // A buffer one byte short: ERROR_MORE_DATA and the size needed; nothing is half-written.
    const std::string expected = Sz(L"default");
    // expected.size() - 1 bytes, one short of the default value.
    std::string buffer(expected.size() - 1, 'x');
    DWORD size = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size),
              ERROR_MORE_DATA);
    // On ERROR_MORE_DATA, size is replaced by the full number of bytes needed.
    EXPECT_EQ(size, expected.size());
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), nullptr),
              ERROR_INVALID_PARAMETER);
    // A null data pointer with a non-zero size gives ERROR_NOACCESS.
    EXPECT_EQ(RegSetValueExW(key, L"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(RegistryValues, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
    Key first, second;
    DWORD disposition = 0;
    // The disposition tells the first Create, which makes the key, from the second, which opens it
    // despite the different case.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Veltra", first, KEY_ALL_ACCESS, 0, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELTRA", second, KEY_ALL_ACCESS, 0, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    ASSERT_EQ(SetRaw(first, L"Install Dir", REG_SZ, Sz(L"/opt/a")), ERROR_SUCCESS);
    // Same value under a different case: it overwrites the data, yet enumeration below still
    // reports the name as first written.
    ASSERT_EQ(SetRaw(second, L"INSTALL DIR", REG_SZ, Sz(L"/opt/b")), ERROR_SUCCESS);  // same value
    EXPECT_EQ(GetRaw(first, L"install dir").bytes, Sz(L"/opt/b"));

    wchar_t name[64];
    DWORD chars = 64;
    ASSERT_EQ(RegEnumValueW(second, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name, chars), L"Install Dir");
    chars = 64;
    // Only one value exists, so index 1 is past the end.
    EXPECT_EQ(RegEnumValueW(second, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    Key software;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"software", software), ERROR_SUCCESS);
    // The subkey is listed once, with the spelling of its first creation.
    EXPECT_EQ(SubKeys(software), std::vector<std::wstring>{L"Veltra"});
}

TEST_F(RegistryValues, MissingKeysValuesAndBadArgumentsGiveTheWin32Codes) {
    Key key, other;
    // A failed open does not create the hive file; the next line checks that it is still absent.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", key), ERROR_FILE_NOT_FOUND);  // no hive file yet
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "var/lib/lodestar/registry/machine.db"));
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Here", key), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", other), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetRaw(key, L"absent").rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L"absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing"), ERROR_FILE_NOT_FOUND);

    // A leading separator and an empty component are refused, while a single trailing separator is
    // accepted.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", other), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\\Here", other), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Here\\", other), ERROR_SUCCESS);  // one trailing separator
    // A single component of 256 characters is refused.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, std::wstring(256, L'k').c_str(), other), ERROR_INVALID_PARAMETER);
    // Asking for both registry views at once is refused.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", other, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY),
              ERROR_INVALID_PARAMETER);
    // A null result pointer is refused.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(GetRaw(nullptr, L"x").rc, ERROR_INVALID_HANDLE);
    // Closes the raw handle by hand, then clears the Key's stored handle so its destructor does
    // not close it a second time.
    HKEY closed = key.get();
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    *key.Put() = nullptr;
    // Once closed, the handle value is invalid for closing and for writing.
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetRaw(closed, L"x", REG_SZ, Sz(L"x")), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryValues, AValueChangeSetsTheKeysLastWriteTimeAndAFailedOneLeavesIt) {
    const auto lastWrite = [](HKEY key) {
        FILETIME t{};
        EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &t),
                  ERROR_SUCCESS);
        // Joins the FILETIME halves into one 64-bit stamp so stamps can be compared.
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Stamped", key), ERROR_SUCCESS);
    const std::uint64_t created = lastWrite(key);
    ASSERT_EQ(SetRaw(key, L"v", REG_SZ, Sz(L"x")), ERROR_SUCCESS);
    const std::uint64_t set = lastWrite(key);
    // Strictly greater: setting a value must move the key's last-write time forward.
    EXPECT_GT(set, created);
    EXPECT_EQ(RegDeleteValueW(key, L"absent"), ERROR_FILE_NOT_FOUND);
    // A failed delete leaves the stamp exactly equal.
    EXPECT_EQ(lastWrite(key), set);  // the failed change is undone whole, its time included
    ASSERT_EQ(RegDeleteValueW(key, L"v"), ERROR_SUCCESS);
    EXPECT_GT(lastWrite(key), set);
}

TEST_F(RegistryValues, KeysNestAtMost512LevelsDeep) {
    std::wstring path = L"SOFTWARE";
    // Levels 2 to 511 add 510 "\k" components, so with SOFTWARE the path is 511 levels deep.
    for (int level = 2; level < 512; ++level) path += L"\\k";
    Key deep, deepest, beyond;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), deep), ERROR_SUCCESS);    // 511 levels
    EXPECT_EQ(Create(deep.get(), L"last", deepest), ERROR_SUCCESS);              // 512 below the root
    // A 513th level is refused even when created relative to the deep handle, so depth counts from
    // the hive root, not from the handle.
    EXPECT_EQ(Create(deepest.get(), L"more", beyond), ERROR_INVALID_PARAMETER);  // relative to a deep key
    // The same limit applies to a single path: 511 + 2 = 513 levels.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, (path + L"\\a\\b").c_str(), beyond), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, (path + L"\\last").c_str(), beyond), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(deepest.get()).empty());
}

TEST_F(RegistryValues, HandlesKeepTheAccessTheyWereOpenedWith) {
    Key created, reader, queryOnly;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Veltra", created), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(created, L"v", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);
    // KEY_READ allows querying values but refuses setting, deleting and creating subkeys.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Veltra", reader, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(GetRaw(reader, L"v").rc, ERROR_SUCCESS);
    EXPECT_EQ(SetRaw(reader, L"v", REG_DWORD, std::string(4, '\2')), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, L"v"), ERROR_ACCESS_DENIED);
    Key child;
    EXPECT_EQ(Create(reader, L"Child", child), ERROR_ACCESS_DENIED);
    // KEY_QUERY_VALUE alone does not allow enumerating subkeys.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Veltra", queryOnly, KEY_QUERY_VALUE), ERROR_SUCCESS);
    wchar_t name[16];
    DWORD chars = 16;
    EXPECT_EQ(RegEnumKeyExW(queryOnly, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    // The refused set left the original bytes in place.
    EXPECT_EQ(GetRaw(created, L"v").bytes, std::string(4, '\1'));
}

TEST_F(RegistryValues, SubkeysEnumerateInNameOrderAndValuesInTheOrderSet) {
    Key key, child;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Order", key), ERROR_SUCCESS);
    // Subkeys are created out of order and listed sorted without regard to case: Alpha, ALPHA2,
    // beta, gamma.
    for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"ALPHA2"})
        ASSERT_EQ(Create(key, name, child), ERROR_SUCCESS);
    // Values are set as z, a, m and must enumerate in that same order.
    for (const wchar_t* name : {L"z", L"a", L"m"}) ASSERT_EQ(SetRaw(key, name, REG_SZ, Sz(name)), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(key), (std::vector<std::wstring>{L"Alpha", L"ALPHA2", L"beta", L"gamma"}));

    std::vector<std::wstring> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[8];
        DWORD chars = 8, type = 0;
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
        values.emplace_back(name, chars);
    }
    EXPECT_EQ(values, (std::vector<std::wstring>{L"z", L"a", L"m"}));

    wchar_t small[4];
    DWORD chars = 4;  // "ALPHA2" needs 7 with its NUL
    EXPECT_EQ(RegEnumKeyExW(key, 1, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxName = 0, maxData = 0;
    // maxSubKey is the longest subkey name in characters without NUL (ALPHA2, 6). maxName is 1
    // because every value name has one letter. maxData is the largest data among the three
    // one-letter strings.
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 6u);
    EXPECT_EQ(valueCount, 3u);
    EXPECT_EQ(maxName, 1u);
    EXPECT_EQ(maxData, 4u);
}

// Long walks by index come from a listing the handle keeps; a change made in the middle of a
// walk (here through another handle) is seen at the next index.
TEST_F(RegistryValues, LongEnumerationsSeeChangesMadeDuringTheWalk) {
    Key key, other, child;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", key), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", other, KEY_ALL_ACCESS), ERROR_SUCCESS);
    std::vector<std::wstring> names;
    // Creates 40 subkeys and 40 values with the same names, K00 to K39, so both index walks start
    // out returning the same sequence.
    for (int i = 0; i < 40; ++i) {
        wchar_t name[8];
        std::swprintf(name, 8, L"K%02d", i);
        names.emplace_back(name);
        ASSERT_EQ(Create(key, name, child), ERROR_SUCCESS);
        ASSERT_EQ(SetRaw(key, name, REG_SZ, Sz(name)), ERROR_SUCCESS);
    }
    // Returns the name, or "rc N" on failure, so a mismatch shows the error code in the assertion.
    const auto keyAt = [&](DWORD i) {
        wchar_t name[16];
        DWORD chars = 16;
        const DWORD rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::wstring(name, chars) : L"rc " + std::to_wstring(rc);
    };
    const auto valueAt = [&](DWORD i) {
        wchar_t name[16];
        DWORD chars = 16, type = 0;
        const DWORD rc = RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::wstring(name, chars) : L"rc " + std::to_wstring(rc);
    };
    // Walks indexes 0 to 24 on key, so that handle is in the middle of a walk when the other
    // handle changes things.
    for (DWORD i = 0; i < 25; ++i) {
        ASSERT_EQ(keyAt(i), names[i]);
        ASSERT_EQ(valueAt(i), names[i]);
    }
    // The new subkey goes in at index 25 and pushes K25 to 26.
    ASSERT_EQ(Create(other, L"K245", child), ERROR_SUCCESS);  // sorts between K24 and K25
    // With value K25 gone, value index 25 now yields K26.
    ASSERT_EQ(RegDeleteValueW(other, L"K25"), ERROR_SUCCESS);
    EXPECT_EQ(keyAt(25), L"K245");
    EXPECT_EQ(keyAt(26), L"K25");
    EXPECT_EQ(valueAt(25), L"K26");
    // 41 subkeys now fill indexes 0 to 40 and 39 values fill 0 to 38, so both probes are one past
    // the end.
    EXPECT_EQ(keyAt(41), L"rc " + std::to_wstring(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(valueAt(39), L"rc " + std::to_wstring(ERROR_NO_MORE_ITEMS));
    // Emptying the key through the other handle also empties the walk in progress.
    ASSERT_EQ(RegDeleteTreeW(other, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(keyAt(20), L"rc " + std::to_wstring(ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryValues, DeletionIsRefusedWithSubkeysAndRecursiveOtherwise) {
    Key top, deep;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a\\b\\c", deep), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(deep, L"v", REG_SZ, Sz(L"x")), ERROR_SUCCESS);
    // Treetop shares the prefix "Tree". Its survival shows that deletion matches whole path
    // components.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Treetop", top), ERROR_SUCCESS);  // a name sharing the prefix

    // A plain delete of a key that has subkeys is refused with ERROR_ACCESS_DENIED. The tree
    // delete removes it and everything below.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a"), ERROR_SUCCESS);
    Key probe;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a\\b", probe), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree", probe), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Treetop", probe), ERROR_SUCCESS);
    // A handle to a deleted key says so.
    EXPECT_EQ(GetRaw(deep, L"v").rc, ERROR_KEY_DELETED);
    // Writing through the handle of a deleted key fails the same way as reading.
    EXPECT_EQ(SetRaw(deep, L"v", REG_SZ, Sz(L"x")), ERROR_KEY_DELETED);

    // Emptying a key keeps the key: RegDeleteTreeW with no name, SHDeleteKeyW with "".
    for (int variant = 0; variant < 2; ++variant) {
        Key tree, child;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree", tree), ERROR_SUCCESS);
        ASSERT_EQ(Create(tree, L"x\\y", child), ERROR_SUCCESS);
        ASSERT_EQ(SetRaw(tree, L"v", REG_SZ, Sz(L"x")), ERROR_SUCCESS);
        // Variant 0 empties the key with RegDeleteTreeW and a null name, variant 1 with
        // SHDeleteKeyW and "". In both the key stays usable for new values.
        ASSERT_EQ(variant == 0 ? RegDeleteTreeW(tree, nullptr) : SHDeleteKeyW(tree, L""), ERROR_SUCCESS);
        EXPECT_TRUE(SubKeys(tree).empty());
        EXPECT_EQ(GetRaw(tree, L"v").rc, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(SetRaw(tree, L"again", REG_SZ, Sz(L"x")), ERROR_SUCCESS);
    }
    // The root of a hive cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);  // a hive's root stays
}

TEST_F(RegistryValues, The32BitViewIsASeparateSubtree) {
    Key wow, native;
    // The same path is created in the 32-bit view and then in the 64-bit view, each holding a
    // different "bits" value.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", wow, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(wow, L"bits", REG_SZ, Sz(L"32")), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", native, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(native, L"bits", REG_SZ, Sz(L"64")), ERROR_SUCCESS);

    Key plain, redirected;
    // With no view flag the process's own view is used, and it reads the 64-bit value.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", plain), ERROR_SUCCESS);  // the process's own view
    EXPECT_EQ(GetRaw(plain, L"bits").bytes, Sz(L"64"));
    // The 32-bit view's key is also reachable from the native view under WOW6432Node.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Veltra", redirected), ERROR_SUCCESS);
    EXPECT_EQ(GetRaw(redirected, L"bits").bytes, Sz(L"32"));

    // The current user's keys are shared by both views; the classes root has its own 32-bit tree.
    Key user32, user64, classes32, classes;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Shared", user32, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Shared", user64, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{X}", classes32, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // A key created in the 32-bit view of the classes root is absent from its native CLSID path
    // and present under WOW6432Node.
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"CLSID\\{X}", classes), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"WOW6432Node\\CLSID\\{X}", classes), ERROR_SUCCESS);

    // Deleting in a view removes only that view's key.
    Key hklm32;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"", hklm32, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // Deletes only the 32-bit view's key. The native key is still read through the handle opened
    // earlier.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Veltra", redirected), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetRaw(plain, L"bits").bytes, Sz(L"64"));
}

TEST_F(RegistryValues, HivesLiveInTheDocumentedFilesBelowTheRoot) {
    Key a, b, c, d;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X", a), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID", b), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\X", c), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_USERS, L".DEFAULT", d), ERROR_SUCCESS);
    // One key in each of four roots, so each hive file is created.
    const auto& r = root_.Path();
    const char* user = std::getenv("USER");
    EXPECT_TRUE(std::filesystem::exists(r / "var/lib/lodestar/registry/machine.db"));
    EXPECT_TRUE(std::filesystem::exists(r / "var/lib/lodestar/registry/classes.db"));
    EXPECT_TRUE(std::filesystem::exists(r / "var/lib/lodestar/registry/users.db"));
    EXPECT_TRUE(std::filesystem::exists(r / "run/lodestar/registry/machine.db"));
    bool userHive = false;
    // The user hive's directory depends on the user, so the home tree is searched for user.db
    // under .config/lodestar/registry. USER is printed on failure.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(r / "home"))
        userHive |= entry.path().filename() == "user.db" &&
                    entry.path().parent_path().string().ends_with("/.config/lodestar/registry");
    EXPECT_TRUE(userHive) << (user ? user : "");
    const auto mode = std::filesystem::status(r / "var/lib/lodestar/registry/machine.db").permissions();
    // The machine hive file is created with mode 0644.
    EXPECT_EQ(mode, std::filesystem::perms(0644));
}

TEST_F(RegistryValues, VolatileKeysLiveApartAndVanishAfterAReboot) {
    Key vol, child, persistent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", persistent), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Session", vol, KEY_ALL_ACCESS, REG_OPTION_VOLATILE),
              ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(vol, L"pid", REG_DWORD, std::string(4, '\7')), ERROR_SUCCESS);
    // A volatile key refuses a persistent child, with ERROR_CHILD_MUST_BE_VOLATILE.
    EXPECT_EQ(Create(vol, L"Persistent", child), ERROR_CHILD_MUST_BE_VOLATILE);
    ASSERT_EQ(Create(vol, L"Inner", child, KEY_ALL_ACCESS, REG_OPTION_VOLATILE), ERROR_SUCCESS);

    // The persistent parent knows its volatile child; the volatile data sit in the runtime file.
    EXPECT_EQ(SubKeys(persistent), std::vector<std::wstring>{L"Session"});
    const auto runtimeDb = root_.Path() / "run/lodestar/registry/machine.db";
    // Called before the runtime file is read directly and again before the registry is used after
    // the edit.
    Registry::CloseIdleHives();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(runtimeDb.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM keys", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        // Two keys in the runtime file: Session and Inner.
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
        sqlite3_finalize(stmt);
        // Pretend the machine rebooted since the file was written.
        ASSERT_EQ(
            sqlite3_exec(db, "UPDATE meta SET value='an earlier boot' WHERE name='boot'", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    Registry::CloseIdleHives();
    Key again;
    // After that the volatile keys are gone: Session cannot be opened, the parent lists no
    // children, and the old volatile handle gets ERROR_KEY_DELETED.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Session", again), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(SubKeys(persistent).empty());
    EXPECT_EQ(GetRaw(vol, L"pid").rc, ERROR_KEY_DELETED);
}

TEST_F(RegistryValues, KeySecurityRecordsTheEveryoneGrantAndOpensTheFilesToOthers) {
    Key granted, inherited;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", granted), ERROR_SUCCESS);
    DWORD size = 0;
    // A null buffer gives ERROR_INSUFFICIENT_BUFFER and reports the size needed, kKeySecuritySize.
    EXPECT_EQ(RegGetKeySecurity(granted, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, Registry::kKeySecuritySize);
    Registry::KeySecurity security;
    ASSERT_EQ(RegGetKeySecurity(granted, DACL_SECURITY_INFORMATION, &security, &size), ERROR_SUCCESS);
    // A new key starts with no Everyone grant.
    EXPECT_EQ(security.everyoneAccess, 0u);

    security.everyoneAccess = GENERIC_ALL;
    ASSERT_EQ(RegSetKeySecurity(granted, DACL_SECURITY_INFORMATION, &security), ERROR_SUCCESS);
    const auto file = root_.Path() / "var/lib/lodestar/registry/machine.db";
    // A grant on any key opens the hive file to everyone, mode 0666.
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0666));
    // The new child inherits its parent's grant.
    ASSERT_EQ(Create(granted, L"Child", inherited), ERROR_SUCCESS);  // inherited by new subkeys
    Registry::KeySecurity child;
    size = sizeof child;
    ASSERT_EQ(RegGetKeySecurity(inherited, DACL_SECURITY_INFORMATION, &child, &size), ERROR_SUCCESS);
    EXPECT_EQ(child.everyoneAccess, GENERIC_ALL);

    security.everyoneAccess = 0;
    // Both the parent and the inherited child must drop the grant. Only when no grant remains does
    // the file return to 0644.
    ASSERT_EQ(RegSetKeySecurity(granted, DACL_SECURITY_INFORMATION, &security), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(inherited, DACL_SECURITY_INFORMATION, &security), ERROR_SUCCESS);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0644));  // no grant left
    // Eight bytes that are not a KeySecurity are refused.
    const char garbage[8] = "garbage";
    EXPECT_EQ(RegSetKeySecurity(granted, DACL_SECURITY_INFORMATION, const_cast<char*>(garbage)),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryValues, ADamagedDatabaseIsReportedAndLeftAlone) {
    // 4096 bytes of 'J' placed where the machine hive belongs.
    const std::string junk(4096, 'J');
    const auto file = root_.Write("var/lib/lodestar/registry/machine.db", junk);
    Key key;
    // Both opening and creating report ERROR_BADDB, and neither rewrites the file: it still
    // matches the junk byte for byte.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", key), ERROR_BADDB);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X", key), ERROR_BADDB);
    EXPECT_EQ(Slurp(file), junk);
}

}  // namespace
