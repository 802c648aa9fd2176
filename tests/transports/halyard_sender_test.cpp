// The Halyard sender through the "halyard" plugin, delivering to the platform stand-in registered in
// HKCR and loaded as any COM server would be; the documents are read back from its events file.
#include <rapidjson/document.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "outside/halyard/UnservedSlots.h"
#include "platform/com/ComPtr.h"
#include "plugins/halyard/HalyardInterfaces.h"
#include "tests/outside/halyard/HalyardFixture.h"
#include "tests/transports/TransportFakes.h"
#include "transports/HalyardTransportPlugin.h"
#include "transports/SenderConfiguration.h"

using namespace Zentra::Analytics;
using Lodestar::Testing::ReadWholeFile;

namespace {

// The raw appid value holds an escaped quote, so the application ID is A"1 and the document must
// escape it again, as Header expects.
const std::wstring kSettings = LR"({"appid":"A\"1","sourceid":"S","eventType":"E","channelId":"C"})";

// Comma-separates the members with no spaces; an empty list gives an empty string, which yields
// "event_data":{} in PossibleDocuments.
std::wstring Join(const std::vector<std::wstring>& members) {
    std::wstring out;
    for (const auto& m : members) out += (out.empty() ? L"" : L",") + m;
    return out;
}

// Every text the document may be: the same members in any order (maps do not fix one).
std::set<std::wstring> PossibleDocuments(std::vector<std::wstring> header, std::vector<std::wstring> data) {
    // Both lists are sorted before their loops because next_permutation only walks every ordering
    // when it starts from the smallest one. Five header and three data members give 120 × 6 = 720
    // candidate texts.
    std::set<std::wstring> out;
    std::sort(header.begin(), header.end());
    do {
        std::sort(data.begin(), data.end());
        do {
            // The space before the colon after "event" is part of the exact shape being checked,
            // not a typo in the expectation.
            out.insert(L"{\"event\" :{" + Join(header) + L",\"event_data\":{" + Join(data) + L"}}}");
        } while (std::next_permutation(data.begin(), data.end()));
    } while (std::next_permutation(header.begin(), header.end()));
    return out;
}

// The header names differ from the settings keys: appid becomes ApplicationID, eventType becomes
// EventType and channelId becomes channelid. The timestamp is a decimal count of seconds.
std::vector<std::wstring> Header(const std::wstring& timestamp) {
    return {LR"("ApplicationID":"A\"1")", L"\"timestamp\":\"" + timestamp + L"\"", LR"("EventType":"E")",
            LR"("channelid":"C")", LR"("sourceid":"S")"};
}

// A null pointer leaves that section out entirely, which is how the tests reach the
// null-dictionary and null-settings branches rather than the empty ones.
std::shared_ptr<IConfiguration> Configuration(const IConfiguration::Values* dictionary,
                                              const IConfiguration::Values* settings) {
    IConfiguration::Sections sections;
    if (dictionary) sections[L"dictionary"] = std::make_shared<SenderConfiguration>(*dictionary);
    if (settings) sections[L"settings"] = std::make_shared<SenderConfiguration>(*settings);
    return std::make_shared<SenderConfiguration>(std::move(sections));
}

