/*
 * Keeps queued hits in one SQLite file per tracking id, so they outlive the process. Open creates
 * the folder, takes a file lock, opens the database and prepares the reused statements; it yields
 * null whenever any step fails. Add writes a row at once under mutex_. Remove only notes the id
 * under removedMutex_, and Flush then deletes the noted rows and expired ones in one transaction.
 * Load returns rows in id order, which is the order they were added. The destructor flushes before
 * it finalizes.
 */
#include "transports/GAHitSpool.h"

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>

#include "platform/text/Utf.h"
#include "support/logging/Log.h"
#include "support/queue/QueueHandlerTemplate.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "GAHitSpool";
constexpr const char* kFunction = "Zentra::Analytics::CGAHitSpool";
// How long a statement waits for a locked database before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// The file lock makes this connection the file's only user: exclusive locking mode spares every
// transaction its file-lock calls and keeps the log's index in memory.
constexpr const char* kSchema =
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    // The row id grows with every hit added while older hits are stored, so that it keeps their
    // order; an id may come again only after its hit was deleted.
    "CREATE TABLE IF NOT EXISTS hits(id INTEGER PRIMARY KEY, created INTEGER NOT NULL,"
    " uid BLOB NOT NULL, payload BLOB NOT NULL);";

}  // namespace

// For example "G-AB12" gives "GAHits-G-AB12.db", and "UA 1/2" gives "GAHits-UA%201%2F2.db". '%' is
// itself escaped, so distinct ids never share a file, and path separators never reach the name.
std::string CGAHitSpool::FileName(const std::wstring& trackingId) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name = "GAHits-";
    for (unsigned char c : Lodestar::Text::WideToUtf8(trackingId)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(kHex[c >> 4]);
            name.push_back(kHex[c & 0xF]);
        }
    }
    return name + ".db";
}

std::unique_ptr<CGAHitSpool> CGAHitSpool::Open(const std::string& folder, const std::wstring& trackingId,
                                               std::int64_t maxAgeSeconds) {
    try {
        std::error_code error;
        // The error_code overload does not throw; a folder that cannot be created is not reported
        // at this point.
        std::filesystem::create_directories(folder, error);
        std::unique_ptr<CGAHitSpool> spool(
            new CGAHitSpool((std::filesystem::path(folder) / FileName(trackingId)).string(), maxAgeSeconds));
        // A nonzero result means the lock is not this process's. Null tells the caller to keep
        // hits in memory only.
        const int locked = spool->lock_.Acquire(spool->path_, 0);
        if (locked != 0) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                      L"The hit spool %s is in use (%d); hits are kept in memory only",
                      Lodestar::Text::Utf8ToWide(spool->path_), locked);
            return nullptr;
        }
        // On failure the unique_ptr destroys the partial spool. Its destructor finalizes any
        // prepared statements (finalizing null is a no-op) and closes the connection.
        if (!spool->OpenDatabase()) return nullptr;
        return spool;
    } catch (...) {  // out of memory
        return nullptr;
    }
}

CGAHitSpool::CGAHitSpool(std::string path, std::int64_t maxAgeSeconds)
    : path_(std::move(path)), maxAgeTicks_(maxAgeSeconds * 10000000) {}

