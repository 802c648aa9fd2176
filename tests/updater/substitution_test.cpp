// Substitution: the right-to-left scan, the predefined variables and every built-in type against
// real files, folders and a real registry in a sandbox root.
#include "updater/SubstitutionManager.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/crypto/MD5Checksum.h"
#include "support/logging/LogLevel.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "tests/testing/ScopedEnv.h"
#include "tests/testing/PeBuilder.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/updater/UpdaterTesting.h"
#include "updater/BuiltInSubstitutions.h"
#include "updater/IniSubstitutions.h"
#include "updater/PluginSubstitutions.h"

namespace NBoot::NXmlUpdater {
namespace {

namespace fs = std::filesystem;
using Lodestar::Testing::ScopedEnv;
using Testing::UpdaterTest;

// Fixture with a substitution manager carrying the built-in types, used inside the sandbox root
// that UpdaterTest provides.
class SubstitutionTest : public UpdaterTest {
protected:
    // Substitutes in place and expects success. The text is returned even when Substitute fails,
    // so a failing case still shows its output.
    std::wstring S(std::wstring text) {
        EXPECT_TRUE(manager_->Substitute(text)) << Lodestar::Text::WideToUtf8(text);
        return text;
    }
    // Converts a filesystem path to a wide string for comparison with substituted text.
    std::wstring Path(const fs::path& p) { return Lodestar::Text::Utf8ToWide(p.string()); }

