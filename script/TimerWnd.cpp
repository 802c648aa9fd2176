/*
 * Implements the hidden message-only timer window. Each object's class_ member registers a
 * uniquely named window class when the object is built. Create makes a message-only window of that
 * class and stores this in the window's user data, and WindowProc routes WM_TIMER back to the
 * object's OnTimer. The destructor clears the user data before destroying the window, so later
 * messages no longer reach the object.
 */
#include "script/TimerWnd.h"

#include <cstdlib>
#include <ctime>

#include "support/logging/Log.h"

namespace Zentra::Script {
namespace {
constexpr const char* kFile = "TimerWnd";
// Class names come from the C runtime's generator seeded with the time in seconds, so two windows
// made within one second draw the same first number; the next numbers are tried in turn.
constexpr int kClassNameAttempts = 16;
}  // namespace

CTimerWnd::CAtomHelper::CAtomHelper() {
    // This reseeds the C runtime generator that StartTimer and the timer provider's identifier
    // draw also use.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    DWORD error = 0;
    for (int attempt = 0; attempt < kClassNameAttempts && atom_ == 0; ++attempt) {
        name_ = L"JSHostMsgWnd_" + std::to_wstring(std::rand());
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &CTimerWnd::WindowProc;
        wc.lpszClassName = name_.c_str();
        atom_ = RegisterClassExW(&wc);
        error = atom_ == 0 ? GetLastError() : 0;
        // Only a name collision is retried, up to 16 names. Any other registration error ends the
        // loop and is logged with its code.
        if (atom_ == 0 && error != ERROR_CLASS_ALREADY_EXISTS) break;
    }
    if (atom_ == 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CTimerWnd::CAtomHelper::CAtomHelper",
                  L"Failed to RegisterClassEx: %d", static_cast<int>(error));
    }
}

CTimerWnd::CAtomHelper::~CAtomHelper() {
    if (atom_ != 0) UnregisterClassW(MAKEINTATOM(atom_), nullptr);
}

CTimerWnd::CTimerWnd() = default;

CTimerWnd::~CTimerWnd() {
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

bool CTimerWnd::Create() {
    if (window_ != nullptr) return true;
    window_ =
        CreateWindowExW(0, MAKEINTATOM(class_.Atom()), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CTimerWnd::Create", L"Failed to CreateWindowEx: %d",
                  static_cast<int>(GetLastError()));
        return false;
    }
    // Storing this lets the static WindowProc find the object. Until it is stored, WM_TIMER finds
    // a null pointer and the tick is dropped.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

UINT_PTR CTimerWnd::StartTimer(UINT milliseconds) {
    if (window_ == nullptr) return 0;
    // A draw of 0 is not used as an identifier, so the call then fails with 0.
    const auto id = static_cast<UINT_PTR>(std::rand() % 32768);
    return id == 0 ? 0 : SetTimer(window_, id, milliseconds, nullptr);
}

BOOL CTimerWnd::StopTimer(UINT_PTR id) { return window_ != nullptr ? KillTimer(window_, id) : FALSE; }

LRESULT CTimerWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        // Answering TRUE to WM_NCCREATE lets window creation proceed without DefWindowProc.
        return TRUE;
    case WM_TIMER:
        if (auto* self = reinterpret_cast<CTimerWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            self->OnTimer(static_cast<UINT_PTR>(wParam));
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace Zentra::Script
