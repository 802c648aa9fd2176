// The transport log: record format, the registry switch (faked, and the real registry in a
// temporary root), and the file it appends to.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"
#include "tests/transports/TransportFakes.h"
#include "transports/AnalyticsLogger.h"
#include "transports/AnalyticsLoggerHelper.h"

using namespace Zentra::Analytics;

namespace {

// Reads the bytes in binary mode, so UTF-8 sequences and "\n" are compared exactly. A file that
// cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

// The registry reports changes from its watcher thread: a switch flipped is seen within moments.
bool SwitchBecomes(CAnalyticsLoggerHelper& helper, bool on) {
    // The registry reports changes from a watcher thread, so a single read right after a change
    // may still see the old value. The loop asks again every 5 ms for up to 10 s and succeeds on
    // the first matching answer.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        if (helper.IsLegacyAutomationLogEnabled() == on) return true;
    }
    return false;
}

// Find and Records come from the LoggerTest base and search the log lines captured during the
// test.
class AnalyticsLoggerTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        // Only the base folder is made here. The logger creates Veltra/Trellis itself, which the
        // append test checks through its single "CreateDirectory for " line.
        std::filesystem::create_directories(root_.Path() / "var/lib");  // FOLDERID_ProgramData
    }
    std::filesystem::path LogFile() const { return root_.Path() / "var/lib/Veltra/Trellis/TransportsLog.txt"; }

    Lodestar::Testing::TempRoot root_;
    std::shared_ptr<Lodestar::Testing::FakeSwitch> switch_ = std::make_shared<Lodestar::Testing::FakeSwitch>();
};

// Text data is quoted as a JSON string, while data that is itself a JSON object is embedded raw,
// as the second record shows.
TEST_F(AnalyticsLoggerTest, FormatsRecordsInOrderAndEmbedsObjectTexts) {
    CAnalyticsLoggerHelper helper(switch_);
    const std::wstring gaRecord = helper.FormatRecord(L"id-1", {L"ga"}, RecordSuccess, L"v=1&t=event&qt=12");
    const std::wstring prefix =
        L"{\"uniqueId\":\"id-1\",\"transports\":[\"ga\"],\"status\":\"Success\",\"timeStamp\":\"";
    // rfind with position 0 is a starts-with check. The timestamp sits between the fixed prefix
    // and the data.
    ASSERT_EQ(gaRecord.rfind(prefix, 0), 0u) << testing::PrintToString(gaRecord);
    // The stamp has the form "YYYY-MM-DD hh:mm:ssZ": 20 characters with a space at index 10 and Z
    // at index 19.
    const std::wstring stamp = gaRecord.substr(prefix.size(), 20);
    EXPECT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp[10], L' ');
    EXPECT_EQ(stamp[19], L'Z');
    EXPECT_EQ(gaRecord.substr(prefix.size() + 20), L"\",\"data\":\"v=1&t=event&qt=12\"}");

    const std::wstring document = helper.FormatRecord(L"id-2", {L"halyard"}, RecordFail, L"{\"event\":{\"a\":1}}");
    EXPECT_NE(document.find(L"\"status\":\"Fail\""), std::wstring::npos);
    EXPECT_NE(document.find(L"\"data\":{\"event\":{\"a\":1}}}"), std::wstring::npos)
        << testing::PrintToString(document);
}

TEST_F(AnalyticsLoggerTest, TranslatesRecordStatuses) {
    CAnalyticsLoggerHelper helper(switch_);
    EXPECT_EQ(helper.TranslateRecordStatus(0), L"Fail");
    EXPECT_EQ(helper.TranslateRecordStatus(1), L"Success");
    EXPECT_EQ(helper.TranslateRecordStatus(2), L"Unprocessed");
    // The three known statuses log nothing. Only the unknown 7 produces a line, at level 4, and
    // maps to "Error".
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(helper.TranslateRecordStatus(7), L"Error");
    const auto found = Find(L"Unknown  record status used: 7");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, 4u);
}

TEST_F(AnalyticsLoggerTest, AppendsUtf8LinesWhileTheSwitchIsOn) {
    CAnalyticsLoggerHelper helper(switch_);
    // A stream is fetched anew for each Log call, and each fetch asks the switch again, hence two
    // "enabled" lines. The folder is still created only once.
    CAnalyticsLogger::Log(helper.GetStream(LogKind::TransportsLog), L"{\"a\":\"caf\u00e9 \U0001F600\"}");
    CAnalyticsLogger::Log(helper.GetStream(LogKind::TransportsLog), L"second");
    // é is written as C3 A9 and U+1F600 as F0 9F 98 80. Each call appends its text plus "\n".
    EXPECT_EQ(ReadFile(LogFile()), "{\"a\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\nsecond\n");
    EXPECT_EQ(switch_->lastKey, L"Software\\Veltra\\VxTrellis");
    EXPECT_EQ(switch_->lastName, L"enableLegacyAutomationLogs");
    EXPECT_EQ(Find(L"LegacyAutomationLogging is enabled").size(), 2u);
    EXPECT_EQ(Find(L"CreateDirectory for ").size(), 1u);  // the folder was made once

    // The other kind has its own file.
    CAnalyticsLogger::Log(helper.GetStream(LogKind::RawTrackLog), L"raw");
    EXPECT_EQ(ReadFile(root_.Path() / "var/lib/Veltra/Trellis/RawTrackLog.txt"), "raw\n");
    // Kind 5 is outside the enumeration. It gets a null stream and one log line.
    EXPECT_EQ(helper.GetStream(static_cast<LogKind>(5)), nullptr);
    EXPECT_EQ(Find(L"Unknown enum used 5").size(), 1u);
}

