// Message: one message on the host framework's bus: name, sender, payload (by convention JSON
// text) and its own 108-byte MessageHeader.
//
// Messages are owned through shared pointers and not copied. `create` fills the header from the
// default and computes totalSize (108 + 2 x (length + 1) for each string, lengths in UTF-16
// units); `fromBus` copies a header that came from the bus (a version-2 header whole; any other
// for its first 100 bytes, then totalSize + 8 and headerVersion 2, the extension at its default).
// `createReply` builds the answer to a request: when this message expects a reply, the new one is
// flagged as a reply and takes the routing fields (origin -> target, correlation -> answered,
// request routing -> reply routing). Factories return an empty pointer when construction fails.
// A message is not synchronised: hand it on, do not share it for writing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostbinding/MessageHeader.h"

namespace Zentra {

class Message {
public:
    static std::shared_ptr<Message> create(const std::wstring& name, const std::wstring& sender,
                                           const std::wstring& payload) noexcept;
    // A message received from the bus; null strings read as empty, a null header as the default.
    static std::shared_ptr<Message> fromBus(const MessageHeader* header, const char16_t* name, const char16_t* sender,
                                            const char16_t* payload) noexcept;

    // Public for std::make_shared only: `Key` cannot be named outside the class.
    struct Key {
    private:
        friend class Message;
        Key() = default;
    };
    Message(Key, std::wstring name, std::wstring sender, std::wstring payload);
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    const std::wstring& name() const { return name_; }
    const std::wstring& sender() const { return sender_; }
    const std::wstring& payload() const { return payload_; }
    MessageHeader* header() { return &header_; }
    const MessageHeader* header() const { return &header_; }

    std::shared_ptr<Message> createReply(const std::wstring& name, const std::wstring& sender,
                                         const std::wstring& payload) const noexcept;

    // 108 + 2 x (length + 1) for each of the three strings, lengths in UTF-16 code units.
    static std::uint32_t TotalSize(const std::wstring& name, const std::wstring& sender, const std::wstring& payload);

private:
    std::wstring name_;
    std::wstring sender_;
    std::wstring payload_;
    MessageHeader header_;
};

using MessagePtr = std::shared_ptr<Message>;

}  // namespace Zentra
