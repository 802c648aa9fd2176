// Change notification: which changes signal a watch, changes made by another process, the
// synchronous form, closing the handle, and the arguments refused.
//
// "Not signalled" is decided without sleeping: every case also changes a sentinel key after its
// own change, and the watcher reads the logs in order, so once the sentinel's watch has fired
// the case's watch has seen the case's change.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/KeySecurity.h"
#include "platform/window/MessageQueue.h"
#include "tests/platform/registry/RegistryFixture.h"

using namespace Lodestar::Testing;

namespace {

// Upper bound for every wait that is expected to succeed. The synchronous test also derives its
// loop limit from it: 30000 / 10 gives at most 3000 changes about 10 ms apart.
constexpr DWORD kGenerousMs = 30000;
// All four change filters together. The sibling rows use it to show that nothing at all is
// reported for a neighbour, and the close test uses it so that no filter can hide the close.
constexpr DWORD kAllFilters =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

// Owns a manual-reset event that starts unsignalled. Because it is manual-reset, polling it never
// clears it, so a test that wants to see a second signal must call ResetEvent itself.
class Event {
public:
    Event() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(h_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return h_; }
    // With the default 0 it polls without blocking; with a timeout it waits. Only WAIT_OBJECT_0
    // counts as signalled, so a timeout or a failed wait reads as false.
    bool Signalled(DWORD ms = 0) const { return WaitForSingleObject(h_, ms) == WAIT_OBJECT_0; }

private:
    HANDLE h_;
};

// Writes a 4-byte REG_DWORD from the local copy and returns the Win32 code, so callers can assert
// on it or pass it on as a case's result.
DWORD SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

using RegistryNotify = RegistryTest;

// One row of the table-driven test: where to watch, how, what change to make, and whether the
// watch must have fired afterwards.
struct NotifyCase {
    const char* what;
    // An empty string means SOFTWARE\W itself.
    const wchar_t* watched;  // below SOFTWARE\W
    bool subtree;
    DWORD filter;
    // The row continues only if this returns ERROR_SUCCESS, so a change that silently failed
    // cannot pass as "not signalled".
    std::function<DWORD(HKEY w)> change;  // given SOFTWARE\W
    // The expected state of the case's event once the sentinel's watch has fired.
    bool signalled;
};

TEST_F(RegistryNotify, SignalsTheChangesItsKeyScopeAndFilterName) {
    // Builds a change that creates or opens W\sub and sets value "v" there. Rows share it with
    // different subkeys, for example "C" (the watched key) against "D" or "CC" (siblings).
    const auto setOn = [](const wchar_t* sub) {
        return [sub](HKEY w) {
            Key k;
            if (const DWORD rc = Create(w, sub, k); rc != ERROR_SUCCESS) return rc;
            return SetDword(k, L"v", 7);
        };
    };
    // Builds a change that creates W\sub with the given options and closes the handle on return.
    // The result of Create is the change's result.
    const auto create = [](const wchar_t* sub, DWORD options = 0) {
        return [sub, options](HKEY w) {
            Key k;
            return Create(w, sub, k, KEY_ALL_ACCESS, options);
        };
    };
    // Every row starts from the same tree, built inside the loop: W, W\C holding the value "old",
    // and the sentinel outside W.
    const NotifyCase cases[] = {
        {"value set on the key", L"", false, REG_NOTIFY_CHANGE_LAST_SET, setOn(L"C"), false},
        {"value set on the key itself", L"C", false, REG_NOTIFY_CHANGE_LAST_SET, setOn(L"C"), true},
        {"value set, only names watched", L"C", false, REG_NOTIFY_CHANGE_NAME, setOn(L"C"), false},
        {"value set below, subtree", L"", true, REG_NOTIFY_CHANGE_LAST_SET, setOn(L"C"), true},
        {"value deleted", L"C", false, REG_NOTIFY_CHANGE_LAST_SET,
         [](HKEY w) {
             Key k;
             // KEY_ALL_ACCESS lets the handle delete the value. "old" was written during the
             // loop's setup, so the delete has something to remove.
             Open(w, L"C", k, KEY_ALL_ACCESS);
             return RegDeleteValueW(k, L"old");
         },
         true},
        {"subkey added", L"", false, REG_NOTIFY_CHANGE_NAME, create(L"New"), true},
        {"grandchild added, key only", L"", false, REG_NOTIFY_CHANGE_NAME, create(L"C\\New"), false},
        {"grandchild added, subtree", L"", true, REG_NOTIFY_CHANGE_NAME, create(L"C\\New"), true},
        {"volatile subkey added", L"", false, REG_NOTIFY_CHANGE_NAME, create(L"Vol", REG_OPTION_VOLATILE), true},
        {"subkey deleted", L"", false, REG_NOTIFY_CHANGE_NAME, [](HKEY w) { return RegDeleteKeyW(w, L"C"); }, true},
        {"watched key deleted, any filter", L"C", false, REG_NOTIFY_CHANGE_SECURITY,
         [](HKEY w) { return RegDeleteKeyW(w, L"C"); }, true},
        {"ancestor's tree deleted", L"C", false, REG_NOTIFY_CHANGE_LAST_SET,
         [](HKEY w) { return RegDeleteTreeW(w, nullptr); }, true},
        {"sibling changed", L"C", true, kAllFilters, setOn(L"D"), false},
        {"sibling with a longer name", L"C", true, kAllFilters, setOn(L"CC"), false},
        {"security set", L"C", false, REG_NOTIFY_CHANGE_SECURITY,
         [](HKEY w) {
             Key k;
             Open(w, L"C", k, KEY_ALL_ACCESS);
             // A DACL that grants Everyone GENERIC_ALL. Setting it is the change that
             // REG_NOTIFY_CHANGE_SECURITY must report.
             Lodestar::Registry::KeySecurity security;
             security.everyoneAccess = GENERIC_ALL;
             return RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &security);
         },
         true},
    };
    // Each case builds its own handles and events, so the watches of one case end with its
    // iteration.
    for (const NotifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left behind. The result is ignored because on the first
        // pass there is nothing to delete.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\W");
        Key w, child, watched, sentinel;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\W", w), ERROR_SUCCESS);
        ASSERT_EQ(Create(w, L"C", child), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(child, L"old", 1), ERROR_SUCCESS);
        // The sentinel sits outside W, so no case's change, not even deleting W's whole tree, can
        // touch it. Its watch fires only from the tick.
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sentinel", sentinel), ERROR_SUCCESS);
        // Opening with an empty path yields a second handle to W itself. The change is made
        // through w, not through the watched handle.
        ASSERT_EQ(Open(w, c.watched, watched), ERROR_SUCCESS);
        Event event, sentinelEvent;
        // Both watches are registered before the change, so a signal can only come from what
        // follows.
        ASSERT_EQ(RegNotifyChangeKeyValue(watched, c.subtree, c.filter, event.get(), TRUE), ERROR_SUCCESS);
        ASSERT_EQ(RegNotifyChangeKeyValue(sentinel, FALSE, REG_NOTIFY_CHANGE_LAST_SET, sentinelEvent.get(), TRUE),
                  ERROR_SUCCESS);
        ASSERT_EQ(c.change(w), ERROR_SUCCESS);
        // The tick comes after the case's change. By the ordering described at the top of the
        // file, once the sentinel fires, the case's watch has already had its chance.
        ASSERT_EQ(SetDword(sentinel, L"tick", 1), ERROR_SUCCESS);
        ASSERT_TRUE(sentinelEvent.Signalled(kGenerousMs));
        // A zero-timeout poll: the verdict rests on the sentinel ordering, not on a sleep.
        EXPECT_EQ(event.Signalled(), c.signalled);
    }
}

