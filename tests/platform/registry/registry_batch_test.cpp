// Batches: many calls as few transactions. What another process sees before and after a commit, a
// failed call inside a batch, the time slice that commits on its own, another thread of the process
// waiting for the batch's hive, and change notification while a batch is open.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/window/MessageQueue.h"
#include "tests/platform/registry/RegistryFixture.h"

using namespace Lodestar::Testing;

namespace {

// Runs `body` in a child process and returns its exit status.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DWORD SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// In a child process: the values `names` of SOFTWARE\Batch, as a bit set of which exist.
int ValuesSeenByAnotherProcess(std::initializer_list<const wchar_t*> names) {
    return InChild([&] {
        Key k;
        if (Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch", k) != ERROR_SUCCESS) return 100;
        int seen = 0, bit = 1;
        for (const wchar_t* name : names) {
            if (GetRaw(k, name).rc == ERROR_SUCCESS) seen |= bit;
            bit <<= 1;
        }
        return seen;
    });
}

using RegistryBatch = RegistryTest;

TEST_F(RegistryBatch, ChangesReachOtherProcessesWhenCommittedAndAFailedCallUndoesOnlyItself) {
    Key key, doomed;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch", key), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch\\Doomed", doomed), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch\\Doomed"), ERROR_SUCCESS);
    {
        Lodestar::Registry::Batch batch(std::chrono::hours(1));  // commits only when told
        ASSERT_EQ(SetDword(key, L"a", 1), ERROR_SUCCESS);
        Key created;
        ASSERT_EQ(Create(key, L"Child\\Grandchild", created), ERROR_SUCCESS);
        EXPECT_EQ(SetDword(doomed, L"x", 1), ERROR_KEY_DELETED);  // fails whole, inside the batch
        ASSERT_EQ(SetDword(key, L"b", 2), ERROR_SUCCESS);
        // This thread reads its own open changes; another process does not see them yet.
        EXPECT_EQ(GetRaw(key, L"b").rc, ERROR_SUCCESS);
        EXPECT_EQ(ValuesSeenByAnotherProcess({L"a", L"b"}), 0);
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
        EXPECT_EQ(ValuesSeenByAnotherProcess({L"a", L"b"}), 3);
        ASSERT_EQ(SetDword(key, L"c", 3), ERROR_SUCCESS);
    }  // the destructor commits the rest
    EXPECT_EQ(ValuesSeenByAnotherProcess({L"a", L"b", L"c"}), 7);
    Key grandchild;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch\\Child\\Grandchild", grandchild), ERROR_SUCCESS);
    EXPECT_EQ(GetRaw(doomed, L"x").rc, ERROR_KEY_DELETED);
}

TEST_F(RegistryBatch, ABatchOpenLongerThanItsSliceCommitsOnItsOwn) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch", key), ERROR_SUCCESS);
    Lodestar::Registry::Batch batch(std::chrono::milliseconds(50));
    ASSERT_EQ(SetDword(key, L"a", 1), ERROR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the slice
    ASSERT_EQ(SetDword(key, L"b", 2), ERROR_SUCCESS);             // this call's commit ends the slice
    EXPECT_EQ(ValuesSeenByAnotherProcess({L"a", L"b"}), 3);
}

TEST_F(RegistryBatch, AnotherThreadWaitsForTheBatchsHiveAndThenProceeds) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch", key), ERROR_SUCCESS);
    std::thread other;
    DWORD otherResult = 0xFFFFFFFFu;
    {
        Lodestar::Registry::Batch batch;
        ASSERT_EQ(SetDword(key, L"mine", 1), ERROR_SUCCESS);
        other = std::thread([&] { otherResult = SetDword(key, L"theirs", 2); });
        ASSERT_EQ(SetDword(key, L"mine2", 3), ERROR_SUCCESS);
    }
    other.join();
    EXPECT_EQ(otherResult, ERROR_SUCCESS);
    EXPECT_EQ(ValuesSeenByAnotherProcess({L"mine", L"theirs", L"mine2"}), 7);
}

TEST_F(RegistryBatch, WatchesFireOnCommitAndClosingAWatchedHandleInABatchDoesNotHang) {
    Key key, watched;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch", key), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Batch", watched, KEY_READ), ERROR_SUCCESS);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    {
        Lodestar::Registry::Batch batch;
        ASSERT_EQ(SetDword(key, L"a", 1), ERROR_SUCCESS);
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
        ResetEvent(event);
        ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(key, L"b", 2), ERROR_SUCCESS);
        watched.Reset();  // signals the watch and stops the watcher, which must not wait on the batch
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    }
    CloseHandle(event);
    EXPECT_EQ(ValuesSeenByAnotherProcess({L"a", L"b"}), 3);
}

}  // namespace
