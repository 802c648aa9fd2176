// Library loading: search order, placeholders, the block list, missing exports and the trusted-load
// rule, with real libraries copied into a temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "hostbinding/ModuleException.h"
#include "hostbinding/SharedLibrary.h"
#include "platform/com/ComTypes.h"
#include "platform/text/Utf.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using Lodestar::Text::Utf8ToWide;
using namespace Zentra;

// Converts a path to a wide string by way of UTF-8.
std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

// A registry that knows only the host framework's install folder.
class InstallDirRegistry : public Mantle::RegistryAPI {
public:
    explicit InstallDirRegistry(std::wstring folder) : folder_(std::move(folder)) {}
    std::uint32_t GetLocalMachineString(const std::wstring& key, const std::wstring& name,
                                        std::wstring& value) override {
        // Only this exact key and value name are answered; anything else is reported missing, like
        // an absent registry value.
        if (key != L"SOFTWARE\\VELTRA\\PLINTH" || name != L"Install Dir") return Mantle::kRegistryValueMissing;
        value = folder_;
        return 0;
    }

private:
    std::wstring folder_;
};

// Fakes for the block list's two sources (the version resource and the obfuscated registry key).
class FixedVersion : public Mantle::FileVersionInfo {
public:
    explicit FixedVersion(std::wstring version) : version_(std::move(version)) {}
    // Records the path, and fails when no version was given, which stands for a file without a
    // version resource.
    bool Load(const std::wstring& path) override {
        loadedPath = path;
        return !version_.empty();
    }
    // Only FileVersion has a value; every other name reads as empty.
    std::wstring GetString(const std::wstring& name) override { return name == L"FileVersion" ? version_ : L""; }
    std::wstring loadedPath;

private:
    std::wstring version_;
};

class FixedBlockList : public BlockListKey {
public:
    FixedBlockList(std::wstring valueName, std::wstring data) : name_(std::move(valueName)), data_(std::move(data)) {}
    // Opening always succeeds and records the subkey so that the test can check which key was
    // asked for.
    bool Open(const std::wstring& subKey) override {
        openedKey = subKey;
        return true;
    }
    bool QueryString(const std::wstring& name, std::wstring& value) override {
        // Only the configured value name yields data, so another listed version reads as absent.
        if (name != name_) return false;
        value = data_;
        return true;
    }
    std::wstring openedKey;

private:
    std::wstring name_, data_;
};

// The real loader, counting unloads.
class CountingDllAPI : public DllAPI {
public:
    bool freeLibrary(LibraryHandle handle) override {
        // Counts each unload, then lets the real loader release the handle.
        ++freed;
        return DllAPI::freeLibrary(handle);
    }
    int freed = 0;
};

class SharedLibraryTest : public Lodestar::Testing::LoggerTest {
protected:
    // Copies a library under the temporary root, creating folders and overwriting, so that
    // repeated cases can reuse the same path.
    fs::path Place(const fs::path& source, const fs::path& relative) {
        const fs::path target = root_.Path() / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return target;
    }
    // Returns an empty string when construction succeeds and the ModuleException message when it
    // throws; collaborators that are not given are passed as nullptr.
    std::string LoadError(const LibraryDescriptor& descriptor, std::shared_ptr<PathHelpers> expander = nullptr,
                          std::shared_ptr<Mantle::FileVersionInfo> version = nullptr,
                          std::shared_ptr<BlockListKey> blockList = nullptr) {
        try {
            SharedLibrary library(descriptor, nullptr, std::move(expander), nullptr, std::move(version),
                                  std::move(blockList));
            return "";
        } catch (const ModuleException& e) {
            return e.what();
        }
    }

    Lodestar::Testing::TempRoot root_;
};