// A client class that accepts nothing but answers S_FALSE: a stand-in for a platform that reports
// "not done" without failing, which the file-backed stand-in never does.
struct SFalseClient final : Lodestar::Halyard::ClientUnservedSlots, IClassFactory {
    // One object serves as both the class factory and the client. IUnknown is answered with the
    // client interface.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
        } else if (iid == IID_IHalyardClient || iid == IID_IUnknown) {
            *out = static_cast<IHalyardClient*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Fixed counts, because the object lives on the test's stack and must never be freed through
    // Release.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The outer object is ignored, and the factory hands out itself as the new instance.
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** out) override { return QueryInterface(iid, out); }
    HRESULT LockServer(BOOL) override { return S_OK; }
    // S_FALSE is a success code with value 1. The sender still counts it as not delivered, so the
    // logged code ends in ": 1".
    HRESULT ReportEvent(BSTR) override { return S_FALSE; }
    HRESULT GetClientID(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT QueryPolicyItem(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
};

class HalyardSenderTest : public Lodestar::Testing::HalyardTest {
protected:
    // services_ gets its transport log before the sender is built from it, so Send attempts can
    // reach TransportsLog.txt.
    void SetUp() override {
        HalyardTest::SetUp();
        services_.transportLog = std::make_shared<CAnalyticsLoggerHelper>(switch_);
        plugin_ = std::make_shared<CHalyardTransportPlugin>(std::make_shared<HalyardSender>(services_));
    }
    // The plugin is released before the fixture's own teardown runs.
    void TearDown() override {
        plugin_.reset();
        HalyardTest::TearDown();
    }

    // Expects exactly one line in the events file. On failure it returns an empty string instead
    // of indexing an empty vector, so the caller's comparison fails cleanly.
    std::wstring OnlyDocument() {
        const auto lines = EventLines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? L"" : Lodestar::Text::Utf8ToWide(lines.back());
    }

    // Each line of the transport log is one JSON record; a line that fails to parse is reported
    // with its text.
    std::vector<rapidjson::Document> TransportLog() {
        std::vector<rapidjson::Document> records;
        std::istringstream in(ReadWholeFile(root_.Path() / "var/lib/Veltra/Trellis/TransportsLog.txt"));
        for (std::string line; std::getline(in, line);) {
            records.emplace_back().Parse(line.c_str());
            EXPECT_FALSE(records.back().HasParseError()) << line;
        }
        return records;
    }

    std::shared_ptr<Lodestar::Testing::FakeSwitch> switch_ = std::make_shared<Lodestar::Testing::FakeSwitch>();
    HalyardSenderServices services_;
    std::shared_ptr<CHalyardTransportPlugin> plugin_;
};

TEST_F(HalyardSenderTest, DocumentHasTheExactShapeWithEscapesAndTheMappedCreationTime) {
    // Category and Label are renamed, and __record.created maps to itself. Other and UniqueId have
    // no entry, so neither appears in the document.
    ASSERT_TRUE(plugin_->Initialize(
        L"halyard", LR"({"Category":"ec","Label":"el","__record.created":"__record.created"})", kSettings));
    ASSERT_TRUE(plugin_->Send(
        LR"({"Category":"q\"b\\s\nl\tt\u0001/\u00e9\u20ac","Label":"","Other":"dropped","__record.created":"2016-02-29 12:00:00Z","UniqueId":"u-1"})"));

    // 1456747200 is 2016-02-29 12:00:00 UTC: 1451606400 for 2016-01-01, plus 59 days × 86400, plus
    // 43200. Quote, backslash, newline, tab and U+0001 stay escaped, while the slash, é and € are
    // written as plain characters. The empty Label is kept.
    const auto possible =
        PossibleDocuments(Header(L"1456747200"), {LR"("ec":"q\"b\\s\nl\tt\u0001/)"
                                                  L"\u00e9\u20ac\"",
                                                  LR"("el":"")", LR"("__record.created":"2016-02-29 12:00:00Z")"});
    const std::wstring document = OnlyDocument();
    // A count of 1 means the document equals one member ordering character for character.
    EXPECT_EQ(possible.count(document), 1u) << Lodestar::Text::WideToUtf8(document);

    // The attempt is in the transport log, the document nested as an object.
    const auto records = TransportLog();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_STREQ(record["uniqueId"].GetString(), "u-1");
    EXPECT_STREQ(record["status"].GetString(), "Success");
    ASSERT_EQ(record["transports"].Size(), 1u);
    EXPECT_STREQ(record["transports"][0].GetString(), "halyard");
    // The transport log stores the sent document as a nested object, not as a string.
    ASSERT_TRUE(record["data"].IsObject());
    EXPECT_STREQ(record["data"]["event"]["event_data"]["__record.created"].GetString(), "2016-02-29 12:00:00Z");

    EXPECT_EQ(plugin_->GetName(), L"halyard");
    // After UnInitialize the plugin no longer reports the name it was given.
    EXPECT_TRUE(plugin_->UnInitialize());
    EXPECT_EQ(plugin_->GetName(), L"");
}

TEST_F(HalyardSenderTest, TimestampComesFromTheClockUnlessTheDictionaryMapsTheCreationTime) {
    // The dictionary has no entry for __record.created, so the sender falls back to the clock.
    ASSERT_TRUE(plugin_->Initialize(L"halyard", LR"({"Category":"ec"})", kSettings));
    const std::time_t before = std::time(nullptr);
    // The raw record's creation time is not looked at; no known field leaves event_data empty.
    ASSERT_TRUE(plugin_->Send(LR"({"Other":"x","__record.created":"2016-02-29 12:00:00Z"})"));
    const std::time_t after = std::time(nullptr);

    const std::wstring document = OnlyDocument();
    const auto at = document.find(L"\"timestamp\":\"");
    ASSERT_NE(at, std::wstring::npos);
    // 13 is the length of "timestamp":", so the substring runs from the first digit to the closing
    // quote.
    const std::wstring timestamp = document.substr(at + 13, document.find(L'"', at + 13) - at - 13);
    ASSERT_EQ(timestamp.find_first_not_of(L"0123456789"), std::wstring::npos) << timestamp;
    // before and after bracket the Send call, so a clock-derived value must fall between them.
    const auto seconds = std::stoll(timestamp);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // Neither Other nor __record.created is mapped, so the only possible texts have an empty
    // event_data.
    EXPECT_EQ(PossibleDocuments(Header(timestamp), {}).count(document), 1u) << Lodestar::Text::WideToUtf8(document);
    EXPECT_EQ(Find(L"Could not find __record.created. Using current time").size(), 1u);
}

TEST_F(HalyardSenderTest, InitializeRefusesMissingSectionsAndSettings) {
    const IConfiguration::Values dictionary{{L"Category", L"ec"}};
    const IConfiguration::Values empty;
    const IConfiguration::Values full{
        {L"appid", L"A"}, {L"sourceid", L"S"}, {L"eventType", L"E"}, {L"channelId", L"C"}};
    // An absent key and an empty value both produce the same "empty" message below, as noSource
    // and noChannel show.
    auto with = [&](const wchar_t* key, const wchar_t* value) {  // null: the key is absent
        auto settings = full;
        if (value) {
            settings[key] = value;
        } else {
            settings.erase(key);
        }
        return settings;
    };
    const auto noApp = with(L"appid", L""), noSource = with(L"sourceid", nullptr), noType = with(L"eventType", L""),
               noChannel = with(L"channelId", nullptr);
    struct Case {
        std::shared_ptr<IConfiguration> configuration;
        const wchar_t* message;
        const wchar_t* step;
    };
    // A null configuration fails before any step starts, so that case has no "during" message to
    // check.
    const Case cases[] = {
        {nullptr, L"Failed to Initialize. Null configuration", nullptr},
        {Configuration(nullptr, &full), L"Failed to Store Dictionary. Null Dictionary", L"storing dictionary"},
        {Configuration(&empty, &full), L"Failed to Store Dictionary. Empty Dictionary", L"storing dictionary"},
        {Configuration(&dictionary, nullptr), L"Failed to Store Settings. Null Settings", L"storing settings"},
        {Configuration(&dictionary, &noApp), L"Failed to Store Settings. Application ID empty", L"storing settings"},
        {Configuration(&dictionary, &noSource), L"Failed to Store Settings. Source ID empty", L"storing settings"},
        {Configuration(&dictionary, &noType), L"Failed to Store Settings. Event type empty", L"storing settings"},
        {Configuration(&dictionary, &noChannel), L"Failed to Store Settings. Channel Id empty", L"storing settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.message));
        // Clearing before each case keeps every Find count to the lines that case produced.
        ClearRecords();
        HalyardSender sender;
        EXPECT_FALSE(sender.Initialize(c.configuration));
        // A refused configuration must not leave COM initialised.
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 1u);  // the fixture's own, nothing added
        ASSERT_EQ(Find(c.message).size(), 1u);
        EXPECT_EQ(Find(c.message)[0].level, ETWLogging::kLevelError);
        if (c.step) {
            EXPECT_EQ(Find(std::wstring(L"Failed to Initialize during ") + c.step).size(), 1u);
        }
    }

    // Through the plugin, a refused configuration leaves nothing to send with.
    EXPECT_FALSE(
        plugin_->Initialize(L"halyard", LR"({"Category":"ec"})", LR"({"appid":"A","sourceid":"S","eventType":"E"})"));
    // Two matches: one kept from the loop's last case, which was not cleared, and one from this
    // plugin attempt.
    EXPECT_EQ(Find(L"Failed to Store Settings. Channel Id empty").size(), 2u);
    const auto refused = Find(L"Error occured while trying to initialize sender");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].function,
              "Zentra::Analytics::CTransportPlugin<class Zentra::Analytics::HalyardSender>::Initialize");
    Zentra::Script::ScriptVariable version;
    // GetVersion still answers after a failed Initialize.
    ASSERT_TRUE(plugin_->Execute(L"GetVersion", version, 0, nullptr));
    EXPECT_EQ(version.Text(), L"3");
    // The appid given to this Initialize was not kept, so Send stops at the application ID check.
    EXPECT_FALSE(plugin_->Send(LR"({"Category":"x"})"));
    EXPECT_EQ(Find(L"Missing Application ID. Will not send").size(), 1u);
    EXPECT_TRUE(EventLines().empty());
}

