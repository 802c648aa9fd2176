// HiveDatabase: one hive's SQLite storage as this process sees it: the database of persistent keys
// ("main") with the database of volatile keys attached ("vol"), one connection per hive per
// process, shared by every key handle of that hive.
//
// Tables in both files: keys(id, path, parent, name, written, everyone), where path is the folded
// full path (KeyPath.h) and name the key's own name as created; vals(key, lname, name, type, data)
// with data the value's bytes exactly as written; changes(seq, path, kind), the change log that
// change notification reads (ChangeNotification.h): every change appends, in its own transaction,
// the folded path of each key it changed with what changed (ChangeKind), and the log keeps the
// last kChangesKept entries. Every change runs in one transaction that takes the write lock of
// the files it writes before it reads anything (Begin, BeginChangeOf), and a reader may group its
// lookups in one read transaction (BeginRead); the files use write-ahead logging with a busy
// timeout, so several processes read and write at once and a crash loses at most the transaction
// in progress, never the file. An open connection is compared with the file on disk before every
// change and, for reads, at most every kRecheckMs: a hive file removed or replaced is opened anew. The write-ahead log
// and its index stay beside the file between uses, so processes that may only read the file can
// still open it.
//
// Access follows the files' owners and modes: root and the file's owner (with write permission)
// may write every key; a process that may write the file only through the group or others
// permission (see KeySecurity.h) may write only the keys that grant Everyone access; any other
// process only reads.
//
// Threads: every method except the static ones requires Mutex() held by the caller. Results are
// Win32 codes: ERROR_ACCESS_DENIED (file not writable), ERROR_BUSY (locked beyond the timeout),
// ERROR_BADDB (not a registry database), ERROR_REGISTRY_IO_FAILED (disk full, I/O error),
// ERROR_OUTOFMEMORY. Nothing throws but bad_alloc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/HiveFiles.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Lodestar::Registry {

// A prepared SQLite statement, finalized with its holder.
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// Identity of a stored key: the file it is kept in and its row id there.
struct KeyRef {
    bool isVolatile = false;
    std::int64_t id = 0;
    friend bool operator==(const KeyRef&, const KeyRef&) = default;
};
inline constexpr KeyRef kRootKey{false, 1};

enum class WriteScope { None, GrantedKeys, All };

struct StoredKey {
    KeyRef ref;
    std::string path;          // folded
    std::string name;          // as created (UTF-8)
    std::int64_t written = 0;  // FILETIME ticks
    bool everyone = false;
};

struct StoredValue {
    std::string name;  // UTF-8
    DWORD type = REG_NONE;
    std::string data;
};

// What a change-log entry says changed at its path. The first four are the REG_NOTIFY_CHANGE_*
// bits; kChangeDeleted: the key itself was deleted; kChangeBelowRemoved: every key below the path
// was deleted.
enum ChangeKind : DWORD {
    kChangeName = 0x1,
    kChangeAttributes = 0x2,
    kChangeLastSet = 0x4,
    kChangeSecurity = 0x8,
    kChangeDeleted = 0x100,
    kChangeBelowRemoved = 0x200,
};
inline constexpr std::int64_t kChangesKept = 4096;

struct ChangeRecord {
    bool isVolatile = false;  // which file's log it came from
    std::int64_t seq = 0;
    std::string path;  // folded
    DWORD kind = 0;
};

// A position in both files' change logs.
struct ChangeMark {
    std::int64_t persistent = 0;
    std::int64_t volatileSeq = 0;
    friend bool operator==(const ChangeMark&, const ChangeMark&) = default;
};

class HiveDatabase {
public:
    // The process's connection to `files`, opened or created as needed. Without `forWrite` a hive
    // whose file does not exist yet gives ERROR_FILE_NOT_FOUND (it is empty); with it the file is
    // created when the process may create it, else ERROR_ACCESS_DENIED. A connection opened for
    // reading is reopened for writing when `forWrite` asks for it and the files allow it.
    static DWORD Acquire(const HiveFiles& files, bool forWrite, std::shared_ptr<HiveDatabase>& out);
    // Forgets every cached connection (they close when no key handle uses them any more).
    static void ForgetAll();

    ~HiveDatabase();
    HiveDatabase(const HiveDatabase&) = delete;
    HiveDatabase& operator=(const HiveDatabase&) = delete;

    std::mutex& Mutex() { return mutex_; }
    const HiveFiles& Files() const { return files_; }
    WriteScope Scope() const { return scope_; }
    bool VolatileIsDurable() const { return !volatileInMemory_; }

