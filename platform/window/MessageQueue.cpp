/*
 * Emulates Win32 message-only windows, per-thread message queues, window timers and unnamed events
 * inside one process. Registered classes carry a window procedure, and each window is a record,
 * keyed by a handle token, that belongs to the thread that created it. Each thread has one queue
 * holding posted messages and timers: PostMessageW fills it, PeekMessageW drains it (posted
 * messages before due timers), and DispatchMessageW calls the procedure. MsgWaitForMultipleObjects
 * sleeps on the shared condition variable until an event is signalled, input arrives or time runs
 * out. Failures record a per-thread error code for GetLastError.
 */
#include "platform/window/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// One process-wide lock guards every table below; window procedures are always called with it
// released, so a procedure may create, destroy, post and set timers freely. One condition variable
// wakes waiters whenever an event is signalled or a message is posted; each waiter re-checks what
// it waits for.

struct MessageWindow {};  // handles are tokens; the records live in the window table

namespace {

using Clock = std::chrono::steady_clock;

// Per-thread error code read by GetLastError. Failing calls set it through Fail; among successful
// calls, only SetWindowLongPtrW clears it.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// Returns 0 so each caller can cast it to its own failure value (ATOM, BOOL, LONG_PTR or
// UINT_PTR).
DWORD Fail(DWORD error) {
    t_lastError = error;
    return 0;
}

// windows counts the live windows created from this class; UnregisterClassW refuses while it is
// above zero.
struct WindowClass {
    ATOM atom = 0;
    std::wstring name;
    WNDPROC proc = nullptr;
    int windows = 0;
};

// Only the owner thread may destroy the window, set or kill its timers or dispatch to it. While
// destroying is set, new timers and posts are refused and a nested DestroyWindow returns at once.
struct Window {
    std::thread::id owner;
    std::shared_ptr<WindowClass> cls;
    LONG_PTR userData = 0;
    bool destroying = false;
};

// due is the next firing time. When PeekMessageW removes the tick, elapse is added to the current
// time to get the next one.
struct Timer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds elapse;
    Clock::time_point due;
};

// One per thread, created on demand by OwnQueue and erased by QueueOwner when the thread ends.
struct ThreadQueue {
    std::deque<MSG> posted;
    std::vector<Timer> timers;
};

struct Event {
    bool manualReset = false;
    bool signalled = false;
};

// Atoms count up from 0xC000 and are never reused. Window and event handles share nextHandle, so a
// handle value names at most one object.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::wstring, std::shared_ptr<WindowClass>> classesByName;  // folded names
    std::unordered_map<ATOM, std::shared_ptr<WindowClass>> classesByAtom;
    ATOM nextAtom = 0xC000;
    std::unordered_map<HWND, Window> windows;
    std::unordered_map<std::thread::id, ThreadQueue> queues;
    std::unordered_map<HANDLE, Event> events;
    std::uintptr_t nextHandle = 0x10000;
};

State& Global() {
    static State* state = new State;  // never destroyed: threads may still use it during exit
    return *state;
}

// Lowercases each character with std::towlower to build the classesByName key, so "Probe" and
// "PROBE" name the same class.
std::wstring Fold(LPCWSTR text) {
    std::wstring out(text);
    for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Values below 0x10000 are class atoms carried in the pointer, as MAKEINTATOM produces; they are
// never dereferenced.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000; }

std::shared_ptr<WindowClass> FindClass(State& s, LPCWSTR name) {
    if (name == nullptr) return nullptr;
    if (IsAtom(name)) {
        const auto it = s.classesByAtom.find(static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name)));
        return it == s.classesByAtom.end() ? nullptr : it->second;
    }
    const auto it = s.classesByName.find(Fold(name));
    return it == s.classesByName.end() ? nullptr : it->second;
}

// Yields 0x10000, 0x10004, 0x10008 and so on, never reused, so a closed handle cannot alias a
// later object.
void* NewHandle(State& s) {
    const auto value = s.nextHandle;
    s.nextHandle += 4;
    return reinterpret_cast<void*>(value);
}

