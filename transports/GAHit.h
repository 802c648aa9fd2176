// GAHit: one hit in the Google Analytics sender's queue: its unique id and its payload (the form
// body without "&qt="), both UTF-8, in one heap block sized to fit, and its row in the hit spool
// (0 when it has none). Kept this small because a queue may hold a four-hour outage's worth.
//
// Ownership: owns its bytes; movable, not copyable. Threads: none of its own. Failure: the
// constructor throws std::bad_alloc like any allocation; nothing else.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace Zentra::Analytics {

class GAHit {
public:
    GAHit() = default;
    GAHit(std::string_view uniqueId, std::string_view payload, std::int64_t spoolId = 0)
        : bytes_(new char[uniqueId.size() + payload.size()]),
          spoolId_(spoolId),
          idLength_(static_cast<std::uint32_t>(uniqueId.size())),
          payloadLength_(static_cast<std::uint32_t>(payload.size())) {
        std::memcpy(bytes_.get(), uniqueId.data(), uniqueId.size());
        std::memcpy(bytes_.get() + uniqueId.size(), payload.data(), payload.size());
    }

    std::string_view UniqueId() const { return {bytes_.get(), idLength_}; }
    std::string_view Payload() const { return {bytes_.get() + idLength_, payloadLength_}; }
    std::int64_t SpoolId() const { return spoolId_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::int64_t spoolId_ = 0;
    std::uint32_t idLength_ = 0;
    std::uint32_t payloadLength_ = 0;
};

}  // namespace Zentra::Analytics
