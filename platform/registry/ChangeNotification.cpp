#include "platform/registry/ChangeNotification.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/window/MessageQueue.h"

namespace Lodestar::Registry {
namespace {

constexpr int kFallbackPollMs = 1000;
constexpr DWORD kFilterBits = 0xF;

// True when `inner` lies strictly below `outer` (folded storage paths; "" is the hive's root).
bool IsBelow(const std::string& inner, const std::string& outer) {
    if (outer.empty()) return !inner.empty();
    return inner.size() > outer.size() + 1 && inner[outer.size()] == '\\' && inner.compare(0, outer.size(), outer) == 0;
}

bool Matches(const WatchRequest& watch, const ChangeRecord& record) {
    const bool same = record.path == watch.path;
    if (same && (record.kind & kChangeDeleted)) return true;
    if ((record.kind & kChangeBelowRemoved) && IsBelow(watch.path, record.path)) return true;
    const bool inScope = same || (watch.subtree && IsBelow(record.path, watch.path));
    return inScope && (record.kind & watch.filter & kFilterBits) != 0;
}

std::int64_t Since(const WatchRequest& watch, const ChangeRecord& record) {
    return record.isVolatile ? watch.since.volatileSeq : watch.since.persistent;
}

struct Watch {
    std::uint64_t id = 0;
    WatchRequest request;
};

class Watcher {
public:
    explicit Watcher(pid_t pid) : pid_(pid), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    pid_t Pid() const { return pid_; }

    DWORD Add(WatchRequest request) {
        std::lock_guard starting(lifecycle_);  // waits while a stopping thread is being joined
        std::lock_guard lock(mutex_);
        if (!running_) {
            if (wakeFd_ < 0) return ERROR_REGISTRY_IO_FAILED;
            if (thread_.joinable()) thread_.join();  // stopped earlier; the thread has returned
            stop_ = false;
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                return ERROR_REGISTRY_IO_FAILED;
            }
            running_ = true;
        }
        watches_.push_back(Watch{nextId_++, std::move(request)});
        SignalThread();  // it picks up the new hive's folders
        return ERROR_SUCCESS;
    }

    void Drop(HKEY handle) {
        std::lock_guard lock(mutex_);
        std::erase_if(watches_, [&](const Watch& w) {
            if (w.request.handle != handle) return false;
            SetEvent(w.request.event);
            return true;
        });
    }

    void StopIfIdle() {
        // Held until the thread is joined, so no new thread starts (resetting stop_) before the
        // old one has seen it.
        std::lock_guard lifecycle(lifecycle_);
        std::thread stopping;
        {
            std::lock_guard lock(mutex_);
            if (!running_ || !watches_.empty()) return;
            stop_ = true;
            running_ = false;
            SignalThread();
            stopping = std::move(thread_);
        }
        if (stopping.joinable()) stopping.join();
    }

    void Wake() {
        if (running_.load(std::memory_order_relaxed)) SignalThread();
    }

private:
    void SignalThread() {
        const std::uint64_t one = 1;
        if (wakeFd_ >= 0) [[maybe_unused]]
            const auto n = write(wakeFd_, &one, sizeof one);
    }

    void Run() {
        const int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        std::map<std::string, int> folders;  // watched folder -> watch descriptor
        // A file event arrives when a commit's frames are written, which can be a moment before
        // the commit is visible to readers (the log's index is shared memory, which raises no
        // event): after each, the logs are read again a few times with growing pauses.
        static constexpr int kFollowUpMs[] = {5, 25, 100, 500, 2000};
        std::size_t followUps = std::size(kFollowUpMs);
        for (;;) {
            std::vector<Watch> snapshot;
            {
                std::lock_guard lock(mutex_);
                if (stop_) break;
                snapshot = watches_;
            }
            const bool allWatched = WatchFolders(inotifyFd, snapshot, folders);
            Poll(snapshot);

            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
            const int count = inotifyFd >= 0 ? 2 : 1;
            int timeout = allWatched && inotifyFd >= 0 ? -1 : kFallbackPollMs;
            if (followUps < std::size(kFollowUpMs) && (timeout < 0 || kFollowUpMs[followUps] < timeout))
                timeout = kFollowUpMs[followUps];
            const int ready = poll(fds, static_cast<nfds_t>(count), timeout);
            if (ready < 0 && errno != EINTR) break;
            if (ready == 0 && followUps < std::size(kFollowUpMs)) ++followUps;
            Drain(wakeFd_);
            if (inotifyFd >= 0 && Drain(inotifyFd)) followUps = 0;
        }
        if (inotifyFd >= 0) close(inotifyFd);  // removes its watches
    }

    // True when something was read.
    static bool Drain(int fd) {
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (read(fd, buffer, sizeof buffer) > 0) any = true;
        return any;
    }

