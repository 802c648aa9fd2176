/*
 * Stores a registry hive in SQLite, with the persistent file open as schema "main" and the
 * volatile keys as schema "vol", which is either their own file or an empty in-memory database;
 * each schema has meta, keys, vals and changes tables. Acquire hands out one shared HiveDatabase
 * per set of hive files from a process-wide cache. Before reuse it checks the file's identity and
 * write modes, and it sets aside connections inherited across fork. OpenConnection creates
 * folders, tables and the root key, and empties a volatile file recorded under another boot id.
 * Key and value methods run cached prepared statements chosen per file by PerSchema; every write
 * appends to that file's changes table, which marks the transaction so Commit wakes watchers, and
 * which ChangesSince reads back. Writes are bracketed by Begin or BeginChangeOf and Commit or
 * Rollback, and reads by BeginRead and EndRead.
 */
#include "platform/registry/HiveDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/registry/ChangeNotification.h"

namespace Lodestar::Registry {
namespace {

// SQLite retries a locked file for up to this long before returning SQLITE_BUSY, which MapError
// turns into ERROR_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// The Unix epoch counted in 100-nanosecond ticks from the FILETIME origin; NowAsFileTime adds it
// to the Unix time.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Connections open with SQLITE_OPEN_EXRESCODE, so `rc` may be an extended code; the low byte is
// its primary code, e.g. SQLITE_BUSY_SNAPSHOT (517) & 0xFF = 5 = SQLITE_BUSY, giving ERROR_BUSY.
// Any code not listed, such as a constraint failure, becomes ERROR_REGISTRY_IO_FAILED.
DWORD MapError(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERROR_BADDB;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// True when `gid` is the effective group or one of the supplementary groups.
bool InGroup(gid_t gid) {
    if (getegid() == gid) return true;
    // The first call only asks for the count; the second may return fewer entries, so the loop
    // runs to `got`, and not at all when it fails with -1.
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// What this process may write in a file with these owners and modes.
WriteScope ScopeOf(const struct stat& st) {
    // Root may change every key, whatever the file's modes.
    const uid_t uid = geteuid();
    if (uid == 0) return WriteScope::All;
    // The owner is judged only by the owner bit: an owner without S_IWUSR gets None even when the
    // group or other bits allow writing.
    if (uid == st.st_uid) return (st.st_mode & S_IWUSR) ? WriteScope::All : WriteScope::None;
    // Everybody else: the keys that grant Everyone access, when the file's modes let them write.
    if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) ? WriteScope::GrantedKeys : WriteScope::None;
    return (st.st_mode & S_IWOTH) ? WriteScope::GrantedKeys : WriteScope::None;
}

// True when the folders leading to `file` exist or this process may create them.
bool CanCreate(const std::string& file) {
    // Walks up to the nearest existing folder, e.g. for /a/b/c/hive with only /a present it tests
    // /a; it stops at the root, whose parent is itself. A bare file name has no parent folder, so
    // the result is false.
    std::filesystem::path dir = std::filesystem::path(file).parent_path();
    std::error_code ec;
    while (!dir.empty() && !std::filesystem::exists(dir, ec)) {
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    // AT_EACCESS tests with the effective ids, the same ids ScopeOf uses.
    return !dir.empty() && faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Collects the missing folders from the deepest upward, then creates them from the top down so
// each parent exists before its child.
bool MakeFolders(const std::string& file, mode_t mode) {
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto d = dir; !d.empty() && !std::filesystem::exists(d, ec); d = d.parent_path()) {
        missing.push_back(d);
        if (d == d.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted, so a folder that another process creates in between does not count
        // as a failure.
        if (mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return false;
        chmod(it->c_str(), mode);  // not narrowed by the umask
    }
    return true;
}

// Prepares `sql` (one statement) and steps it once with `text` bound to ?1; SQLITE_DONE or SQLITE_ROW
// on success, with the first column of the first row in `firstColumn` when asked.
int StepOnce(sqlite3* db, const char* sql, const std::string& text, std::string* firstColumn = nullptr) {
    // The StatementPtr finalizes the statement on every return, including a failed prepare that
    // leaves `raw` null.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    const StatementPtr statement(raw);
    if (rc != SQLITE_OK) return rc;
    // SQLITE_TRANSIENT makes SQLite copy the text. When `sql` has no ?1 (as in HasSchema) this
    // bind fails and the result is ignored.
    sqlite3_bind_text(raw, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(raw);
    // Only one step is taken, so at most the first row is read.
    if (rc == SQLITE_ROW && firstColumn != nullptr) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        *firstColumn = p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0))) : std::string();
    }
    return rc;
}

bool Stepped(int rc) { return rc == SQLITE_DONE || rc == SQLITE_ROW; }

// Reads the first line of the kernel's per-boot id; the result is empty when the file cannot be
// read.
std::string BootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// One statement text per database file, built once: `make` receives "main" or "vol".
template <class Make>
const std::string& PerSchema(KeyRef ref, Make make) {
    // A function-local static exists once per template instantiation, and each lambda has its own
    // type, so every call site gets its own pair of texts, built on first use. Their addresses
    // never change, which is what Statement's cache keys on.
    static const std::string texts[2] = {make("main"), make("vol")};
    return texts[ref.isVolatile ? 1 : 0];
}

std::string SchemaSql(const char* schema) {
    const std::string s = schema;
    // Every CREATE uses IF NOT EXISTS, so the text can run on a file that already holds some
    // tables. The unqualified keys in CREATE INDEX names the table in the index's own schema.
    // vals' UNIQUE(key, lname) is the conflict target of SetValue's upsert. changes.seq is the
    // rowid, so sqlite3_last_insert_rowid returns it in TrimLog.
    return "CREATE TABLE IF NOT EXISTS " + s +
           ".meta(name TEXT PRIMARY KEY, value TEXT);"
           "CREATE TABLE IF NOT EXISTS " +
           s +
           ".keys(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
           "parent TEXT, name TEXT NOT NULL, written INTEGER NOT NULL, everyone INTEGER NOT NULL DEFAULT 0);"
           "CREATE INDEX IF NOT EXISTS " +
           s +
           ".keys_parent ON keys(parent, path);"
           "CREATE TABLE IF NOT EXISTS " +
           s +
           ".vals(key INTEGER NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL, "
           "type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, lname));"
           "CREATE TABLE IF NOT EXISTS " +
           s + ".changes(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, kind INTEGER NOT NULL);";
}

// True when `schema` ("main" or "vol") holds every table and index of a hive, and "main" its root
// key; false also when it cannot be read.
bool HasSchema(sqlite3* db, const char* schema) {
    // The count must be exactly 5, so a missing table or index gives false. For "main", the root
    // key row with id 1 must also exist. The comparison's result comes back as the text "1".
    const std::string s = schema;
    std::string sql = "SELECT (SELECT count(*) FROM " + s +
                      ".sqlite_master WHERE name IN ('meta', 'keys', 'keys_parent', 'vals', 'changes')) = 5";
    if (s == "main") sql += " AND EXISTS(SELECT 1 FROM main.keys WHERE id=1)";
    std::string result;
    return StepOnce(db, sql.c_str(), std::string(), &result) == SQLITE_ROW && result == "1";
}

// Binds, steps and resets one cached statement.
class Query {
public:
    // Wraps a statement owned by the connection's cache. The destructor resets the statement and
    // clears its bindings, so its next user starts from scratch. A null statement is allowed, and
    // Ok reports it.
    explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Query() {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    Query& Text(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query& Int(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Query& Blob(int i, const void* data, std::size_t size) {
        // SQLITE_STATIC means SQLite does not copy: `data` must stay alive until the step, which
        // happens within the same call. For size 0 a non-null "" is bound, so the result is an
        // empty blob rather than NULL, as the NOT NULL data column requires.
        sqlite3_bind_blob64(stmt_, i, size != 0 ? data : "", size, SQLITE_STATIC);
        return *this;
    }
    int Step() { return sqlite3_step(stmt_); }
    std::int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string ColumnText(int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
    }
    std::string ColumnBlob(int i) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
    }

private:
    sqlite3_stmt* stmt_;
};

// Runs a statement that returns no rows.
DWORD Run(Query& q) {
    // A row counts as success too, so a statement that returns rows can be run for its effect.
    if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
    const int rc = q.Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : MapError(rc);
}

void ReadKey(Query& q, StoredKey& key) {
    // The column order follows KeyColumns: id, file marker, path, name, written, everyone.
    key.ref.id = q.ColumnInt(0);
    key.ref.isVolatile = q.ColumnInt(1) != 0;
    key.path = q.ColumnText(2);
    key.name = q.ColumnText(3);
    key.written = q.ColumnInt(4);
    key.everyone = q.ColumnInt(5) != 0;
}

struct Cache {
    std::mutex mutex;
    // The process that filled `hives`; 0 until the first call to DropAfterFork.
    pid_t pid = 0;
    std::vector<std::shared_ptr<HiveDatabase>> hives;  // a handful: one per hive in use
};

Cache& TheCache() {
    // The cache is never destroyed, so it can still be used while static objects are being torn
    // down at exit.
    static Cache* cache = new Cache;  // lives for the whole process
    return *cache;
}

// Bumped in the child after every fork, so that the cache notices it without asking for the
// process id on every call.
std::atomic<unsigned> g_forks{0};
// The child handler of pthread_atfork, registered during static initialization.
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }
// When registration fails, this is false and DropAfterFork compares process ids on every call.
const bool g_forksCounted = pthread_atfork(nullptr, nullptr, CountFork) == 0;

// Connections inherited from a parent process are never used or closed in the child: closing them
// could remove files the parent still uses.
void DropAfterFork(Cache& cache) {
    // Every caller holds cache.mutex, which also guards `seen`. Fast path: the cache is set up,
    // forks are being counted, and none happened since the last look. Example: a parent with pid
    // 100 forks; in the child the counter is 1 against seen 0 and getpid() is 101, so the hives
    // are moved aside and the cache restarts under 101.
    static unsigned seen = 0;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (cache.pid != 0 && g_forksCounted && forks == seen) return;
    seen = forks;
    if (cache.pid == getpid()) return;
    if (cache.pid != 0) {
        // The list is never freed, so the inherited HiveDatabase destructors, which close
        // connections, never run in the child.
        static auto* inherited = new std::vector<std::shared_ptr<HiveDatabase>>;
        for (auto& hive : cache.hives) inherited->push_back(hive);
    }
    cache.hives.clear();
    cache.pid = getpid();
}

// A coarse monotonic clock in milliseconds (read without a system call).
std::int64_t CoarseNowMs() {
    // Used only to space out Acquire's rechecks, where millisecond precision is enough.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

unsigned ForkCount() { return g_forks.load(std::memory_order_relaxed); }

std::int64_t NowAsFileTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds / 100 gives 100-ns ticks; e.g. one second after the Unix epoch yields 10,000,000
    // + kUnixEpochAsFileTime.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 + kUnixEpochAsFileTime;
}

HiveDatabase::HiveDatabase(HiveFiles files) : files_(std::move(files)) {}

// sqlite3_finalize on a null statement does nothing, so an empty StatementPtr is harmless.
void StatementFinalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

HiveDatabase::~HiveDatabase() {
    statements_.clear();  // finalized before the connection closes
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Holds the cache mutex throughout. A cached hive is reused unless one of three things holds: the
// file is gone or replaced (inode or device differ); a write is asked of a read-only connection;
// or the volatile keys are in memory while a volatile file now exists. A missing file is created
// only for a writer.
DWORD HiveDatabase::Acquire(const HiveFiles& files, bool forWrite, std::shared_ptr<HiveDatabase>& out) {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    DropAfterFork(cache);
    const auto found = std::find_if(cache.hives.begin(), cache.hives.end(),
                                    [&](const std::shared_ptr<HiveDatabase>& h) { return h->files_ == files; });

    // A connection in use is checked against the files again before every change, and before a
    // read once kRecheckMs have passed since the last check: a hive file removed or replaced
    // behind the registry's back (a removed sandbox root) is then opened anew.
    const std::int64_t now = CoarseNowMs();
    // Writes never take this shortcut; they always stat the file.
    if (found != cache.hives.end() && !forWrite && now - (*found)->checkedMs_ < kRecheckMs) {
        out = *found;
        return ERROR_SUCCESS;
    }

    struct stat st {};
    const bool exists = stat(files.persistent.c_str(), &st) == 0;
    if (found != cache.hives.end()) {
        const auto& hive = *found;
        bool reopen = false;
        if (!exists || st.st_ino != hive->inode_ || st.st_dev != hive->device_) {
            reopen = true;  // the file went away or was replaced: start again
        } else if (forWrite && !hive->writable_) {
            // Denied while the cached read-only connection stays in the cache for readers.
            if (ScopeOf(st) == WriteScope::None) return ERROR_ACCESS_DENIED;
            reopen = true;
        } else if (hive->volatileInMemory_ && access(files.volatileDb.c_str(), F_OK) == 0) {
            // Reopened so that the volatile file is attached in place of the empty in-memory
            // database.
            reopen = true;
        }
        if (!reopen) {
            hive->checkedMs_ = now;
            out = hive;
            return ERROR_SUCCESS;
        }
        // Only the cache lets go; callers that still hold the old shared_ptr keep using it until
        // they release it.
        cache.hives.erase(found);
    }

    // A file that does not exist yet is created by this process, so it may write all of it;
    // CanCreate has already checked the folders.
    WriteScope scope = WriteScope::All;
    if (exists) {
        scope = ScopeOf(st);
        if (forWrite && scope == WriteScope::None) return ERROR_ACCESS_DENIED;
    } else {
        if (!forWrite) return ERROR_FILE_NOT_FOUND;
        if (!CanCreate(files.persistent)) return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<HiveDatabase> hive(new HiveDatabase(files));
    hive->scope_ = scope;
    // GrantedKeys also gets a read-write connection, so the narrower limit is kept only in scope_.
    // On failure the new object is dropped, and its destructor closes any connection it opened.
    if (const DWORD rc = hive->OpenConnection(scope != WriteScope::None); rc != ERROR_SUCCESS) return rc;
    struct stat opened {};
    // Stat runs after opening because a writer may just have created the file.
    if (stat(files.persistent.c_str(), &opened) == 0) {
        hive->inode_ = opened.st_ino;
        hive->device_ = opened.st_dev;
    }
    hive->checkedMs_ = now;
    cache.hives.push_back(hive);
    out = std::move(hive);
    return ERROR_SUCCESS;
}

// Drops the cache's references; each connection closes when its last holder releases it.
// DropAfterFork runs first so that connections inherited from a parent go to the kept-aside list
// instead of being closed here.
void HiveDatabase::ForgetAll() {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    DropAfterFork(cache);
    cache.hives.clear();
}

// sqlite3_exec runs each ;-separated statement in turn and stops at the first error.
DWORD HiveDatabase::Exec(const char* sql) { return MapError(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

bool HiveDatabase::SchemaComplete(const char* schema) { return HasSchema(db_, schema); }

DWORD HiveDatabase::OpenConnection(bool writable) {
    writable_ = writable;
    // Per-user hives get folders and files readable only by their owner.
    const mode_t dirMode = files_.perUser ? 0700 : 0755;
    const mode_t fileMode = files_.perUser ? 0600 : 0644;
    bool created = false;
    if (writable) {
        // Checked before opening, because SQLITE_OPEN_CREATE makes the file exist afterwards.
        created = access(files_.persistent.c_str(), F_OK) != 0;
        if (created && !MakeFolders(files_.persistent, dirMode)) return ERROR_ACCESS_DENIED;
    }
    // SQLITE_OPEN_NOMUTEX gives the connection no internal mutex. SQLITE_OPEN_EXRESCODE returns
    // extended codes, which MapError masks.
    const int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(files_.persistent.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) return MapError(rc);
    // The file is created with a mode narrowed by the umask; chmod sets the exact mode.
    if (created) chmod(files_.persistent.c_str(), fileMode);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    int persist = 1;
    if (writable) {
        if (DWORD e = Exec("PRAGMA main.journal_mode=WAL; PRAGMA main.synchronous=NORMAL;"); e != ERROR_SUCCESS)
            return e;
        // PERSIST_WAL keeps the -wal file after the last connection closes instead of deleting it.
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    // A file that already holds every table (and the root key) is opened without a write: a
    // process opening the hive then never waits for another one's open transaction.
    if (writable && !SchemaComplete("main")) {
        // The write lock is taken before the tables are created. When two processes open a new
        // file at once, the second waits, and IF NOT EXISTS and INSERT OR IGNORE then change
        // nothing. The root key has id 1, an empty path and a NULL parent, which is what HasSchema
        // looks for.
        if (DWORD e = Exec("BEGIN IMMEDIATE"); e != ERROR_SUCCESS) return e;
        std::string sql = SchemaSql("main");
        sql += "INSERT OR IGNORE INTO main.keys(id, path, parent, name, written) VALUES(1, '', NULL, '', " +
               std::to_string(NowAsFileTime()) + ");";
        DWORD e = Exec(sql.c_str());
        if (e == ERROR_SUCCESS) e = Exec("COMMIT");
        if (e != ERROR_SUCCESS) {
            // The ROLLBACK result is ignored; the first error is what gets returned.
            Exec("ROLLBACK");
            return e;
        }
        if (created) {
            // The log files are kept from now on; give them the file's modes too.
            chmod((files_.persistent + "-wal").c_str(), fileMode);
            chmod((files_.persistent + "-shm").c_str(), fileMode);
        }
    }

    // The volatile keys: their own file when it can be used, else an empty one in memory (a
    // reader that finds no volatile file sees no volatile keys; a writer then cannot create any).
    bool attached = false;
    // Built into no statement text; always bound, as in the volatile queries below.
    const std::string bootId = BootId();
    const bool volatileExists = access(files_.volatileDb.c_str(), F_OK) == 0;
    // A writer creates the volatile file's folders when they are missing; a reader uses the file
    // only if it already exists.
    if (volatileExists || (writable && MakeFolders(files_.volatileDb, files_.perUser ? 0700 : 0755))) {
        // The file name is bound as ?1. An attached file gets the same open flags as the main one,
        // so a read-only connection attaches it read-only.
        attached = StepOnce(db_, "ATTACH DATABASE ?1 AS vol", files_.volatileDb) == SQLITE_DONE;
        // Only a file this call created has its mode set.
        if (attached && !volatileExists) chmod(files_.volatileDb.c_str(), fileMode);
        bool usable = attached;
        // Even a writable connection may find the volatile file read-only when its modes refuse
        // this process; sqlite3_db_readonly reports that.
        const bool writableVolatile = usable && writable && sqlite3_db_readonly(db_, "vol") == 0;
        if (writableVolatile) {
            // synchronous=OFF makes SQLite skip syncing this file to disk.
            usable = Exec("PRAGMA vol.journal_mode=WAL; PRAGMA vol.synchronous=OFF;") == ERROR_SUCCESS;
            sqlite3_file_control(db_, "vol", SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
        // Set up for this boot already: opened without a write.
        std::string recorded;
        // "Current" means every table is present and meta's boot row equals this boot's id.
        const bool current =
            usable && SchemaComplete("vol") &&
            StepOnce(db_, "SELECT value FROM vol.meta WHERE name=?1", "boot", &recorded) == SQLITE_ROW &&
            recorded == bootId;
        // A writer sets up a volatile file that is new or from another boot.
        if (writableVolatile && !current) {
            if (usable) {
                // A volatile database from an earlier boot is emptied (the boot id is bound, never
                // pasted into the text).
                const std::string schema = "BEGIN IMMEDIATE;" + SchemaSql("vol");
                // The boot row is read again inside the immediate transaction, after any wait for
                // another writer. If that process has just done the same, the row already matches
                // and the DELETEs remove nothing. IS NOT is true for a missing row as well, so a
                // new file is emptied too. Values go before keys, and the boot row is written
                // last.
                usable = Exec(schema.c_str()) == ERROR_SUCCESS &&
                         Stepped(StepOnce(db_,
                                          "DELETE FROM vol.vals WHERE "
                                          "(SELECT value FROM vol.meta WHERE name='boot') IS NOT ?1",
                                          bootId)) &&
                         Stepped(StepOnce(db_,
                                          "DELETE FROM vol.keys WHERE "
                                          "(SELECT value FROM vol.meta WHERE name='boot') IS NOT ?1",
                                          bootId)) &&
                         Stepped(StepOnce(db_, "INSERT OR REPLACE INTO vol.meta VALUES('boot', ?1)", bootId)) &&
                         Exec("COMMIT") == ERROR_SUCCESS;
                // Autocommit is 0 only while the transaction is still open, e.g. after a failed
                // DELETE; a failed COMMIT on its own does not always leave it open.
                if (!usable && sqlite3_get_autocommit(db_) == 0) Exec("ROLLBACK");
            }
        } else if (usable) {
            // Read only, or already set up: usable when it is a registry database of this boot.
            usable = current;
        }
        // Detached so the in-memory database can take the name "vol". This also happens when a
        // reader finds a volatile file from an earlier boot, so that file's keys stay hidden.
        if (attached && !usable) {
            Exec("DETACH DATABASE vol");
            attached = false;
        }
    }
    if (!attached) {
        // Acquire reopens a hive with this flag set once a volatile file appears.
        volatileInMemory_ = true;
        if (DWORD e = Exec("ATTACH DATABASE ':memory:' AS vol"); e != ERROR_SUCCESS) return e;
        if (DWORD e = Exec(SchemaSql("vol").c_str()); e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
}

// Cached by the address of `sql`, not its text, so callers pass long-lived strings (function
// statics or PerSchema's texts). A failed prepare is not cached and is tried again on the next
// call.
sqlite3_stmt* HiveDatabase::Statement(const std::string& sql) {
    auto it = statements_.find(&sql);
    if (it != statements_.end()) return it->second.get();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK) return nullptr;
    return statements_.emplace(&sql, std::move(statement)).first->second.get();
}

// The statement is reset right after its single step, so only the result code is used.
DWORD HiveDatabase::RunCached(const std::string& sql) {
    sqlite3_stmt* statement = Statement(sql);
    if (statement == nullptr) return MapError(sqlite3_errcode(db_));
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return Stepped(rc) ? ERROR_SUCCESS : MapError(rc);
}

// BEGIN IMMEDIATE takes the write lock at the start. Clearing logged_ limits Commit's wake-up to
// changes logged in this transaction.
DWORD HiveDatabase::Begin() {
    static const std::string sql = "BEGIN IMMEDIATE";
    logged_ = false;
    return RunCached(sql);
}

// The first write is Touch on the key's own file. Zero changed rows means the key row is gone, so
// the call returns ERROR_KEY_DELETED with nothing left open, and a caller that succeeds knows the
// key exists under the lock.
DWORD HiveDatabase::BeginChangeOf(KeyRef ref) {
    // A deferred transaction whose first statement writes takes that file's write lock at once,
    // waiting for it as BEGIN IMMEDIATE would, and leaves the other file alone.
    static const std::string begin = "BEGIN";
    logged_ = false;
    if (const DWORD rc = RunCached(begin); rc != ERROR_SUCCESS) return rc;
    DWORD rc = Touch(ref);
    if (rc == ERROR_SUCCESS && sqlite3_changes(db_) == 0) rc = ERROR_KEY_DELETED;
    if (rc != ERROR_SUCCESS) Rollback();
    return rc;
}

DWORD HiveDatabase::Commit() {
    static const std::string sql = "COMMIT";
    // After a failed COMMIT, such as a busy one, the transaction can remain open; Rollback ends it
    // only in that case.
    const DWORD rc = RunCached(sql);
    if (rc != ERROR_SUCCESS) {
        Rollback();
        return rc;
    }
    // Watchers are woken only after the commit, so they read the committed state.
    if (logged_) WakeWatchers();  // this process's watchers; others see the files change
    logged_ = false;
    return rc;
}

void HiveDatabase::Rollback() {
    logged_ = false;
    // Outside a transaction this only clears logged_.
    if (sqlite3_get_autocommit(db_) == 0) Exec("ROLLBACK");
}

DWORD HiveDatabase::BeginRead() {
    // Deferred: the read snapshot starts at the first read and holds across statements until
    // EndRead.
    static const std::string sql = "BEGIN";
    return RunCached(sql);
}

void HiveDatabase::EndRead() {
    static const std::string sql = "COMMIT";
    if (sqlite3_get_autocommit(db_) == 0 && RunCached(sql) != ERROR_SUCCESS) Rollback();
}

DWORD HiveDatabase::Savepoint() {
    // The savepoint is named "call"; outside a transaction, SAVEPOINT starts one of its own.
    static const std::string sql = "SAVEPOINT call";
    return RunCached(sql);
}

DWORD HiveDatabase::Release() {
    static const std::string sql = "RELEASE call";
    return RunCached(sql);
}

void HiveDatabase::RollbackToSavepoint() {
    static const std::string undo = "ROLLBACK TO call";
    static const std::string release = "RELEASE call";
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE then removes it. When
    // the undo fails, the release is skipped.
    if (RunCached(undo) == ERROR_SUCCESS) RunCached(release);
}

bool HiveDatabase::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// With a null schema, sqlite3_txn_state reports the highest state across "main" and "vol".
bool HiveDatabase::InWriteTransaction() const { return sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE; }

// Logs a path given as text, e.g. the parent of a new key. The KeyRef built here only picks the
// file; its id is unused.
DWORD HiveDatabase::LogPath(bool isVolatile, const std::string& path, DWORD kind) {
    Query q(Statement(PerSchema(KeyRef{isVolatile, 0}, [](std::string s) {
        return "INSERT INTO " + s + ".changes(path, kind) VALUES(?1, ?2)";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Text(1, path).Int(2, kind);
    // Run must succeed before logged_ is set, so a failed insert does not wake watchers.
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    logged_ = true;
    return TrimLog(isVolatile);
}

// The path is read from the key's row, so this must run before that row is deleted. For an id that
// is not present, nothing is inserted and the call still succeeds.
DWORD HiveDatabase::LogKey(KeyRef ref, DWORD kind) {
    Query q(Statement(PerSchema(ref, [](std::string s) {
        return "INSERT INTO " + s + ".changes(path, kind) SELECT path, ?2 FROM " + s + ".keys WHERE id=?1";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id).Int(2, kind);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    logged_ = true;
    return TrimLog(ref.isVolatile);
}

// The root key has a NULL parent, so nothing is logged for it.
DWORD HiveDatabase::LogKeyParent(KeyRef ref, DWORD kind) {
    Query q(Statement(PerSchema(ref, [](std::string s) {
        return "INSERT INTO " + s + ".changes(path, kind) SELECT parent, ?2 FROM " + s +
               ".keys WHERE id=?1 AND parent IS NOT NULL";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id).Int(2, kind);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    logged_ = true;
    return TrimLog(ref.isVolatile);
}

// last_insert_rowid holds the seq of the insert just made, because seq is the rowid.
DWORD HiveDatabase::TrimLog(bool isVolatile) {
    // Now and then (every 256th entry) the entries older than the last kChangesKept go.
    const std::int64_t seq = sqlite3_last_insert_rowid(db_);
    // Trims only when seq is a multiple of 256 and greater than kChangesKept. Example: at seq 512
    // it deletes seq ≤ 512 − kChangesKept, keeping the newest kChangesKept rows; between trims the
    // log grows by up to 255 more.
    if (seq % 256 != 0 || seq <= kChangesKept) return ERROR_SUCCESS;
    Query q(Statement(
        PerSchema(KeyRef{isVolatile, 0}, [](std::string s) { return "DELETE FROM " + s + ".changes WHERE seq<=?1"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, seq - kChangesKept);
    return Run(q);
}

DWORD HiveDatabase::LatestChange(ChangeMark& mark) {
    // An empty log gives 0 through ifnull.
    for (const bool isVolatile : {false, true}) {
        Query q(Statement(PerSchema(
            KeyRef{isVolatile, 0}, [](std::string s) { return "SELECT ifnull(max(seq), 0) FROM " + s + ".changes"; })));
        std::int64_t seq = 0;
        if (q.Ok()) {  // a file written before change logs existed has none: no changes
            const int rc = q.Step();
            if (rc != SQLITE_ROW) return MapError(rc);
            seq = q.ColumnInt(0);
        }
        (isVolatile ? mark.volatileSeq : mark.persistent) = seq;
    }
    return ERROR_SUCCESS;
}

// Appends to `records` without clearing it. `lost` is set when a file's log went backwards or has
// gaps. Example: since = 10, latest = 15, rows 13, 14 and 15: 13 ≠ 11, so lost is true; with no
// rows at all, expected stays 11 ≠ 16, so lost is true as well.
DWORD HiveDatabase::ChangesSince(const ChangeMark& since, std::vector<ChangeRecord>& records, ChangeMark& latest,
                                 bool& lost) {
    lost = false;
    if (const DWORD rc = LatestChange(latest); rc != ERROR_SUCCESS) return rc;
    for (const bool isVolatile : {false, true}) {
        const std::int64_t from = isVolatile ? since.volatileSeq : since.persistent;
        const std::int64_t to = isVolatile ? latest.volatileSeq : latest.persistent;
        if (to < from) lost = true;  // the log started again
        if (to <= from) continue;
        Query q(Statement(PerSchema(KeyRef{isVolatile, 0}, [](std::string s) {
            return "SELECT seq, path, kind FROM " + s + ".changes WHERE seq>?1 AND seq<=?2 ORDER BY seq";
        })));
        if (!q.Ok()) return MapError(sqlite3_errcode(db_));
        q.Int(1, from).Int(2, to);
        std::int64_t expected = from + 1;
        int rc = SQLITE_ROW;
        while ((rc = q.Step()) == SQLITE_ROW) {
            // The kind column holds the change flags the Log methods pass.
            ChangeRecord record{isVolatile, q.ColumnInt(0), q.ColumnText(1), static_cast<DWORD>(q.ColumnInt(2))};
            if (record.seq != expected) lost = true;  // trimmed (or a gap we cannot explain)
            expected = record.seq + 1;
            records.push_back(std::move(record));
        }
        if (rc != SQLITE_DONE) return MapError(rc);
        if (expected != to + 1) lost = true;
    }
    return ERROR_SUCCESS;
}

namespace {
// The columns of a key row; `isVolatile` is the text of the file marker column ("0" or "1").
std::string KeyColumns(const char* isVolatile) {
    // The marker is a literal, so one UNION row says which file it came from.
    return std::string("id, ") + isVolatile + ", path, name, written, everyone";
}
}  // namespace

DWORD HiveDatabase::FindKey(const std::string& path, StoredKey& key) {
    // Searches both files; LIMIT 1 returns a single row. The text is built once in a function
    // static, whose address keys the statement cache.
    static const std::string sql = "SELECT " + KeyColumns("0") + " FROM main.keys WHERE path=?1 UNION ALL SELECT " +
                                   KeyColumns("1") + " FROM vol.keys WHERE path=?1 LIMIT 1";
    Query q(Statement(sql));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Text(1, path).Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return MapError(rc);
    ReadKey(q, key);
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::GetKey(KeyRef ref, StoredKey& key) {
    Query q(Statement(PerSchema(ref, [](std::string s) {
        return "SELECT " + KeyColumns(s == "vol" ? "1" : "0") + " FROM " + s + ".keys WHERE id=?1";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Int(1, ref.id).Step();
    // A KeyRef comes from an earlier lookup, so a missing row means the key has been deleted.
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return MapError(rc);
    ReadKey(q, key);
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::EnumSubKey(const std::string& parentPath, std::uint32_t index, StoredKey& key) {
    // Both files' children are sorted by full path. They share the prefix "parent\", so this is
    // the same as sorting by name. Each call runs the query again and skips `index` rows, e.g.
    // index 2 returns the third child.
    static const std::string sql = "SELECT * FROM (SELECT " + KeyColumns("0") +
                                   " FROM main.keys WHERE parent=?1 UNION ALL SELECT " + KeyColumns("1") +
                                   " FROM vol.keys WHERE parent=?1) ORDER BY path LIMIT 1 OFFSET ?2";
    Query q(Statement(sql));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Text(1, parentPath).Int(2, index).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return MapError(rc);
    ReadKey(q, key);
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::ListSubKeys(const std::string& parentPath, std::vector<StoredKey>& keys) {
    static const std::string sql = "SELECT * FROM (SELECT " + KeyColumns("0") +
                                   " FROM main.keys WHERE parent=?1 UNION ALL SELECT " + KeyColumns("1") +
                                   " FROM vol.keys WHERE parent=?1) ORDER BY path";
    Query q(Statement(sql));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Text(1, parentPath);
    // Cleared only after the bind, just before the rows are read.
    keys.clear();
    int rc = SQLITE_ROW;
    while ((rc = q.Step()) == SQLITE_ROW) ReadKey(q, keys.emplace_back());
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc);
}

DWORD HiveDatabase::CountSubKeys(const std::string& parentPath, std::uint32_t& count, std::size_t& longestName) {
    // For TEXT, SQLite's length() counts characters, not bytes.
    static const std::string sql =
        "SELECT count(*), ifnull(max(length(name)), 0) FROM (SELECT name FROM main.keys WHERE parent=?1 "
        "UNION ALL SELECT name FROM vol.keys WHERE parent=?1)";
    Query q(Statement(sql));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Text(1, parentPath).Step();
    if (rc != SQLITE_ROW) return MapError(rc);
    count = static_cast<std::uint32_t>(q.ColumnInt(0));
    longestName = static_cast<std::size_t>(q.ColumnInt(1));
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::InsertKey(const std::string& path, const std::string& parentPath, const std::string& name,
                              bool isVolatile, bool everyone, KeyRef& ref) {
    // path is UNIQUE, so a duplicate fails with a constraint error, which MapError turns into
    // ERROR_REGISTRY_IO_FAILED.
    Query q(Statement(PerSchema(KeyRef{isVolatile, 0}, [](std::string s) {
        return "INSERT INTO " + s + ".keys(path, parent, name, written, everyone) VALUES(?1, ?2, ?3, ?4, ?5)";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Text(1, path).Text(2, parentPath).Text(3, name).Int(4, NowAsFileTime()).Int(5, everyone ? 1 : 0);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    // Read before LogPath, whose own insert replaces last_insert_rowid.
    ref = {isVolatile, sqlite3_last_insert_rowid(db_)};
    return LogPath(isVolatile, parentPath, kChangeName);
}

DWORD HiveDatabase::DeleteKey(KeyRef ref) {
    // The order matters: both logs read the key's row, and the values go before the row itself.
    // Subkeys are not removed here.
    if (const DWORD rc = LogKey(ref, kChangeDeleted | kChangeBelowRemoved); rc != ERROR_SUCCESS) return rc;
    if (const DWORD rc = LogKeyParent(ref, kChangeName); rc != ERROR_SUCCESS) return rc;
    if (const DWORD rc = ClearValues(ref); rc != ERROR_SUCCESS) return rc;
    Query q(Statement(PerSchema(ref, [](std::string s) { return "DELETE FROM " + s + ".keys WHERE id=?1"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id);
    return Run(q);
}

DWORD HiveDatabase::DeleteBelow(const std::string& path) {
    // For each file: the values, then the keys, below one key or in the whole hive.
    static const std::vector<std::string> texts = [] {
        // Layout: index = schema (0 main, 4 vol) + scope (0 below a path, 2 whole hive) + step (0
        // values, 1 keys). The whole-hive variant keeps only the root, whose parent is NULL.
        std::vector<std::string> t;
        for (const std::string s : {"main", "vol"})
            for (const std::string below : {"path > ?1 AND path < ?2", "parent IS NOT NULL"}) {
                t.push_back("DELETE FROM " + s + ".vals WHERE key IN (SELECT id FROM " + s + ".keys WHERE " + below +
                            ")");
                t.push_back("DELETE FROM " + s + ".keys WHERE " + below);
            }
        return t;
    }();
    // An empty path means the whole hive, which binds no parameters.
    const std::size_t whole = path.empty() ? 2 : 0;
    int removedKeys = 0;
    for (const std::size_t schema : {0u, 4u}) {
        for (const std::size_t step : {0u, 1u}) {
            // Values go first, so their subquery still finds the keys they belong to.
            Query q(Statement(texts[schema + whole + step]));
            if (!q.Ok()) return MapError(sqlite3_errcode(db_));
            // ']' is the character right after '\' in ASCII, so the range holds exactly the paths
            // starting with "path\". Example for "Soft\App": "Soft\App\x" is inside; "Soft\App"
            // itself and "Soft\Apple" are not.
            if (!path.empty()) q.Text(1, path + "\\").Text(2, path + "]");
            if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
            if (step == 1) removedKeys += sqlite3_changes(db_);
        }
    }
    // One entry goes to the persistent log, and only when keys were removed from either file.
    return removedKeys == 0 ? ERROR_SUCCESS : LogPath(false, path, kChangeName | kChangeBelowRemoved);
}

DWORD HiveDatabase::ClearValues(KeyRef ref) {
    Query q(Statement(PerSchema(ref, [](std::string s) { return "DELETE FROM " + s + ".vals WHERE key=?1"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    // Logged only when at least one value was removed.
    return sqlite3_changes(db_) == 0 ? ERROR_SUCCESS : LogKey(ref, kChangeLastSet);
}

// `written` is a FILETIME. When the id is missing, no row changes, which BeginChangeOf checks.
DWORD HiveDatabase::Touch(KeyRef ref) {
    Query q(
        Statement(PerSchema(ref, [](std::string s) { return "UPDATE " + s + ".keys SET written=?2 WHERE id=?1"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id).Int(2, NowAsFileTime());
    return Run(q);
}

DWORD HiveDatabase::SetEveryone(KeyRef ref, bool everyone) {
    Query q(
        Statement(PerSchema(ref, [](std::string s) { return "UPDATE " + s + ".keys SET everyone=?2 WHERE id=?1"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id).Int(2, everyone ? 1 : 0);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    // Logged on every call, even when the flag already had this value.
    return LogKey(ref, kChangeSecurity);
}

// Searches both files, including the root key.
DWORD HiveDatabase::AnyEveryone(bool& any) {
    static const std::string sql =
        "SELECT EXISTS(SELECT 1 FROM main.keys WHERE everyone) OR EXISTS(SELECT 1 FROM vol.keys WHERE everyone)";
    Query q(Statement(sql));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Step();
    if (rc != SQLITE_ROW) return MapError(rc);
    any = q.ColumnInt(0) != 0;
    return ERROR_SUCCESS;
}

// Looked up by the folded name the caller supplies; `name` returns the spelling that was stored.
DWORD HiveDatabase::GetValue(KeyRef ref, const std::string& foldedName, StoredValue& value) {
    Query q(Statement(PerSchema(
        ref, [](std::string s) { return "SELECT name, type, data FROM " + s + ".vals WHERE key=?1 AND lname=?2"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Int(1, ref.id).Text(2, foldedName).Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return MapError(rc);
    value.name = q.ColumnText(0);
    value.type = static_cast<DWORD>(q.ColumnInt(1));
    value.data = q.ColumnBlob(2);
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::EnumValue(KeyRef ref, std::uint32_t index, StoredValue& value) {
    // Sorted by rowid, i.e. insertion order. An upsert that hits an existing value keeps its
    // rowid, so rewriting a value leaves its position unchanged.
    Query q(Statement(PerSchema(ref, [](std::string s) {
        return "SELECT name, type, data FROM " + s + ".vals WHERE key=?1 ORDER BY rowid LIMIT 1 OFFSET ?2";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Int(1, ref.id).Int(2, index).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return MapError(rc);
    value.name = q.ColumnText(0);
    value.type = static_cast<DWORD>(q.ColumnInt(1));
    value.data = q.ColumnBlob(2);
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::ListValues(KeyRef ref, std::vector<StoredValue>& values) {
    Query q(Statement(PerSchema(
        ref, [](std::string s) { return "SELECT name, type, data FROM " + s + ".vals WHERE key=?1 ORDER BY rowid"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id);
    values.clear();
    int rc = SQLITE_ROW;
    while ((rc = q.Step()) == SQLITE_ROW) {
        StoredValue& value = values.emplace_back();
        value.name = q.ColumnText(0);
        value.type = static_cast<DWORD>(q.ColumnInt(1));
        value.data = q.ColumnBlob(2);
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc);
}

DWORD HiveDatabase::CountValues(KeyRef ref, std::uint32_t& count, std::size_t& longestName, std::size_t& longestData) {
    Query q(Statement(PerSchema(ref, [](std::string s) {
        // For a BLOB, length() counts bytes; for the TEXT name it counts characters.
        return "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM " + s +
               ".vals WHERE key=?1";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    const int rc = q.Int(1, ref.id).Step();
    if (rc != SQLITE_ROW) return MapError(rc);
    count = static_cast<std::uint32_t>(q.ColumnInt(0));
    longestName = static_cast<std::size_t>(q.ColumnInt(1));
    longestData = static_cast<std::size_t>(q.ColumnInt(2));
    return ERROR_SUCCESS;
}

DWORD HiveDatabase::SetValue(KeyRef ref, const std::string& foldedName, const std::string& name, DWORD type,
                             const void* data, std::size_t size, bool touched) {
    // On a conflict, only type and data change, so the value keeps its first spelling of `name`
    // and its rowid.
    Query q(Statement(PerSchema(ref, [](std::string s) {
        return "INSERT INTO " + s +
               ".vals(key, lname, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data";
    })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id).Text(2, foldedName).Text(3, name).Int(4, type).Blob(5, data, size);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    if (const DWORD rc = LogKey(ref, kChangeLastSet); rc != ERROR_SUCCESS) return rc;
    // When `touched` is true, the key's written time is left alone, for callers that have already
    // set it.
    return touched ? ERROR_SUCCESS : Touch(ref);
}

DWORD HiveDatabase::DeleteValue(KeyRef ref, const std::string& foldedName, bool touched) {
    Query q(Statement(
        PerSchema(ref, [](std::string s) { return "DELETE FROM " + s + ".vals WHERE key=?1 AND lname=?2"; })));
    if (!q.Ok()) return MapError(sqlite3_errcode(db_));
    q.Int(1, ref.id).Text(2, foldedName);
    if (const DWORD rc = Run(q); rc != ERROR_SUCCESS) return rc;
    // Checked before logging, so deleting a missing value logs nothing.
    if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
    if (const DWORD rc = LogKey(ref, kChangeLastSet); rc != ERROR_SUCCESS) return rc;
    return touched ? ERROR_SUCCESS : Touch(ref);
}

DWORD HiveDatabase::Flush() {
    // A read-only connection has nothing of its own in the log to checkpoint.
    if (!writable_) return ERROR_SUCCESS;
    // A FULL checkpoint copies the main file's WAL into the database, waiting through the busy
    // handler for writers and readers. The volatile file is not checkpointed.
    return MapError(sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_FULL, nullptr, nullptr));
}

}  // namespace Lodestar::Registry
