/*
 * Builds bus messages and sizes their headers: create and fromBus both go through the constructor,
 * which takes the default header and sets totalSize from the three strings, and fromBus may then
 * overwrite that header with the bus's own. createReply builds on create and copies routing fields
 * from the request.
 */
#include "hostbinding/Message.h"

#include <cstring>

#include "platform/text/Utf.h"

namespace Zentra {
namespace {

// A character above 0xFFFF needs a surrogate pair in UTF-16, so L"a" followed by U+1F600 counts 3
// units.
std::uint64_t Utf16Length(const std::wstring& text) {
    std::uint64_t units = 0;
    for (wchar_t c : text) units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

std::wstring FromBus(const char16_t* text) {
    return text != nullptr ? Lodestar::Text::Utf16ToWide(std::u16string_view(text)) : std::wstring();
}

}  // namespace

Message::Message(Key, std::wstring name, std::wstring sender, std::wstring payload)
    : name_(std::move(name)),
      sender_(std::move(sender)),
      payload_(std::move(payload)),
      header_(DefaultMessageHeader()) {
    header_.totalSize = TotalSize(name_, sender_, payload_);
}

std::uint32_t Message::TotalSize(const std::wstring& name, const std::wstring& sender, const std::wstring& payload) {
    // Each string adds its units plus a terminator, two bytes per unit: name "ab", sender "s" and
    // an empty payload give 108 + 6 + 4 + 2 = 120.
    const std::uint64_t size = kMessageHeaderSize + 2 * (Utf16Length(name) + 1) + 2 * (Utf16Length(sender) + 1) +
                               2 * (Utf16Length(payload) + 1);
    return static_cast<std::uint32_t>(size);
}

std::shared_ptr<Message> Message::create(const std::wstring& name, const std::wstring& sender,
                                         const std::wstring& payload) noexcept {
    try {
        return std::make_shared<Message>(Key{}, name, sender, payload);
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<Message> Message::fromBus(const MessageHeader* header, const char16_t* name, const char16_t* sender,
                                          const char16_t* payload) noexcept {
    try {
        auto message = std::make_shared<Message>(Key{}, FromBus(name), FromBus(sender), FromBus(payload));
        if (header != nullptr) {
            if (header->headerVersion == 2) {
                std::memcpy(&message->header_, header, sizeof(MessageHeader));
            } else {
                // An older header supplies only the base fields; the rest keeps the constructor's
                // default, and the copied totalSize grows by the extension's size so it still
                // covers the whole message.
                std::memcpy(&message->header_, header, kMessageHeaderBaseSize);
                message->header_.totalSize += kMessageHeaderSize - kMessageHeaderBaseSize;
                message->header_.headerVersion = 2;
            }
        }
        return message;
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<Message> Message::createReply(const std::wstring& name, const std::wstring& sender,
                                              const std::wstring& payload) const noexcept {
    auto reply = create(name, sender, payload);
    // When the request does not expect a reply, the result is an ordinary message with the default
    // routing.
    if (reply && (header_.flags & kMessageFlagExpectsReply)) {
        MessageHeader& h = reply->header_;
        h.flags |= kMessageFlagReply;
        std::memcpy(h.target, header_.origin, sizeof h.target);
        std::memcpy(h.answered, header_.correlation, sizeof h.answered);
        std::memcpy(h.replyRouting, header_.requestRouting, sizeof h.replyRouting);
    }
    return reply;
}

}  // namespace Zentra
