// Several real processes on one hive: concurrent writers, a writer killed mid-way, and a process
// that may not write the system hive.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sqlite3.h>

#include "platform/registry/KeySecurity.h"
#include "tests/platform/registry/RegistryFixture.h"

using namespace Lodestar::Testing;

namespace {

// Used as uid and gid by InChild, so that child is neither the owner of the hive files nor root.
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process (as `uid` when given) and returns its exit status.
int InChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1)) {
    // Gid is set before uid, because the uid change takes away the right to change the gid. Exit
    // code 100 marks a failed switch. Only the low 8 bits of body's result survive the exit
    // status, which is enough for small codes like ERROR_ACCESS_DENIED.
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid != static_cast<uid_t>(-1)) {
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(100);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks only for the value count. A failing call is recorded through EXPECT and the count then
// stays 0.
std::uint32_t CountValues(HKEY key) {
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    return values;
}

using RegistryProcesses = RegistryTest;

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent", key), ERROR_SUCCESS);
    // Four writers of 100 values each, so exactly 400 distinct names must exist afterwards.
    constexpr int kWriters = 4, kEach = 100;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            Key mine;
            // Each child opens the key itself and so gets its own connection to the hive.
            if (Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent", mine) != ERROR_SUCCESS) _exit(1);
            for (int i = 0; i < kEach; ++i) {
                // Names like "w3-99" are unique per writer and index, so any lost write lowers the
                // count below 400.
                const std::wstring name = L"w" + std::to_wstring(w) + L"-" + std::to_wstring(i);
                if (SetRaw(mine, name.c_str(), REG_SZ, Sz(name)) != ERROR_SUCCESS) _exit(2);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(CountValues(key), static_cast<std::uint32_t>(kWriters * kEach));
    // Spot-checks the last value of the last writer.
    EXPECT_EQ(GetRaw(key, L"w3-99").bytes, Sz(L"w3-99"));
}

TEST_F(RegistryProcesses, AWriterKilledMidWayLeavesEveryCommittedValueAndASoundFile) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", key), ERROR_SUCCESS);
    // Ready pipe: the child writes one byte once value 100 is committed, so the parent knows
    // values 0 to 100 exist.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        Key mine;
        if (Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", mine) != ERROR_SUCCESS) _exit(1);
        // Writes values forever until killed. Value i holds 1000 + i % 7 bytes of 'a' + i % 26;
        // value 30, for example, is 1002 bytes of 'e'.
        for (int i = 0;; ++i) {
            const std::string bytes(1000 + i % 7, static_cast<char>('a' + i % 26));
            if (SetRaw(mine, std::to_wstring(i).c_str(), REG_BINARY, bytes) != ERROR_SUCCESS) _exit(2);
            if (i == 100 && write(ready[1], "x", 1) != 1) _exit(3);
        }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // 20 ms more writing, so the kill lands in the middle of the stream.
    usleep(20000);
    // SIGKILL cannot be caught, so the child does no cleanup.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    // Must have died from the signal, not from one of its own exit codes 1 to 3.
    ASSERT_TRUE(WIFSIGNALED(status));

    Lodestar::Registry::CloseIdleHives();
    const std::uint32_t count = CountValues(key);
    // At least the 101 values 0 to 100 were committed before the ready byte.
    EXPECT_GT(count, 100u);
    // Names 0 to count-1 must all exist with bytes recomputed by the writer's formula. A gap shows
    // up as a failed read, a torn value as different bytes.
    for (std::uint32_t i = 0; i < count; ++i) {  // no gaps, no torn values
        const Raw raw = GetRaw(key, std::to_wstring(i).c_str());
        ASSERT_EQ(raw.rc, ERROR_SUCCESS) << i;
        EXPECT_EQ(raw.bytes, std::string(1000 + i % 7, static_cast<char>('a' + i % 26))) << i;
    }
    // Opens the hive file directly with SQLite, below the fixture's root.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_.Path() / "var/lib/lodestar/registry/machine.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// Writing needs permission to write the hive's file; the Everyone grant opens single keys.
TEST_F(RegistryProcesses, AProcessThatMayNotWriteTheSystemHiveIsDeniedWriteAccess) {
    Key shared, privateKey;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Shared", shared), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Private", privateKey), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(privateKey, L"v", REG_SZ, Sz(L"mine")), ERROR_SUCCESS);
    const auto file = root_.Path() / "var/lib/lodestar/registry/machine.db";

    // Root is not held back by file permission bits, so this branch tests only as a non-root
    // owner.
    if (geteuid() != 0) {
        // The owner without write permission on its own file.
        std::filesystem::permissions(file, std::filesystem::perms(0444));
        Lodestar::Registry::CloseIdleHives();
        Key key;
        // Opening for KEY_SET_VALUE fails at open time, while KEY_READ still works and reads the
        // earlier value.
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Private", key, KEY_SET_VALUE), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Private", key, KEY_READ), ERROR_SUCCESS);
        EXPECT_EQ(GetRaw(key, L"v").bytes, Sz(L"mine"));
        // Restored before skipping, so the rest of the run sees the usual mode.
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        GTEST_SKIP() << "the Everyone grant needs a second user; run as root to test it";
    }

    // Makes the root directory traversable, so the nobody children can reach the hive files.
    std::filesystem::permissions(root_.Path(), std::filesystem::perms(0755));
    // Runs a child as kNobody. It returns Open's error if the open fails, SetRaw's code for write
    // access, or otherwise 0 or 99 depending on whether "v" reads back as "mine".
    auto asNobody = [&](REGSAM access, const wchar_t* path) {
        return InChild(
            [&] {
                Key key;
                const DWORD open = Open(HKEY_LOCAL_MACHINE, path, key, access);
                if (open != ERROR_SUCCESS) return static_cast<int>(open);
                if (access & KEY_SET_VALUE) return static_cast<int>(SetRaw(key, L"by nobody", REG_SZ, Sz(L"hi")));
                return GetRaw(key, L"v").bytes == Sz(L"mine") ? 0 : 99;
            },
            kNobody);
    };
    EXPECT_EQ(asNobody(KEY_READ, L"SOFTWARE\\Veltra\\Private"), 0);  // reading is allowed
    EXPECT_EQ(asNobody(KEY_SET_VALUE, L"SOFTWARE\\Veltra\\Private"), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(asNobody(KEY_SET_VALUE, L"SOFTWARE\\Veltra\\Shared"), static_cast<int>(ERROR_ACCESS_DENIED));
    // Creating a new key under the machine hive is refused too.
    EXPECT_EQ(InChild(
                  [] {
                      Key key;
                      return static_cast<int>(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", key));
                  },
                  kNobody),
              static_cast<int>(ERROR_ACCESS_DENIED));

    Lodestar::Registry::KeySecurity everyone;
    everyone.everyoneAccess = GENERIC_ALL;
    // The grant is set on Shared only. Nobody may then write Shared, while Private stays refused.
    ASSERT_EQ(RegSetKeySecurity(shared, DACL_SECURITY_INFORMATION, &everyone), ERROR_SUCCESS);
    EXPECT_EQ(asNobody(KEY_SET_VALUE, L"SOFTWARE\\Veltra\\Shared"), 0);
    EXPECT_EQ(GetRaw(shared, L"by nobody").bytes, Sz(L"hi"));
    EXPECT_EQ(asNobody(KEY_SET_VALUE, L"SOFTWARE\\Veltra\\Private"), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(InChild(
                  [] {
                      Key key;
                      // Nobody can create a subkey here because of the grant on Shared.
                      if (Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Shared\\Sub", key) != ERROR_SUCCESS) return 1;
                      // A default KeySecurity, which the owner-only rule refuses for this child.
                      Lodestar::Registry::KeySecurity mine;
                      // Only the hive file's owner may change a key's security.
                      return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &mine) == ERROR_ACCESS_DENIED ? 0 : 2;
                  },
                  kNobody),
              0);
}

}  // namespace