TEST_F(AnalyticsLoggerTest, WritesNothingWhileTheSwitchIsOff) {
    CAnalyticsLoggerHelper helper(switch_);
    struct Case {
        bool keyOpens;
        bool valueSet;
        std::uint32_t value;
    };
    // Four off states: the key does not open, the key opens with no value, the value is 0, and the
    // value is 2. Neither 0 nor 2 enables logging, unlike the fixture's default of 1.
    for (const Case& c : {Case{false, false, 0}, Case{true, false, 0}, Case{true, true, 0}, Case{true, true, 2}}) {
        switch_->keyOpens = c.keyOpens;
        switch_->valueSet = c.valueSet;
        switch_->value = c.value;
        EXPECT_FALSE(helper.IsLegacyAutomationLogEnabled());
        CAnalyticsLogger::Log(helper.GetStream(LogKind::TransportsLog), L"line");
    }
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
    // Each of the four Log calls received a null stream, so each one logged and wrote nothing.
    EXPECT_EQ(Find(L"logStream is null. Not going to log").size(), 4u);
    const auto unopened = Find(L"Unable to open regKey Software\\Veltra\\VxTrellis");
    // Only the first case has a key that fails to open. That case is asked twice, once directly
    // and once inside GetStream, and both lines are logged at level 2.
    ASSERT_EQ(unopened.size(), 2u);  // the direct question and the one inside GetStream
    EXPECT_EQ(unopened[0].level, 2u);
}

TEST_F(AnalyticsLoggerTest, ReportsStreamsThatAreNotUsable) {
    // A default-constructed ofstream is not open, while an open stream with badbit set is "not
    // good". Each problem has its own message.
    CAnalyticsLogger::Log(std::make_shared<std::ofstream>(), L"x");
    EXPECT_EQ(Find(L"LogStream is not open").size(), 1u);
    auto bad = std::make_shared<std::ofstream>((root_.Path() / "f.txt").string());
    bad->setstate(std::ios::badbit);
    CAnalyticsLogger::Log(bad, L"x");
    EXPECT_EQ(Find(L"LogStream is not good").size(), 1u);
}

TEST_F(AnalyticsLoggerTest, TheRealSwitchIsReadFromTheRegistry) {
    // The key does not exist yet, so the first read reports one "Unable to open regKey".
    CAnalyticsLoggerHelper helper;  // the registry under the temporary root
    EXPECT_FALSE(helper.IsLegacyAutomationLogEnabled());
    EXPECT_EQ(Find(L"Unable to open regKey").size(), 1u);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\VxTrellis", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key now exists but has no value, so the switch still reads off.
    EXPECT_TRUE(SwitchBecomes(helper, false));  // no value yet
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, L"enableLegacyAutomationLogs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                             sizeof(one)),
              ERROR_SUCCESS);
    EXPECT_TRUE(SwitchBecomes(helper, true));
    const wchar_t text[] = L"1";
    // sizeof(text) includes the terminator. A REG_SZ "1" still counts as off, because only a DWORD
    // value is read.
    RegSetValueExW(key, L"enableLegacyAutomationLogs", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
    EXPECT_TRUE(SwitchBecomes(helper, false));  // not a DWORD
    RegCloseKey(key);
}

TEST_F(AnalyticsLoggerTest, TheSwitchIsReadAgainOnlyWhenTheRegistryReportsAChange) {
    // Counting wraps the real reader to count how often the cached reader falls through to the
    // registry.
    struct Counting : IRegistryDwordReader {
        CRegistryDwordReader real;
        std::atomic<int> reads = 0;
        bool Read(const std::wstring& k, const std::wstring& n, bool& valueRead, std::uint32_t& v) override {
            ++reads;
            return real.Read(k, n, valueRead, v);
        }
    };
    auto counting = std::make_shared<Counting>();
    CAnalyticsLoggerHelper helper(std::make_shared<CCachedRegistryDwordReader>(counting));
    // Five questions with no key present cost a single read. The cached answer is reused until the
    // registry reports a change.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(helper.IsLegacyAutomationLogEnabled());  // no key yet
    EXPECT_EQ(counting->reads, 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\VxTrellis", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, L"enableLegacyAutomationLogs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                             sizeof(one)),
              ERROR_SUCCESS);
    EXPECT_TRUE(SwitchBecomes(helper, true));
    // Once the change has been seen, further questions must not read again.
    const int reads = counting->reads;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(helper.IsLegacyAutomationLogEnabled());
    EXPECT_EQ(counting->reads, reads);  // nothing changed since
    DWORD zero = 0;
    ASSERT_EQ(RegSetValueExW(key, L"enableLegacyAutomationLogs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                             sizeof(zero)),
              ERROR_SUCCESS);
    EXPECT_TRUE(SwitchBecomes(helper, false));
    RegCloseKey(key);
}
