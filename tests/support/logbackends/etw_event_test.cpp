// The ETW event: payload items byte for byte, the event header, event levels.
#include "support/logbackends/EtwEvent.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ETWLogging;

namespace {

// Builds one payload item: id and type as 32-bit little-endian values, a 16-bit little-endian data
// length, then the data.
std::string Item(std::uint32_t id, std::uint32_t type, const std::string& data) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(id >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(type >> (8 * i)));
    out.push_back(static_cast<char>(data.size() & 0xFF));
    out.push_back(static_cast<char>(data.size() >> 8));
    return out + data;
}

TEST(EtwEventTest, PayloadHoldsTheItemsInOrder) {
    EventRecord r;
    r.processId = 0x01020304;
    r.threadId = 7;
    r.processName = L"h";
    r.file = L"F";
    r.line = 300;
    r.function = L"N::f";
    r.moduleName = L"m";
    r.moduleVersion = L"1.6.0.0";
    r.group = L"";
    r.message = L"\u00e9\U0001F600";  // one BMP character, one surrogate pair
    const std::string expected = Item(4, 2, std::string("\x04\x03\x02\x01", 4)) +
                                 Item(5, 2, std::string("\x07\0\0\0", 4)) + Item(13, 4, std::string("h\0", 2)) +
                                 Item(6, 4, std::string("F\0", 2)) + Item(7, 5, std::string("\x2C\x01\0\0", 4)) +
                                 Item(8, 4, std::string("N\0:\0:\0f\0", 8)) + Item(9, 4, std::string("m\0", 2)) +
                                 Item(10, 4,
                                      std::string("1\0.\0"
                                                  "6\0.\0"
                                                  "0\0.\0"
                                                  "0\0",
                                                  14)) +
                                 Item(11, 4, "") + Item(12, 4, std::string("\xE9\0\x3D\xD8\x00\xDE", 6));
    const auto payload = EncodePayload(r);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, expected);

    r.message.assign(40000, L'x');  // 80000 bytes: does not fit a 16-bit length
    // Because the message is too long for its item, EncodePayload returns no payload rather than a
    // truncated one.
    EXPECT_FALSE(EncodePayload(r));
}

TEST(EtwEventTest, HeaderCarriesSizeFlagsClassAndGuid) {
    // The arguments are level 4, payload length 123, process 55 and thread 66, as the checks below
    // read them back.
    const auto h = EncodeEventHeader(4, 123, 55, 66);
    std::uint16_t size, version;
    std::uint32_t flags, length, thread, process;
    GUID guid;
    // Fields are copied out with memcpy because the header is a byte array with no alignment
    // guarantee. The offsets are: 0 size, 6 version, 8 thread, 12 process, 24 GUID, 44 flags and
    // 56 payload length.
    std::memcpy(&size, &h[0], 2);
    std::memcpy(&version, &h[6], 2);
    std::memcpy(&thread, &h[8], 4);
    std::memcpy(&process, &h[12], 4);
    std::memcpy(&guid, &h[24], 16);
    std::memcpy(&flags, &h[44], 4);
    std::memcpy(&length, &h[56], 4);
    // The header is 64 bytes long.
    EXPECT_EQ(size, 64);
    EXPECT_EQ(h[4], 1);  // class type
    EXPECT_EQ(h[5], 4);  // class level
    EXPECT_EQ(version, 1);
    EXPECT_EQ(thread, 66u);
    EXPECT_EQ(process, 55u);
    EXPECT_EQ(guid, kEventClassGuid);
    EXPECT_EQ(flags, 0x120000u);
    EXPECT_EQ(length, 123u);
}

TEST(EtwEventTest, LevelsOutsideOneToFiveTravelAsThree) {
    // Levels 1 to 5 pass through unchanged, while 0 and anything above 5 become 3.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 3}, {1, 1}, {2, 2}, {3, 3},  {4, 4},
                                                            {5, 5}, {6, 3}, {7, 3}, {100, 3}};
    for (const auto& [level, event] : cases) EXPECT_EQ(EventLevelFor(level), event) << level;
}

}  // namespace
