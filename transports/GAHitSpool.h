// CGAHitSpool: the Google Analytics sender's durable copy of the hits it has queued and not yet
// posted, so that a stop, a crash or a restart of the engine loses none of them.
//
// One SQLite database per tracking id in "$(FOLDERID_ProgramData)\Veltra\Trellis"
// ("GAHits-<tracking id>.db", characters other than letters, digits, '-', '_' and '.' written as
// %XX), in write-ahead-log mode: Add writes one hit in one small transaction (durable when it
// returns, whatever happens to the process afterwards); Remove notes a posted or dropped hit, and
// Flush deletes every hit noted so far, together with the hits older than the age limit, in one
// transaction, and on request syncs the file to the disk. Load hands back every stored hit in the order it was added,
// with the time it was created, so that the sender can queue them again first.
//
// Delivery is at least once: a hit posted but not yet flushed away when the process dies is posted
// again by the next run. The sender flushes after every 64 removals, when its queue drains, before
// it pauses and when it stops, so that window stays small. It syncs (Flush(true)) when a post
// fails, when it stops, and when its queue drains, except that within a second of the last sync
// that drain's sync waits until no hit has come for 0.1 s, so that a burst of hits shares one.
//
// One spool per tracking id at a time: Open takes an exclusive lock ("<file>.lock", FileLock.h)
// for as long as the spool is open; a second sender with the same tracking id (in this process or
// another) gets no spool and keeps its hits in memory only.
//
// Ownership: owned by the sender. Threads: any; one mutex guards the connection (Add comes from
// the script thread, Flush and Load from the sender thread), another the noted removals.
// Failure: Open returns null with a level-2 diagnostic (folder, file or lock unusable); Add, Flush
// and Load return false with a level-2 diagnostic and the sender carries on with memory only.
// Nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/FileLock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Zentra::Analytics {

class CGAHitSpool {
public:
    static constexpr const wchar_t* kFolder = L"$(FOLDERID_ProgramData)\\Veltra\\Trellis";

    struct StoredHit {
        std::int64_t id = 0;
        std::int64_t created = 0;  // 100-ns ticks since 1970 (the queue's time)
        std::string uniqueId;      // UTF-8
        std::string payload;       // UTF-8
    };

    // The spool file of `trackingId` in `folder` (a POSIX path); null when it cannot be used.
    // `maxAgeSeconds`: Flush deletes hits created longer ago than that.
    static std::unique_ptr<CGAHitSpool> Open(const std::string& folder, const std::wstring& trackingId,
                                             std::int64_t maxAgeSeconds);
    // The file name for a tracking id.
    static std::string FileName(const std::wstring& trackingId);

    ~CGAHitSpool();
    CGAHitSpool(const CGAHitSpool&) = delete;
    CGAHitSpool& operator=(const CGAHitSpool&) = delete;

    // Stores one hit; `id` is its row, for Remove.
    bool Add(std::int64_t created, std::string_view uniqueId, std::string_view payload, std::int64_t& id);
    // Notes that a hit left the queue for good; Flush deletes it. Returns the number noted.
    std::size_t Remove(std::int64_t id);
    // Deletes the noted hits and those past the age limit; with `sync`, also makes everything
    // stored so far durable on disk (fsync), so that it survives a power cut as well.
    bool Flush(bool sync = true);
    // Every stored hit, oldest row first.
    bool Load(std::vector<StoredHit>& hits);

    const std::string& Path() const { return path_; }

private:
    CGAHitSpool(std::string path, std::int64_t maxAgeSeconds);
    bool OpenDatabase();
    bool Fail(const char* step);

    const std::string path_;
    const std::int64_t maxAgeTicks_;
    Lodestar::Files::FileLock lock_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    sqlite3_stmt* expire_ = nullptr;
    std::mutex removedMutex_;  // guards removed_ alone, so that Remove never waits for a write
    std::vector<std::int64_t> removed_;
    bool dirty_ = false;  // changed since the last Flush
};

}  // namespace Zentra::Analytics
