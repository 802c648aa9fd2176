// CETWLogging: the filter, sessions and registry overrides, the journal entry it makes, and
// application properties.
#include "support/logbackends/EtwLogging.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "tests/support/logbackends/FakeJournal.h"
#include "tests/testing/TempRoot.h"

using namespace ETWLogging;
using Lodestar::Testing::FakeJournal;

namespace {

// Each test gets its own TempRoot and one FakeJournal. Every back end made by Make, and every
// CETWLogging built directly with journal_, writes into that same journal, so Entries() counts
// writes from all of them together.
class EtwLoggingTest : public ::testing::Test {
protected:
    void TearDown() override { Lodestar::Registry::CloseIdleHives(); }

    // Initializes with group "grp" and host "host", and the registry override paths below end in
    // "\\grp" to match that group. A failed Initialize is only an EXPECT, so the test goes on with
    // the back end anyway.
    std::unique_ptr<CETWLogging> Make(std::optional<std::wstring> app = std::nullopt) {
        auto backend = std::make_unique<CETWLogging>(std::move(app), journal_);
        EXPECT_EQ(backend->Initialize(std::wstring(L"grp"), nullptr, std::wstring(L"host")), 0u);
        return backend;
    }
    // A trace session enabling the provider at the default severity (3), as a controller would.
    static void Listen(CETWLogging& etw) { ASSERT_EQ(etw.ControlCallback(kWmiEnableEvents, 1, 3, 0), 0u); }
    // ASSERT_EQ inside a void helper returns from the helper only, so a failed registry write
    // marks the test failed but the caller keeps running.
    static void SetDword(const std::wstring& key, const wchar_t* name, DWORD value) {
        Mantle::CRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key.c_str()), 0);
        ASSERT_EQ(k.SetDWORDValue(name, value), 0);
    }

    Lodestar::Testing::TempRoot root_;
    std::shared_ptr<FakeJournal> journal_ = std::make_shared<FakeJournal>();
};

TEST_F(EtwLoggingTest, WritesOneEntryWithThePayloadItemsAsFields) {
    auto etw = Make();
    // Without a listening session nothing is sent, so Listen has to come before the Write.
    Listen(*etw);
    ASSERT_EQ(etw->Start(), 0u);
    etw->Write("SystemPlugin", "Zentra::Analytics::CSystemPlugin::Run", 42, 4, L"disk \u00e9 failed");
    const auto entries = journal_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    // The wide message is stored as UTF-8, so é becomes the two bytes C3 A9.
    EXPECT_EQ(e.at("MESSAGE"), "disk \xC3\xA9 failed");
    // PRIORITY is not a copy of the event level. Level 4 gives "3" here, while level 7, sent as
    // event level 3 in LongMessagesAreCutAndHighLevelsSentAsThree, gives "6".
    EXPECT_EQ(e.at("PRIORITY"), "3");
    EXPECT_EQ(e.at("CODE_FILE"), "SystemPlugin");
    EXPECT_EQ(e.at("CODE_LINE"), "42");
    EXPECT_EQ(e.at("CODE_FUNC"), "Zentra::Analytics::CSystemPlugin::Run");
    EXPECT_EQ(e.at("LODESTAR_PROCESS_ID"), std::to_string(getpid()));
    EXPECT_EQ(e.at("LODESTAR_GROUP"), "grp");
    EXPECT_EQ(e.at("LODESTAR_EVENT_LEVEL"), "4");
    EXPECT_EQ(e.at("LODESTAR_MODULE_VERSION"), "1.6.0.0");
    EXPECT_EQ(e.at("LODESTAR_PROVIDER"), "{E16CA450-55CC-11E0-B8AF-0800200C9A66}");
    // The process name only has to contain the test binary's name.
    EXPECT_NE(e.at("LODESTAR_PROCESS_NAME").find("logbackends_test"), std::string::npos);
    EXPECT_FALSE(e.at("LODESTAR_MODULE").empty());
    EXPECT_FALSE(e.at("LODESTAR_THREAD_ID").empty());
    // The event: header then payload, the message item last.
    const std::string& event = e.at("LODESTAR_EVENT");
    // LODESTAR_EVENT holds the raw event bytes: a header of kEventHeaderSize bytes followed by the
    // payload. It must therefore be longer than the header alone.
    ASSERT_GT(event.size(), kEventHeaderSize);
    // The payload's message item is UTF-16LE, so the expected tail is built with
    // WideToUtf16LeBytes, not the UTF-8 used for MESSAGE.
    const std::string message = Lodestar::Text::WideToUtf16LeBytes(L"disk \u00e9 failed");
    EXPECT_EQ(event.substr(event.size() - message.size()), message);
    EXPECT_EQ(static_cast<unsigned char>(event[5]), 4);  // class level in the header
}

