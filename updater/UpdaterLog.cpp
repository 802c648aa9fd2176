/*
 * Writes updater log messages. Each message goes first to an optional listener and then, when its
 * level is at or below kUpdaterLogThreshold, is appended to a log file whose path is built on
 * first use. One leaked LogState holds the mutex, the path and the listener, and
 * ResetUpdaterLogPath makes the next write build the path again.
 */
#include "updater/UpdaterLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "platform/text/Utf.h"

namespace NBoot::NXmlUpdater {
namespace {

struct LogState {
    std::mutex mutex;
    bool pathBuilt = false;
    std::string path;  // empty: nothing is written
    UpdaterLogListener listener;
    // Mirrors whether listener is set, so UpdaterLogWanted can check it without taking the mutex.
    std::atomic<bool> hasListener{false};
};

LogState& State() {
    static LogState* state = new LogState();  // outlives every static destructor that might log
    return *state;
}

// "$(FOLDERID_ProgramData)/Veltra/<executable file name>/log.txt", its folders made; empty on failure.
std::string BuildPath() {
    try {
        const auto data = Lodestar::Files::KnownFolderPosixPath(FOLDERID_ProgramData);
        const auto executable = Lodestar::Files::CurrentExecutablePath();
        if (!data || !executable) return {};
        const auto parts = Lodestar::Files::SplitPath(*executable);
        const std::wstring fileName = parts.name + parts.extension;
        if (fileName.empty()) return {};
        const std::filesystem::path folder =
            std::filesystem::path(*data) / "Veltra" / Lodestar::Text::WideToUtf8(fileName);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // If the folder cannot be made, or a non-directory sits in its place, the path is empty,
        // and no file is written until ResetUpdaterLogPath is called.
        if (error || !std::filesystem::is_directory(folder, error)) return {};
        return (folder / "log.txt").string();
    } catch (...) {
        return {};
    }
}

std::uint32_t MillisecondsSinceBoot() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // The count is truncated to 32 bits, so it wraps after about 49.7 days; 5 s and 250,000,000 ns
    // give 5250.
    return static_cast<std::uint32_t>(ms);
}

void Append(const std::string& path, const std::string& bytes) {
    // The file is opened anew for each message; O_NOFOLLOW makes the open fail when log.txt is a
    // symbolic link, and the message is then lost.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, while any other error or a zero-byte write drops the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

bool UpdaterLogWanted(int level) {
    return level <= kUpdaterLogThreshold || State().hasListener.load(std::memory_order_relaxed);
}

void WriteUpdaterLog(int level, std::string_view file, std::string_view function, int line, std::wstring_view text) {
    try {
        LogState& state = State();
        UpdaterLogListener listener;
        {
            std::lock_guard lock(state.mutex);
            // The listener is copied under the lock and called outside it, so a listener may log
            // or replace itself without deadlocking on the non-recursive mutex.
            if (state.hasListener) listener = state.listener;
        }
        if (listener) listener(UpdaterLogEntry{level, file, function, line, text});
        // Messages above the threshold reach only the listener.
        if (level > kUpdaterLogThreshold) return;

        std::lock_guard lock(state.mutex);
        if (!state.pathBuilt) {
            state.path = BuildPath();
            state.pathBuilt = true;
        }
        if (state.path.empty()) return;
        // The header begins with a carriage return and line feed, so each message starts on a
        // fresh line of the file.
        const std::wstring header =
            Lodestar::Logging::FormatWide(L"\r\n%u\tFile:%s\tFunction:%s\tLine:%d\t", MillisecondsSinceBoot(),
                                          Lodestar::Text::Utf8ToWide(file), Lodestar::Text::Utf8ToWide(function), line);
        Append(state.path, Lodestar::Text::WideToUtf8(header) + Lodestar::Text::WideToUtf8(text));
    } catch (...) {
        // A message that cannot be written is lost.
    }
}

UpdaterLogListener SetUpdaterLogListener(UpdaterLogListener listener) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    UpdaterLogListener previous = std::move(state.listener);
    // An empty listener clears the flag, so UpdaterLogWanted goes back to testing the threshold
    // alone.
    state.hasListener = static_cast<bool>(listener);
    state.listener = std::move(listener);
    return previous;
}

void ResetUpdaterLogPath() {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.pathBuilt = false;
    state.path.clear();
}

std::string UpdaterLogPath() {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    return state.path;
}

}  // namespace NBoot::NXmlUpdater
