// MessageHeader: the fixed 108-byte little-endian record that travels with every bus message.
//
// The bus library owns the meaning of most fields; the engine fills the default, computes
// totalSize, sets and reads the flags, copies the routing fields of a request into its reply
// (Message::createReply) and reads the sender's session from the version-2 extension. Plain data;
// no locking; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zentra {

#pragma pack(push, 1)
struct MessageHeader {
    std::uint16_t format;            // 0   copied unchanged
    std::uint32_t totalSize;         // 2   header + the three NUL-terminated UTF-16 strings, in bytes
    std::uint32_t flags;             // 6   see kMessageFlag*
    std::uint16_t headerVersion;     // 10  2: the extension at offset 100 is present
    std::uint8_t origin[24];         // 12  sender address; a reply copies it to `target`
    std::uint8_t target[24];         // 36
    std::uint8_t correlation[12];    // 60  request correlation; a reply copies it to `answered`
    std::uint8_t answered[12];       // 72
    std::uint8_t requestRouting[8];  // 84  a reply copies it to `replyRouting`
    std::uint8_t replyRouting[8];    // 92  cleared on the non-reply copy of a published reply
    std::uint16_t extensionTag;      // 100
    std::uint16_t extensionLength;   // 102
    std::int32_t sessionId;          // 104 the sender's login session; 0 = none
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 108);
static_assert(offsetof(MessageHeader, totalSize) == 2 && offsetof(MessageHeader, flags) == 6);
static_assert(offsetof(MessageHeader, headerVersion) == 10 && offsetof(MessageHeader, origin) == 12);
static_assert(offsetof(MessageHeader, target) == 36 && offsetof(MessageHeader, correlation) == 60);
static_assert(offsetof(MessageHeader, answered) == 72 && offsetof(MessageHeader, requestRouting) == 84);
static_assert(offsetof(MessageHeader, replyRouting) == 92 && offsetof(MessageHeader, extensionTag) == 100);
static_assert(offsetof(MessageHeader, sessionId) == 104);

inline constexpr std::uint32_t kMessageHeaderSize = 108;
// Size of a header without the version-2 extension.
inline constexpr std::uint32_t kMessageHeaderBaseSize = 100;

inline constexpr std::uint32_t kMessageFlagReply = 1u << 0;         // the message answers a request
inline constexpr std::uint32_t kMessageFlagExpectsReply = 1u << 1;  // the sender waits for a reply
inline constexpr std::uint32_t kMessageFlagReplyCopyNotNeeded = 1u << 3;
inline constexpr std::uint32_t kMessageFlagReplyCopied = 1u << 4;  // a reply already published twice

// The constant default every new message starts from.
inline constexpr MessageHeader DefaultMessageHeader() {
    MessageHeader h{};
    h.format = 1;
    h.totalSize = 0;
    h.flags = 0;
    h.headerVersion = 2;
    h.extensionTag = 11;
    h.extensionLength = 8;
    h.sessionId = 0;
    return h;
}

}  // namespace Zentra