// Shows that a watch is one-shot: after it fires, further changes go unreported until
// RegNotifyChangeKeyValue is called again.
TEST_F(RegistryNotify, AWatchFiresOnceAndMustBeRenewed) {
    Key key, sentinel;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Once", key), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Sentinel", sentinel), ERROR_SUCCESS);
    Event event, sentinelEvent;
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"a", 1), ERROR_SUCCESS);
    ASSERT_TRUE(event.Signalled(kGenerousMs));
    // Needed because the event is manual-reset; without it, the check below would still see the
    // first signal.
    ResetEvent(event.get());
    // The sentinel watch is registered only now, so it fires for this round's tick and not for
    // anything earlier.
    ASSERT_EQ(RegNotifyChangeKeyValue(sentinel, FALSE, REG_NOTIFY_CHANGE_LAST_SET, sentinelEvent.get(), TRUE),
              ERROR_SUCCESS);
    // A change made while the key has no live watch.
    ASSERT_EQ(SetDword(key, L"a", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(sentinel, L"tick", 1), ERROR_SUCCESS);
    ASSERT_TRUE(sentinelEvent.Signalled(kGenerousMs));
    EXPECT_FALSE(event.Signalled());  // the first watch was used up
    // Renewing the watch makes the next change signal the same event again.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"a", 3), ERROR_SUCCESS);
    EXPECT_TRUE(event.Signalled(kGenerousMs));
}

