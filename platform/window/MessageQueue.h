// Per-thread message queues, message-only windows, timers and events: what the script thread
// needs of Windows' windowing and waiting functions.
//
// Threads and ownership:
// - A window belongs to the thread that created it. Its messages (posted ones and timer ticks) are
//   delivered only on that thread, only while it pumps (PeekMessageW + DispatchMessageW, normally
//   inside MsgWaitForMultipleObjects' loop). DestroyWindow must be called on the owning thread;
//   messages still queued for the window are discarded.
// - PostMessageW may be called from any thread.
// - A timer (SetTimer) falls due every `elapse` ms; a due timer shows up as one WM_TIMER when the
//   owning thread looks at its queue. Ticks missed while the thread was busy are not queued: at
//   most one WM_TIMER per timer is pending, as on Windows. KillTimer removes the timer and any
//   tick not yet dispatched.
// - Events are kernel-object stand-ins usable from any thread; CloseHandle frees them.
//
// Failure: functions return 0/FALSE/null (or WAIT_FAILED) and set the thread's last error
// (GetLastError) to a Win32 code: ERROR_INVALID_WINDOW_HANDLE for unknown windows, ERROR_ACCESS_DENIED
// for another thread's window, ERROR_INVALID_HANDLE for unknown events, ERROR_INVALID_PARAMETER for
// bad arguments, ERROR_CANNOT_FIND_WND_CLASS / ERROR_CLASS_DOES_NOT_EXIST / ERROR_CLASS_ALREADY_EXISTS /
// ERROR_CLASS_HAS_WINDOWS for window classes. Nothing throws.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"

struct MessageWindow;  // opaque
using HWND = MessageWindow*;
using HANDLE = void*;
using ATOM = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LPCWSTR = const wchar_t*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr int GWLP_USERDATA = -21;
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;

inline constexpr UINT USER_TIMER_MINIMUM = 10;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    void* hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    void* hIconSm;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

// A class name given as an atom, as Windows' MAKEINTATOM does.
inline LPCWSTR MAKEINTATOM(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom)); }

DWORD GetLastError();
void SetLastError(DWORD error);

// Window classes are process-wide; names compare case-insensitively. Returns the class atom, 0 on
// failure (a class of that name exists, or no name or procedure).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// `className` is a name or MAKEINTATOM(atom). Fails while windows of the class exist.
BOOL UnregisterClassW(LPCWSTR className, void* instance);

// Creates a message-only window of a registered class on the calling thread; the procedure first
// receives WM_NCCREATE (a FALSE answer fails the creation) and WM_CREATE. Only HWND_MESSAGE (or
// null) is accepted as parent; sizes and styles are ignored.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, void* instance, void* param);
// Sends WM_DESTROY and WM_NCDESTROY, kills its timers and discards its queued messages.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);  // GWLP_USERDATA only
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);  // WM_NCCREATE: TRUE; else 0

// Creates or replaces the timer `id` of `window` (owning thread only) and returns `id`; 0 on
// failure. `elapse` below 10 ms is raised to 10 ms, as on Windows. A timer procedure is not
// supported (null only).
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// Queues a message for the window's thread; wakes that thread's MsgWaitForMultipleObjects.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Takes the calling thread's next message (posted messages first, then due timers), filtered by
// window (null: all) and message range (0, 0: all). FALSE when there is none.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);  // nothing to translate; FALSE
// Calls the window's procedure with the message; 0 for messages without a live window.
LRESULT DispatchMessageW(const MSG* msg);

// Events.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);  // name must be null
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);
// WAIT_OBJECT_0 (an auto-reset event is reset by the wait), WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits for one of `count` events (waitAll must be FALSE) or for input on the calling thread's
// queue: WAIT_OBJECT_0 + i for the lowest signalled event, WAIT_OBJECT_0 + count when the thread
// has a posted message or a due timer waiting, WAIT_TIMEOUT, or WAIT_FAILED. Events are checked
// first, so a signalled event wins over pending messages.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
