// CTimerWnd: a hidden message-only window whose timers tick on the thread that created it, while
// that thread pumps its messages (inside the event queue's wait). Each window registers its own
// window class, named "JSHostMsgWnd_" and a random number.
//
// Create, StartTimer, StopTimer and destruction happen on the creating thread; OnTimer is called on
// it, from message dispatch. Failures are logged and answered with false / 0.
#pragma once

#include <string>

#include "platform/window/MessageQueue.h"

namespace Zentra::Script {

class CTimerWnd {
public:
    CTimerWnd();
    virtual ~CTimerWnd();
    CTimerWnd(const CTimerWnd&) = delete;
    CTimerWnd& operator=(const CTimerWnd&) = delete;

    virtual bool Create();
    // A Windows timer of `milliseconds` with a fresh identifier; 0 on failure.
    virtual UINT_PTR StartTimer(UINT milliseconds);
    virtual BOOL StopTimer(UINT_PTR id);
    virtual LRESULT OnTimer(UINT_PTR id) = 0;

    HWND Window() const { return window_; }

protected:
    class CAtomHelper {
    public:
        CAtomHelper();
        ~CAtomHelper();
        ATOM Atom() const { return atom_; }
        const std::wstring& ClassName() const { return name_; }

    private:
        std::wstring name_;
        ATOM atom_ = 0;
    };

    HWND window_ = nullptr;
    CAtomHelper class_;

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace Zentra::Script