TEST_F(HalyardSenderTest, EachInitializeIsBalancedByOneUninitializeOnItsThread) {
    auto configuration = [] {
        const IConfiguration::Values dictionary{{L"Category", L"ec"}};
        const IConfiguration::Values settings{
            {L"appid", L"A"}, {L"sourceid", L"S"}, {L"eventType", L"E"}, {L"channelId", L"C"}};
        return Configuration(&dictionary, &settings);
    };
    // Running each body on a new thread that is joined at once gives each scenario a COM state no
    // earlier body has touched.
    auto onFreshThread = [](auto body) { std::thread(body).join(); };

    onFreshThread([&] {  // no COM on the thread before
        HalyardSender sender;
        ASSERT_TRUE(sender.Initialize(configuration()));
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 1u);
        // A second Initialize on an already-initialised sender does not add another COM reference.
        ASSERT_TRUE(sender.Initialize(configuration()));  // again, without UnInitialize
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 1u);
        EXPECT_TRUE(sender.UnInitialize());
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 0u);
        // A second UnInitialize still succeeds and does not drive the count below zero.
        EXPECT_TRUE(sender.UnInitialize());
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 0u);
    });
    onFreshThread([&] {  // the script thread: COM already initialised; the destructor balances
        // The sender joins the existing multithreaded apartment and adds one reference. Leaving
        // the scope removes it, and the thread's own CoUninitialize removes the last.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            HalyardSender sender;
            ASSERT_TRUE(sender.Initialize(configuration()));
            EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 2u);
        }
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 1u);
        CoUninitialize();
    });
    onFreshThread([&] {  // a single-threaded apartment cannot become multithreaded
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        HalyardSender sender;
        // Initialize fails here, yet UnInitialize still succeeds and leaves the thread's
        // single-threaded count at 1.
        EXPECT_FALSE(sender.Initialize(configuration()));
        EXPECT_TRUE(sender.UnInitialize());
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 1u);
        CoUninitialize();
    });
    // Uninitialised from another thread, the initialising thread's count is not touched there.
    HalyardSender sender;
    // The initialising thread exits. UnInitialize then runs on the test thread, whose count stays
    // at the fixture's 1, and only a log line records the mismatch.
    onFreshThread([&] { ASSERT_TRUE(sender.Initialize(configuration())); });
    EXPECT_TRUE(sender.UnInitialize());
    EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 1u);
    EXPECT_EQ(Find(L"COM was initialized on another thread").size(), 1u);

    // After UnInitialize, event type and channel id are still held, but nothing is sent.
    EXPECT_FALSE(sender.Send(SenderTracker(std::unordered_map<std::wstring, std::wstring>{{L"Category", L"x"}})));
    EXPECT_EQ(Find(L"Missing Application ID. Will not send").size(), 1u);
}

