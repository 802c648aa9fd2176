// Test support: bus clients over the real bus library (loaded from its build folder through
// SharedLibrary) and a wait for something a bus thread does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hostbinding/MessageBusClient.h"
#include "hostbinding/MessageBusLib.h"
#include "hostbinding/SharedLibrary.h"
#include "platform/text/Utf.h"

namespace Lodestar::Testing {

inline Zentra::LibraryDescriptor BuiltBusLibrary() {
    const std::filesystem::path path(COURIER_PATH);
    return {Text::Utf8ToWide(path.filename().string()), {Text::Utf8ToWide(path.parent_path().string())}};
}

inline std::shared_ptr<Zentra::MessageBusClient> RealBusClient(std::shared_ptr<Zentra::ProcessAPI> process = nullptr) {
    auto library = std::make_shared<Zentra::SharedLibrary>(BuiltBusLibrary());
    return std::make_shared<Zentra::MessageBusClient>(std::make_shared<Zentra::MessageBusLib>(library), process);
}

// Messages collected from bus threads.
class Inbox {
public:
    Zentra::MessageCallback Callback() {
        return [this](Zentra::MessagePtr message) -> std::uint32_t {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            changed_.notify_all();
            return 0;
        };
    }
    // Waits until at least `count` messages arrived (at most 5 s); returns all of them.
    std::vector<Zentra::MessagePtr> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Zentra::MessagePtr> messages_;
};

}  // namespace Lodestar::Testing
