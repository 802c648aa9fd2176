#include "platform/registry/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/registry/ChangeNotification.h"
#include "platform/registry/HiveDatabase.h"
#include "platform/registry/KeyPath.h"
#include "platform/registry/KeySecurity.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"

namespace Lodestar::Registry {
namespace {

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr REGSAM kAllRights = KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER;

// What a handle enumerates, kept so that walking N subkeys or values by index costs O(N), not
// O(N^2): taken at the first index past kListAfter and used while the hive's change log stays
// where it was (any change to the hive, by any process, makes it be read again).
struct Listing {
    std::mutex mutex;
    bool keysValid = false;
    ChangeMark keysMark;
    std::vector<StoredKey> keys;
    bool valuesValid = false;
    ChangeMark valuesMark;
    std::vector<StoredValue> values;
};
// Below this index a single lookup is cheap; it is also what a loop deleting index 0 asks.
constexpr DWORD kListAfter = 16;

// An open key: what a handle stands for.
struct OpenKey {
    HiveFiles files;
    KeyRef ref = kRootKey;
    KeyPath path;             // names below the hive root, as requested
    std::string storagePath;  // folded, as the database indexes it
    REGSAM access = 0;
    std::shared_ptr<Listing> listing = std::make_shared<Listing>();
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<HKEY, std::shared_ptr<const OpenKey>> keys;
};

HandleTable& Handles() {
    static HandleTable* table = new HandleTable;  // lives for the whole process
    return *table;
}

REGSAM MapGeneric(REGSAM desired) {
    REGSAM access = desired & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
    if (desired & (GENERIC_READ | GENERIC_EXECUTE)) access |= KEY_READ;
    if (desired & GENERIC_WRITE) access |= KEY_WRITE;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= kAllRights;
    return access & ~KEY_WOW64_RES;
}

// The key a handle stands for (predefined keys: the hive's root with every right).
DWORD Resolve(HKEY key, std::shared_ptr<const OpenKey>& out) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    if (auto hive = PredefinedHive(key)) {
        auto files = FilesOfHive(*hive);
        if (!files) return ERROR_FILE_NOT_FOUND;
        // A hive's root keeps one listing per hive file for the whole process.
        static std::mutex rootsMutex;
        static auto* roots = new std::unordered_map<std::string, std::shared_ptr<Listing>>;
        std::shared_ptr<Listing> listing;
        {
            std::lock_guard lock(rootsMutex);
            auto& slot = (*roots)[files->persistent];
            if (!slot) slot = std::make_shared<Listing>();
            listing = slot;
        }
        out = std::make_shared<const OpenKey>(OpenKey{*files, kRootKey, {}, {}, kAllRights, std::move(listing)});
        return ERROR_SUCCESS;
    }
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    const auto it = table.keys.find(key);
    if (it == table.keys.end()) return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

HKEY NewHandle(OpenKey key) {
    auto owned = std::make_shared<OpenKey>(std::move(key));
    HKEY handle = reinterpret_cast<HKEY>(owned.get());
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    table.keys.emplace(handle, std::move(owned));
    return handle;
}

// The open batch of this thread (Batch in Registry.h): the hive it holds, locked, with the
// transaction its calls join.
struct BatchState {
    std::shared_ptr<HiveDatabase> db;  // null while it holds no hive
    std::unique_lock<std::mutex> lock;
    std::int64_t startedMs = 0;    // when the open transaction began (CLOCK_MONOTONIC_COARSE)
    DWORD failed = ERROR_SUCCESS;  // the first commit that failed
    std::int64_t sliceMs = 200;    // how long a transaction stays open at most
    unsigned forks = ForkCount();  // a batch inherited through fork is the parent's
    int sessions = 0;              // sessions using the open transaction now (calls may nest)
};
thread_local BatchState* t_batch = nullptr;

// This thread's batch, unless there is none or it was inherited from the parent process.
BatchState* CurrentBatch() { return t_batch != nullptr && t_batch->forks == ForkCount() ? t_batch : nullptr; }

std::int64_t CoarseNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Commits the batch's open transaction and lets go of its hive.
DWORD CommitBatch(BatchState& batch) {
    DWORD rc = ERROR_SUCCESS;
    if (batch.db) {
        if (batch.db->InTransaction()) rc = batch.db->Commit();
        batch.lock = {};
        batch.db.reset();
    }
    if (rc != ERROR_SUCCESS && batch.failed == ERROR_SUCCESS) batch.failed = rc;
    return rc;
}

// Before this thread waits for something another thread may need a hive's lock for (the
// watcher thread, a synchronous change notification): the batch lets go of its hive.
void YieldBatch() {
    if (BatchState* batch = CurrentBatch()) CommitBatch(*batch);
}

// One locked use of a hive's database, rolled back unless committed. A reading session is one
// read transaction. Inside a batch, a change to the batch's hive is a savepoint of the batch's
// transaction instead.
class Session {
public:
    Session() = default;
    ~Session() {
        if (inBatch_) --t_batch->sessions;
        if (batchRead_ && t_batch->sessions == 0 && CoarseNowMs() - t_batch->startedMs >= t_batch->sliceMs)
            CommitBatch(*t_batch);
        else if (inSavepoint_)
            db_->RollbackToSavepoint();
        else if (inTransaction_)
            db_->Rollback();
        else if (reading_)
            db_->EndRead();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ERROR_FILE_NOT_FOUND without `forWrite` means the hive has no file yet (it is empty).
    // `changing`: the change writes only this key's values and row, so only its file's write lock
    // is taken (and the key is touched at once: Touched()). Without `readTransaction` a reading session reads statement
    // by statement (needed around a checkpoint).
    DWORD Open(const HiveFiles& files, bool forWrite, const KeyRef* changing = nullptr, bool readTransaction = true) {
        if (BatchState* current = CurrentBatch(); current != nullptr && (forWrite || readTransaction)) {
            BatchState& batch = *current;
            // One hive at a time, and a connection that may write when a change comes (switched
            // only between calls).
            const bool other = batch.db && (!(batch.db->Files() == files) || (forWrite && !batch.db->Writable()));
            if (other && batch.sessions == 0) CommitBatch(batch);
            if (!other || batch.sessions == 0) return OpenInBatch(batch, files, forWrite);
        }
        if (const DWORD rc = HiveDatabase::Acquire(files, forWrite, db_); rc != ERROR_SUCCESS) return rc;
        lock_ = std::unique_lock(db_->Mutex());
        if (forWrite) {
            const DWORD rc = changing != nullptr ? db_->BeginChangeOf(*changing) : db_->Begin();
            if (rc != ERROR_SUCCESS) return rc;
            inTransaction_ = true;
            touched_ = changing != nullptr;
        } else if (readTransaction) {
            if (const DWORD rc = db_->BeginRead(); rc != ERROR_SUCCESS) return rc;
            reading_ = true;
        }
        return ERROR_SUCCESS;
    }
    DWORD Commit() {
        if (inSavepoint_) {
            inSavepoint_ = false;
            if (const DWORD rc = db_->Release(); rc != ERROR_SUCCESS) return rc;
            if (t_batch->sessions == 1 && CoarseNowMs() - t_batch->startedMs >= t_batch->sliceMs)
                return CommitBatch(*t_batch);
            return ERROR_SUCCESS;
        }
        inTransaction_ = false;
        return db_->Commit();
    }
    HiveDatabase& Db() { return *db_; }
    bool Touched() const { return touched_; }

    // May this process change `key`? (Its hive's file modes and the key's Everyone entry.)
    bool MayWrite(const StoredKey& key) const {
        return db_->Scope() == WriteScope::All || (db_->Scope() == WriteScope::GrantedKeys && key.everyone);
    }

private:
    DWORD OpenInBatch(BatchState& batch, const HiveFiles& files, bool forWrite) {
        if (!batch.db) {
            std::shared_ptr<HiveDatabase> db;
            if (const DWORD rc = HiveDatabase::Acquire(files, forWrite, db); rc != ERROR_SUCCESS) return rc;
            batch.lock = std::unique_lock(db->Mutex());
            batch.db = std::move(db);
        }
        db_ = batch.db;
        inBatch_ = true;
        ++batch.sessions;
        if (!forWrite) {
            // The batch's reads share one read transaction (or see its open changes).
            if (!db_->InTransaction()) {
                if (const DWORD rc = db_->BeginRead(); rc != ERROR_SUCCESS) return rc;
                batch.startedMs = CoarseNowMs();
            }
            batchRead_ = true;
            return ERROR_SUCCESS;
        }
        if (db_->InTransaction() && !db_->InWriteTransaction()) db_->EndRead();  // reads so far: done
        if (!db_->InTransaction()) {
            if (const DWORD rc = db_->Begin(); rc != ERROR_SUCCESS) {
                CommitBatch(batch);
                return rc;
            }
            batch.startedMs = CoarseNowMs();
        }
        if (const DWORD rc = db_->Savepoint(); rc != ERROR_SUCCESS) return rc;
        inSavepoint_ = true;
        return ERROR_SUCCESS;
    }

    std::shared_ptr<HiveDatabase> db_;
    std::unique_lock<std::mutex> lock_;
    bool inTransaction_ = false;
    bool inSavepoint_ = false;
    bool reading_ = false;
    bool inBatch_ = false;  // counted in t_batch->sessions
    bool batchRead_ = false;
    bool touched_ = false;
};

// The stored row of an open key; ERROR_KEY_DELETED when it is gone.
DWORD CurrentKey(Session& session, const OpenKey& key, StoredKey& stored) {
    return session.Db().GetKey(key.ref, stored);
}

std::string ValueKey(const wchar_t* valueName) {
    return valueName ? Text::WideToUtf8(FoldCase(valueName)) : std::string();
}

DWORD CheckValueName(const wchar_t* valueName) {
    if (valueName != nullptr && std::wcslen(valueName) > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// `parent` + `subKey` in the view asked for.
DWORD TargetPath(const OpenKey& parent, const wchar_t* subKey, REGSAM view, KeyPath& path) {
    if ((view & KEY_WOW64_RES) == KEY_WOW64_RES) return ERROR_INVALID_PARAMETER;
    path = parent.path;
    if (subKey != nullptr)
        if (const DWORD rc = AppendSubKey(path, subKey); rc != ERROR_SUCCESS) return rc;
    path = ApplyView(parent.files.hive, std::move(path), view);
    return ERROR_SUCCESS;
}

std::string ParentStoragePath(const KeyPath& path) {
    KeyPath parent(path.begin(), path.end() - 1);
    return StorageKey(parent);
}

FILETIME ToFileTime(std::int64_t ticks) {
    const auto t = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFFu), static_cast<DWORD>(t >> 32)};
}

// Copies `bytes` into a caller's buffer with the registry's size rules.
DWORD CopyOut(const std::string& bytes, BYTE* data, DWORD* size) {
    if (size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const auto needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name with its NUL; ERROR_MORE_DATA when it does not fit.
DWORD CopyName(const std::string& utf8, wchar_t* buffer, DWORD* chars) {
    const std::wstring name = Text::Utf8ToWide(utf8);
    if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The subkey at `index` of an open key, from its listing when the index is past the first few.
DWORD SubKeyAt(HiveDatabase& db, const OpenKey& key, DWORD index, StoredKey& child) {
    if (index < kListAfter) return db.EnumSubKey(key.storagePath, index, child);
    ChangeMark now;
    if (const DWORD rc = db.LatestChange(now); rc != ERROR_SUCCESS) return rc;
    Listing& listing = *key.listing;
    std::lock_guard lock(listing.mutex);
    if (!listing.keysValid || !(listing.keysMark == now)) {
        listing.keysValid = false;
        if (const DWORD rc = db.ListSubKeys(key.storagePath, listing.keys); rc != ERROR_SUCCESS) return rc;
        listing.keysMark = now;
        listing.keysValid = true;
    }
    if (index >= listing.keys.size()) return ERROR_NO_MORE_ITEMS;
    child = listing.keys[index];
    return ERROR_SUCCESS;
}

DWORD ValueAt(HiveDatabase& db, const OpenKey& key, DWORD index, StoredValue& value) {
    if (index < kListAfter) return db.EnumValue(key.ref, index, value);
    ChangeMark now;
    if (const DWORD rc = db.LatestChange(now); rc != ERROR_SUCCESS) return rc;
    Listing& listing = *key.listing;
    std::lock_guard lock(listing.mutex);
    if (!listing.valuesValid || !(listing.valuesMark == now)) {
        listing.valuesValid = false;
        if (const DWORD rc = db.ListValues(key.ref, listing.values); rc != ERROR_SUCCESS) return rc;
        listing.valuesMark = now;
        listing.valuesValid = true;
    }
    if (index >= listing.values.size()) return ERROR_NO_MORE_ITEMS;
    value = listing.values[index];
    return ERROR_SUCCESS;
}

// Opens or closes the hive's files for writing by others, following whether any key grants
// Everyone access.
void ApplyEveryoneModes(const HiveFiles& files, bool anyGranted) {
    for (const std::string& base : {files.persistent, files.volatileDb}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string path = base + suffix;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            const mode_t everyone = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
            const mode_t mode = anyGranted ? (st.st_mode | everyone) : (st.st_mode & ~(S_IWGRP | S_IWOTH));
            chmod(path.c_str(), mode & 07777);
        }
    }
}

// Every registry function runs its body through this: whatever an exception it meets becomes a
// Win32 status (allocation failures ERROR_OUTOFMEMORY, anything else ERROR_REGISTRY_IO_FAILED), so
// none leaves a Win32-style function.
template <class Body>
LSTATUS Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// The prologue of every call on an open handle: the key it stands for, checked for `rights`, and a
// session on its hive's database (for changes: in a transaction). Reading a hive that has no file
// yet gives ERROR_FILE_NOT_FOUND, which each caller answers in its own way.
class KeyCall {
public:
    // `valuesOnly`: a change of the key's values (Session::Open's `changing`).
    // `readTransaction`: see Session::Open.
    DWORD Begin(HKEY key, REGSAM rights, bool forWrite, bool valuesOnly = false, bool readTransaction = true) {
        if (const DWORD rc = Resolve(key, held_); rc != ERROR_SUCCESS) return rc;
        if ((held_->access & rights) != rights) return ERROR_ACCESS_DENIED;
        return session_.Open(held_->files, forWrite, valuesOnly ? &held_->ref : nullptr, readTransaction);
    }
    // For a change: the key must still exist and this process be allowed to write it. `stored` is
    // its row when it had to be read (not when the session touched it and every key is writable).
    DWORD WritableKey(StoredKey& stored) {
        // Touched at the start: the key exists, and a process that may write every key needs no more.
        if (session_.Touched() && session_.Db().Scope() == WriteScope::All) return ERROR_SUCCESS;
        if (const DWORD rc = CurrentKey(session_, *held_, stored); rc != ERROR_SUCCESS) return rc;
        return session_.MayWrite(stored) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    const OpenKey& Key() const { return *held_; }
    Session& Store() { return session_; }
    HiveDatabase& Db() { return session_.Db(); }

private:
    std::shared_ptr<const OpenKey> held_;
    Session session_;
};

// The prologue of opening, creating or deleting `subKey` below `key`: the parent key and the path
// of the target in the view asked for. `access` is what a new handle would be granted.
struct Target {
    std::shared_ptr<const OpenKey> parent;
    OpenKey key;
};

DWORD PrepareTarget(HKEY key, const wchar_t* subKey, REGSAM viewAndAccess, Target& target) {
    if (const DWORD rc = Resolve(key, target.parent); rc != ERROR_SUCCESS) return rc;
    target.key.files = target.parent->files;
    target.key.access = MapGeneric(viewAndAccess);
    if (const DWORD rc = TargetPath(*target.parent, subKey, viewAndAccess, target.key.path); rc != ERROR_SUCCESS)
        return rc;
    target.key.storagePath = StorageKey(target.key.path);
    return ERROR_SUCCESS;
}

// Opens the session of a deletion. Without write access a target that does not exist reads as
// missing (ERROR_FILE_NOT_FOUND), as it would with it.
DWORD OpenForDeletion(const Target& target, Session& session) {
    const DWORD rc = session.Open(target.key.files, true);
    if (rc == ERROR_ACCESS_DENIED) {
        Session reader;
        StoredKey probe;
        if (reader.Open(target.key.files, false) == ERROR_SUCCESS &&
            reader.Db().FindKey(target.key.storagePath, probe) == ERROR_FILE_NOT_FOUND)
            return ERROR_FILE_NOT_FOUND;
    }
    return rc;
}

DWORD DeleteTree(HKEY key, const wchar_t* subKey, bool keepKey) {
    Target target;
    if (const DWORD rc = PrepareTarget(key, keepKey ? nullptr : subKey, 0, target); rc != ERROR_SUCCESS) return rc;
    const OpenKey& parent = *target.parent;
    if (keepKey && !(parent.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!keepKey && target.key.path.empty()) return ERROR_ACCESS_DENIED;  // a hive's root cannot go
    Session session;
    DWORD rc = keepKey ? session.Open(parent.files, true) : OpenForDeletion(target, session);
    if (rc != ERROR_SUCCESS) return rc;
    StoredKey stored;
    rc = keepKey ? CurrentKey(session, parent, stored) : session.Db().FindKey(target.key.storagePath, stored);
    if (rc != ERROR_SUCCESS) return rc;
    if (!session.MayWrite(stored)) return ERROR_ACCESS_DENIED;
    if ((rc = session.Db().DeleteBelow(stored.path)) != ERROR_SUCCESS) return rc;
    if (keepKey) {
        if ((rc = session.Db().ClearValues(stored.ref)) != ERROR_SUCCESS) return rc;
        if ((rc = session.Db().Touch(stored.ref)) != ERROR_SUCCESS) return rc;
    } else {
        if ((rc = session.Db().DeleteKey(stored.ref)) != ERROR_SUCCESS) return rc;
    }
    return session.Commit();
}

}  // namespace

namespace {
// A batch inherited from the parent process: its transaction and lock are the parent's, so they
// are left alone (never committed, unlocked or closed here).
void Abandon(BatchState* state) {
    static auto* inherited = new std::vector<std::shared_ptr<HiveDatabase>>;
    state->lock.release();
    inherited->push_back(std::move(state->db));
    delete state;
}
}  // namespace

Batch::Batch(std::chrono::milliseconds slice) : state_(nullptr) {
    if (t_batch != nullptr && CurrentBatch() == nullptr) {  // in a child process
        Abandon(t_batch);
        t_batch = nullptr;
    }
    if (t_batch == nullptr) {
        t_batch = new BatchState;
        t_batch->sliceMs = slice.count();
        state_ = t_batch;
    }
}

Batch::~Batch() {
    auto* state = static_cast<BatchState*>(state_);
    if (state == nullptr) return;
    if (state != t_batch) return;  // abandoned in a child process by a newer batch
    if (CurrentBatch() != nullptr) {
        CommitBatch(*state);
        delete state;
    } else {
        Abandon(state);
    }
    t_batch = nullptr;
}

DWORD Batch::Commit() {
    if (state_ == nullptr || state_ != t_batch || CurrentBatch() == nullptr) return ERROR_SUCCESS;
    CommitBatch(*t_batch);
    return t_batch->failed;
}

void CloseIdleHives() {
    YieldBatch();
    StopWatcherIfIdle();
    HiveDatabase::ForgetAll();
}

}  // namespace Lodestar::Registry

using namespace Lodestar::Registry;

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM desired, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return Guarded([&]() -> LSTATUS {
        Target target;
        if (const DWORD rc = PrepareTarget(key, subKey, desired, target); rc != ERROR_SUCCESS) return rc;
        OpenKey& opened = target.key;
        const bool forWrite = (opened.access & kWriteRights) != 0;
        Session session;
        const DWORD rc = session.Open(opened.files, forWrite);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!opened.path.empty()) return ERROR_FILE_NOT_FOUND;
            *result = NewHandle(std::move(opened));  // the root of a hive with no file yet
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_SUCCESS) return rc;
        StoredKey stored;
        if (target.parent->ref != kRootKey)
            if (const DWORD e = CurrentKey(session, *target.parent, stored); e != ERROR_SUCCESS) return e;
        if (const DWORD e = session.Db().FindKey(opened.storagePath, stored); e != ERROR_SUCCESS) return e;
        if (forWrite && !session.MayWrite(stored)) return ERROR_ACCESS_DENIED;
        opened.ref = stored.ref;
        *result = NewHandle(std::move(opened));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD options, REGSAM desired, const void*,
                        PHKEY result, DWORD* disposition) {
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return Guarded([&]() -> LSTATUS {
        Target target;
        if (const DWORD rc = PrepareTarget(key, subKey, desired, target); rc != ERROR_SUCCESS) return rc;
        const OpenKey& parent = *target.parent;
        OpenKey& opened = target.key;
        const bool wantWrite = (opened.access & kWriteRights) != 0;
        const bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;

        Session session;
        DWORD rc = session.Open(opened.files, true);
        if (rc == ERROR_ACCESS_DENIED && !wantWrite) {
            // Without write access an existing key can still be opened for reading.
            HKEY existing = nullptr;
            const DWORD open = RegOpenKeyExW(key, subKey, 0, desired, &existing);
            if (open == ERROR_SUCCESS) {
                *result = existing;
                if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
                return ERROR_SUCCESS;
            }
            return open == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : open;
        }
        if (rc != ERROR_SUCCESS) return rc;
        HiveDatabase& db = session.Db();

        // The deepest key of the path that exists already (at least the hive's root).
        StoredKey existing;
        if (parent.ref != kRootKey)
            if ((rc = CurrentKey(session, parent, existing)) != ERROR_SUCCESS) return rc;
        std::size_t depth = 0;
        for (std::size_t i = opened.path.size(); i > 0 && depth == 0; --i) {
            const KeyPath prefix(opened.path.begin(), opened.path.begin() + static_cast<long>(i));
            rc = db.FindKey(StorageKey(prefix), existing);
            if (rc == ERROR_SUCCESS)
                depth = i;
            else if (rc != ERROR_FILE_NOT_FOUND)
                return rc;
        }
        if (depth == 0)
            if ((rc = db.GetKey(kRootKey, existing)) != ERROR_SUCCESS) return rc;

        if (depth == opened.path.size()) {
            if (wantWrite && !session.MayWrite(existing)) return ERROR_ACCESS_DENIED;
            opened.ref = existing.ref;
            if ((rc = session.Commit()) != ERROR_SUCCESS) return rc;
            if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
            *result = NewHandle(std::move(opened));
            return ERROR_SUCCESS;
        }

        // New keys below `existing`.
        if (parent.ref != kRootKey && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        if (!session.MayWrite(existing)) return ERROR_ACCESS_DENIED;
        if (existing.ref.isVolatile && !isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        if (isVolatile && !db.VolatileIsDurable()) return ERROR_ACCESS_DENIED;
        if ((rc = db.Touch(existing.ref)) != ERROR_SUCCESS) return rc;
        KeyRef ref;
        for (std::size_t i = depth; i < opened.path.size(); ++i) {
            const KeyPath prefix(opened.path.begin(), opened.path.begin() + static_cast<long>(i) + 1);
            rc = db.InsertKey(StorageKey(prefix), ParentStoragePath(prefix), Lodestar::Text::WideToUtf8(prefix.back()),
                              isVolatile, existing.everyone, ref);
            if (rc != ERROR_SUCCESS) return rc;
        }
        if ((rc = session.Commit()) != ERROR_SUCCESS) return rc;
        opened.ref = ref;
        if (disposition) *disposition = REG_CREATED_NEW_KEY;
        *result = NewHandle(std::move(opened));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    if (PredefinedHive(key)) return ERROR_SUCCESS;
    const LSTATUS rc = Guarded([&]() -> LSTATUS {
        std::shared_ptr<const OpenKey> closing;  // released after the table's lock
        HandleTable& table = Handles();
        std::lock_guard lock(table.mutex);
        const auto it = table.keys.find(key);
        if (it == table.keys.end()) return ERROR_INVALID_HANDLE;
        closing = std::move(it->second);
        table.keys.erase(it);
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS && WatcherStarted()) {
        YieldBatch();  // the watcher thread may be waiting for the batch's hive
        DropWatches(key);
        StopWatcherIfIdle();
    }
    return rc;
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LSTATUS {
        KeyCall call;
        if (const DWORD rc = call.Begin(key, KEY_QUERY_VALUE, false); rc != ERROR_SUCCESS) return rc;
        StoredValue value;
        DWORD rc = call.Db().GetValue(call.Key().ref, ValueKey(valueName), value);
        if (rc == ERROR_FILE_NOT_FOUND && call.Key().ref != kRootKey) {
            StoredKey stored;
            if (const DWORD e = CurrentKey(call.Store(), call.Key(), stored); e != ERROR_SUCCESS) return e;
        }
        if (rc != ERROR_SUCCESS) return rc;
        if (type != nullptr) *type = value.type;
        return CopyOut(value.data, data, size);
    });
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (data == nullptr && size != 0) return ERROR_NOACCESS;
    if (const DWORD rc = CheckValueName(valueName); rc != ERROR_SUCCESS) return rc;
    return Guarded([&]() -> LSTATUS {
        KeyCall call;
        if (const DWORD rc = call.Begin(key, KEY_SET_VALUE, true, true); rc != ERROR_SUCCESS) return rc;
        StoredKey stored;
        if (const DWORD rc = call.WritableKey(stored); rc != ERROR_SUCCESS) return rc;
        const std::string name = valueName ? Lodestar::Text::WideToUtf8(valueName) : std::string();
        if (const DWORD rc =
                call.Db().SetValue(call.Key().ref, ValueKey(valueName), name, type, data, size, call.Store().Touched());
            rc != ERROR_SUCCESS)
            return rc;
        return call.Store().Commit();
    });
}

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* valueName) {
    return Guarded([&]() -> LSTATUS {
        KeyCall call;
        if (const DWORD rc = call.Begin(key, KEY_SET_VALUE, true, true); rc != ERROR_SUCCESS) return rc;
        StoredKey stored;
        if (const DWORD rc = call.WritableKey(stored); rc != ERROR_SUCCESS) return rc;
        if (const DWORD rc = call.Db().DeleteValue(call.Key().ref, ValueKey(valueName), call.Store().Touched());
            rc != ERROR_SUCCESS)
            return rc;
        return call.Store().Commit();
    });
}

LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM view, DWORD) {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LSTATUS {
        Target target;
        if (const DWORD rc = PrepareTarget(key, subKey, view, target); rc != ERROR_SUCCESS) return rc;
        const KeyPath& path = target.key.path;
        if (path.empty()) return ERROR_ACCESS_DENIED;  // a hive's root cannot go
        Session session;
        DWORD rc = OpenForDeletion(target, session);
        if (rc != ERROR_SUCCESS) return rc;
        StoredKey stored;
        if ((rc = session.Db().FindKey(target.key.storagePath, stored)) != ERROR_SUCCESS) return rc;
        if (!session.MayWrite(stored)) return ERROR_ACCESS_DENIED;
        std::uint32_t children = 0;
        std::size_t longest = 0;
        if ((rc = session.Db().CountSubKeys(stored.path, children, longest)) != ERROR_SUCCESS) return rc;
        if (children != 0) return ERROR_ACCESS_DENIED;
        if ((rc = session.Db().DeleteKey(stored.ref)) != ERROR_SUCCESS) return rc;
        StoredKey parentKey;
        if (session.Db().FindKey(ParentStoragePath(path), parentKey) == ERROR_SUCCESS)
            if ((rc = session.Db().Touch(parentKey.ref)) != ERROR_SUCCESS) return rc;
        return session.Commit();
    });
}

LSTATUS RegDeleteKeyW(HKEY key, const wchar_t* subKey) { return RegDeleteKeyExW(key, subKey, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey) {
    return Guarded([&]() -> LSTATUS { return DeleteTree(key, subKey, subKey == nullptr); });
}

LSTATUS SHDeleteKeyW(HKEY key, const wchar_t* subKey) {
    return Guarded([&]() -> LSTATUS {
        const bool contentsOnly = subKey == nullptr || subKey[0] == L'\0';
        return DeleteTree(key, contentsOnly ? nullptr : subKey, contentsOnly);
    });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD*, wchar_t* keyClass,
                      DWORD* classChars, FILETIME* lastWrite) {
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LSTATUS {
        KeyCall call;
        DWORD rc = call.Begin(key, KEY_ENUMERATE_SUB_KEYS, false);
        if (rc == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
        if (rc != ERROR_SUCCESS) return rc;
        StoredKey stored;
        if (call.Key().ref != kRootKey)
            if ((rc = CurrentKey(call.Store(), call.Key(), stored)) != ERROR_SUCCESS) return rc;
        StoredKey child;
        if ((rc = SubKeyAt(call.Db(), call.Key(), index, child)) != ERROR_SUCCESS) return rc;
        if ((rc = CopyName(child.name, name, nameChars)) != ERROR_SUCCESS) return rc;
        if (keyClass != nullptr && classChars != nullptr && *classChars > 0) keyClass[0] = L'\0';
        if (classChars != nullptr) *classChars = 0;
        if (lastWrite != nullptr) *lastWrite = ToFileTime(child.written);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                      DWORD* size) {
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LSTATUS {
        KeyCall call;
        DWORD rc = call.Begin(key, KEY_QUERY_VALUE, false);
        if (rc == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
        if (rc != ERROR_SUCCESS) return rc;
        StoredValue value;
        if ((rc = ValueAt(call.Db(), call.Key(), index, value)) == ERROR_NO_MORE_ITEMS && call.Key().ref != kRootKey) {
            StoredKey stored;
            if (const DWORD e = CurrentKey(call.Store(), call.Key(), stored); e != ERROR_SUCCESS) return e;
        }
        if (rc != ERROR_SUCCESS) return rc;
        if ((rc = CopyName(value.name, name, nameChars)) != ERROR_SUCCESS) return rc;
        if (type != nullptr) *type = value.type;
        return CopyOut(value.data, data, size);
    });
}

LSTATUS RegQueryInfoKeyW(HKEY key, wchar_t* keyClass, DWORD* classChars, DWORD*, DWORD* subKeys, DWORD* maxSubKeyChars,
                         DWORD* maxClassChars, DWORD* values, DWORD* maxValueNameChars, DWORD* maxValueBytes,
                         DWORD* securityDescriptorBytes, FILETIME* lastWrite) {
    return Guarded([&]() -> LSTATUS {
        std::uint32_t keyCount = 0, valueCount = 0;
        std::size_t longestKey = 0, longestName = 0, longestData = 0;
        std::int64_t written = 0;
        KeyCall call;
        DWORD rc = call.Begin(key, KEY_QUERY_VALUE, false);
        if (rc == ERROR_SUCCESS) {
            StoredKey stored;
            if ((rc = CurrentKey(call.Store(), call.Key(), stored)) != ERROR_SUCCESS) return rc;
            written = stored.written;
            if ((rc = call.Db().CountSubKeys(call.Key().storagePath, keyCount, longestKey)) != ERROR_SUCCESS) return rc;
            if ((rc = call.Db().CountValues(call.Key().ref, valueCount, longestName, longestData)) != ERROR_SUCCESS)
                return rc;
        } else if (rc != ERROR_FILE_NOT_FOUND) {
            return rc;
        }
        if (keyClass != nullptr && classChars != nullptr && *classChars > 0) keyClass[0] = L'\0';
        if (classChars != nullptr) *classChars = 0;
        if (subKeys) *subKeys = keyCount;
        if (maxSubKeyChars) *maxSubKeyChars = static_cast<DWORD>(longestKey);
        if (maxClassChars) *maxClassChars = 0;
        if (values) *values = valueCount;
        if (maxValueNameChars) *maxValueNameChars = static_cast<DWORD>(longestName);
        if (maxValueBytes) *maxValueBytes = static_cast<DWORD>(longestData);
        if (securityDescriptorBytes) *securityDescriptorBytes = kKeySecuritySize;
        if (lastWrite) *lastWrite = ToFileTime(written);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY key) {
    return Guarded([&]() -> LSTATUS {
        KeyCall call;
        YieldBatch();  // a checkpoint needs the connection outside any transaction
        const DWORD rc = call.Begin(key, 0, false, false, false);
        if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        return call.Db().Flush();
    });
}

LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, DWORD* size) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LSTATUS {
        KeySecurity security;
        KeyCall call;
        DWORD rc = call.Begin(key, READ_CONTROL, false);
        if (rc == ERROR_SUCCESS) {
            StoredKey stored;
            if ((rc = CurrentKey(call.Store(), call.Key(), stored)) != ERROR_SUCCESS) return rc;
            security.everyoneAccess = stored.everyone ? GENERIC_ALL : 0;
        } else if (rc != ERROR_FILE_NOT_FOUND) {
            return rc;
        }
        if (descriptor == nullptr || *size < kKeySecuritySize) {
            *size = kKeySecuritySize;
            return ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(descriptor, &security, kKeySecuritySize);
        *size = kKeySecuritySize;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
    KeySecurity security;
    if (!ReadKeySecurity(descriptor, kKeySecuritySize, security)) return ERROR_INVALID_PARAMETER;
    if (!(info & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;  // owner and group are the file's
    return Guarded([&]() -> LSTATUS {
        bool anyGranted = false;
        HiveFiles files;
        {
            KeyCall call;
            DWORD rc = call.Begin(key, WRITE_DAC, true);
            if (rc != ERROR_SUCCESS) return rc;
            files = call.Key().files;
            struct stat st {};
            if (stat(files.persistent.c_str(), &st) != 0) return ERROR_ACCESS_DENIED;
            if (geteuid() != 0 && geteuid() != st.st_uid) return ERROR_ACCESS_DENIED;
            StoredKey stored;
            if ((rc = CurrentKey(call.Store(), call.Key(), stored)) != ERROR_SUCCESS) return rc;
            const bool everyone = (security.everyoneAccess & GENERIC_ALL) != 0 ||
                                  (security.everyoneAccess & KEY_ALL_ACCESS) == KEY_ALL_ACCESS;
            if ((rc = call.Db().SetEveryone(stored.ref, everyone)) != ERROR_SUCCESS) return rc;
            if ((rc = call.Db().AnyEveryone(anyGranted)) != ERROR_SUCCESS) return rc;
            if ((rc = call.Store().Commit()) != ERROR_SUCCESS) return rc;
        }
        ApplyEveryoneModes(files, anyGranted);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, void* event, BOOL asynchronous) {
    constexpr DWORD kFilters =
        REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
    if ((filter & kFilters) == 0 || (filter & ~(kFilters | REG_NOTIFY_THREAD_AGNOSTIC)) != 0)
        return ERROR_INVALID_PARAMETER;
    if (asynchronous && event == nullptr) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LSTATUS {
        WatchRequest request;
        {
            KeyCall call;
            DWORD rc = call.Begin(key, KEY_NOTIFY, false);
            if (rc == ERROR_SUCCESS) {
                // The key must still be there; the watch starts at the log's current end.
                StoredKey stored;
                if (call.Key().ref != kRootKey)
                    if ((rc = CurrentKey(call.Store(), call.Key(), stored)) != ERROR_SUCCESS) return rc;
                if ((rc = call.Db().LatestChange(request.since)) != ERROR_SUCCESS) return rc;
            } else if (rc != ERROR_FILE_NOT_FOUND) {  // a hive with no file yet: every entry is new
                return rc;
            }
            request.handle = key;
            request.files = call.Key().files;
            request.path = call.Key().storagePath;
        }
        request.subtree = watchSubtree != FALSE;
        request.filter = filter & kFilters;
        if (asynchronous) {
            request.event = event;
            return AddWatch(std::move(request));
        }
        YieldBatch();  // the watcher thread reads the hive while this thread waits
        HANDLE own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (own == nullptr) return ERROR_OUTOFMEMORY;
        request.event = own;
        const DWORD rc = AddWatch(std::move(request));
        if (rc == ERROR_SUCCESS) WaitForSingleObject(own, INFINITE);
        CloseHandle(own);
        return rc;
    });
}