    DWORD Begin();  // IMMEDIATE: takes the write lock of both files
    // A change of one key's values: takes only the write lock of the key's file, by touching the
    // key (its last-write time is now); ERROR_KEY_DELETED (rolled back) when the key is gone.
    DWORD BeginChangeOf(KeyRef ref);
    DWORD Commit();
    void Rollback();
    // A read transaction: every lookup until EndRead sees the files as of the first one, and the
    // files' read locks are taken once rather than per statement.
    DWORD BeginRead();
    void EndRead();
    // Savepoints inside a transaction (Batch in Registry.h): one call's changes, kept or undone.
    DWORD Savepoint();
    DWORD Release();
    void RollbackToSavepoint();
    bool InTransaction() const;       // a transaction is open (BEGIN ran)
    bool InWriteTransaction() const;  // and it has written or holds a write lock
    bool Writable() const { return writable_; }

    // Lookups: ERROR_FILE_NOT_FOUND when absent.
    DWORD FindKey(const std::string& path, StoredKey& key);
    DWORD GetKey(KeyRef ref, StoredKey& key);  // ERROR_KEY_DELETED when gone
    DWORD EnumSubKey(const std::string& parentPath, std::uint32_t index, StoredKey& key);  // ERROR_NO_MORE_ITEMS
    // Every subkey of `parentPath` in enumeration order (EnumSubKey's indexes).
    DWORD ListSubKeys(const std::string& parentPath, std::vector<StoredKey>& keys);
    DWORD CountSubKeys(const std::string& parentPath, std::uint32_t& count, std::size_t& longestName);

    DWORD InsertKey(const std::string& path, const std::string& parentPath, const std::string& name, bool isVolatile,
                    bool everyone, KeyRef& ref);
    DWORD DeleteKey(KeyRef ref);  // the key and its values; the caller checks it has no subkeys
    // Deletes every key below `path` (not the key itself) with their values, in both files.
    DWORD DeleteBelow(const std::string& path);
    DWORD ClearValues(KeyRef ref);
    DWORD Touch(KeyRef ref);
    DWORD SetEveryone(KeyRef ref, bool everyone);
    DWORD AnyEveryone(bool& any);

    DWORD GetValue(KeyRef ref, const std::string& foldedName, StoredValue& value);
    DWORD EnumValue(KeyRef ref, std::uint32_t index, StoredValue& value);  // ERROR_NO_MORE_ITEMS
    // Every value of the key in enumeration order (EnumValue's indexes).
    DWORD ListValues(KeyRef ref, std::vector<StoredValue>& values);
    DWORD CountValues(KeyRef ref, std::uint32_t& count, std::size_t& longestName, std::size_t& longestData);
    // Both touch the key unless `touched` says BeginChangeOf already did.
    DWORD SetValue(KeyRef ref, const std::string& foldedName, const std::string& name, DWORD type, const void* data,
                   std::size_t size, bool touched = false);
    DWORD DeleteValue(KeyRef ref, const std::string& foldedName, bool touched = false);

    // Copies the log into the files and syncs them (RegFlushKey).
    DWORD Flush();

    // The newest position of both change logs (0 for a log that is empty or absent).
    DWORD LatestChange(ChangeMark& mark);
    // The entries after `since`, oldest first per file, and the newest position. `lost` when
    // entries after `since` were already trimmed away or a log went back (a volatile file emptied
    // at a new boot): the caller cannot know what changed.
    DWORD ChangesSince(const ChangeMark& since, std::vector<ChangeRecord>& records, ChangeMark& latest, bool& lost);

private:
    explicit HiveDatabase(HiveFiles files);
    DWORD OpenConnection(bool writable);
    bool SchemaComplete(const char* schema);
    // The prepared statement for `sql`, a text that lives as long as the process (a static).
    sqlite3_stmt* Statement(const std::string& sql);
    DWORD Exec(const char* sql);
    // Steps the cached statement of `sql` (a static text) once.
    DWORD RunCached(const std::string& sql);
    // Change-log entries for the transaction in progress.
    DWORD LogPath(bool isVolatile, const std::string& path, DWORD kind);
    DWORD LogKey(KeyRef ref, DWORD kind);        // at the key's own path
    DWORD LogKeyParent(KeyRef ref, DWORD kind);  // at the key's parent's path
    DWORD TrimLog(bool isVolatile);

    HiveFiles files_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    WriteScope scope_ = WriteScope::None;
    bool writable_ = false;
    bool volatileInMemory_ = false;
    bool logged_ = false;  // the transaction in progress wrote change-log entries
    // The file the connection was opened on, and when it was last compared with what is on disk
    // (CLOCK_MONOTONIC_COARSE ms; the cache's mutex guards these).
    ino_t inode_ = 0;
    dev_t device_ = 0;
    std::int64_t checkedMs_ = 0;
    static constexpr std::int64_t kRecheckMs = 250;
    std::unordered_map<const std::string*, StatementPtr> statements_;
};

// How many times this process's ancestors forked into it: a child sees a different number than
// its parent saw before the fork (state kept from before then belongs to the parent).
unsigned ForkCount();

// The FILETIME tick count (100 ns since 1601) of the current time.
std::int64_t NowAsFileTime();

}  // namespace Lodestar::Registry
