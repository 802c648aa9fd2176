/*
 * Checks the known-folder table and its mapping onto Linux paths. Folders are looked up by
 * identifier or exact name, then KnownFolderPosixPath resolves them from HOME and XDG variables,
 * or from LODESTAR_ROOT when that is set. SHGetKnownFolderPath is then checked for its verify,
 * create and argument rules. Environment changes are scoped by ScopedEnv, and the last test works
 * under a temporary root.
 */
#include "platform/files/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/com/ComRuntime.h"
#include "tests/testing/ScopedEnv.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Files;
using Lodestar::Testing::ScopedEnv;
using Lodestar::Testing::TempRoot;

namespace {

// Returns the effective user's account name from the password database, or an empty string when
// there is no entry.
std::string UserName() {
    passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : "";
}

// Calls SHGetKnownFolderPath and frees the buffer; the path is empty on failure.
std::pair<HRESULT, std::wstring> Query(REFGUID id, DWORD flags) {
    // A non-null marker, so the check below can prove a failed call resets the output to null
    // rather than leaving it alone.
    wchar_t* path = reinterpret_cast<wchar_t*>(1);  // must be reset to null on failure
    const HRESULT hr = SHGetKnownFolderPath(id, flags, nullptr, &path);
    // The text is copied before the buffer is freed; a null result yields an empty string.
    std::wstring text = path ? path : L"";
    if (FAILED(hr)) {
        EXPECT_EQ(path, nullptr);
    }
    // Frees the buffer on success and failure alike; after a failure it is null.
    CoTaskMemFree(path);
    return {hr, text};
}

TEST(KnownFolders, IdentifiersAreThePublishedOnes) {
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"FOLDERID_Profile", L"{5E6C858F-0E22-4760-9AFE-EA3317B67173}"},
        {L"FOLDERID_Desktop", L"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}"},
        {L"FOLDERID_Documents", L"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"},
        {L"FOLDERID_LocalAppDataLow", L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}"},
        {L"FOLDERID_LocalAppData", L"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}"},
        {L"FOLDERID_RoamingAppData", L"{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}"},
        {L"FOLDERID_ProgramData", L"{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}"},
        {L"FOLDERID_ProgramFiles", L"{905E63B6-C1BF-494E-B29C-65B732D3D21A}"},
        {L"FOLDERID_ProgramFilesX64", L"{6D809377-6AF0-444B-8957-A3773F02200E}"},
        {L"FOLDERID_ProgramFilesX86", L"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}"},
        {L"FOLDERID_ProgramFilesCommon", L"{F7F1ED05-9F6D-47A2-AAAE-29D317C6F066}"},
        {L"FOLDERID_ProgramFilesCommonX64", L"{6365D5A7-0F0D-45E5-87F6-0DA56B6A4F7D}"},
        {L"FOLDERID_ProgramFilesCommonX86", L"{DE974D24-D9C6-4D3E-BF91-F4455120B917}"},
        {L"FOLDERID_System", L"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}"},
    };
    // The listed table holds exactly these 14 folders, yet name lookup below also finds four more.
    ASSERT_EQ(AllKnownFolders().size(), std::size(expected));
    for (const auto& [name, guid] : expected) {
        const KnownFolder* folder = FindKnownFolderByName(name);
        ASSERT_NE(folder, nullptr) << name;
        EXPECT_EQ(Lodestar::Com::FormatGuid(folder->id), guid) << name;
        EXPECT_EQ(FindKnownFolder(folder->id), folder);
    }
    // Answered by queries, but no placeholder names them.
    for (const wchar_t* name :
         {L"FOLDERID_SystemX86", L"FOLDERID_Windows", L"FOLDERID_PublicDocuments", L"FOLDERID_CommonStartup"}) {
        // Each extra name must resolve, and looking its identifier up again must return the same
        // entry.
        ASSERT_NE(FindKnownFolderByName(name), nullptr) << name;
        EXPECT_EQ(FindKnownFolder(FindKnownFolderByName(name)->id), FindKnownFolderByName(name));
    }
    // Name lookup is exact: lower case and the "$(...)" wrapping both miss.
    EXPECT_EQ(FindKnownFolderByName(L"folderid_profile"), nullptr);
    EXPECT_EQ(FindKnownFolderByName(L"$(FOLDERID_Profile)"), nullptr);
    EXPECT_EQ(FindKnownFolder(IID_IDispatch), nullptr);
}

struct Mapping {
    GUID id;
    std::string path;
};