// With a session listening, a level passes when it is at least the severity, and level 3 always
// passes. SetSeverity clamps its argument into 1..6.
TEST_F(EtwLoggingTest, FilterPassesLevelThreeAlwaysAndDropsEmptyOrDisabled) {
    auto etw = Make();
    Listen(*etw);
    // At severity 4, level 2 fails and 5 passes, while 3 passes only through the level-3 rule.
    etw->SetSeverity(4);
    EXPECT_TRUE(etw->IsEnabled(3));
    EXPECT_FALSE(etw->IsEnabled(2));
    EXPECT_TRUE(etw->IsEnabled(5));
    // Of levels 1 to 4, level 3 passes through the level-3 rule and level 4 through the severity,
    // which makes the two entries checked below.
    for (std::uint32_t level : {1u, 2u, 3u, 4u}) etw->Write("F", "f", 1, level, L"m");
    // An empty message is dropped even at an enabled level.
    etw->Write("F", "f", 1, 4, L"");
    EXPECT_EQ(journal_->Entries().size(), 2u);  // levels 3 and 4
    etw->SetEnabled(false);
    etw->Write("F", "f", 1, 4, L"m");
    EXPECT_EQ(journal_->Entries().size(), 2u);
    // Out-of-range severities are clamped rather than refused: 0 reads back as 1 and 9 as 6.
    etw->SetSeverity(0);
    EXPECT_EQ(etw->Severity(), 1u);
    etw->SetSeverity(9);
    EXPECT_EQ(etw->Severity(), 6u);
}

TEST_F(EtwLoggingTest, LongMessagesAreCutAndHighLevelsSentAsThree) {
    auto etw = Make();
    Listen(*etw);
    // The 5000-character message is cut to its first 2080 characters, yet the 3000-character one
    // below is kept whole. The cut therefore starts only past some length above 3000, and it then
    // goes down to 2080.
    etw->Write("F", "f", 1, 4, std::wstring(5000, L'a'));
    etw->Write("F", "f", 1, 4, std::wstring(3000, L'b'));
    // Level 7 is above the highest severity, 6, but it is still written, with event level 3.
    etw->Write("F", "f", 1, 7, L"seven");
    const auto entries = journal_->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].at("MESSAGE"), std::string(2080, 'a'));
    EXPECT_EQ(entries[1].at("MESSAGE"), std::string(3000, 'b'));
    EXPECT_EQ(entries[2].at("LODESTAR_EVENT_LEVEL"), "3");
    EXPECT_EQ(entries[2].at("PRIORITY"), "6");
}

