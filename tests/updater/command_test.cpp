// The commands of this half of the updater through the command manager, and its registrations.
#include "updater/CommandManager.h"

#include <optional>

#include "tests/updater/UpdaterTesting.h"
#include "updater/BuiltInSubstitutions.h"
#include "updater/EventReporter.h"

namespace NBoot::NXmlUpdater {
namespace {

using Testing::UpdaterTest;

struct RecordingReporter : IEventReporter {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> events;
    std::vector<std::pair<std::wstring, std::wstring>> dimensions;
    bool accept = true;
    void SendEvent(const std::wstring& name, const std::optional<std::wstring>& value) override {
        events.emplace_back(name, value);
    }
    bool SetCustomDimension(const std::wstring& name, const std::wstring& value) override {
        dimensions.emplace_back(name, value);
        return accept;
    }
};

class CommandTest : public UpdaterTest {
protected:
    std::wstring Variable(const std::wstring& name) {
        std::wstring value = L"(unset)";
        substitutions_->GetVariable(name, value);
        return value;
    }

    std::shared_ptr<CSubstitutionManager> substitutions_ = MakeSubstitutionManager();
    RecordingReporter reporter_;
    CCommandManager commands_{substitutions_, &reporter_};
    CCommandManager withoutReporter_{substitutions_, nullptr};
};

TEST_F(CommandTest, SetVarSubstitutesBothKeyAndValue) {
    substitutions_->SetVariable(L"name", L"target");
    EXPECT_TRUE(commands_.Execute(L"SETVAR", {{L"Key", L"[name]"}, {L"Value", L"[plat]-[nosuch]"}}));
    EXPECT_EQ(Variable(L"target"), L"64-!UNKNOWN");
    EXPECT_FALSE(commands_.Execute(L"SETVAR", {{L"Value", L"1"}}));
    EXPECT_EQ(Failures(), std::vector<std::wstring>{L"Unable to read key or value attribute of SETVAR command"});
}

TEST_F(CommandTest, LogWritesAtTheGivenLevel) {
    struct Case {
        const wchar_t* level;
        bool result;
        std::vector<std::wstring> failures;  // what reaches the log file
    };
    const Case cases[] = {
        {L"0", true, {L"ZUV XML Log: hello 64"}},
        {L"1", true, {L"ZUV XML Log: hello 64"}},
        {L"3", true, {}},
        {L"x", true, {L"Invalid log level: x", L"ZUV XML Log: hello 64"}},
        {L"7", false, {L"Invalid log level: 7"}},
        {L"-1", false, {L"Invalid log level: -1"}},
    };
    for (const Case& c : cases) {
        ClearMessages();
        EXPECT_EQ(commands_.Execute(L"LOG", {{L"Level", c.level}, {L"Message", L"hello [plat]"}}), c.result);
        EXPECT_EQ(Failures(), c.failures) << Lodestar::Text::WideToUtf8(c.level);
    }
    ClearMessages();
    EXPECT_TRUE(commands_.Execute(L"LOG", {{L"Level", L"3"}, {L"Message", L"hello [plat]"}}));
    EXPECT_TRUE(Logged(L"ZUV XML Log: hello 64", 3));
    ClearMessages();
    EXPECT_FALSE(commands_.Execute(L"LOG", {{L"Message", L"m"}}));
    EXPECT_EQ(Failures(), std::vector<std::wstring>{L"Unable to read level and/or message attribute of log command"});
}

TEST_F(CommandTest, EventsGoToTheReporter) {
    substitutions_->SetVariable(L"v", L"42");
    EXPECT_TRUE(commands_.Execute(L"SET_CD", {{L"Name", L"cd[v]"}, {L"Value", L"[v]"}}));
    reporter_.accept = false;
    EXPECT_FALSE(commands_.Execute(L"SET_CD", {{L"Name", L"refused"}, {L"Value", L"x"}}));
    EXPECT_TRUE(commands_.Execute(L"SEND_EVENT", {{L"Name", L"ev"}, {L"Value", L"[v]"}}));
    EXPECT_TRUE(commands_.Execute(L"SEND_EVENT", {{L"Name", L"bare"}}));
    EXPECT_EQ(reporter_.dimensions,
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"cd42", L"42"}, {L"refused", L"x"}}));
    EXPECT_EQ(reporter_.events, (std::vector<std::pair<std::wstring, std::optional<std::wstring>>>{
                                    {L"ev", L"42"}, {L"bare", std::nullopt}}));
    EXPECT_FALSE(commands_.Execute(L"SET_CD", {{L"Name", L"x"}}));
    EXPECT_FALSE(commands_.Execute(L"SEND_EVENT", {{L"Value", L"x"}}));
    EXPECT_EQ(Failures(), (std::vector<std::wstring>{L"Unable to read name or value attribute of SET_CD command",
                                                     L"Unable to read name attribute of SEND_EVENT command"}));
}

TEST_F(CommandTest, WithoutAReporterEventsAreOnlyLogged) {
    EXPECT_TRUE(withoutReporter_.Execute(L"SET_CD", {}));  // even without its attributes
    EXPECT_TRUE(withoutReporter_.Execute(L"SEND_EVENT", {}));
    EXPECT_TRUE(Logged(L"Encountered SET_CD, but no event reporter was defined", kUpdaterLevelInfo));
    EXPECT_TRUE(Logged(L"Encountered SEND_EVENT, but no event reporter was defined", kUpdaterLevelInfo));
    EXPECT_TRUE(reporter_.events.empty());
    EXPECT_TRUE(Failures().empty());
}

TEST_F(CommandTest, CommandsNeedASubstitutorAndRegisteredNames) {
    CCommandManager orphan{nullptr, &reporter_};
    for (const wchar_t* name : {L"SETVAR", L"LOG", L"SET_CD", L"SEND_EVENT"}) {
        ClearMessages();
        EXPECT_FALSE(orphan.Execute(
            name, {{L"Key", L"k"}, {L"Value", L"v"}, {L"Name", L"n"}, {L"Level", L"1"}, {L"Message", L"m"}}));
        EXPECT_EQ(Failures(), std::vector<std::wstring>{L"invalid substitutor"});
    }
    ClearMessages();
    struct Nothing : ICommand, CCommandFactorySupport<Nothing> {
        bool Execute(const AttributeMap&, CSubstitutionManager*, IEventReporter*) override { return true; }
    };
    EXPECT_FALSE(commands_.RegisterCommand(L"LOG", &Nothing::Create));
    EXPECT_FALSE(commands_.RegisterCommand(L"X", CommandFactory(nullptr)));
    EXPECT_FALSE(commands_.RegisterCommand(nullptr, &Nothing::Create));
    EXPECT_FALSE(commands_.Execute(L"NOSUCH", {}));
    EXPECT_TRUE(commands_.RegisterCommand(L"NOTHING", &Nothing::Create));
    EXPECT_TRUE(commands_.Execute(L"NOTHING", {}));
    EXPECT_EQ(Failures(),
              (std::vector<std::wstring>{L"command (LOG) already exists", L"invalid factory", L"invalid argument",
                                         L"command (NOSUCH) doesn't exist or is invalid"}));
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