TEST(KnownFolders, MapsOntoLinuxPathsFromHomeAndXdg) {
    // With no sandbox root every folder resolves from the real layout and the user variables
    // below.
    ScopedEnv root("LODESTAR_ROOT", std::nullopt);
    // The trailing slash on HOME is dropped, so the profile maps to the path without it.
    ScopedEnv home("HOME", "/home/ann/");
    ScopedEnv data("XDG_DATA_HOME", "/data/ann");
    // A relative XDG value is ignored, so roaming app data falls back to HOME plus "/.config".
    ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    // Unset, so the desktop falls back to HOME plus "/Desktop".
    ScopedEnv desktop("XDG_DESKTOP_DIR", std::nullopt);
    ScopedEnv documents("XDG_DOCUMENTS_DIR", "/home/ann/Docs");
    const Mapping mappings[] = {
        {FOLDERID_ProgramFiles, "/opt"},
        {FOLDERID_ProgramFilesX64, "/opt"},
        {FOLDERID_ProgramFilesX86, "/opt/x86"},
        {FOLDERID_ProgramFilesCommon, "/opt/common"},
        {FOLDERID_ProgramFilesCommonX64, "/opt/common"},
        {FOLDERID_ProgramFilesCommonX86, "/opt/x86/common"},
        {FOLDERID_ProgramData, "/var/lib"},
        {FOLDERID_System, "/usr/lib"},
        {FOLDERID_SystemX86, "/usr/lib32"},
        {FOLDERID_Windows, "/usr"},
        {FOLDERID_PublicDocuments, "/home/Public/Documents"},
        {FOLDERID_CommonStartup, "/etc/xdg/autostart"},
        {FOLDERID_Profile, "/home/ann"},
        {FOLDERID_Desktop, "/home/ann/Desktop"},
        {FOLDERID_Documents, "/home/ann/Docs"},
        {FOLDERID_LocalAppData, "/data/ann"},
        {FOLDERID_LocalAppDataLow, "/home/ann/.local/low"},
        {FOLDERID_RoamingAppData, "/home/ann/.config"},
    };
    // LocalAppDataLow has no XDG variable and always comes from HOME plus "/.local/low".
    for (const auto& m : mappings) EXPECT_EQ(KnownFolderPosixPath(m.id), m.path) << m.path;
    EXPECT_EQ(KnownFolderPosixPath(IID_IDispatch), std::nullopt);
    // An unset root reads as empty, and RootedPath then returns its argument unchanged.
    EXPECT_EQ(SandboxRoot(), "");
    EXPECT_EQ(RootedPath("/var/lib/x"), "/var/lib/x");
}

TEST(KnownFolders, SandboxRootMovesEveryFolderAndIgnoresUserVariables) {
    ScopedEnv root("LODESTAR_ROOT", "/sandbox/r/");
    ScopedEnv home("HOME", "/home/elsewhere");
    ScopedEnv data("XDG_DATA_HOME", "/data/elsewhere");
    // Under a root the profile comes from the account name, not HOME, so the expected path is
    // built from the password database.
    const std::string user = "/sandbox/r/home/" + UserName();
    const Mapping mappings[] = {
        {FOLDERID_ProgramFiles, "/sandbox/r/opt"},
        {FOLDERID_ProgramFilesCommon, "/sandbox/r/opt/common"},
        {FOLDERID_ProgramFilesCommonX86, "/sandbox/r/opt/x86/common"},
        {FOLDERID_ProgramData, "/sandbox/r/var/lib"},
        {FOLDERID_System, "/sandbox/r/usr/lib"},
        {FOLDERID_Profile, user},
        {FOLDERID_Desktop, user + "/Desktop"},
        {FOLDERID_Documents, user + "/Documents"},
        {FOLDERID_LocalAppData, user + "/.local/share"},
        {FOLDERID_LocalAppDataLow, user + "/.local/low"},
        {FOLDERID_RoamingAppData, user + "/.config"},
    };
    // XDG_DATA_HOME is ignored here, so local app data is the profile plus "/.local/share".
    for (const auto& m : mappings) EXPECT_EQ(KnownFolderPosixPath(m.id), m.path) << m.path;
    // The trailing slash of LODESTAR_ROOT is dropped before it is used as a prefix.
    EXPECT_EQ(SandboxRoot(), "/sandbox/r");
    EXPECT_EQ(RootedPath("/var/lib/lodestar"), "/sandbox/r/var/lib/lodestar");
}

TEST(KnownFolders, GetPathVerifiesCreatesAndRejects) {
    TempRoot sandbox;
    // ProgramData is expected under the temporary root's "var/lib".
    const std::string folder = sandbox.Path().string() + "/var/lib";
    // Widens byte by byte, one character per byte, to compare with the wide result.
    const std::wstring expected(folder.begin(), folder.end());

    // Without flags a folder that does not exist on disk is reported as not found.
    EXPECT_EQ(Query(FOLDERID_ProgramData, 0).first, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // KF_FLAG_DONT_VERIFY returns the path without checking or creating it, as the next line
    // confirms.
    EXPECT_EQ(Query(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY), std::make_pair(S_OK, expected));
    EXPECT_FALSE(std::filesystem::exists(folder));

    // KF_FLAG_CREATE makes the directory, after which a plain query succeeds too.
    EXPECT_EQ(Query(FOLDERID_ProgramData, KF_FLAG_CREATE), std::make_pair(S_OK, expected));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Query(FOLDERID_ProgramData, 0), std::make_pair(S_OK, expected));

    // A file where the folder should be is no folder.
    std::filesystem::create_directories(sandbox.Path().string() + "/usr");
    { std::ofstream(sandbox.Path().string() + "/usr/lib") << "x"; }
    // A regular file at the folder's path counts as missing.
    EXPECT_EQ(Query(FOLDERID_System, 0).first, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Creation cannot replace the file, so it fails with E_FAIL instead of reporting not found.
    EXPECT_EQ(Query(FOLDERID_System, KF_FLAG_CREATE).first, E_FAIL);

    // An identifier outside the table is an argument error, even when creation is asked for.
    EXPECT_EQ(Query(IID_IDispatch, KF_FLAG_CREATE).first, E_INVALIDARG);
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, nullptr), E_INVALIDARG);
    wchar_t* path = nullptr;
    // A non-null token is refused, and the output is still reset to null.
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, &path, &path), E_INVALIDARG);  // a token
    EXPECT_EQ(path, nullptr);
}

}  // namespace
