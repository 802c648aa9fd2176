// Registry reads and writes per second, beside the same operations done directly with SQLite on a
// database of the same shape and settings (write-ahead log, synchronous=NORMAL), in the same run.
// Everything lives in a temporary LODESTAR_ROOT that is removed afterwards.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "platform/registry/Registry.h"

namespace {

std::filesystem::path g_root;

// Creates the key or opens it if it already exists, with full access. The caller owns the handle
// and closes it with RegCloseKey.
HKEY OpenBenchKey() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

// Count is seeded with 42 before timing, and the key stays open across the loop, so each iteration
// times only the value lookup.
void BM_RegistryQueryValue(benchmark::State& state) {
    HKEY key = OpenBenchKey();
    const DWORD seed = 42;
    RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seed), 4);
    for (auto _ : state) {
        // size is set again on every pass because RegQueryValueExW treats it as in/out: the buffer
        // capacity going in, the bytes written coming out.
        DWORD value = 0, size = 4, type = 0;
        if (RegQueryValueExW(key, L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0)
            state.SkipWithError("query failed");
        // Keeps the read result live so the query is not optimised away.
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
    state.SetItemsProcessed(state.iterations());
}

// The key is created once and closed, so the loop's RegOpenKeyExW finds it. The query relies on
// Count already being present, as BM_RegistryQueryValue, registered earlier, leaves it.
void BM_RegistryOpenQueryClose(benchmark::State& state) {
    HKEY created = OpenBenchKey();
    RegCloseKey(created);
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD value = 0, size = 4, type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Bench", 0, KEY_READ, &key) != 0 ||
            RegQueryValueExW(key, L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0)
            state.SkipWithError("open or query failed");
        RegCloseKey(key);
    }
    state.SetItemsProcessed(state.iterations());
}

// value changes on every pass, so each write stores a different 4-byte DWORD rather than rewriting
// identical data.
void BM_RegistrySetValue(benchmark::State& state) {
    HKEY key = OpenBenchKey();
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        if (RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0)
            state.SkipWithError("set failed");
    }
    RegCloseKey(key);
    state.SetItemsProcessed(state.iterations());
}

// The same data shape directly in SQLite.
struct DirectDb {
    // One connection and two prepared statements that each benchmark reuses for all its
    // iterations.
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    // direct.db lives under g_root and is shared by every DirectDb. CREATE TABLE IF NOT EXISTS and
    // INSERT OR REPLACE let a second instance reuse the file and reset the row with key 2 and
    // lname COUNT to the little-endian bytes of 42, matching the registry seed.
    DirectDb() {
        const std::string path = (g_root / "direct.db").string();
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL, "
                     "type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, lname));"
                     "INSERT OR REPLACE INTO vals VALUES(2, 'COUNT', 'Count', 4, x'2a000000');",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key=?1 AND lname=?2", -1, &read, nullptr);
        // ON CONFLICT targets UNIQUE(key, lname), so repeated writes of the same value update the
        // existing row instead of failing. The stored type is fixed at 4.
        sqlite3_prepare_v2(db,
                           "INSERT INTO vals(key, lname, name, type, data) VALUES(?1, ?2, ?3, 4, ?4) "
                           "ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data",
                           -1, &write, nullptr);
    }
    // Statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has unfinalized statements.
    ~DirectDb() {
        sqlite3_finalize(read);
        sqlite3_finalize(write);
        sqlite3_close(db);
    }
};