// Traces where the severity comes from. The level the session asks for is replaced by the provider
// key's Severity, and that in turn by the group key's. An Enable override in the module key
// outlasts a disable.
TEST_F(EtwLoggingTest, SessionsAndRegistryOverridesSetTheFilter) {
    auto etw = Make();
    EXPECT_EQ(etw->Severity(), 3u);
    EXPECT_EQ(etw->ControlCallback(kWmiEnableEvents, 77, 5, 0), 0u);
    EXPECT_EQ(etw->Severity(), 5u);
    EXPECT_EQ(etw->Session(), 77u);

    SetDword(L"SOFTWARE\\Veltra\\Logging\\Provider", L"Severity", 2);
    // This enable names another session (78), whose id is ignored, but the call still rereads the
    // registry and takes Severity 2 over the requested 5.
    etw->ControlCallback(kWmiEnableEvents, 78, 5, 0);
    EXPECT_EQ(etw->Severity(), 2u);
    EXPECT_EQ(etw->Session(), 77u);  // a second session is ignored

    // The key named after the group beats the provider-wide key, which still holds 2.
    SetDword(L"SOFTWARE\\Veltra\\Logging\\Provider\\grp", L"Severity", 4);
    etw->ControlCallback(kWmiEnableEvents, 77, 5, 0);
    EXPECT_EQ(etw->Severity(), 4u);

    // A disable turns the provider off and forgets the session.
    EXPECT_EQ(etw->ControlCallback(kWmiDisableEvents, 77, 0, 0), 0u);
    EXPECT_FALSE(etw->Enabled());
    EXPECT_EQ(etw->Session(), 0u);

    SetDword(L"SOFTWARE\\Veltra\\Logging\\Provider\\grp\\logbackends_test", L"Enable", 1);
    etw->ControlCallback(kWmiDisableEvents, 77, 0, 0);
    // Right after a disable callback, Enable=1 in the module's key keeps the provider enabled.
    EXPECT_TRUE(etw->Enabled());  // the module's override turns it on again
    // A control code the callback does not handle returns 87, the invalid-parameter code.
    EXPECT_EQ(etw->ControlCallback(99, 77, 5, 0), 87u);
}

