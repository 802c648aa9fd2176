// Test support: a native object the script reports to ("Note(x)"), safe to read from the test
// thread while the script thread writes. "Block" holds the script thread until Release().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "script/ScriptVariable.h"
#include "script/ScriptableObject.h"

namespace Lodestar::Testing {

// Records what a script reports through its Execute calls and lets a test thread wait on those
// reports. Every method takes one mutex, and each change to the notes or to the blocked flag wakes
// one condition variable, so WaitForNotes and WaitUntilBlocked re-check their predicates after
// every Note or Block. Once Release sets the released flag it stays set, so every later Block
// returns at once.
class ScriptRecorder : public Zentra::Script::IScriptableObject {
public:
    bool Execute(const wchar_t* name, Zentra::Script::ScriptVariable& result, std::uint32_t argc,
                 const Zentra::Script::ScriptVariable* argv) override {
        // A null name becomes an empty string, which matches no method, so Execute returns false.
        const std::wstring n = name ? name : L"";
        std::unique_lock lock(mutex_);
        if (n == L"Note") {
            // Only the first argument is recorded, and a call with no arguments stores an empty
            // note.
            notes_.push_back(argc > 0 ? Text(argv[0]) : L"");
            changed_.notify_all();
            return true;
        }
        if (n == L"Block") {
            blocked_ = true;
            changed_.notify_all();
            // The wait gives up the mutex while it sleeps, so Notes, the waiters and Release can
            // run while the script thread is held here; the predicate also covers spurious
            // wakeups.
            changed_.wait(lock, [&] { return released_; });
            return true;
        }
        // False reports an unknown method name; no branch writes result.
        return false;
    }

    // Returns a copy, so the caller can read it after the lock is dropped while the script thread
    // keeps appending.
    std::vector<std::wstring> Notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    // Waits until `count` notes arrived; false after `limit`.
    bool WaitForNotes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return notes_.size() >= count; });
    }
    bool WaitUntilBlocked(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return blocked_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Turns each value kind into the text the tests compare against; for example, Int 2 becomes
    // "2" and a true Bool becomes "true", and any other kind reads "(empty)".
    static std::wstring Text(const Zentra::Script::ScriptVariable& v) {
        switch (v.kind) {
        case Zentra::Script::String:
            return std::wstring(v.Text());
        case Zentra::Script::Int:
            return std::to_wstring(v.intVal);
        case Zentra::Script::Bool:
            return v.boolVal ? L"true" : L"false";
        case Zentra::Script::Object:
            return L"[object]";
        default:
            return L"(empty)";
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::wstring> notes_;
    bool blocked_ = false;
    bool released_ = false;
};

}  // namespace Lodestar::Testing