    std::shared_ptr<CSubstitutionManager> manager_ = MakeSubstitutionManager();
};

// The scan runs from the right, so in "[[p]at]" the inner [p] is replaced first, leaving "[plat]"
// to be read as a token.
TEST_F(SubstitutionTest, ScansFromRightToLeftAndResolvesInnerTokensFirst) {
    manager_->SetVariable(L"x", L"X");
    manager_->SetVariable(L"indirect", L"[plat]");
    manager_->SetVariable(L"p", L"pl");
    manager_->SetVariable(L"late", L"a[plat]");
    manager_->SetVariable(L"a:b", L"colon");
    // Unknown names and unknown types both become !UNKNOWN. Brackets that do not pair into a token
    // are kept as text, so "[x]]" and "[[x]" lose only the [x]. In the FILE_EXISTS case, the inner
    // [nosuch] becomes !UNKNOWN before the file is checked, which is why it reads FALSE.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"[?]", L"0"},
        {L"[nosuch]", L"!UNKNOWN"},
        {L"[NOSUCHTYPE:x]", L"!UNKNOWN"},
        {L"[plat]:[plat]", L"64:64"},  // a colon after the closing bracket does not make a token typed
        {L"a[b", L"a[b"},
        {L"[x]]", L"X]"},
        {L"[[x]", L"[X"},
        {L"[x][nosuch]", L"X!UNKNOWN"},
        {L"[[p]at]", L"64"},      // the inner token builds the name of the outer one
        {L"[indirect]", L"64"},   // a replacement that begins with '[' is looked at again
        {L"[late]", L"a[plat]"},  // ...but a '[' inserted after its first character is not
        {L"[FILE_EXISTS:[nosuch]]", L"FALSE"},
        {L"[a:b]", L"!UNKNOWN"},  // a name with a colon is a type "a"
        {L"no tokens", L"no tokens"},
        {L"", L""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(S(text), expected) << Lodestar::Text::WideToUtf8(text);
}

// A value that contains its own token would never finish. Substitute gives up, returns false and
// records a failure starting "Substitution stopped after ".
TEST_F(SubstitutionTest, TokensThatKeepReproducingThemselvesStopTheScan) {
    manager_->SetVariable(L"self", L"[self]");
    manager_->SetVariable(L"double", L"[double][double]");
    for (const wchar_t* token : {L"[self]", L"[double]"}) {
        std::wstring text = token;
        EXPECT_FALSE(manager_->Substitute(text));
        ASSERT_FALSE(Failures().empty());
        // rfind with position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(Failures().back().rfind(L"Substitution stopped after ", 0), 0u);
    }
}

// plat, ?, UPDATER_VERSION and os are predefined. "." is the folder of the running executable,
// read through /proc/self/exe, with a trailing slash.
TEST_F(SubstitutionTest, PredefinedVariables) {
    EXPECT_EQ(S(L"[plat]|[?]|[UPDATER_VERSION]|[os]"), L"64|0|1.1|8.0.0.0");
    const std::wstring folder = S(L"[.]");
    EXPECT_EQ(folder, Path(fs::read_symlink("/proc/self/exe").parent_path()) + L"/");
}

// PredefinedOsVersion learns the version only by asking VerifyVersionInfo yes-or-no questions, so
// the fake answers from three stored numbers.
TEST(PredefinedOsVersion, ProbesMajorMinorAndServicePack) {
    struct FakeVersion : Mantle::WinOSVersionAPI {
        std::uint32_t major, minor;
        std::uint16_t servicePack;
        FakeVersion(std::uint32_t a, std::uint32_t b, std::uint16_t c) : major(a), minor(b), servicePack(c) {}
        // A condition field left empty matches any value, as when only the major version is asked
        // about.
        bool VerifyVersionInfo(const Mantle::OsVersionCondition& c) override {
            return (!c.major || *c.major == major) && (!c.minor || *c.minor == minor) &&
                   (!c.servicePackMajor || *c.servicePackMajor == servicePack);
        }
    };
    struct Case {
        std::uint32_t major, minor;
        std::uint16_t servicePack;
        const wchar_t* expected;
    };
    // The results are not always the true version: 6.9 reads as 6.6 without a service pack,
    // service pack 7 on 5.2 reads as 5, and 10.0 reads as 8.0.0.0. The fourth part is 0 in every
    // case.
    const Case cases[] = {
        {5, 1, 3, L"5.1.3.0"}, {6, 1, 1, L"6.1.1.0"}, {6, 3, 0, L"6.3.0.0"}, {10, 0, 0, L"8.0.0.0"},
        {6, 9, 2, L"6.6.0.0"}, {5, 2, 7, L"5.2.5.0"}, {7, 0, 4, L"7.0.4.0"},
    };
    for (const Case& c : cases) {
        FakeVersion os(c.major, c.minor, c.servicePack);
        EXPECT_EQ(PredefinedOsVersion(os), c.expected);
    }
}

// A built PE file, a plain text file and a missing file are used. FVER resolves only the PE, and
// FILE_EXISTS is TRUE for a file and for a folder.
TEST_F(SubstitutionTest, FileVersionAndExistence) {
    const auto pe = root_.Path() / "tool.exe";
    const auto bytes = Lodestar::Testing::BuildSamplePe(u"9.9.9.9");
    std::ofstream(pe, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    root_.Write("plain.txt", "no version here");
    // "." is set to the root with a trailing slash, so "[.]tool.exe" forms a full path.
    manager_->SetVariable(L".", Path(root_.Path()) + L"/");
    EXPECT_EQ(S(L"[FVER:[.]tool.exe]"), L"1.2.3.4");  // the fixed file version, not the string
    EXPECT_EQ(S(L"[FVER:[.]plain.txt]"), L"!UNKNOWN");
    EXPECT_EQ(S(L"[FVER:[.]missing.exe]"), L"!UNKNOWN");
    EXPECT_TRUE(Logged(L"Unable to get file version info for file: " + Path(root_.Path() / "plain.txt")));
    EXPECT_EQ(S(L"[FILE_EXISTS:[.]tool.exe]|[FILE_EXISTS:[.]]|[FILE_EXISTS:[.]missing]"), L"TRUE|TRUE|FALSE");
    // Windows-style separators are data until the file is opened.
    EXPECT_EQ(S(L"[FILE_EXISTS:" + Path(root_.Path()) + L"\\tool.exe]"), L"TRUE");
}

// Each CSIDL name maps to a folder under the sandbox root, and DIR returns the folder only once it
// exists. ProgramW6432 and ProgramFiles are unset for the test, so CSIDL_PROGRAM_FILESX64 falls
// back to the same folder as CSIDL_PROGRAM_FILES.
TEST_F(SubstitutionTest, KnownFolders) {
    const ScopedEnv programW6432("ProgramW6432", std::nullopt);
    const ScopedEnv programFiles("ProgramFiles", std::nullopt);
    const std::pair<const wchar_t*, const char*> folders[] = {
        {L"CSIDL_COMMON_APPDATA", "var/lib"},
        {L"CSIDL_COMMON_DOCUMENTS", "home/Public/Documents"},
        {L"CSIDL_COMMON_STARTUP", "etc/xdg/autostart"},
        {L"CSIDL_PROGRAM_FILES", "opt"},
        {L"CSIDL_PROGRAM_FILESX86", "opt/x86"},
        {L"CSIDL_PROGRAM_FILES_COMMON", "opt/common"},
        {L"CSIDL_SYSTEM", "usr/lib"},
        {L"CSIDL_SYSTEMX86", "usr/lib32"},
        {L"CSIDL_WINDOWS", "usr"},
        {L"CSIDL_PROGRAM_FILESX64", "opt"},
    };
    // Before the folders are created, a lookup logs an error and gives !UNKNOWN.
    EXPECT_EQ(S(L"[DIR:CSIDL_SYSTEM]"), L"!UNKNOWN");  // folders that do not exist are errors
    EXPECT_TRUE(Logged(L"Error retrieving directory CSIDL_SYSTEM"));
    for (const auto& [name, relative] : folders) fs::create_directories(root_.Path() / relative);
    for (const auto& [name, relative] : folders)
        EXPECT_EQ(S(L"[DIR:" + std::wstring(name) + L"]"), Path(root_.Path() / relative)) << relative;

    // Folder identifiers are exact-case.
    EXPECT_EQ(S(L"[DIR:csidl_system]"), L"!UNKNOWN");
    EXPECT_TRUE(Logged(L"Unknown folder identifier: csidl_system"));
    {
        // With both variables set, CSIDL_PROGRAM_FILESX64 follows plat: 64 reads ProgramW6432 and
        // 32 reads ProgramFiles. The inner scope restores both variables when it ends.
        const ScopedEnv set("ProgramW6432", "/programs/64");
        const ScopedEnv other("ProgramFiles", "/programs/32");
        EXPECT_EQ(S(L"[DIR:CSIDL_PROGRAM_FILESX64]"), L"/programs/64");
        manager_->SetVariable(L"plat", L"32");
        EXPECT_EQ(S(L"[DIR:CSIDL_PROGRAM_FILESX64]"), L"/programs/32");
    }
}

// Values are written through the registry API in chosen 32-bit and 64-bit views, so one key path
// can hold a different value in each view.
TEST_F(SubstitutionTest, RegistryValues) {
    // An ASSERT inside the lambda returns only from the lambda, so a failed write leaves the test
    // running and its cases fail later.
    auto store = [](HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const std::string& bytes,
                    REGSAM view) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr), 0);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  0);
        RegCloseKey(key);
    };
    // REG_SZ data is UTF-16LE with its terminating NUL included.
    auto sz = [](const std::wstring& text) { return Lodestar::Text::WideToUtf16LeBytes(text + L'\0'); };
    const std::string dword300("\x2C\x01\x00\x00", 4);
    // Ver differs per view: REG and REG32 read the 32-bit view, while REG64 and REGISTRY read the
    // 64-bit one.
    store(HKEY_LOCAL_MACHINE, L"Software\\Up", L"Ver", REG_SZ, sz(L"view32"), KEY_WOW64_32KEY);
    store(HKEY_LOCAL_MACHINE, L"Software\\Up", L"Ver", REG_SZ, sz(L"view64"), KEY_WOW64_64KEY);
    // Count is a REG_DWORD, which the case expects to read as the decimal value of its first byte.
    store(HKEY_LOCAL_MACHINE, L"Software\\Up", L"Count", REG_DWORD, dword300, KEY_WOW64_32KEY);
    // 600 characters plus the NUL make 1202 bytes, over the 1023-byte limit, so the read gives
    // !UNKNOWN.
    store(HKEY_LOCAL_MACHINE, L"Software\\Up", L"Long", REG_SZ, sz(std::wstring(600, L'x')), KEY_WOW64_32KEY);
    store(HKEY_CURRENT_USER, L"Software\\Up", L"Who", REG_SZ, sz(L"user"), 0);
    {
        // The key object is scoped so that it is closed before the reads below.
        Mantle::CObfuscatedRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"Software\\Hidden", nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS | KEY_WOW64_32KEY),
                  0);
        ASSERT_EQ(key.SetStringValue(L"Secret", L"s3cret"), 0);
    }
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"[REG:HKLM|Software\\Up@Ver]", L"view32"},
        {L"[REG32:Software\\Up@Ver]", L"view32"},
        {L"[REG64:Software\\Up@Ver]", L"view64"},
        {L"[REGISTRY:Software\\Up@Ver]", L"view64"},
        {L"[REG:Software\\Up@Count]", L"44"},  // the first byte of anything but REG_SZ
        {L"[REG:Software\\Up@]", L""},         // the key exists
        {L"[REG:Software\\Nothing@]", L"!UNKNOWN"},
        {L"[REG:Software\\Up@Missing]", L"!UNKNOWN"},
        {L"[REG:Software\\Up@Long]", L"!UNKNOWN"},  // more than 1023 bytes
        {L"[REGISTRY:HKCU|Software\\Up@Who]", L"user"},
        {L"[REGISTRY:hkcu|Software\\Up@Who]", L"!UNKNOWN"},  // root names are exact: this is HKLM
        {L"[REGISTRY:HKCC|Software\\Up@Who]", L"!UNKNOWN"},
        {L"[RGO:Software\\Hidden@Secret]", L"s3cret"},
        {L"[RGO64:Software\\Hidden@Secret]", L"!UNKNOWN"},
        {L"[REG:Software\\Hidden@Secret]", L"76"},  // the stored form is REG_BINARY, starting "LSOB"
        {L"[REG:Software\\Up]", L"!UNKNOWN"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(S(text), expected) << Lodestar::Text::WideToUtf8(text);
    // Only the token without '@' records a failure; the other unresolved tokens end as !UNKNOWN
    // without one.
    EXPECT_EQ(Failures(), std::vector<std::wstring>{L"Delimiter character not found"});
    // A missing key is logged at info level together with the open error.
    EXPECT_TRUE(Logged(L"Failed to open key Software\\Nothing: 2", kUpdaterLevelInfo));
}

