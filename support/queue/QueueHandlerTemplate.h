// CQueueHandlerTemplate<T>: a first-in first-out queue of time-stamped values with an optional age
// limit, a wake-up event, a quit state, and a wait that keeps the waiting thread's window messages
// (its timers) flowing.
//
// Threads: Push, PushFront, Quit, ResetQuit, GetState and Clear from any thread; GetNextMsg and Wait
// from the one consumer thread. Two locks: the list mutex guards the list, the state mutex the quit
// flag; the only nesting is state → list (GetState).
// Ownership: shared by its creator and its consumer; elements are shared pairs (enqueue time, value).
// Failure: a failed wait counts as a wake-up (Wait answers the current state); elements older than
// the age limit are dropped on the way out with a diagnostic; nothing throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/window/MessageQueue.h"
#include "support/logging/Log.h"
#include "support/queue/QueueState.h"

namespace Zentra::Analytics {

// Enqueue times: 100-nanosecond ticks since 1970-01-01 UTC.
inline std::int64_t QueueTimeNow() {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The element type as diagnostics name it, e.g. "struct Zentra::Script::ScriptVariable".
template <class T>
struct QueueElementTypeName;

template <class T>
class CQueueHandlerTemplate {
public:
    using Element = std::shared_ptr<std::pair<std::int64_t, T>>;
    static constexpr std::int64_t kNoLimit = 0x7FFFFFFFFFFFFFFF;
    static constexpr std::int64_t kMaxAge = 86400;
    static constexpr DWORD kWakeMask = 0x1CFF;

    explicit CQueueHandlerTemplate(std::int64_t maxAgeSeconds = kNoLimit) : maxAge_(maxAgeSeconds) {
        if (maxAge_ > kMaxAge && maxAge_ != kNoLimit) {
            LS_LOG_AT(ETWLogging::kLevelWarning, "QueueHandlerTemplate", FunctionName("CQueueHandlerTemplate").c_str(),
                      L"duration %d seconds > maximum(%d) : Truncating to %d seconds", maxAge_, kMaxAge, kMaxAge);
            maxAge_ = kMaxAge;
        }
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }

    virtual ~CQueueHandlerTemplate() {
        Clear();
        if (event_ != nullptr) CloseHandle(event_);
    }

    CQueueHandlerTemplate(const CQueueHandlerTemplate&) = delete;
    CQueueHandlerTemplate& operator=(const CQueueHandlerTemplate&) = delete;

    static Element MakeElement(T value) {
        return std::make_shared<std::pair<std::int64_t, T>>(QueueTimeNow(), std::move(value));
    }

    virtual void Push(Element element) {
        {
            std::lock_guard lock(listMutex_);
            list_.push_back(std::move(element));
        }
        SetEvent(event_);
    }

    // Inserts at the front without waking the consumer.
    virtual void PushFront(Element element) {
        std::lock_guard lock(listMutex_);
        list_.push_front(std::move(element));
    }

    // The oldest element that is not too old; false when none is left.
    virtual bool GetNextMsg(Element& out, float& ageSeconds) {
        for (;;) {
            Element front;
            {
                std::lock_guard lock(listMutex_);
                if (list_.empty()) return false;
                front = std::move(list_.front());
                list_.pop_front();
            }
            if (!IsExpired(front, ageSeconds)) {
                out = std::move(front);
                return true;
            }
            LS_LOG_AT(ETWLogging::kLevelInformation, "QueueHandlerTemplate", FunctionName("GetNextMsg").c_str(),
                      L"Message exceeded queue time. Message will be dropped");
        }
    }

    // Waits for the event, dispatching the calling thread's window messages meanwhile.
    virtual QueueState Wait(float timeoutSeconds) {
        const auto milliseconds = static_cast<DWORD>(timeoutSeconds * 1000.0);
        DWORD result = MsgWaitForMultipleObjects(1, &event_, FALSE, milliseconds, kWakeMask);
        while (result == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            result = MsgWaitForMultipleObjects(1, &event_, FALSE, milliseconds, kWakeMask);
        }
        return GetState();
    }

    virtual void Quit() {
        {
            std::lock_guard lock(stateMutex_);
            quit_.exchange(1);
        }
        SetEvent(event_);
    }

    virtual QueueState GetState() {
        std::lock_guard state(stateMutex_);
        if (quit_.load() != 0) return QueueQuit;
        std::lock_guard list(listMutex_);
        return list_.empty() ? QueueEmpty : QueueHasMessages;
    }

    // Leaves the quit state. Elements still queued re-signal the event: the wake-up that announced
    // them may have been consumed by the wait that saw the quit, and the next consumer must not sleep
    // on them.
    virtual void ResetQuit() {
        std::lock_guard state(stateMutex_);
        quit_.exchange(0);
        std::lock_guard list(listMutex_);
        if (!list_.empty()) SetEvent(event_);
    }

    virtual void Clear() {
        std::size_t count = 0;
        {
            std::lock_guard lock(listMutex_);
            count = list_.size();
        }
        LS_LOG_AT(ETWLogging::kLevelInformation, "QueueHandlerTemplate", FunctionName("Clear").c_str(),
                  L"Clearing queue with %d message(s) not processed", count);
        std::deque<Element> dropped;
        {
            std::lock_guard lock(listMutex_);
            dropped.swap(list_);
        }
    }

    // An element exactly at the limit is still young enough.
    virtual bool IsExpired(const Element& element, float& ageSeconds) {
        if (maxAge_ == kNoLimit) return false;
        ageSeconds = static_cast<float>(static_cast<double>(QueueTimeNow() - element->first) / 10000000.0);
        return ageSeconds > static_cast<float>(maxAge_);
    }

    std::int64_t MaxAge() const { return maxAge_; }

protected:
    static std::string FunctionName(const char* member) {
        return "Zentra::Analytics::CQueueHandlerTemplate<" + std::string(QueueElementTypeName<T>::value) +
               ">::" + member;
    }

private:
    std::deque<Element> list_;  // a deque: no node allocation per element
    std::mutex listMutex_;
    std::int64_t maxAge_;
    HANDLE event_ = nullptr;
    std::mutex stateMutex_;
    std::atomic<std::int32_t> quit_{0};
};

template <>
struct QueueElementTypeName<std::pair<std::wstring, std::wstring>> {
    static constexpr const char* value =
        "struct std::pair<class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class "
        "std::allocator<wchar_t> >,class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class "
        "std::allocator<wchar_t> > >";
};

}  // namespace Zentra::Analytics
