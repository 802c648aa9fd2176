// The file back end's line: time stamp on a 12-hour clock, the option fields, the line end.
#include "support/logbackends/LogLine.h"

#include <gtest/gtest.h>

using namespace ETWLogging;

namespace {

// Only the hour varies. tm_mon counts from zero, so 2 prints as month 03.
std::tm At(int hour) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = hour;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

TEST(LogLineTest, TimeStampUsesTwelveHourClock) {
    // Hour 0 prints as 12 AM and hour 12 as 12 PM, and every stamp ends with "$".
    const std::pair<int, const wchar_t*> cases[] = {{0, L"03/05/2024 12:07:09 AM$"},  {1, L"03/05/2024 01:07:09 AM$"},
                                                    {11, L"03/05/2024 11:07:09 AM$"}, {12, L"03/05/2024 12:07:09 PM$"},
                                                    {13, L"03/05/2024 01:07:09 PM$"}, {23, L"03/05/2024 11:07:09 PM$"}};
    for (const auto& [hour, text] : cases) EXPECT_EQ(FormatTimeStamp(At(hour)), text) << hour;
}

TEST(LogLineTest, FieldsFollowTheOptionBitsInOrder) {
    LineFields f;
    f.application = L"a-very-long-application-name";
    f.processId = 12;
    f.threadId = 345;
    f.file = L"/src/dir/SystemPlugin";
    f.line = 77;
    f.function = L"Zentra::Analytics::CSystemPlugin::Run";
    LineFields host;
    host.application = L"host";
    // Option 0x10 adds only the application, right-aligned in 15 characters. 0x3C adds the ids,
    // the file and line, and the function, in that order. The file loses its directory, and a
    // longer application name is cut to 15 characters.
    EXPECT_EQ(ComposeLine(L"T$", 3, 0x10, host, L"hello"), L"T$ -- (Information)$ [           host]$ hello\r\n");
    EXPECT_EQ(ComposeLine(L"T$", 2, 0x3C, f, L"msg\n"),
              L"T$ -- (Warning)$ [a-very-long-app]$ [PID:   12 TID:  345]$ [        SystemPlugin:   77]$"
              L" [   Zentra::Analytics::CSystemPlugin::Run()]$ msg\n");
    // A message without its own newline gets "\r\n", while the one ending in "\n" above keeps it.
    EXPECT_EQ(ComposeLine(L"T$", 6, 0, f, L"x"), L"T$ -- (Information)$ x\r\n");
    // Levels 0 and 7 have no name and produce no line.
    EXPECT_FALSE(ComposeLine(L"T$", 0, 0, f, L"x"));
    EXPECT_FALSE(ComposeLine(L"T$", 7, 0, f, L"x"));
}

}  // namespace