// Milliseconds of the steady clock, truncated to 32 bits so it wraps; used only as the MSG time
// stamp.
DWORD TickCount() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Forgets the calling thread's queue when it ends; its windows can no longer receive anything.
struct QueueOwner {
    // Runs at thread exit. It drops the thread's queue and every window the thread owns, and keeps
    // each class's count right. No WM_DESTROY or WM_NCDESTROY is sent.
    ~QueueOwner() {
        auto& s = Global();
        std::lock_guard lock(s.mutex);
        const auto self = std::this_thread::get_id();
        s.queues.erase(self);
        for (auto it = s.windows.begin(); it != s.windows.end();) {
            if (it->second.owner == self) {
                --it->second.cls->windows;
                it = s.windows.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Caller holds the lock. The first touch of the thread_local registers the thread-exit cleanup;
// operator[] creates the queue if it is missing.
ThreadQueue& OwnQueue(State& s) {
    thread_local QueueOwner owner;
    (void)owner;
    return s.queues[std::this_thread::get_id()];
}

Window* FindWindow(State& s, HWND window) {
    const auto it = s.windows.find(window);
    return it == s.windows.end() ? nullptr : &it->second;
}

// A 0/0 filter admits every message, as in PeekMessageW.
bool InRange(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0) return true;
    return message >= low && message <= high;
}

// The queue has input for a waiter that takes everything: a posted message or a due timer.
bool HasInput(const ThreadQueue& q, Clock::time_point now) {
    if (!q.posted.empty()) return true;
    return std::any_of(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.due <= now; });
}

// The earliest due time among the timers, or nullopt when there are none; it bounds how long a
// waiter may sleep.
std::optional<Clock::time_point> NextDue(const ThreadQueue& q) {
    std::optional<Clock::time_point> next;
    for (const auto& t : q.timers) {
        if (!next || t.due < *next) next = t.due;
    }
    return next;
}

// Callers must have released the lock, because the procedure may call back into these functions.
void SendToProc(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr) {
    const LRESULT r = proc(window, message, wParam, lParam);
    if (result != nullptr) *result = r;
}

// Caller holds the lock. It also drops the window's pending posted messages and timers from the
// owner's queue, so nothing queued for the handle is returned later. It does nothing if the window
// is already gone.
void RemoveWindowLocked(State& s, HWND window) {
    const auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    --it->second.cls->windows;
    const auto queue = s.queues.find(it->second.owner);
    if (queue != s.queues.end()) {
        auto& posted = queue->second.posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
                     posted.end());
        auto& timers = queue->second.timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                     timers.end());
    }
    s.windows.erase(it);
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// Class names must be real strings; atoms and empty names are refused.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
        wc->lpszClassName == nullptr || IsAtom(wc->lpszClassName) || wc->lpszClassName[0] == L'\0') {
        return static_cast<ATOM>(Fail(ERROR_INVALID_PARAMETER));
    }
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    auto key = Fold(wc->lpszClassName);
    if (s.classesByName.count(key) != 0) return static_cast<ATOM>(Fail(ERROR_CLASS_ALREADY_EXISTS));
    // Atoms stop at 0xFFFE and are never reused, so at most 0x3FFF registrations can ever succeed
    // in a process.
    if (s.nextAtom == 0xFFFF) return static_cast<ATOM>(Fail(ERROR_NOT_ENOUGH_MEMORY));
    auto cls = std::make_shared<WindowClass>();
    cls->atom = s.nextAtom++;
    cls->name = wc->lpszClassName;
    cls->proc = wc->lpfnWndProc;
    s.classesByAtom[cls->atom] = cls;
    s.classesByName[std::move(key)] = cls;
    return cls->atom;
}

// Accepts a name or an atom; the instance argument is ignored.
BOOL UnregisterClassW(LPCWSTR className, void*) {
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    const auto cls = FindClass(s, className);
    if (!cls) return static_cast<BOOL>(Fail(ERROR_CLASS_DOES_NOT_EXIST));
    if (cls->windows > 0) return static_cast<BOOL>(Fail(ERROR_CLASS_HAS_WINDOWS));
    s.classesByAtom.erase(cls->atom);
    // The stored name is folded again to recover its classesByName key.
    s.classesByName.erase(Fold(cls->name.c_str()));
    return TRUE;
}