TEST_F(SharedLibraryTest, SearchesFoldersInOrderAndSkipsDirectoriesNamedLikeTheFile) {
    // The decoy folder holds a directory named like the library, which must be skipped, and
    // missing does not exist, so first is the first real match and wins over second.
    fs::create_directories(root_.Path() / "decoy" / "libcourier.so");
    Place(COURIER_PATH, "first/libcourier.so");
    Place(COURIER_PATH, "second/libcourier.so");
    SharedLibrary library({L"libcourier.so",
                           {W(root_.Path() / "missing"), W(root_.Path() / "decoy"), W(root_.Path() / "first"),
                            W(root_.Path() / "second")}});
    EXPECT_EQ(library.folder(), W(root_.Path() / "first"));
    const auto* f = library.functions();
    ASSERT_NE(f->CreateObject, nullptr);
    ASSERT_NE(f->ReleaseObject, nullptr);
    ASSERT_NE(f->GetVersionStr, nullptr);
    ASSERT_NE(f->GetVersionNum, nullptr);
    // The two calls reach into the loaded library and get different results, which shows the
    // function pointers are live.
    EXPECT_NE(f->CreateObject(1006000), nullptr);
    EXPECT_EQ(f->CreateObject(1), nullptr);
}

TEST_F(SharedLibraryTest, FindsTheInstallFolderFromTheRegistryAndNeverSearchesUnresolvedFolders) {
    Place(COURIER_PATH, "plinth/libcourier.so");
    // The placeholder is resolved through the Install Dir value from the registry.
    const LibraryDescriptor descriptor{L"libcourier.so", {L"$(PlinthHost.InstallDir)"}};
    auto expander = std::make_shared<PathHelpers>(nullptr, nullptr,
                                                  std::make_shared<InstallDirRegistry>(W(root_.Path() / "plinth")));
    SharedLibrary library(descriptor, nullptr, expander);
    EXPECT_EQ(library.folder(), W(root_.Path() / "plinth"));

    // Without the registry value the placeholder stays, and is not taken as a relative folder.
    EXPECT_EQ(LoadError(descriptor), "Failed to load library");
    EXPECT_FALSE(Find(L"Skipping search folder $(PlinthHost.InstallDir) for library libcourier.so").empty());
    EXPECT_FALSE(Find(L"Failed to find valid path for library: libcourier.so.").empty());
    EXPECT_FALSE(Find(L"Failed to load library: libcourier.so. Throwing ModuleException.").empty());
}

TEST_F(SharedLibraryTest, ALibraryMissingAnExportIsUnloadedAgain) {
    Place(PARTIAL_EXPORTS_PATH, "lib/libpartial.so");
    auto api = std::make_shared<CountingDllAPI>();
    try {
        // The library loads but lacks GetVersionNum, so the constructor throws.
        SharedLibrary library({L"libpartial.so", {W(root_.Path() / "lib")}}, std::make_shared<DllLoader>(api));
        FAIL() << "loaded a library without GetVersionNum";
    } catch (const ModuleException& e) {
        EXPECT_STREQ(e.what(), "Failed to import functions from library");
    }
    // The handle was freed exactly once before the exception left the constructor.
    EXPECT_EQ(api->freed, 1);
    EXPECT_FALSE(Find(L"Failed to load GetVersionNum function from library: libpartial.so.").empty());
}

TEST_F(SharedLibraryTest, BlockListMatchesTheExactVersionAndSparesTheHostLibraries) {
    struct Case {
        const char* file;
        const wchar_t* version;  // of the file; empty: no version resource
        const wchar_t* listedName;
        const wchar_t* listedData;
        bool blocked;
    } cases[] = {
        {"libother.so", L"1.2.3.4", L"1.2.3.4", L"1.2.3.4", true},
        {"libother.so", L"1.2.3.4", L"1.2.3.4", L"1.2.3.5", false},    // data must equal the version
        {"libother.so", L"1.2.3.4", L"1.2.3.5", L"1.2.3.5", false},    // another version is listed
        {"libother.so", L"", L"", L"", false},                         // no version resource
        {"LibCourier.SO", L"1.2.3.4", L"1.2.3.4", L"1.2.3.4", false},  // a host library, any case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + Lodestar::Text::WideToUtf8(c.listedData));
        ClearRecords();
        const fs::path folder = root_.Path() / "blocklist";
        Place(COURIER_PATH, folder / c.file);
        auto version = std::make_shared<FixedVersion>(c.version);
        auto key = std::make_shared<FixedBlockList>(c.listedName, c.listedData);
        const std::string error = LoadError({Utf8ToWide(c.file), {W(folder)}}, nullptr, version, key);
        EXPECT_EQ(error, c.blocked ? "Failed to load library" : "");
        EXPECT_EQ(!Find(L"Blocked library: ").empty(), c.blocked);
        // The version resource is read from the folder and file name joined by a backslash, and
        // the block list key is named after the file.
        if (c.version[0] != L'\0' && std::string(c.file) == "libother.so") {
            EXPECT_EQ(version->loadedPath, W(folder) + L"\\libother.so");
            EXPECT_EQ(key->openedKey, L"SOFTWARE\\Veltra\\Plinth\\List\\libother.so");
        }
        // Removing the folder gives the next case a fresh copy.
        fs::remove_all(folder);
    }
}