// Section and key names match without regard to case, and spaces around a value are trimmed.
// Surrounding quotes are removed with the inside kept, and the first of two same-named keys wins.
// Commented lines and keys before the first section are not found.
TEST_F(SubstitutionTest, IniValuesReadAsTheProfileFunctionsReadThem) {
    root_.Write("settings.ini",
                "; a comment\n"
                "top=outside any section\n"
                "[Main]\r\n"
                "  Version = 2.5  \r\n"
                "quoted=\"  padded  \"\n"
                "version=second key of the name\n"
                ";Hidden=1\n"
                "[main]\n"
                "Late=in a second section of the same name\n"
                "[Secret]\n"
                "plain=caf\xC3\xA9\n"
                "hidden=" +
                    ObfuscatedIniValue(L"hush") + "\n");
    const std::wstring ini = Path(root_.Path() / "settings.ini");
    const std::pair<std::wstring, const wchar_t*> cases[] = {
        {L"[INI:" + ini + L"|MAIN@VERSION]", L"2.5"},
        {L"[INI:" + ini + L"|Main@quoted]", L"  padded  "},
        {L"[INI:" + ini + L"|Main@Hidden]", L"!UNKNOWN"},
        {L"[INI:" + ini + L"|Main@Late]", L"!UNKNOWN"},  // only the first section of a name counts
        {L"[INI:" + ini + L"|Main@top]", L"!UNKNOWN"},
        {L"[INI:" + ini + L"|Secret@plain]", L"caf\u00e9"},
        {L"[INO:" + ini + L"|Secret@hidden]", L"hush"},
        {L"[INI:" + ini + L"|Secret@hidden]", L"hush"},      // revealed, with a warning
        {L"[INO:" + ini + L"|Secret@plain]", L"caf\u00e9"},  // likewise
        {L"[INI:" + ini + L"|Nothing@x]", L"!UNKNOWN"},
        {L"[INI:/no/such.ini|Main@Version]", L"!UNKNOWN"},
        {L"[INI:/dev/zero|Main@Version]", L"!UNKNOWN"},  // only regular files are read
        {L"[INI:" + ini + L"]", L"!UNKNOWN"},
        {L"[INI:" + ini + L"|Main]", L"!UNKNOWN"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(S(text), expected) << Lodestar::Text::WideToUtf8(text);
    EXPECT_EQ(Failures(), (std::vector<std::wstring>{L"Error: No path provided for the ini file",
                                                     L"Error: No section name provided for the ini key"}));
    EXPECT_TRUE(Logged(L"The obfuscation status does not match", kUpdaterLevelInfo));
    EXPECT_TRUE(Logged(L"Unable to read the ini value, key: Late", kUpdaterLevelDetail));

    // UTF-16 files, and values over 5120 bytes, which are cut.
    const std::string wide = "\xFF\xFE" + Lodestar::Text::WideToUtf16LeBytes(L"[S]\r\nk=v\u00e9\r\n");
    root_.Write("wide.ini", wide);
    EXPECT_EQ(S(L"[INI:" + Path(root_.Path() / "wide.ini") + L"|s@K]"), L"v\u00e9");
    // The value is 5119 ASCII bytes, then a two-byte é, then more text. The cut at 5120 bytes
    // falls inside the é, so the partial character is dropped and only the 5119 a's remain.
    root_.Write("long.ini", "[S]\nk=" + std::string(5119, 'a') + "\xC3\xA9" + "tail\n");
    EXPECT_EQ(S(L"[INI:" + Path(root_.Path() / "long.ini") + L"|S@k]"), std::wstring(5119, L'a'));
}

// Fixture that pins the local time zone: the zone_ member sets TZ before SetUp runs, and tzset
// makes the C library read it.
class DateSubstitutionTest : public SubstitutionTest {
protected:
    void SetUp() override {
        SubstitutionTest::SetUp();
        tzset();
    }
    // The environment is restored after the base teardown, and tzset is called again so that later
    // tests see the previous zone.
    void TearDown() override {
        SubstitutionTest::TearDown();
        zone_.reset();
        tzset();
    }
    // Held through a pointer so that TearDown can restore TZ at a chosen point rather than at
    // destruction.
    std::unique_ptr<ScopedEnv> zone_ = std::make_unique<ScopedEnv>("TZ", "America/New_York");
};

// Computes the expected local date. Adding the offset to tm_mday and calling mktime normalizes the
// date, so 31 January plus one becomes 1 February. tm_isdst is -1 so that mktime works out
// daylight saving itself.
std::wstring LocalDate(int dayOffset, const wchar_t* format) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    parts.tm_mday += dayOffset;
    parts.tm_isdst = -1;
    std::mktime(&parts);
    wchar_t text[64];
    std::wcsftime(text, 64, format, &parts);
    return text;
}

// The input format follows '@' and the output format follows '|'. Without an output format the
// result is yyyy-mm-dd, and the two-digit years 21 and 99 become 2021 and 1999. An impossible date
// formats as the text "Invalid DateTime", but asking for epoch gives !UNKNOWN. Epoch 0 is refused
// as input, and a token without an input format fails to find a year.
TEST_F(DateSubstitutionTest, ReadsAndFormatsDates) {
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        {L"[DATE:TODAY]", LocalDate(0, L"%Y-%m-%d")},
        {L"[DATE:TOMORROW|dd.mm.yyyy]", LocalDate(1, L"%d.%m.%Y")},
        {L"[DATE:YESTERDAY|YYMMDD]", LocalDate(-1, L"%y%m%d")},
        {L"[DATE:1600000000@epoch|yyyy-mm-dd]", L"2020-09-13"},  // local time: 13 Sep 08:26 in New York
        {L"[DATE:1600000000@EPOCH|epoch]", L"1600000000"},
        {L"[DATE:20210304@yyyymmdd|dd/mm/yyyy]", L"04/03/2021"},
        {L"[DATE:04-03-21@dd-mm-yy]", L"2021-03-04"},
        {L"[DATE:040399@ddmmyy]", L"1999-03-04"},
        {L"[DATE:2021-07-04@yyyy-mm-dd|epoch]", L"1625371200"},  // midnight in New York (EDT)
        {L"[DATE:2021-13-01@yyyy-mm-dd]", L"Invalid DateTime"},
        {L"[DATE:2021-02-29@yyyy-mm-dd|dd]", L"Invalid DateTime"},
        {L"[DATE:0@epoch]", L"!UNKNOWN"},
        {L"[DATE:soon@epoch]", L"!UNKNOWN"},
        {L"[DATE:2021-03@yyyy-mm]", L"!UNKNOWN"},
        {L"[DATE:2021-03-04]", L"!UNKNOWN"},  // no input format: no year marker
        {L"[DATE:-1-03-04@yy-mm-dd]", L"!UNKNOWN"},
        {L"[DATE:2021-13-01@yyyy-mm-dd|epoch]", L"!UNKNOWN"},
        {L"[DATE:1969-12-31@yyyy-mm-dd|epoch]", L"!UNKNOWN"},
        {L"[DATE:1899-12-31@yyyy-mm-dd|epoch]", L"0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(S(text), expected) << Lodestar::Text::WideToUtf8(text);
    EXPECT_TRUE(Logged(L"failed to convert epoch date: 0"));
    EXPECT_TRUE(Logged(L"failed to parse day: 2021-03"));
    EXPECT_TRUE(Logged(L"failed to parse year: 2021-03-04"));
    EXPECT_TRUE(Logged(L"failed to convert date element(s) to int: year = -1, month = 03, day = 04"));
}

// Fixture that calls substitution types directly with a null manager, using its own temporary root
// and the log capture from LoggerTest.
class PluginSubstitutionTest : public Lodestar::Testing::LoggerTest {
protected:
    // The text passed is the optional prefix followed by the path.
    std::wstring Substitute(ISubstitution& type, const fs::path& path, const std::wstring& prefix = L"") {
        return type.Substitute(prefix + Lodestar::Text::Utf8ToWide(path.string()), nullptr);
    }
    Lodestar::Testing::TempRoot root_;
};

// TXTVER returns the text after "$FileVersion=" up to the next space; with no space after it, the
// value has no end. Only the first 1023 bytes are read: 1010 x's plus the 13-character key end
// exactly at byte 1023, so the value and its space are never seen.
TEST_F(PluginSubstitutionTest, TextVersionLine) {
    CTxtVerSubstitution type;
    const std::pair<std::string, const wchar_t*> cases[] = {
        {"header\n$FileVersion=1.2.3 build\n", L"1.2.3"},
        {"$FileVersion= x", L""},
        {"$FileVersion=1.2.3", L"!UNKNOWN"},
        {std::string(1010, 'x') + "$FileVersion=1.2.3 ", L"!UNKNOWN"},  // past the first 1023 bytes
        {"FileVersion=1.2 ", L"!UNKNOWN"},
    };
    for (const auto& [content, expected] : cases) EXPECT_EQ(Substitute(type, root_.Write("v.txt", content)), expected);
    EXPECT_EQ(Substitute(type, root_.Path() / "missing.txt"), L"!UNKNOWN");
    // Two cases lack the closing space (the key at the end of the file and the one past 1023
    // bytes), and one case lacks the key.
    EXPECT_EQ(Find(L"failed to find the end of the file version").size(), 2u);
    EXPECT_EQ(Find(L"failed to find file version key").size(), 1u);
    // The missing file logs once, at error level, under the TxtVerSubstitution file name.
    ASSERT_EQ(Find(L"failed to open file: 3").size(), 1u);
    EXPECT_EQ(Find(L"failed to open file: 3")[0].level, ETWLogging::kLevelError);
    EXPECT_EQ(Find(L"failed to open file: 3")[0].file, "TxtVerSubstitution");
}

// The argument is "MD5@" followed by the path. The first two results are the standard digests of
// "abc" and of empty input.
TEST_F(PluginSubstitutionTest, Md5OfAFile) {
    CHashSubstitution type;
    EXPECT_EQ(Substitute(type, root_.Write("abc.txt", "abc"), L"MD5@"), L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Substitute(type, root_.Write("empty.txt", ""), L"MD5@"), L"d41d8cd98f00b204e9800998ecf8427e");
    // A file of exactly kMaxFileBytes is hashed and checked against CMD5Checksum over the same
    // bytes; one byte more is refused as too large.
    const auto limit = root_.Write("limit.bin", std::string(CHashSubstitution::kMaxFileBytes, 'z'));
    CMD5Checksum digest;
    digest.Update(std::string(CHashSubstitution::kMaxFileBytes, 'z').data(), CHashSubstitution::kMaxFileBytes);
    const std::string expected = digest.Final();
    EXPECT_EQ(Substitute(type, limit, L"MD5@"), std::wstring(expected.begin(), expected.end()));
    EXPECT_EQ(
        Substitute(type, root_.Write("over.bin", std::string(CHashSubstitution::kMaxFileBytes + 1, 'z')), L"MD5@"),
        L"!UNKNOWN");
    // The algorithm name is exact-case, only MD5 is supported, and the '@' is required.
    EXPECT_EQ(Substitute(type, root_.Path() / "abc.txt", L"md5@"), L"!UNKNOWN");
    EXPECT_EQ(Substitute(type, root_.Path() / "abc.txt", L"SHA1@"), L"!UNKNOWN");
    EXPECT_EQ(Substitute(type, root_.Path() / "abc.txt"), L"!UNKNOWN");
    EXPECT_EQ(Substitute(type, root_.Path() / "missing", L"MD5@"), L"!UNKNOWN");
    // A device, a missing file and a folder all give !UNKNOWN.
    EXPECT_EQ(Substitute(type, "/dev/zero", L"MD5@"), L"!UNKNOWN");
    EXPECT_EQ(Substitute(type, root_.Path(), L"MD5@"), L"!UNKNOWN");
    // Each kind of refusal above must have left at least one log record.
    for (const wchar_t* message : {L"file too large", L"hash algorithm not supported", L"Delimiter character not found",
                                   L"failed to open file: 3", L"failed to get file size: 31"})
        EXPECT_FALSE(Find(message).empty()) << Lodestar::Text::WideToUtf8(message);
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
