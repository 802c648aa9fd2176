// The updater's walk over update files held in memory: preconditions skipping their UPDATE,
// commands, EXIT, the failures that end a run, and hostile documents.
#include "updater/Updater.h"

#include <string>

#include "tests/updater/UpdaterTesting.h"

namespace NBoot::NXmlUpdater {
namespace {

using Testing::UpdaterTest;

// What one ProcessBuffer call gave back: its boolean result and the return code it wrote.
struct RunResult {
    bool ok;
    std::int32_t returnCode;
};

// Fixture whose updater is initialized before every test, so each test starts without variables
// from the others; Failures() and ClearMessages() come from UpdaterTest.
class ProcessTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        ASSERT_TRUE(updater_.Initialize(nullptr, false));
    }

    RunResult Run(const std::string& xml) {
        // Seeded with -99 so a test can tell that ProcessBuffer wrote the code: failing runs
        // expect 0, not the seed.
        std::int32_t code = -99;
        const bool ok = updater_.ProcessBuffer(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), code);
        return {ok, code};
    }

    std::wstring Variable(const std::wstring& name) {
        // The placeholder survives only when GetVariable leaves its output untouched, which is how
        // these tests tell an unset variable from one set to any string.
        std::wstring value = L"(unset)";
        updater_.GetVariable(name, value);
        return value;
    }

    CUpdater updater_;
};

// The first UPDATE sets a to 1 and order to a. In the second, the first precondition compares the
// element text 2 with [a], which is 1, and fails, so its NOSUCH is never looked at. In the third,
// text 1 matches (the Value attribute is not what gets compared), then NOSUCH fails and logs the
// single expected message. The fourth has an empty array, so it runs and appends d to order,
// giving ad.
TEST_F(ProcessTest, RunsUpdatesInOrderAndSkipsOnlyThoseWhosePreconditionFails) {
    const RunResult r = Run(R"(<?xml version="1.0"?>
<!-- a comment -->
<UPDATEARRAY>
  <UPDATE>
    <UPDATECOMMANDS><SETVAR Key="a" Value="1"/><SETVAR Key="order" Value="a"/></UPDATECOMMANDS>
  </UPDATE>
  <UPDATE>
    <PRECONDITIONARRAY>
      <PRECONDITION Type="STR" Name="[a]" Compare="EQ">2</PRECONDITION>
      <PRECONDITION Type="NOSUCH"/>
    </PRECONDITIONARRAY>
    <UPDATECOMMANDS><SETVAR Key="b" Value="1"/></UPDATECOMMANDS>
  </UPDATE>
  <UPDATE>
    <PRECONDITIONARRAY>
      <PRECONDITION Type="STR" Name="[a]" Compare="EQ" Value="ignored">1</PRECONDITION>
      <PRECONDITION Type="NOSUCH"/>
    </PRECONDITIONARRAY>
    <UPDATECOMMANDS><SETVAR Key="c" Value="1"/></UPDATECOMMANDS>
  </UPDATE>
  <UPDATE>
    <PRECONDITIONARRAY/>
    <UPDATECOMMANDS><SETVAR Key="order" Value="[order]d"/></UPDATECOMMANDS>
    <UPDATECOMMANDS><SETVAR Key="second" Value="1"/></UPDATECOMMANDS>
  </UPDATE>
  <OTHER><UPDATECOMMANDS><SETVAR Key="other" Value="1"/></UPDATECOMMANDS></OTHER>
</UPDATEARRAY>)");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returnCode, 0);
    EXPECT_EQ(Variable(L"a"), L"1");
    EXPECT_EQ(Variable(L"b"), L"(unset)");  // its first precondition does not hold
    EXPECT_EQ(Variable(L"c"), L"(unset)");  // an unknown type does not hold
    EXPECT_EQ(Variable(L"order"), L"ad");
    EXPECT_EQ(Variable(L"second"), L"(unset)");  // only the first UPDATECOMMANDS counts
    EXPECT_EQ(Variable(L"other"), L"(unset)");
    EXPECT_EQ(Failures(), std::vector<std::wstring>{L"precondition (NOSUCH) doesn't exist or is invalid"});
}