// Only top-level or message-only windows; style, position and size are ignored. The record is
// inserted before the procedure runs, so the procedure can already use the handle during
// WM_NCCREATE.
HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND parent, void*, void*,
                     void* param) {
    if (parent != nullptr && parent != HWND_MESSAGE) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& s = Global();
    HWND window = nullptr;
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(s.mutex);
        const auto cls = FindClass(s, className);
        if (!cls) {
            Fail(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Ensures the caller has a queue, so posts to the new window have somewhere to go.
        OwnQueue(s);
        window = static_cast<HWND>(NewHandle(s));
        Window record;
        record.owner = std::this_thread::get_id();
        record.cls = cls;
        ++cls->windows;
        s.windows.emplace(window, std::move(record));
        proc = cls->proc;
    }
    const auto lParam = reinterpret_cast<LPARAM>(param);
    LRESULT answer = 0;
    // WM_NCCREATE answering FALSE, or WM_CREATE answering -1, refuses creation.
    SendToProc(proc, window, WM_NCCREATE, 0, lParam, &answer);
    if (answer != FALSE) {
        SendToProc(proc, window, WM_CREATE, 0, lParam, &answer);
        if (answer != -1) {
            std::lock_guard lock(s.mutex);
            // The procedure may have destroyed the window during creation; then the call fails
            // instead of returning a dead handle.
            if (FindWindow(s, window) != nullptr) return window;
        }
    }
    // Creation refused: the window is torn down as DestroyWindow would.
    DestroyWindow(window);
    // Set after DestroyWindow so that this error replaces whatever DestroyWindow recorded.
    Fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// Order: mark destroying, stop timers, send WM_DESTROY and then WM_NCDESTROY with the lock
// released, then remove the record.
BOOL DestroyWindow(HWND window) {
    auto& s = Global();
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(s.mutex);
        Window* w = FindWindow(s, window);
        if (w == nullptr) return static_cast<BOOL>(Fail(ERROR_INVALID_WINDOW_HANDLE));
        if (w->owner != std::this_thread::get_id()) return static_cast<BOOL>(Fail(ERROR_ACCESS_DENIED));
        // A nested call from the procedure during destruction succeeds without sending the
        // messages again.
        if (w->destroying) return TRUE;
        w->destroying = true;
        // Timers stop at once, so none fires while the procedure sees WM_DESTROY.
        auto& timers = s.queues[w->owner].timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                     timers.end());
        proc = w->cls->proc;
    }
    SendToProc(proc, window, WM_DESTROY, 0, 0);
    SendToProc(proc, window, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(s.mutex);
    RemoveWindowLocked(s, window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    return FindWindow(s, window) != nullptr ? TRUE : FALSE;
}

// Only GWLP_USERDATA is supported.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindow(s, window);
    if (w == nullptr) return static_cast<LONG_PTR>(Fail(ERROR_INVALID_WINDOW_HANDLE));
    if (index != GWLP_USERDATA) return static_cast<LONG_PTR>(Fail(ERROR_INVALID_INDEX));
    const LONG_PTR previous = w->userData;
    w->userData = value;
    // Cleared so a caller can tell a previous value of 0 from a failure.
    t_lastError = ERROR_SUCCESS;
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindow(s, window);
    if (w == nullptr) return static_cast<LONG_PTR>(Fail(ERROR_INVALID_WINDOW_HANDLE));
    if (index != GWLP_USERDATA) return static_cast<LONG_PTR>(Fail(ERROR_INVALID_INDEX));
    return w->userData;
}

// Accepts WM_NCCREATE so creation goes ahead; every other message yields 0.
LRESULT DefWindowProcW(HWND, UINT message, WPARAM, LPARAM) { return message == WM_NCCREATE ? TRUE : 0; }

// Only window timers without a callback and with a nonzero id. The period is clamped, so an elapse
// of 0 becomes USER_TIMER_MINIMUM. Setting an existing id restarts it with the new period rather
// than adding a second timer.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (proc != nullptr || id == 0) return Fail(ERROR_INVALID_PARAMETER);
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindow(s, window);
    if (w == nullptr || w->destroying) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (w->owner != std::this_thread::get_id()) return Fail(ERROR_ACCESS_DENIED);
    const auto period = std::chrono::milliseconds(std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    // The owner check above means the caller's queue is the window's queue.
    auto& timers = OwnQueue(s).timers;
    const auto due = Clock::now() + period;
    for (auto& t : timers) {
        if (t.window == window && t.id == id) {
            t.elapse = period;
            t.due = due;
            return id;
        }
    }
    timers.push_back(Timer{window, id, period, due});
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindow(s, window);
    if (w == nullptr) return static_cast<BOOL>(Fail(ERROR_INVALID_WINDOW_HANDLE));
    if (w->owner != std::this_thread::get_id()) return static_cast<BOOL>(Fail(ERROR_ACCESS_DENIED));
    auto& timers = OwnQueue(s).timers;
    const auto it =
        std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    // Killing an unknown id fails.
    if (it == timers.end()) return static_cast<BOOL>(Fail(ERROR_INVALID_PARAMETER));
    timers.erase(it);
    return TRUE;
}

// A null window posts a thread message to the caller's own queue. The notify comes after the lock
// is released and wakes any waiter, which then re-checks its queue.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& s = Global();
    {
        std::lock_guard lock(s.mutex);
        ThreadQueue* queue = nullptr;
        if (window == nullptr) {
            queue = &OwnQueue(s);  // a thread message for the caller's own queue
        } else {
            Window* w = FindWindow(s, window);
            if (w == nullptr || w->destroying) return static_cast<BOOL>(Fail(ERROR_INVALID_WINDOW_HANDLE));
            const auto it = s.queues.find(w->owner);
            if (it == s.queues.end()) return static_cast<BOOL>(Fail(ERROR_INVALID_WINDOW_HANDLE));
            queue = &it->second;
        }
        queue->posted.push_back(MSG{window, message, wParam, lParam, TickCount()});
    }
    s.changed.notify_all();
    return TRUE;
}