// The watching process only reads; the changes come from other processes, each with its own
// connection to the hive.
TEST_F(RegistryNotify, ChangesFromOtherProcessesSignalTheWatch) {
    Key key, other, sentinel;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Watched", key), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Unwatched", other), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sentinel", sentinel), ERROR_SUCCESS);
    // Step pipe: the parent writes one character per change and the child performs them in order.
    // Closing the write end ends the child's loop.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Forked before any watch exists, so the child starts without the watcher thread.
    const pid_t pid = fork();
    if (pid == 0) {
        // The child drops its copy of the write end. Otherwise read would never see end-of-file
        // and the child would block after the parent closes its end.
        close(go[1]);
        char step = 0;
        while (read(go[0], &step, 1) == 1) {
            Key k;
            // 'u' and 's' pick those keys. Any other character, here 'w', writes Watched\Deep, a
            // key below the watched one that only the subtree watch reaches.
            const wchar_t* path = step == 'u'   ? L"SOFTWARE\\Unwatched"
                                  : step == 's' ? L"SOFTWARE\\Sentinel"
                                                : L"SOFTWARE\\Watched\\Deep";
            // The value is the step character's code. Any failure exits with 1, which the final
            // status check reports.
            if (Create(HKEY_LOCAL_MACHINE, path, k) != ERROR_SUCCESS || SetDword(k, L"v", step) != ERROR_SUCCESS)
                _exit(1);
        }
        _exit(0);
    }
    // The parent only writes, so it drops the read end.
    close(go[0]);
    Event event, sentinelEvent;
    // Subtree watch on Watched, so the 'w' step that writes Watched\Deep must fire it.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE), ERROR_SUCCESS);
    ASSERT_EQ(RegNotifyChangeKeyValue(sentinel, FALSE, REG_NOTIFY_CHANGE_LAST_SET, sentinelEvent.get(), TRUE),
              ERROR_SUCCESS);
    // Both steps go in one write. The child handles bytes in order, so the sentinel firing means
    // the Unwatched change has already been made.
    ASSERT_EQ(write(go[1], "us", 2), 2);
    ASSERT_TRUE(sentinelEvent.Signalled(kGenerousMs));
    // The change to Unwatched did not reach the subtree watch on Watched.
    EXPECT_FALSE(event.Signalled());
    ASSERT_EQ(write(go[1], "w", 1), 1);
    EXPECT_TRUE(event.Signalled(kGenerousMs));
    // Closing the write end lets the child's read return 0 and the child exit with 0.
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Status 0 means every step the child performed succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Shows that with no event and the synchronous flag, RegNotifyChangeKeyValue blocks until a change
// arrives and then returns its code.
TEST_F(RegistryNotify, TheSynchronousFormReturnsAfterTheChange) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Sync", key), ERROR_SUCCESS);
    Key waiting;
    // A handle opened with only KEY_NOTIFY is enough to wait on.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Sync", waiting, KEY_NOTIFY), ERROR_SUCCESS);
    Event started;
    // 0xFFFFFFFF marks a call that has not yet returned. Any real return code replaces it.
    std::atomic<DWORD> result{0xFFFFFFFF};
    // started is set just before the blocking call. It proves the thread runs, not that the watch
    // is registered, which is why the loop keeps making changes.
    std::thread watcher([&] {
        SetEvent(started.get());
        result = RegNotifyChangeKeyValue(waiting, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
    });
    ASSERT_TRUE(started.Signalled(kGenerousMs));
    // Changes until the waiting call has registered and seen one (it may not have started yet).
    for (DWORD i = 0; result == 0xFFFFFFFF && i < kGenerousMs / 10; ++i) {
        ASSERT_EQ(SetDword(key, L"v", i), ERROR_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Join blocks if the synchronous call never returned.
    watcher.join();
    EXPECT_EQ(result, ERROR_SUCCESS);
}

TEST_F(RegistryNotify, ClosingTheHandleSignalsItsWatches) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Closing", key), ERROR_SUCCESS);
    Event event;
    // Subtree watch with every filter, and no change is ever made.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, kAllFilters, event.get(), TRUE), ERROR_SUCCESS);
    EXPECT_FALSE(event.Signalled());
    // Resetting the handle closes it. The zero-timeout poll requires the close to have signalled
    // the watch by the time RegCloseKey returns.
    key.Reset();
    EXPECT_TRUE(event.Signalled());
}

// Threads that watch and close at once start and stop the watcher thread over and over; none may
// hang in RegCloseKey or lose its notification.
TEST_F(RegistryNotify, WatchingAndClosingFromSeveralThreadsAtOnce) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Busy", key), ERROR_SUCCESS);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Three threads of 100 iterations each. Every iteration opens its own handle and event, so
    // each watch lives for one iteration.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                Key mine;
                Event event;
                if (Open(HKEY_CURRENT_USER, L"Software\\Busy", mine, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
                    RegNotifyChangeKeyValue(mine, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE) !=
                        ERROR_SUCCESS) {
                    // Counts the failure and skips the rest of the iteration, so a failed open
                    // never reaches the close check.
                    ++failures;
                    continue;
                }
                // Even iterations change a value and wait for the watch. Odd iterations leave it
                // pending, so only the close can signal it.
                if (i % 2 == 0 &&
                    (SetDword(mine, L"v", static_cast<DWORD>(i)) != ERROR_SUCCESS || !event.Signalled(kGenerousMs)))
                    ++failures;
                mine.Reset();
                // On even iterations the event is already set from the change, because it is
                // manual-reset. On odd iterations only the close can set it.
                if (!event.Signalled()) ++failures;  // closing signals it
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(RegistryNotify, RefusesBadArgumentsAndMissingRights) {
    // readOnly has only KEY_QUERY_VALUE, without the right to watch.
    Key key, readOnly;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Args", key), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Args", readOnly, KEY_QUERY_VALUE), ERROR_SUCCESS);
    Event event;
    // An empty filter is refused.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0, event.get(), TRUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0x20, event.get(), TRUE), ERROR_INVALID_PARAMETER);
    // Asking for asynchronous notification without an event is refused.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);
    // A handle without notify rights is refused with ERROR_ACCESS_DENIED rather than an argument
    // error.
    EXPECT_EQ(RegNotifyChangeKeyValue(readOnly, FALSE, REG_NOTIFY_CHANGE_NAME, event.get(), TRUE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegNotifyChangeKeyValue(nullptr, FALSE, REG_NOTIFY_CHANGE_NAME, event.get(), TRUE), ERROR_INVALID_HANDLE);
    // REG_NOTIFY_THREAD_AGNOSTIC is accepted alongside a filter. This watch is the one the
    // deletion below must fire.
    EXPECT_EQ(
        RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_THREAD_AGNOSTIC, event.get(), TRUE),
        ERROR_SUCCESS);
    // The key is deleted while the handle and its watch are still open.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Args"), ERROR_SUCCESS);
    EXPECT_TRUE(event.Signalled(kGenerousMs));  // deleted under the watch
    // After the deletion, the still-open handle cannot start a new watch.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event.get(), TRUE), ERROR_KEY_DELETED);
}

}  // namespace