// ReturnCode goes through variable substitution and tolerates the leading space, so [code] becomes
// 3. The EXIT stops both the rest of its own command list and every later UPDATE.
TEST_F(ProcessTest, ExitEndsTheRunWithItsCode) {
    const RunResult r = Run(R"(<UPDATEARRAY>
  <UPDATE><UPDATECOMMANDS><SETVAR Key="code" Value="3"/></UPDATECOMMANDS></UPDATE>
  <UPDATE><UPDATECOMMANDS><EXIT ReturnCode=" [code]"/><SETVAR Key="after" Value="1"/></UPDATECOMMANDS></UPDATE>
  <UPDATE><UPDATECOMMANDS><SETVAR Key="later" Value="1"/></UPDATECOMMANDS></UPDATE>
</UPDATEARRAY>)");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returnCode, 3);
    EXPECT_EQ(Variable(L"after"), L"(unset)");
    EXPECT_EQ(Variable(L"later"), L"(unset)");
    // INT32_MIN itself converts, while the failure cases show that 2147483648 does not.
    EXPECT_EQ(Run("<UPDATEARRAY><UPDATE><UPDATECOMMANDS><EXIT ReturnCode='-2147483648'/></UPDATECOMMANDS>"
                  "</UPDATE></UPDATEARRAY>")
                  .returnCode,
              INT32_MIN);
}

// Every case must fail, leave the code at 0 and never reach the second UPDATE that would set
// after; ClearMessages keeps each case's failures apart from the others.
TEST_F(ProcessTest, FailuresThatEndTheRun) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::wstring> failures;
    };
    // Wraps the commands in a first UPDATE and adds a second one whose SETVAR shows whether the
    // run went on.
    const auto commands = [](const std::string& inner) {
        return "<UPDATEARRAY><UPDATE><UPDATECOMMANDS>" + inner +
               "</UPDATECOMMANDS></UPDATE><UPDATE><UPDATECOMMANDS><SETVAR Key='after' Value='1'/>"
               "</UPDATECOMMANDS></UPDATE></UPDATEARRAY>";
    };
    // An unknown or failing command logs its own reason first and then the generic XML command
    // message; a precondition that has only a lowercase type attribute counts as having no Type.
    const Case cases[] = {
        {"no UPDATEARRAY", "<UPDATES><UPDATE/></UPDATES>", {L"Malformed XML, no UPDATEARRAY element"}},
        {"names are case-sensitive", "<updatearray/>", {L"Malformed XML, no UPDATEARRAY element"}},
        {"precondition without Type",
         "<UPDATEARRAY><UPDATE><PRECONDITIONARRAY><PRECONDITION type='STR'/></PRECONDITIONARRAY></UPDATE>"
         "<UPDATE><UPDATECOMMANDS><SETVAR Key='after' Value='1'/></UPDATECOMMANDS></UPDATE></UPDATEARRAY>",
         {L"XML precondition failed - no Type specified"}},
        {"EXIT without ReturnCode", commands("<EXIT/>"), {L"Couldn't find the ReturnCode attribute of EXIT command"}},
        {"EXIT 3x", commands("<EXIT ReturnCode='3x'/>"), {L"Unable to convert ReturnCode into int"}},
        {"EXIT empty", commands("<EXIT ReturnCode=''/>"), {L"Unable to convert ReturnCode into int"}},
        {"EXIT out of range", commands("<EXIT ReturnCode='2147483648'/>"), {L"Unable to convert ReturnCode into int"}},
        {"unknown command",
         commands("<NOSUCH/>"),
         {L"command (NOSUCH) doesn't exist or is invalid", L"XML command (NOSUCH) failed"}},
        {"command names are case-sensitive",
         commands("<SetVar Key='x' Value='1'/>"),
         {L"command (SetVar) doesn't exist or is invalid", L"XML command (SetVar) failed"}},
        {"text between commands is a command without a name",
         commands("<SETVAR Key='x' Value='1'/> stray text "),
         {L"command () doesn't exist or is invalid", L"XML command () failed"}},
        {"failing command",
         commands("<SETVAR Key='x'/>"),
         {L"Unable to read key or value attribute of SETVAR command", L"XML command (SETVAR) failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMessages();
        const RunResult r = Run(c.xml);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.returnCode, 0);
        EXPECT_EQ(Failures(), c.failures);
        EXPECT_EQ(Variable(L"after"), L"(unset)");
    }
}