void BM_SqliteSelect(benchmark::State& state) {
    DirectDb d;
    for (auto _ : state) {
        // sqlite3_reset keeps bindings, but they are rebound on every pass so each iteration pays
        // the per-call binding cost a registry query would.
        sqlite3_bind_int64(d.read, 1, 2);
        sqlite3_bind_text(d.read, 2, "COUNT", -1, SQLITE_STATIC);
        if (sqlite3_step(d.read) != SQLITE_ROW) state.SkipWithError("select failed");
        benchmark::DoNotOptimize(sqlite3_column_blob(d.read, 1));
        // Without the reset, the next step would return SQLITE_DONE after the single row instead
        // of running the query again.
        sqlite3_reset(d.read);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteUpsert(benchmark::State& state) {
    DirectDb d;
    std::uint32_t value = 0;
    for (auto _ : state) {
        ++value;
        sqlite3_bind_int64(d.write, 1, 2);
        sqlite3_bind_text(d.write, 2, "COUNT", -1, SQLITE_STATIC);
        sqlite3_bind_text(d.write, 3, "Count", -1, SQLITE_STATIC);
        // SQLITE_STATIC is enough because value outlives the step that reads it. The blob holds
        // the uint32's native byte order.
        sqlite3_bind_blob(d.write, 4, &value, 4, SQLITE_STATIC);
        if (sqlite3_step(d.write) != SQLITE_DONE) state.SkipWithError("upsert failed");
        sqlite3_reset(d.write);
    }
    state.SetItemsProcessed(state.iterations());
}

// A value change as the hive stores it, directly in SQLite: in one transaction the value's upsert,
// the key's last-write time and an entry in the change log that other processes' watchers read.
// Beside BM_RegistrySetValue it shows what the registry's own code adds to the storage work.
void BM_SqliteUpsertTouchAndLog(benchmark::State& state) {
    // The extra tables share direct.db with vals. Key row id 2 matches the key column 2 that the
    // upsert writes.
    DirectDb d;
    sqlite3_exec(d.db,
                 "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                 "parent TEXT, name TEXT NOT NULL, written INTEGER NOT NULL, everyone INTEGER NOT NULL DEFAULT 0);"
                 "INSERT OR IGNORE INTO keys(id, path, parent, name, written) VALUES(2, 'SOFTWARE\\BENCH', "
                 "'SOFTWARE', 'BENCH', 0);"
                 "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, kind INTEGER NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* touch = nullptr;
    sqlite3_stmt* log = nullptr;
    sqlite3_prepare_v2(d.db, "UPDATE keys SET written=?2 WHERE id=?1", -1, &touch, nullptr);
    // The change entry copies the key's path from keys inside the same statement, with kind 4.
    sqlite3_prepare_v2(d.db, "INSERT INTO changes(path, kind) SELECT path, 4 FROM keys WHERE id=?1", -1, &log, nullptr);
    std::uint32_t value = 0;
    for (auto _ : state) {
        ++value;
        // BEGIN and COMMIT group the touch, the upsert and the log entry, so each iteration costs
        // one WAL commit rather than three.
        sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(touch, 1, 2);
        sqlite3_bind_int64(touch, 2, value);
        const bool touched = sqlite3_step(touch) == SQLITE_DONE;
        sqlite3_reset(touch);
        sqlite3_bind_int64(d.write, 1, 2);
        sqlite3_bind_text(d.write, 2, "COUNT", -1, SQLITE_STATIC);
        sqlite3_bind_text(d.write, 3, "Count", -1, SQLITE_STATIC);
        sqlite3_bind_blob(d.write, 4, &value, 4, SQLITE_STATIC);
        const bool written = sqlite3_step(d.write) == SQLITE_DONE;
        sqlite3_reset(d.write);
        sqlite3_bind_int64(log, 1, 2);
        const bool logged = sqlite3_step(log) == SQLITE_DONE;
        sqlite3_reset(log);
        // Because of short-circuit evaluation, COMMIT is attempted only when all three statements
        // reported SQLITE_DONE.
        if (!touched || !written || !logged || sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("change failed");
    }
    sqlite3_finalize(touch);
    sqlite3_finalize(log);
    state.SetItemsProcessed(state.iterations());
}

// The bare bound of lodestar-reg's import of N keys (bench/tools/lodestar_reg_bench.sh): N keys
// with one DWORD value each inserted into a new database of the hive's shape in one transaction.
void BM_SqliteImport(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    // Google Benchmark calls this function several times to settle the iteration count, so a
    // static counter keeps each database file name unique across those calls.
    static int round = 0;  // a new file for every run of the loop, across calls
    for (auto _ : state) {
        const std::string path = (g_root / ("import" + std::to_string(round++) + ".db")).string();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // BEGIN IMMEDIATE takes the write lock up front, and every insert below joins that one
        // transaction until the COMMIT.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                     "parent TEXT, name TEXT NOT NULL, written INTEGER NOT NULL, everyone INTEGER NOT NULL DEFAULT 0);"
                     "CREATE INDEX keys_parent ON keys(parent, path);"
                     "CREATE TABLE vals(key INTEGER NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL, "
                     "type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, lname));"
                     "BEGIN IMMEDIATE;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* key = nullptr;
        sqlite3_stmt* value = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO keys(path, parent, name, written) VALUES(?1, 'SOFTWARE\\REGBENCH', ?2, 0)",
                           -1, &key, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO vals VALUES(?1, 'VALUE', 'Value', 4, ?2)", -1, &value, nullptr);
        for (int i = 0; i < count; ++i) {
            char name[16];
            // For the registered 20000 keys this yields Key00000 to Key19999, which fits the
            // 16-byte buffer.
            std::snprintf(name, sizeof name, "Key%05d", i);
            const std::string path = std::string("SOFTWARE\\REGBENCH\\") + name;
            // SQLITE_TRANSIENT makes SQLite copy the text, since path and name are rebuilt on
            // every pass.
            sqlite3_bind_text(key, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(key, 2, name, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(key) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(key);
            // The value row refers to the key just inserted through its AUTOINCREMENT rowid.
            sqlite3_bind_int64(value, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_blob(value, 2, &i, 4, SQLITE_TRANSIENT);
            if (sqlite3_step(value) != SQLITE_DONE) state.SkipWithError("insert failed");
            sqlite3_reset(value);
        }
        sqlite3_finalize(key);
        sqlite3_finalize(value);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
        sqlite3_close(db);
    }
    // Items are iterations times count, so the reported rate is keys imported per second. For
    // example, 3 iterations give 60000 items.
    state.SetItemsProcessed(state.iterations() * count);
}

// Each registry operation is registered next to its SQLite counterpart, so they appear side by
// side in the output.
BENCHMARK(BM_RegistryQueryValue);
BENCHMARK(BM_RegistryOpenQueryClose);
BENCHMARK(BM_SqliteSelect);
BENCHMARK(BM_RegistrySetValue);
BENCHMARK(BM_SqliteUpsert);
BENCHMARK(BM_SqliteUpsertTouchAndLog);
BENCHMARK(BM_SqliteImport)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

// The temporary directory is created and LODESTAR_ROOT is set before any benchmark runs. If
// mkdtemp fails, main exits with 1 before benchmarking.
int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    g_root = pattern;
    setenv("LODESTAR_ROOT", pattern.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after every benchmark has finished and before the temporary tree is removed.
    Lodestar::Registry::CloseIdleHives();
    // The error_code overload keeps a failed removal from throwing, and main still returns 0.
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    return 0;
}