// The first posted message that matches the window and range wins, in FIFO order. Only when none
// matches is the earliest due timer reported. WM_TIMER is made up from the timer, not queued, so a
// filter such as WM_USER..WM_USER leaves timers alone. Without PM_REMOVE the timer stays due and
// is reported again.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr) return static_cast<BOOL>(Fail(ERROR_INVALID_PARAMETER));
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    auto& q = OwnQueue(s);
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if ((window == nullptr || it->hwnd == window) && InRange(it->message, filterMin, filterMax)) {
            *msg = *it;
            if (remove) q.posted.erase(it);
            return TRUE;
        }
    }
    if (!InRange(WM_TIMER, filterMin, filterMax)) return FALSE;
    const auto now = Clock::now();
    Timer* earliest = nullptr;
    for (auto& t : q.timers) {
        if ((window == nullptr || t.window == window) && t.due <= now &&
            (earliest == nullptr || t.due < earliest->due)) {
            earliest = &t;
        }
    }
    if (earliest == nullptr) return FALSE;
    *msg = MSG{earliest->window, WM_TIMER, earliest->id, 0, TickCount()};
    // Taking the tick restarts the period from now: ticks missed meanwhile are not made up.
    if (remove) earliest->due = now + earliest->elapse;
    return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// Thread messages, and messages for a window that is gone or owned by another thread, return 0
// without calling any procedure.
LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    auto& s = Global();
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(s.mutex);
        Window* w = FindWindow(s, msg->hwnd);
        if (w == nullptr || w->owner != std::this_thread::get_id()) return 0;
        proc = w->cls->proc;
    }
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Only unnamed events.
HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name != nullptr) {
        Fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    HANDLE handle = NewHandle(s);
    s.events.emplace(handle, Event{manualReset != FALSE, initialState != FALSE});
    return handle;
}

// Wakes every waiter; for an auto-reset event, only the first waiter to retake the lock consumes
// the signal, and the rest re-check and sleep again.
BOOL SetEvent(HANDLE event) {
    auto& s = Global();
    {
        std::lock_guard lock(s.mutex);
        const auto it = s.events.find(event);
        if (it == s.events.end()) return static_cast<BOOL>(Fail(ERROR_INVALID_HANDLE));
        it->second.signalled = true;
    }
    s.changed.notify_all();
    return TRUE;
}

// No notify is needed: no waiter wakes for an unsignalled event.
BOOL ResetEvent(HANDLE event) {
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    const auto it = s.events.find(event);
    if (it == s.events.end()) return static_cast<BOOL>(Fail(ERROR_INVALID_HANDLE));
    it->second.signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    auto& s = Global();
    {
        std::lock_guard lock(s.mutex);
        if (s.events.erase(handle) == 0) return static_cast<BOOL>(Fail(ERROR_INVALID_HANDLE));
    }
    s.changed.notify_all();  // a waiter on the closed handle fails rather than sleeping on
    return TRUE;
}

// A wake mask of 0 means the queue is ignored and only the handle counts.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return MsgWaitForMultipleObjects(1, &handle, FALSE, milliseconds, 0);
}

// Wait-any only. Handles are checked in order, so the lowest signalled index wins, and an
// auto-reset event is cleared as it is returned. Any nonzero wakeMask counts every kind of input:
// with count 2, a posted message or a due timer returns WAIT_OBJECT_0 + 2. The deadline is fixed
// once, so spurious wakeups do not extend it.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
    if (waitAll != FALSE || count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        Fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const bool wantInput = wakeMask != 0;
    auto& s = Global();
    std::unique_lock lock(s.mutex);
    ThreadQueue* queue = wantInput ? &OwnQueue(s) : nullptr;
    const auto start = Clock::now();
    const std::optional<Clock::time_point> deadline =
        milliseconds == INFINITE ? std::nullopt
                                 : std::optional<Clock::time_point>(start + std::chrono::milliseconds(milliseconds));
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            // Checked on every pass, so a handle closed during the wait fails the call.
            const auto it = s.events.find(handles[i]);
            if (it == s.events.end()) {
                Fail(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (it->second.signalled) {
                if (!it->second.manualReset) it->second.signalled = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        const auto now = Clock::now();
        if (queue != nullptr && HasInput(*queue, now)) return WAIT_OBJECT_0 + count;
        if (deadline && now >= *deadline) return WAIT_TIMEOUT;
        // Due timers send no notification, so the sleep is cut short at the next due time when
        // that is earlier than the deadline; with neither, only a notify wakes the waiter.
        std::optional<Clock::time_point> wakeAt = deadline;
        if (queue != nullptr) {
            if (const auto due = NextDue(*queue); due && (!wakeAt || *due < *wakeAt)) wakeAt = due;
        }
        if (wakeAt) {
            s.changed.wait_until(lock, *wakeAt);
        } else {
            s.changed.wait(lock);
        }
    }
}
