// Bus messages: header defaults and sizes, the reply copy rule, and headers that come from the bus.
#include <gtest/gtest.h>

#include <cstring>

#include "hostbinding/Message.h"

namespace {

using namespace Zentra;

// Fill writes consecutive byte values starting at first, wrapping past 255, so each routing field
// gets its own pattern that memcmp can later find again in the reply.
void Fill(std::uint8_t* bytes, std::size_t size, std::uint8_t first) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
}

TEST(MessageTest, HeaderDefaultAndTotalSizeInUtf16Units) {
    auto empty = Message::create(L"", L"", L"");
    ASSERT_TRUE(empty);
    // For empty strings the size is 108 plus a two-byte terminator for each of the three strings:
    // 108 + 2 + 2 + 2 = 114.
    EXPECT_EQ(+(empty->header()->totalSize), 114u);
    EXPECT_EQ(+(empty->header()->format), 1);
    EXPECT_EQ(+(empty->header()->headerVersion), 2);
    EXPECT_EQ(+(empty->header()->extensionTag), 11);
    EXPECT_EQ(+(empty->header()->extensionLength), 8);
    EXPECT_EQ(+(empty->header()->flags), 0u);
    EXPECT_EQ(+(empty->header()->sessionId), 0);

    // U+1F600 takes two UTF-16 units.
    auto m = Message::create(L"ab", L"c", L"\U0001F600");
    // Each string counts its UTF-16 units plus a terminator, two bytes each: "ab" is 3 units, "c"
    // is 2, and the emoji is a surrogate pair plus terminator, 3, giving 108 + 6 + 4 + 6 = 124.
    EXPECT_EQ(+(m->header()->totalSize), 108u + 2 * 3 + 2 * 2 + 2 * 3);
    EXPECT_EQ(m->name(), L"ab");
    EXPECT_EQ(m->sender(), L"c");
    EXPECT_EQ(m->payload(), L"\U0001F600");
}

TEST(MessageTest, ReplyCopiesRoutingOnlyWhenTheRequestExpectsOne) {
    auto request = Message::create(L"q", L"s", L"{}");
    MessageHeader* h = request->header();
    Fill(h->origin, sizeof h->origin, 1);
    Fill(h->correlation, sizeof h->correlation, 100);
    Fill(h->requestRouting, sizeof h->requestRouting, 200);

    // The request does not yet carry kMessageFlagExpectsReply, so the reply gets no flags and its
    // target keeps the default bytes.
    auto plain = request->createReply(L"r", L"s", L"1");
    EXPECT_EQ(+(plain->header()->flags), 0u);
    const MessageHeader zero = DefaultMessageHeader();
    EXPECT_EQ(std::memcmp(plain->header()->target, zero.target, sizeof zero.target), 0);

    // The flag is set on the live request header after creation, so createReply must read it at
    // call time.
    h->flags |= kMessageFlagExpectsReply;
    auto reply = request->createReply(L"r", L"s", L"1");
    const MessageHeader* r = reply->header();
    EXPECT_EQ(+(r->flags), kMessageFlagReply);
    // The request's origin becomes the reply's target, its correlation becomes answered and its
    // requestRouting becomes replyRouting, while the reply's own origin stays at the default.
    EXPECT_EQ(std::memcmp(r->target, h->origin, 24), 0);
    EXPECT_EQ(std::memcmp(r->answered, h->correlation, 12), 0);
    EXPECT_EQ(std::memcmp(r->replyRouting, h->requestRouting, 8), 0);
    EXPECT_EQ(std::memcmp(r->origin, zero.origin, 24), 0);
    // The size is computed from the reply's own strings, not copied from the request.
    EXPECT_EQ(+(r->totalSize), Message::TotalSize(L"r", L"s", L"1"));
}

TEST(MessageTest, HeadersFromTheBusAreCopiedByVersion) {
    MessageHeader v2 = DefaultMessageHeader();
    v2.totalSize = 999;
    v2.flags = 6;
    v2.sessionId = 42;
    auto whole = Message::fromBus(&v2, u"n", u"s", u"p\U0001F600");
    // A version-2 header is copied byte for byte, so even the inconsistent totalSize of 999 is
    // kept rather than recomputed.
    EXPECT_EQ(std::memcmp(whole->header(), &v2, sizeof v2), 0);
    EXPECT_EQ(whole->payload(), L"p\U0001F600");

    MessageHeader v1;
    std::memset(&v1, 0xAB, sizeof v1);  // the bytes past 100 are not part of a version-1 header
    v1.headerVersion = 1;
    v1.totalSize = 200;
    // The version-1 header is widened to version 2: the size grows by 8 (200 to 208), the 88 bytes
    // from origin on are kept, the extension fields get their defaults, and a null sender reads as
    // empty.
    auto upgraded = Message::fromBus(&v1, u"n", nullptr, nullptr);
    const MessageHeader* u = upgraded->header();
    EXPECT_EQ(+(u->format), +(v1.format));
    EXPECT_EQ(+(u->flags), +(v1.flags));
    EXPECT_EQ(+(u->headerVersion), 2);
    EXPECT_EQ(+(u->totalSize), 208u);
    EXPECT_EQ(std::memcmp(u->origin, v1.origin, 88), 0);
    EXPECT_EQ(+(u->extensionTag), 11);
    EXPECT_EQ(+(u->extensionLength), 8);
    EXPECT_EQ(+(u->sessionId), 0);
    EXPECT_EQ(upgraded->sender(), L"");
}

}  // namespace