CGAHitSpool::~CGAHitSpool() {
    Flush();
    sqlite3_finalize(insert_);
    sqlite3_finalize(remove_);
    sqlite3_finalize(expire_);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

bool CGAHitSpool::Fail(const char* step) {
    LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"The hit spool %s failed to %s: %s",
              Lodestar::Text::Utf8ToWide(path_), Lodestar::Text::Utf8ToWide(step),
              Lodestar::Text::Utf8ToWide(db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open"));
    return false;
}

bool CGAHitSpool::OpenDatabase() {
    // With NOMUTEX, SQLite does not serialize this connection; mutex_ does that job instead.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        return Fail("open");
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("create its table");
    auto prepare = [&](const char* sql, sqlite3_stmt*& statement) {
        // PERSISTENT tells SQLite these statements are reused for the life of the spool.
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK;
    };
    if (!prepare("INSERT INTO hits(created, uid, payload) VALUES(?1, ?2, ?3)", insert_) ||
        !prepare("DELETE FROM hits WHERE id = ?1", remove_) ||
        !prepare("DELETE FROM hits WHERE created < ?1", expire_)) {
        return Fail("prepare its statements");
    }
    return true;
}

bool CGAHitSpool::Add(std::int64_t created, std::string_view uniqueId, std::string_view payload, std::int64_t& id) {
    std::lock_guard lock(mutex_);
    sqlite3_bind_int64(insert_, 1, created);
    // SQLITE_STATIC is valid because the views stay alive through the step, and the bindings are
    // cleared before returning.
    sqlite3_bind_blob(insert_, 2, uniqueId.data(), static_cast<int>(uniqueId.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(insert_);
    // Reset and clear happen before rc is checked, so the statement stays reusable after a
    // failure.
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    if (rc != SQLITE_DONE) return Fail("store a hit");
    id = sqlite3_last_insert_rowid(db_);
    dirty_ = true;
    return true;
}

std::size_t CGAHitSpool::Remove(std::int64_t id) {
    // Remove leaves the database untouched, so the posting thread never waits on disk I/O. It
    // returns the number of ids waiting for Flush.
    std::lock_guard lock(removedMutex_);
    try {
        removed_.push_back(id);
    } catch (...) {  // out of memory: the hit stays, to be posted again by a later run
    }
    return removed_.size();
}

bool CGAHitSpool::Flush(bool sync) {
    std::vector<std::int64_t> removed;
    {
        std::lock_guard lock(removedMutex_);
        // Swapping the list out lets Remove continue while this call works on the database.
        removed.swap(removed_);
    }
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) return false;
    // When nothing is pending, no transaction is opened.
    if (!dirty_ && removed.empty()) return true;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("begin");
    bool ok = true;
    for (const std::int64_t id : removed) {
        sqlite3_bind_int64(remove_, 1, id);
        // The step runs before "&& ok", so every delete is tried even after an earlier one fails.
        ok = sqlite3_step(remove_) == SQLITE_DONE && ok;
        sqlite3_reset(remove_);
    }
    // This deletes rows older than the age limit; with 4 hours, a row created 14401 s ago goes.
    sqlite3_bind_int64(expire_, 1, QueueTimeNow() - maxAgeTicks_);
    ok = sqlite3_step(expire_) == SQLITE_DONE && ok;
    sqlite3_reset(expire_);
    // On any failure the whole transaction is rolled back, and the ids are put back so the next
    // Flush retries them.
    if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        try {
            std::lock_guard again(removedMutex_);
            removed_.insert(removed_.end(), removed.begin(), removed.end());  // for the next Flush
        } catch (...) {  // out of memory: those hits are posted again by a later run
        }
        return Fail("remove posted hits");
    }
    // After a flush without sync, dirty_ stays true, so a later sync flush still checkpoints even
    // when nothing was removed.
    dirty_ = !sync;
    // Syncs the log (and with it every hit added so far) to the disk, so that a power cut keeps
    // them too, and folds it into the database file.
    if (sync) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return true;
}

bool CGAHitSpool::Load(std::vector<StoredHit>& hits) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT id, created, uid, payload FROM hits ORDER BY id", -1, &select, nullptr) !=
        SQLITE_OK) {
        return Fail("read its hits");
    }
    int rc = SQLITE_ROW;
    try {
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            StoredHit hit;
            hit.id = sqlite3_column_int64(select, 0);
            hit.created = sqlite3_column_int64(select, 1);
            auto blob = [&](int column) {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(select, column));
                // SQLite returns null for a zero-length blob, which becomes an empty string.
                return data != nullptr
                           ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(select, column)))
                           : std::string();
            };
            hit.uniqueId = blob(2);
            hit.payload = blob(3);
            hits.push_back(std::move(hit));
        }
    } catch (...) {  // out of memory
        rc = SQLITE_NOMEM;
    }
    sqlite3_finalize(select);
    // Only SQLITE_DONE counts as a full read. Rows appended before a failure stay in hits.
    return rc == SQLITE_DONE ? true : Fail("read its hits");
}

}  // namespace Zentra::Analytics