TEST_F(HalyardSenderTest, DocumentsThePlatformDoesNotTakeFailTheSendAndAreLoggedAsFailed) {
    // One cookie outlives the loop so that the class object registered in the last case can be
    // revoked afterwards.
    DWORD cookie = 0;
    SFalseClient sFalse;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::wstring message;
    };
    const Case cases[] = {
        {"not registered", [] { ASSERT_EQ(Lodestar::Halyard::UnregisterServer(), ERROR_SUCCESS); },
         L"Error when loading Halyard client dll: " + std::to_wstring(REGDB_E_CLASSNOTREG)},
        {"registered at a missing path",
         [] { ASSERT_EQ(Lodestar::Halyard::RegisterServer(L"/nonexistent/libhalyard.so"), ERROR_SUCCESS); },
         L"Error when loading Halyard client dll: " + std::to_wstring(CO_E_DLLNOTFOUND)},
        {"events file cannot be written",
         [this] { std::filesystem::create_directories(Folder() / Lodestar::Halyard::kEventsFile); },
         L"Error when sending data to Halyard: -"},
        {"platform answers S_FALSE",
         [&] {
             // A class object registered in-process is found before the registry entry, so the
             // real server is registered but never loaded in this case.
             ASSERT_EQ(CoRegisterClassObject(CLSID_HalyardClient, static_cast<IClassFactory*>(&sFalse),
                                             CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                       S_OK);
         },
         L"Error when sending data to Halyard: 1"},
    };
    ASSERT_TRUE(plugin_->Initialize(L"halyard", LR"({"Category":"ec"})", kSettings));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        // Each case starts from the real server registered, then breaks one thing. Errors from the
        // class lookup are logged as signed decimals.
        ASSERT_EQ(Lodestar::Halyard::RegisterServer(Lodestar::Text::Utf8ToWide(HALYARD_SERVER)), ERROR_SUCCESS);
        c.arrange();
        // The UniqueId gives each attempt its own transport log record.
        EXPECT_FALSE(plugin_->Send(LR"({"Category":"x","UniqueId":"u"})"));
        ASSERT_EQ(Find(c.message).size(), 1u);
        EXPECT_EQ(Find(c.message)[0].level, ETWLogging::kLevelError);
    }
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    const auto records = TransportLog();
    // Each case adds exactly one record, and every one of them must be marked Fail.
    ASSERT_EQ(records.size(), std::size(cases));
    for (const auto& record : records) EXPECT_STREQ(record["status"].GetString(), "Fail");
    std::error_code ignored;
    // The directory from the third case is still present, so it stayed in place through the later
    // case.
    EXPECT_TRUE(std::filesystem::is_directory(Folder() / Lodestar::Halyard::kEventsFile, ignored));
}

}  // namespace