TEST_F(SharedLibraryTest, BlockListIsReadObfuscatedFromTheRegistry) {
    {
        Mantle::CObfuscatedRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Plinth\\List\\libother.so"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue(L"1.2.3.4", L"1.2.3.4"), ERROR_SUCCESS);
    }
    const fs::path folder = Place(COURIER_PATH, "real/libother.so").parent_path();
    EXPECT_EQ(LoadError({L"libother.so", {W(folder)}}, nullptr, std::make_shared<FixedVersion>(L"1.2.3.4")),
              "Failed to load library");
    EXPECT_FALSE(Find(L"Blocked library: ").empty());
    EXPECT_EQ(LoadError({L"libother.so", {W(folder)}}, nullptr, std::make_shared<FixedVersion>(L"1.2.3.5")), "");
}

TEST_F(SharedLibraryTest, TrustedLoadRefusesFilesOthersCouldHaveWritten) {
    const fs::path good = Place(COURIER_PATH, "trusted/libcourier.so");
    const fs::path othersWritable = Place(COURIER_PATH, "othersw/libcourier.so");
    // A file that others can write to must be refused, and so must one in a 0777 folder without
    // the sticky bit.
    fs::permissions(othersWritable, fs::perms::others_write, fs::perm_options::add);
    const fs::path openFolder = Place(COURIER_PATH, "open/libcourier.so");
    fs::permissions(openFolder.parent_path(), fs::perms::all);  // 0777, no sticky bit
    const fs::path stickyFolder = Place(COURIER_PATH, "sticky/inner/libcourier.so");
    ::chmod((root_.Path() / "sticky").c_str(), 01777);
    // Passes every check on the path but is not a library.
    const fs::path notALibrary = root_.Write("text/libcourier.so", "not a library");

    struct Case {
        std::wstring path;
        bool loads;
        DWORD error;
    } cases[] = {
        {W(good), true, 0},
        {W(stickyFolder), true, 0},  // a sticky folder lets nobody replace what it does not own
        {L"", false, ERROR_INVALID_PARAMETER},
        {L"trusted\\libcourier.so", false, ERROR_ACCESS_DENIED},  // never relative to the working folder
        {W(othersWritable), false, ERROR_ACCESS_DENIED},
        {W(openFolder), false, ERROR_ACCESS_DENIED},
        {W(root_.Path() / "absent.so"), false, ERROR_FILE_NOT_FOUND},
        {W(notALibrary), false, 193},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.path));
        DllAPI api;
        LibraryHandle handle = nullptr;
        EXPECT_EQ(api.loadLibrary(c.path, &handle), c.loads);
        EXPECT_EQ(api.lastError(), c.error);
        // The text file is skipped here because its failure comes after the trust checks, so its
        // trust result would not match loads.
        if (c.error != 193) {
            EXPECT_EQ(api.isTrusted(c.path), c.loads);
        }
        // A handle exists only on success; the library is checked for an export and then unloaded.
        if (handle != nullptr) {
            EXPECT_NE(api.getProcAddress(handle, "CreateObject"), nullptr);
            EXPECT_TRUE(api.freeLibrary(handle));
        }
    }
    // The refused loads log error 5, which is the value of ERROR_ACCESS_DENIED.
    EXPECT_FALSE(Find(L"LoadLibrary Failed. GLE: 5").empty());
}

}  // namespace
