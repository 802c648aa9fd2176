// The commands through the command manager (SETVAR, LOG, SET_CD, SEND_EVENT and the registry
// commands), and its registrations.
#include "updater/CommandManager.h"

#include <optional>

#include "platform/registry/Registry.h"
#include "tests/updater/UpdaterTesting.h"
#include "updater/BuiltInSubstitutions.h"
#include "updater/EventReporter.h"

namespace NBoot::NXmlUpdater {
namespace {

using Testing::UpdaterTest;

// Records every call in order so a test can compare the exact sequence. The accept field is what
// SetCustomDimension returns, so a test can make the reporter refuse a dimension.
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

// Both command managers share one substitution manager, and only commands_ has a reporter. The
// members are initialised in declaration order, so substitutions_ and reporter_ must stay above
// the two managers that take them.
class CommandTest : public UpdaterTest {
protected:
    // The result of GetVariable is ignored, so the returned text is whatever the lookup left in
    // value, starting from the marker (unset).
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

// The second Execute omits Key, so SETVAR fails and reports one message. In the first Execute both
// attributes go through substitution before the store: Key [name] becomes target, and Value
// [plat]-[nosuch] becomes 64-!UNKNOWN, so an unknown variable is replaced by the text !UNKNOWN
// rather than left in brackets.
TEST_F(CommandTest, SetVarSubstitutesBothKeyAndValue) {
    substitutions_->SetVariable(L"name", L"target");
    EXPECT_TRUE(commands_.Execute(L"SETVAR", {{L"Key", L"[name]"}, {L"Value", L"[plat]-[nosuch]"}}));
    EXPECT_EQ(Variable(L"target"), L"64-!UNKNOWN");
    EXPECT_FALSE(commands_.Execute(L"SETVAR", {{L"Value", L"1"}}));
    EXPECT_EQ(Failures(), std::vector<std::wstring>{L"Unable to read key or value attribute of SETVAR command"});
}

// Each case checks the return value and the messages counted as failures. Levels 0 and 1 count as
// failures and level 3 does not. An unparsable level such as x still logs the message after a
// warning, while the numbers 7 and -1 are rejected outright.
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
    // ClearMessages before each case keeps one case's failures out of the next comparison, and the
    // level is streamed so a mismatch names its case.
    for (const Case& c : cases) {
        ClearMessages();
        EXPECT_EQ(commands_.Execute(L"LOG", {{L"Level", c.level}, {L"Message", L"hello [plat]"}}), c.result);
        EXPECT_EQ(Failures(), c.failures) << Lodestar::Text::WideToUtf8(c.level);
    }
    ClearMessages();
    // Level 3 is missing from the failures above, so this checks separately that the message is
    // still logged at that level.
    EXPECT_TRUE(commands_.Execute(L"LOG", {{L"Level", L"3"}, {L"Message", L"hello [plat]"}}));
    EXPECT_TRUE(Logged(L"ZUV XML Log: hello 64", 3));
    ClearMessages();
    // Without Level the command fails before logging anything.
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

// With a null reporter, SET_CD and SEND_EVENT succeed and only log at info level. The attributes
// are not checked first, so even empty maps produce no failures.
TEST_F(CommandTest, WithoutAReporterEventsAreOnlyLogged) {
    EXPECT_TRUE(withoutReporter_.Execute(L"SET_CD", {}));  // even without its attributes
    EXPECT_TRUE(withoutReporter_.Execute(L"SEND_EVENT", {}));
    EXPECT_TRUE(Logged(L"Encountered SET_CD, but no event reporter was defined", kUpdaterLevelInfo));
    EXPECT_TRUE(Logged(L"Encountered SEND_EVENT, but no event reporter was defined", kUpdaterLevelInfo));
    EXPECT_TRUE(reporter_.events.empty());
    EXPECT_TRUE(Failures().empty());
}

// A manager with a null substitution manager rejects every registered command with invalid
// substitutor, even when it gets every attribute those commands read. This shows the check comes
// before any attribute is read.
TEST_F(CommandTest, CommandsNeedASubstitutorAndRegisteredNames) {
    CCommandManager orphan{nullptr, &reporter_};
    for (const wchar_t* name : {L"SETVAR", L"LOG", L"SET_CD", L"SEND_EVENT", L"DOWNLOAD", L"EXECUTE_LOCAL",
                                L"EXTRACT_CAB_LOCAL", L"REGISTRY", L"SET_REGISTRY", L"SETREG32", L"SETREG64"}) {
        ClearMessages();
        EXPECT_FALSE(orphan.Execute(
            name, {{L"Key", L"k"}, {L"Value", L"v"}, {L"Name", L"n"}, {L"Level", L"1"}, {L"Message", L"m"}}));
        EXPECT_EQ(Failures(), std::vector<std::wstring>{L"invalid substitutor"});
    }
    ClearMessages();
    // A minimal command that always succeeds; its Create, used below as the factory, comes from
    // CCommandFactorySupport.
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

// A value under HKLM\SOFTWARE\Test as the registry API reads it: type and bytes, or nothing.
std::optional<std::pair<DWORD, std::vector<BYTE>>> ReadValue(const wchar_t* key, const wchar_t* name, REGSAM view = 0) {
    // The view flag is combined with KEY_READ, so 0 reads the default view, while KEY_WOW64_32KEY
    // or KEY_WOW64_64KEY picks one view explicitly.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    // A value larger than 256 bytes makes RegQueryValueExW fail, which returns nullopt just like a
    // missing value.
    std::vector<BYTE> data(256);
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, data.data(), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // RegQueryValueExW sets size to the byte count actually stored, so the vector is trimmed to
    // it.
    data.resize(size);
    return std::pair{type, data};
}

// Each type string picks an encoding. STR stores UTF-16LE with a two-byte terminator, so h
// followed by U+00E9 becomes h,0,E9,0,0,0. NUM reads leading whitespace, a sign and decimal
// digits, so +70000 is 0x11170, stored little-endian as 70 11 01 00. A DWORD of -1 wraps to FF FF
// FF FF, while 4294967296 (2^32) only fits in a QWORD as 00 00 00 00 01 00 00 00. BIN reads hex
// pairs and drops a trailing odd digit, so 0aFf1 gives 0A FF. Type names are case-sensitive.
TEST_F(CommandTest, RegistryEncodesEachType) {
    using Bytes = std::vector<BYTE>;
    struct Case {
        const wchar_t* type;
        const wchar_t* value;
        // A zero expectedType marks a case where nothing may be written and exactly the failure
        // text is reported.
        DWORD expectedType;  // 0: the command fails with `failure`
        Bytes expected;
        const wchar_t* failure = L"";
    };
    const Case cases[] = {
        {L"STR", L"h\u00e9", REG_SZ, {'h', 0, 0xE9, 0, 0, 0}},
        {L"STR", L"", REG_SZ, {0, 0}},
        {L"DWORD", L"0x10", REG_DWORD, {0, 0, 0, 0}},  // only the leading decimal digits count
        {L"NUM", L"  +70000 apples", REG_DWORD, {0x70, 0x11, 0x01, 0}},
        {L"DWORD", L"-1", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {L"DWORD", L"4294967295", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {L"QWORD", L"4294967296", REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}},
        {L"BIN", L"0aFf1", REG_BINARY, {0x0A, 0xFF}},
        {L"BIN", L"", REG_BINARY, {}},
        {L"DWORD", L"4294967296", 0, {}, L"Unable to convert 4294967296 to an integer type"},
        {L"QWORD", L"99999999999999999999", 0, {}, L"Unable to convert 99999999999999999999 to an integer type"},
        {L"NUM", L"x1", 0, {}, L"Unable to convert x1 to an integer type"},
        {L"BIN", L"0g", 0, {}, L"Unable to convert 0g to hex"},
        {L"dword", L"1", 0, {}, L"Unknown registry key type: dword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(std::wstring(c.type) + L" " + c.value));
        ClearMessages();
        // Deleting the key first means a failing case really shows that nothing was written,
        // instead of finding a value left by an earlier case.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test");
        const bool written = commands_.Execute(
            L"REGISTRY", {{L"Key", L"SOFTWARE\\Test"}, {L"Name", L"v"}, {L"Type", c.type}, {L"Value", c.value}});
        const auto value = ReadValue(L"SOFTWARE\\Test", L"v");
        // Failing cases must leave the value absent as well as return false.
        if (c.expectedType == 0) {
            EXPECT_FALSE(written);
            EXPECT_FALSE(value.has_value());
            EXPECT_EQ(Failures(), std::vector<std::wstring>{c.failure});
        } else {
            EXPECT_TRUE(written);
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(value->first, c.expectedType);
            EXPECT_EQ(value->second, c.expected);
            EXPECT_TRUE(Failures().empty());
        }
    }
}

// The key is given as [k], so the Key attribute is substituted too.
TEST_F(CommandTest, RegistryViewsDefaultValuesAndVolatileKeys) {
    substitutions_->SetVariable(L"k", L"SOFTWARE\\Test");
    const AttributeMap value = {{L"Key", L"[k]"}, {L"Type", L"STR"}, {L"Value", L"[plat]"}};
    // Builds each command from the shared base attributes; insert_or_assign lets an entry replace
    // a base attribute, as the volatile loop does with Key.
    auto with = [&value](std::initializer_list<std::pair<const std::wstring, std::wstring>> more) {
        AttributeMap attributes = value;
        for (const auto& [k, v] : more) attributes.insert_or_assign(k, v);
        return attributes;
    };
    EXPECT_TRUE(commands_.Execute(L"SETREG32", with({{L"Name", L"in32"}})));
    EXPECT_TRUE(commands_.Execute(L"SETREG64", with({{L"Name", L"in64"}})));
    EXPECT_TRUE(commands_.Execute(L"SET_REGISTRY", with({})));  // no Name: the default value
    EXPECT_TRUE(ReadValue(L"SOFTWARE\\Test", L"in32", KEY_WOW64_32KEY).has_value());
    EXPECT_FALSE(ReadValue(L"SOFTWARE\\Test", L"in32", KEY_WOW64_64KEY).has_value());
    EXPECT_TRUE(ReadValue(L"SOFTWARE\\Test", L"in64", KEY_WOW64_64KEY).has_value());
    // A null name reads the key's default value; [plat] became 64, stored as UTF-16LE with its
    // terminator.
    const auto defaultValue = ReadValue(L"SOFTWARE\\Test", nullptr);
    ASSERT_TRUE(defaultValue.has_value());
    EXPECT_EQ(defaultValue->second, (std::vector<BYTE>{'6', 0, '4', 0, 0, 0}));

    // Volatile: exactly "TRUE" or "1", never substituted. Below a volatile key only volatile keys
    // may be made, so a persistent one fails to be written, which the command only logs.
    substitutions_->SetVariable(L"yes", L"TRUE");
    // Each pass recreates SOFTWARE\Fleeting, makes it with the given Volatile flag, then tries to
    // write a persistent child key below it.
    for (const auto& [flag, isVolatile] :
         {std::pair{L"TRUE", true}, std::pair{L"1", true}, std::pair{L"true", false}, std::pair{L"[yes]", false}}) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(flag));
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fleeting");
        ClearMessages();
        // Both writes return true even when the child cannot be created, because that failure is
        // only reported as a message.
        EXPECT_TRUE(commands_.Execute(L"REGISTRY", with({{L"Key", L"SOFTWARE\\Fleeting"}, {L"Volatile", flag}})));
        EXPECT_TRUE(commands_.Execute(L"REGISTRY", with({{L"Key", L"SOFTWARE\\Fleeting\\Child"}})));
        // The child is readable only when the parent was not volatile.
        EXPECT_EQ(ReadValue(L"SOFTWARE\\Fleeting\\Child", nullptr).has_value(), !isVolatile);
        EXPECT_EQ(Failures(), isVolatile
                                  ? std::vector<std::wstring>{L"Unable to write registry key SOFTWARE\\Fleeting\\Child"}
                                  : std::vector<std::wstring>{});
    }
    ClearMessages();
    // Value is missing, so REGISTRY fails with a single message about its required attributes.
    EXPECT_FALSE(commands_.Execute(L"REGISTRY", {{L"Key", L"k"}, {L"Type", L"STR"}}));
    EXPECT_EQ(Failures(),
              std::vector<std::wstring>{L"Unable to read Key or Type or Value attribute of REGISTRY command"});
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
