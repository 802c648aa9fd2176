// VxInst: the stand-in for the host product's installer. It does one thing, the uninstall the
// registrar asks for:
//
//   VxInst /uninstall <information file>
//
// It reads the uninstall information file (UninstallInfo.h), checks every entry, then removes
// what the entries name in their order. Exit codes: 0 everything listed is gone; 1 a bad command
// line; 2 the information file cannot be read or is refused (nothing was removed); 3 some entries
// could not be removed (the others were). What it does is reported on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "outside/installer/UninstallInfo.h"
#include "platform/files/FilePath.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"

namespace {

namespace fs = std::filesystem;

// Maps the four short names that ParseUninstallInfo produces; anything other than HKLM, HKCU or
// HKCR falls through to HKEY_USERS.
HKEY RootKey(const std::wstring& root) {
    if (root == L"HKLM") return HKEY_LOCAL_MACHINE;
    if (root == L"HKCU") return HKEY_CURRENT_USER;
    if (root == L"HKCR") return HKEY_CLASSES_ROOT;
    return HKEY_USERS;
}

// Returns true when the entry's target is gone afterwards, including when it was already missing;
// otherwise sets problem to a short reason for the report.
bool Remove(const Vx::UninstallEntry& e, std::string& problem) {
    std::error_code ec;
    switch (e.kind) {
    case Vx::EntryKind::File: {
        // symlink_status looks at a link itself, so a symbolic link is deleted rather than
        // followed to its target.
        const auto status = fs::symlink_status(e.path, ec);
        if (!fs::exists(status)) return true;
        if (fs::is_directory(status)) {
            problem = "is a folder";
            return false;
        }
        if (fs::remove(e.path, ec)) return true;
        break;
    }
    case Vx::EntryKind::Folder: {
        const auto status = fs::symlink_status(e.path, ec);
        if (!fs::exists(status)) return true;
        if (!fs::is_directory(status)) {
            problem = "is not a folder";
            return false;
        }
        // fs::remove deletes only an empty folder; a folder with contents fails, and the message
        // from ec becomes the problem.
        if (fs::remove(e.path, ec)) return true;
        break;
    }
    case Vx::EntryKind::Tree:
        // remove_all succeeds when the path is already missing, so only a set ec counts as
        // failure.
        fs::remove_all(e.path, ec);
        if (!ec) return true;
        break;
    case Vx::EntryKind::RegistryKey: {
        const LSTATUS rc = RegDeleteTreeW(RootKey(e.root), e.key.c_str());
        // A key that is already missing counts as removed.
        if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
        problem = "registry error " + std::to_string(rc);
        return false;
    }
    case Vx::EntryKind::RegistryValue: {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(RootKey(e.root), e.key.c_str(), 0, KEY_SET_VALUE, &key);
        // A missing key means the value is gone too; the key handle is closed before the delete's
        // status is judged, and a missing value also counts as removed.
        if (rc == ERROR_FILE_NOT_FOUND) return true;
        if (rc == ERROR_SUCCESS) {
            rc = RegDeleteValueW(key, e.valueName.c_str());
            RegCloseKey(key);
        }
        if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
        problem = "registry error " + std::to_string(rc);
        return false;
    }
    }
    // Reached only from the three filesystem cases through break; without an error code the text
    // is "not removed".
    problem = ec ? ec.message() : "not removed";
    return false;
}

// Builds the text printed for an entry: the path for filesystem entries, otherwise root\key, plus
// "|name" for a value, as in "HKLM\Software\X|Name".
std::string Describe(const Vx::UninstallEntry& e) {
    if (!e.path.empty()) return e.path;
    std::string text = Lodestar::Text::WideToUtf8(e.root + L"\\" + e.key);
    if (e.kind == Vx::EntryKind::RegistryValue) {
        text.push_back('|');
        text += Lodestar::Text::WideToUtf8(e.valueName);
    }
    return text;
}

}  // namespace

constexpr const char* kUsage =
    "Usage: VxInst /uninstall FILE\n"
    "The stand-in for the host product's installer: carries out the uninstall that the registrar asks\n"
    "for. It reads the uninstall information FILE, checks every entry, then removes what the entries\n"
    "name (files, folders, trees, registry keys and values) in their order, reporting each on\n"
    "standard error.\n"
    "\n"
    "Options:\n"
    "  /uninstall FILE   uninstall what FILE lists (also -uninstall)\n"
    "  -h, --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0 everything listed is gone; 1 a bad command line; 2 the information file cannot be\n"
    "read or is refused (nothing was removed); 3 some entries could not be removed (the others were).\n";

// Help and version are answered only when they are the sole argument; "-h" is passed on as
// "--help".
int main(int argc, char** argv) {
    if (argc == 2) {
        const std::string_view first = argv[1];
        if (const auto status = Lodestar::Cli::AnswerHelpOrVersion(first == "-h" ? "--help" : first, "VxInst", kUsage))
            return *status;
    }
    if (argc != 3 || (std::strcmp(argv[1], "/uninstall") != 0 && std::strcmp(argv[1], "-uninstall") != 0)) {
        // The registrar reads 2 as "refused"; a bad command line keeps its own status.
        Lodestar::Cli::UsageError("VxInst", "", kUsage);
        return 1;
    }
    try {
        // The argument is decoded from UTF-8 and converted with the same ToPosixPath used for
        // entry paths.
        const std::string infoPath = Lodestar::Files::ToPosixPath(Lodestar::Text::Utf8ToWide(argv[2]));
        std::ifstream in(infoPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "VxInst: cannot read %s: %s\n", infoPath.c_str(), std::strerror(errno));
            return 2;
        }
        // Reads the whole file as raw bytes; ParseUninstallInfo deals with the byte-order mark and
        // the line endings.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // The whole file is parsed and checked before any removal, so a refused file exits with 2
        // having removed nothing.
        const auto parsed = Vx::ParseUninstallInfo(text);
        if (!parsed.error.empty()) {
            std::fprintf(stderr, "VxInst: %s: %s; nothing removed\n", infoPath.c_str(), parsed.error.c_str());
            return 2;
        }
        int failures = 0;
        // A failed entry is counted and reported, and the remaining entries are still tried in
        // order.
        for (const auto& entry : parsed.entries) {
            std::string problem;
            if (Remove(entry, problem)) {
                std::fprintf(stderr, "VxInst: removed %s\n", Describe(entry).c_str());
            } else {
                ++failures;
                std::fprintf(stderr, "VxInst: cannot remove %s: %s\n", Describe(entry).c_str(), problem.c_str());
            }
        }
        // Runs after every entry has been tried, whatever the outcome.
        Lodestar::Registry::CloseIdleHives();
        return failures == 0 ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VxInst: %s\n", e.what());
        return 2;
    }
}