// Waits (generously, on a loaded machine) until `done` holds.
template <class Done>
bool Eventually(Done done) {
    // done is tested before the deadline on each round, so a condition that already holds returns
    // at once. Otherwise it polls every 5 ms and returns false after 30 seconds, which callers
    // turn into a failure with ASSERT_TRUE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// IsEnabled reports only the level filter. WillWrite also needs a listening session, and Write
// sends nothing when that is missing.
TEST_F(EtwLoggingTest, WithoutASessionNothingIsSentOrWanted) {
    auto etw = Make();
    EXPECT_TRUE(etw->IsEnabled(3));   // the filter itself is unchanged...
    EXPECT_FALSE(etw->WillWrite(3));  // ...but nobody listens
    etw->Write("F", "f", 1, 4, L"m");
    EXPECT_TRUE(journal_->Entries().empty());
}

// The session lodestar-trace records in the registry reaches back ends that are running, and one
// that was started while a session is on begins with it.
TEST_F(EtwLoggingTest, TraceSessionsInTheRegistryEnableAndDisableTheProvider) {
    // This back end is made before any session is recorded, so it must learn of the session while
    // already running.
    auto etw = Make();
    internal::ETWAppProperties properties;
    ASSERT_EQ(properties.Initialize(std::nullopt), 0u);
    // No session is recorded at the start, so the comparison below only passes for the one
    // StartTraceSession writes.
    EXPECT_EQ(ReadTraceSession(properties), std::nullopt);

    TraceSession started;
    // Records a session at level 2 and fills started with what was recorded; ReadTraceSession must
    // then return exactly that.
    ASSERT_EQ(StartTraceSession(properties, 2, 0x10, started), 0u);
    EXPECT_EQ(ReadTraceSession(properties), started);
    // The running back end may take up the recorded session some time after StartTraceSession
    // returns, so the test polls instead of checking once.
    ASSERT_TRUE(Eventually([&] { return etw->Session() == started.session; }));
    EXPECT_EQ(etw->Severity(), 2u);
    EXPECT_TRUE(etw->WillWrite(2));
    etw->Write("F", "f", 1, 2, L"traced");
    ASSERT_EQ(journal_->Entries().size(), 1u);

    // This back end is created while the session is recorded, and Initialize picks it up, so no
    // waiting is needed.
    auto late = Make();  // a back end started while the session is on
    EXPECT_EQ(late->Session(), started.session);

    TraceSession restarted;
    // Starting again replaces the recorded session, and the running back end moves to the new id
    // and level 4.
    ASSERT_EQ(StartTraceSession(properties, 4, 0, restarted), 0u);
    ASSERT_TRUE(Eventually([&] { return etw->Session() == restarted.session; }));
    EXPECT_EQ(etw->Severity(), 4u);

    ASSERT_EQ(StopTraceSession(properties), 0u);
    // With nothing recorded, a second stop reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(StopTraceSession(properties), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(Eventually([&] { return etw->Session() == 0 && late->Session() == 0; }));
    EXPECT_FALSE(etw->WillWrite(4));
    etw->Write("F", "f", 1, 4, L"dropped");
    // The count is still one: only the entry written while the session was on.
    EXPECT_EQ(journal_->Entries().size(), 1u);
}

// Refusals return 87, the parameter error, except a repeated Initialize, which has its own code.
// An empty group or an empty host is refused, while std::nullopt for either is accepted.
TEST_F(EtwLoggingTest, InitializeRefusesRepeatsEmptyNamesAndUnknownApplications) {
    auto etw = Make();
    EXPECT_EQ(etw->Initialize(std::wstring(L"grp"), nullptr, std::nullopt), kErrorAlreadyInitialized);
    CETWLogging emptyGroup(std::nullopt, journal_);
    EXPECT_EQ(emptyGroup.Initialize(std::wstring(), nullptr, std::nullopt), 87u);
    CETWLogging emptyHost(std::nullopt, journal_);
    EXPECT_EQ(emptyHost.Initialize(std::nullopt, nullptr, std::wstring()), 87u);
    // An application name with no registry properties is refused.
    CETWLogging unknown(std::wstring(L"Other"), journal_);
    EXPECT_EQ(unknown.Initialize(std::nullopt, nullptr, std::nullopt), 87u);
    // This application name is accepted even though the test writes no keys for it.
    CETWLogging tarn(std::wstring(L"Tarn"), journal_);
    EXPECT_EQ(tarn.Initialize(std::nullopt, nullptr, std::nullopt), 0u);
}

TEST_F(EtwLoggingTest, ApplicationPropertiesComeFromTheApplicationsKey) {
    const std::wstring app = L"SOFTWARE\\Veltra.logging\\Other";
    const auto set = [](const std::wstring& key, const wchar_t* name, const wchar_t* value) {
        Mantle::CObfuscatedRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key.c_str()), 0);
        ASSERT_EQ(k.SetStringValue(name, value), 0);
    };
    set(app, L"Log Path", L"\\Other\\LOGS");
    set(app + L"\\Controller", L"Controller Path", L"ctl");
    set(app + L"\\Controller", L"Owner Mutex Name", L"mutex");
    set(app + L"\\Session", L"Session ID Guid", L"{11111111-2222-3333-4444-555555555555}");
    set(app + L"\\Session", L"Session Name", L"session");

    CETWLogging incomplete(std::wstring(L"Other"), journal_);
    // Every other value is present, so only the missing Provider Guid makes this fail.
    EXPECT_EQ(incomplete.Initialize(std::nullopt, nullptr, std::nullopt), 87u);  // no provider GUID yet

    set(app + L"\\Provider", L"Provider Guid", L"{AAAAAAAA-2222-3333-4444-555555555555}");
    SetDword(app + L"\\Provider", L"Severity", 5);
    CETWLogging other(std::wstring(L"Other"), journal_);
    ASSERT_EQ(other.Initialize(std::nullopt, nullptr, std::nullopt), 0u);
    // providerKey is the application key plus "\\Provider", rather than a value read from the
    // registry.
    EXPECT_EQ(other.Properties().providerKey, app + L"\\Provider");
    EXPECT_EQ(other.Properties().sessionName, L"session");
    EXPECT_NE(other.Properties().logPath.find(L"\\Other\\LOGS"), std::wstring::npos);
    // No value written here sets etlPath, yet it must still point into the VXLOGS ETW folder.
    EXPECT_NE(other.Properties().etlPath.find(L"\\Veltra\\VXLOGS\\ETW"), std::wstring::npos);
    // The severity comes from the application's own provider key, not the default 3.
    EXPECT_EQ(other.Severity(), 5u);  // the listener read the application's provider key
}

}  // namespace
