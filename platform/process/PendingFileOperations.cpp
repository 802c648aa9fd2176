/*
 * Keeps the deletions deferred to the next boot as a text file and carries them out. Recording and
 * running read the whole list with ParseList and write it back whole with WriteList while holding
 * a FileLock on the list path, so concurrent callers do not lose each other's entries.
 * ReadPendingDeletes reads without that lock.
 */
#include "platform/process/PendingFileOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/files/FileLock.h"
#include "platform/files/KnownFolders.h"
#include "platform/files/ReplaceFile.h"
#include "platform/process/FileError.h"

namespace Lodestar::Process {
namespace {

constexpr const char* kHeader = "# lodestar pending file operations 1";
constexpr DWORD kErrorInvalidName = 123;

constexpr DWORD kErrorIoDevice = 1117;  // ERROR_IO_DEVICE

DWORD ErrorFromErrno(int error) { return FileErrorFromErrno(error, kErrorIoDevice); }

struct ParsedList {
    bool ok = true;
    std::vector<PendingDelete> entries;
};

// A missing list reads as a valid empty list. Any other failure to open it, or a read error, marks
// it not ok.
ParsedList ParseList(const std::string& listPath) {
    ParsedList parsed;
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
        parsed.ok = errno == ENOENT;
        return parsed;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Example: "delete\tabc\t/tmp/x" gives a = 6 and b = 10, so the boot id is "abc" and the
        // path is "/tmp/x". Only the first two tabs split the line.
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        // Skipped lines and comments are not kept in entries, so the next WriteList drops them
        // from the file.
        if (b == std::string::npos || line.compare(0, a, "delete") != 0) continue;  // not ours: skipped
        PendingDelete entry{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        if (entry.path.empty() || entry.path[0] != '/') continue;
        parsed.entries.push_back(std::move(entry));
    }
    if (in.bad()) parsed.ok = false;
    return parsed;
}

DWORD WriteList(const std::string& listPath, const std::vector<PendingDelete>& entries) {
    // An empty list removes the file instead of writing only the header; a file that is already
    // missing counts as success.
    if (entries.empty()) {
        if (::unlink(listPath.c_str()) != 0 && errno != ENOENT) return ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }
    std::string text = std::string(kHeader) + "\n";
    for (const auto& e : entries) text += "delete\t" + e.bootId + "\t" + e.path + "\n";
    if (const int error = Files::ReplaceFileContents(listPath, text)) return ErrorFromErrno(error);
    return ERROR_SUCCESS;
}

bool RemoveOne(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is unlinked itself. rmdir succeeds only for
    // an empty folder.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;  // already gone counts as done
    if (S_ISDIR(st.st_mode)) return ::rmdir(path.c_str()) == 0;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::string PendingFileOperationsPath() { return Files::RootedPath("/var/lib/lodestar/pending-file-operations"); }

std::string CurrentBootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

DWORD RecordPendingDelete(const std::string& posixPath) {
    try {
        if (posixPath.empty()) return ERROR_INVALID_PARAMETER;
        if (posixPath.find_first_of("\t\r\n") != std::string::npos) return kErrorInvalidName;
        std::error_code ec;
        std::string absolute = posixPath;
        // Only relative paths are made absolute and normalized; an absolute path is stored as
        // given.
        if (absolute[0] != '/') {
            absolute = std::filesystem::absolute(posixPath, ec).lexically_normal().string();
            if (ec) return ERROR_INVALID_PARAMETER;
        }
        const std::string listPath = PendingFileOperationsPath();
        std::filesystem::create_directories(std::filesystem::path(listPath).parent_path(), ec);
        if (ec) return ErrorFromErrno(ec.value());
        Files::FileLock lock;
        if (const int error = lock.Acquire(listPath, Files::FileLock::kWaitForever)) return ErrorFromErrno(error);
        ParsedList list = ParseList(listPath);
        // An unreadable list is reported as an error rather than rewritten, so entries already
        // recorded are not lost.
        if (!list.ok) return ERROR_ACCESS_DENIED;
        list.entries.push_back({CurrentBootId(), absolute});
        return WriteList(listPath, list.entries);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

std::optional<std::vector<PendingDelete>> ReadPendingDeletes() {
    try {
        const std::string listPath = PendingFileOperationsPath();
        ParsedList list = ParseList(listPath);
        if (!list.ok) return std::nullopt;
        return std::move(list.entries);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<PendingDeleteOutcome> RunPendingDeletes(const std::string& currentBootId) {
    try {
        const std::string listPath = PendingFileOperationsPath();
        // A missing list means there is nothing to do, so an empty outcome is returned without
        // taking the lock.
        if (::access(listPath.c_str(), F_OK) != 0 && errno == ENOENT) return PendingDeleteOutcome{};
        Files::FileLock lock;
        if (lock.Acquire(listPath, Files::FileLock::kWaitForever) != 0) return std::nullopt;
        ParsedList list = ParseList(listPath);
        if (!list.ok) return std::nullopt;
        PendingDeleteOutcome outcome;
        std::vector<PendingDelete> kept;
        for (auto& entry : list.entries) {
            // An empty currentBootId keeps nothing, so every entry is run, in file order.
            if (!currentBootId.empty() && entry.bootId == currentBootId) {
                kept.push_back(std::move(entry));
                ++outcome.kept;
            } else if (RemoveOne(entry.path)) {
                ++outcome.done;
            } else {
                ++outcome.failed;
            }
        }
        // Only the kept entries are written back. A failed deletion is dropped from the list and
        // is not tried again.
        if (WriteList(listPath, kept) != ERROR_SUCCESS) return std::nullopt;
        return outcome;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace Lodestar::Process
