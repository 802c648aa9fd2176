// Messages arrive from the bus with a header and three strings written by other modules: taking
// them in must accept any header bytes (either header version) and strings, and a reply must carry
// the request's routing fields.
// Input: the header's 108 bytes (shorter input is padded with zeros), then the name, sender and
// payload as UTF-16 units separated by NUL units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostbinding/Message.h"

using Zentra::Message;
using Zentra::MessageHeader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MessageHeader header{};
    const std::size_t headerBytes = std::min<std::size_t>(size, sizeof header);
    std::memcpy(&header, data, headerBytes);
    std::u16string strings[3];
    std::size_t which = 0;
    for (std::size_t at = headerBytes; at + 1 < size && which < 3; at += 2) {
        const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
        if (unit == 0) {
            ++which;
        } else {
            strings[which].push_back(unit);
        }
    }
    const auto message = Message::fromBus(&header, strings[0].c_str(), strings[1].c_str(), strings[2].c_str());
    if (!message || message->header()->headerVersion != 2) std::abort();
    const auto reply = message->createReply(L"reply", message->name(), message->payload());
    if (!reply) std::abort();
    if (header.flags & Zentra::kMessageFlagExpectsReply) {
        const MessageHeader& h = *reply->header();
        if (!(h.flags & Zentra::kMessageFlagReply) || std::memcmp(h.target, header.origin, sizeof h.target) != 0 ||
            std::memcmp(h.answered, header.correlation, sizeof h.answered) != 0 ||
            std::memcmp(h.replyRouting, header.requestRouting, sizeof h.replyRouting) != 0) {
            std::abort();
        }
    }
    return 0;
}