    // Watches the folders of the hives in `snapshot` (a commit writes the write-ahead log there).
    // False when one of them cannot be watched (it does not exist yet, or inotify is unavailable).
    static bool WatchFolders(int inotifyFd, const std::vector<Watch>& snapshot, std::map<std::string, int>& folders) {
        if (inotifyFd < 0) return false;
        bool all = true;
        std::set<std::string> wanted;
        for (const Watch& w : snapshot)
            for (const std::string& file : {w.request.files.persistent, w.request.files.volatileDb})
                wanted.insert(std::filesystem::path(file).parent_path().string());
        for (const std::string& folder : wanted) {
            if (folders.count(folder) != 0) continue;
            const int wd = inotify_add_watch(inotifyFd, folder.c_str(),
                                             IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE);
            if (wd < 0) {
                all = false;
                continue;
            }
            folders.emplace(folder, wd);
        }
        return all;
    }

    // Reads the logs of the watched hives and signals the watches that matching entries concern.
    void Poll(const std::vector<Watch>& snapshot) {
        std::vector<std::uint64_t> fired;
        std::map<std::uint64_t, ChangeMark> advanced;
        std::vector<const Watch*> pending;
        for (const Watch& w : snapshot) pending.push_back(&w);
        while (!pending.empty()) {
            // One hive at a time: the watches on it, read from the oldest position any of them has.
            const HiveFiles files = pending.front()->request.files;
            std::vector<const Watch*> group;
            ChangeMark from = pending.front()->request.since;
            std::erase_if(pending, [&](const Watch* w) {
                if (!(w->request.files == files)) return false;
                group.push_back(w);
                from.persistent = std::min(from.persistent, w->request.since.persistent);
                from.volatileSeq = std::min(from.volatileSeq, w->request.since.volatileSeq);
                return true;
            });
            std::vector<ChangeRecord> records;
            ChangeMark latest;
            bool lost = false;
            if (!ReadLog(files, from, records, latest, lost)) continue;
            for (const Watch* w : group) {
                bool fire = lost;
                for (const ChangeRecord& r : records)
                    if (!fire && r.seq > Since(w->request, r) && Matches(w->request, r)) fire = true;
                if (fire)
                    fired.push_back(w->id);
                else if (!(latest == w->request.since))
                    advanced[w->id] = latest;
            }
        }
        if (fired.empty() && advanced.empty()) return;
        std::lock_guard lock(mutex_);
        std::erase_if(watches_, [&](Watch& w) {
            if (std::find(fired.begin(), fired.end(), w.id) != fired.end()) {
                SetEvent(w.request.event);
                return true;
            }
            if (const auto it = advanced.find(w.id); it != advanced.end()) w.request.since = it->second;
            return false;
        });
    }

    static bool ReadLog(const HiveFiles& files, const ChangeMark& from, std::vector<ChangeRecord>& records,
                        ChangeMark& latest, bool& lost) {
        std::shared_ptr<HiveDatabase> db;
        if (HiveDatabase::Acquire(files, false, db) != ERROR_SUCCESS) return false;  // no file yet: nothing changed
        std::lock_guard lock(db->Mutex());
        return db->ChangesSince(from, records, latest, lost) == ERROR_SUCCESS;
    }

    const pid_t pid_;
    std::mutex lifecycle_;  // starting and stopping the thread; taken before mutex_
    std::mutex mutex_;
    std::vector<Watch> watches_;
    std::uint64_t nextId_ = 1;
    std::thread thread_;
    bool stop_ = false;
    std::atomic<bool> running_{false};
    const int wakeFd_;  // an eventfd: written to wake the thread
};

// The process's watcher. A child process starts with a fresh one: the parent's thread is not there.
std::atomic<Watcher*> g_current{nullptr};

Watcher& TheWatcher() {
    static std::mutex creating;
    Watcher* w = g_current.load(std::memory_order_acquire);
    if (w != nullptr && w->Pid() == getpid()) return *w;
    std::lock_guard lock(creating);
    w = g_current.load(std::memory_order_acquire);
    if (w == nullptr || w->Pid() != getpid()) {
        w = new Watcher(getpid());  // lives for the whole process (an inherited one is left alone)
        g_current.store(w, std::memory_order_release);
    }
    return *w;
}

}  // namespace

DWORD AddWatch(WatchRequest request) { return TheWatcher().Add(std::move(request)); }

// Nothing to do (and no system call) in a process that never watched.
void DropWatches(HKEY handle) {
    if (g_current.load(std::memory_order_acquire) != nullptr) TheWatcher().Drop(handle);
}

void StopWatcherIfIdle() {
    if (g_current.load(std::memory_order_acquire) != nullptr) TheWatcher().StopIfIdle();
}

bool WatcherStarted() { return g_current.load(std::memory_order_acquire) != nullptr; }

void WakeWatchers() {
    // Called after every commit: no system call unless a watcher runs. (In a forked child an
    // inherited watcher's descriptor only wakes the parent's thread for nothing.)
    if (Watcher* w = g_current.load(std::memory_order_acquire)) w->Wake();
}

}  // namespace Lodestar::Registry