// deep opens 100000 elements. deepAttributes puts '>' and '/>' inside quoted attribute values, so
// a depth check that misread quotes would see closed or self-closed tags instead of about a
// thousand nested ones. An empty buffer is not a parse error and reaches the missing UPDATEARRAY
// check instead.
TEST_F(ProcessTest, HostileDocumentsStopWithTheirDiagnostic) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    std::string deepAttributes = "<UPDATEARRAY><x a='>'>";
    for (int i = 0; i < 1000; ++i) deepAttributes += "<b c=\"/>\">";
    struct Case {
        const char* name;
        std::string xml;
        std::wstring failure;
    };
    const Case cases[] = {
        {"deep nesting", deep, L"Unable to parse XML: elements nested too deeply"},
        {"deep nesting behind quoted '>'", deepAttributes, L"Unable to parse XML: elements nested too deeply"},
        {"invalid UTF-8", "<UPDATEARRAY a='\xC3\x28'/>", L"Unable to convert XML buffer into wide characters"},
        {"unterminated", "<UPDATEARRAY><UPDATE>", L"Unable to parse XML: unexpected end of data"},
        {"numeric entity beyond Unicode", "<UPDATEARRAY a='&#x110000;'/>",
         L"Unable to parse XML: invalid numeric character entity"},
        {"not XML", "hello", L"Unable to parse XML: expected <"},
        {"empty", "", L"Malformed XML, no UPDATEARRAY element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMessages();
        EXPECT_FALSE(Run(c.xml).ok);
        EXPECT_EQ(Failures(), std::vector<std::wstring>{c.failure});
    }
}

// A byte order mark and a DOCTYPE with an internal subset are accepted. The standard entities and
// numeric ones are expanded, while &boom; stays literal. &#0; ends the value at a, the
// one-mebibyte value keeps all 1048576 characters, and the NUL and garbage appended after the root
// do not make the run fail.
TEST_F(ProcessTest, TextIsUtf8EntitiesAreTheStandardOnesAndTheDocumentEndsAtNul) {
    std::string xml =
        "\xEF\xBB\xBF<!DOCTYPE x [<!ENTITY boom \"&#x41;&#x41;&#x41;\"> <!ELEMENT x ANY>]>"
        "<UPDATEARRAY><UPDATE><UPDATECOMMANDS>"
        "<SETVAR Key='text' Value='caf\xC3\xA9 &lt;&amp;&gt; &#x4E2D; &boom;'/>"
        "<SETVAR Key='nul' Value='a&#0;b'/>"
        "<SETVAR Key='big' Value='" +
        std::string(1 << 20, 'x') +
        "'/>"
        "</UPDATECOMMANDS></UPDATE></UPDATEARRAY>";
    xml += std::string("\0<garbage", 9);
    EXPECT_TRUE(Run(xml).ok);
    EXPECT_EQ(Variable(L"text"), L"caf\u00e9 <&> \u4e2d &boom;");  // document-type entities are not expanded
    EXPECT_EQ(Variable(L"nul"), L"a");
    EXPECT_EQ(Variable(L"big").size(), 1u << 20);
}

// Variables from one ProcessBuffer call are visible to the next: the second run's NUM precondition
// sees x as 1 and exits with 5. Initialize then drops x and sets UPDATER_VERSION.
TEST_F(ProcessTest, VariablesLastUntilTheNextInitialize) {
    ASSERT_TRUE(Run("<UPDATEARRAY><UPDATE><UPDATECOMMANDS><SETVAR Key='x' Value='1'/></UPDATECOMMANDS>"
                    "</UPDATE></UPDATEARRAY>")
                    .ok);
    EXPECT_TRUE(Run("<UPDATEARRAY><UPDATE><PRECONDITIONARRAY><PRECONDITION Type='NUM' Name='[x]' Compare='EQ'>1"
                    "</PRECONDITION></PRECONDITIONARRAY><UPDATECOMMANDS><EXIT ReturnCode='5'/></UPDATECOMMANDS>"
                    "</UPDATE></UPDATEARRAY>")
                    .returnCode == 5);
    ASSERT_TRUE(updater_.Initialize(nullptr, false));
    EXPECT_EQ(Variable(L"x"), L"(unset)");
    EXPECT_EQ(Variable(L"UPDATER_VERSION"), L"1.1");
}

// Without Initialize, ProcessBuffer refuses the buffer and still overwrites the caller's 7 with 0.
TEST(UpdaterWithoutInitialize, ProcessesNothing) {
    CUpdater updater;
    std::int32_t code = 7;
    const std::string xml = "<UPDATEARRAY/>";
    EXPECT_FALSE(updater.ProcessBuffer(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), code));
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
