// The "xmlUpdate" plugin: called through Execute as the script calls it, and from a real script
// run by lodestar-script against the loopback file server.
#include "updater/ZUVPlugin.h"

#include "platform/com/Bstr.h"
#include "support/logging/LogLevel.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/RunProgram.h"
#include "tests/updater/UpdaterTesting.h"

namespace Zentra::Analytics {
namespace {

using namespace Zentra::Script;
using Args = std::vector<ScriptVariable>;

// Fixture for CBSIPlugin driven through Execute. It inherits the served test root, the loopback
// URLs and the failure list from ServedUpdaterTest, and it adds a capture sink so that the
// plugin's own diagnostic log can be checked.
class PluginTest : public NBoot::NXmlUpdater::Testing::ServedUpdaterTest {
protected:
    void SetUp() override {
        ServedUpdaterTest::SetUp();
        // The sink is made first so the factory lambda can copy its shared pointer; every capture
        // backend built afterwards holds the same sink.
        sink_ = std::make_shared<Lodestar::Testing::LogSink>();
        // Destroy runs before the factory is replaced, so that the next logger is built by this
        // factory and writes into the sink.
        Zentra::CDiagnosticLogger::Destroy();
        Zentra::CDiagnosticLogger::SetBackendFactory([sink = sink_](const Zentra::LoggerIdentity&) {
            return std::make_unique<Lodestar::Testing::CaptureBackend>(sink);
        });
    }
    void TearDown() override {
        // The plugin is released first, while the capture factory is still installed. The logger
        // is then destroyed and the factory is set back to null so later tests get default
        // backends. The base class is torn down last, the reverse of SetUp.
        plugin_.reset();
        Zentra::CDiagnosticLogger::Destroy();
        Zentra::CDiagnosticLogger::SetBackendFactory(nullptr);
        ServedUpdaterTest::TearDown();
    }

    // Execute takes the argument count and a pointer to the first ScriptVariable, which the vector
    // keeps contiguous. The returned bool says whether the call was accepted; it is separate from
    // the script-visible value written into result.
    bool Call(const wchar_t* name, ScriptVariable& result, const Args& args) {
        return plugin_->Execute(name, result, static_cast<std::uint32_t>(args.size()), args.data());
    }
    // A method that must succeed with a Bool result.
    bool Ok(const wchar_t* name, const Args& args = {}) {
        ScriptVariable result;
        EXPECT_TRUE(Call(name, result, args));
        EXPECT_EQ(result.kind, Bool);
        // A result of another kind yields false as well as failing the expectations, so callers
        // can use the value directly in EXPECT_FALSE or ASSERT_TRUE.
        return result.kind == Bool && result.boolVal;
    }
    std::wstring Get(const wchar_t* name) {
        ScriptVariable result;
        // The lookup goes through the plugin's own Get method. A name that was never set comes
        // back as empty text, not as a rejected call.
        EXPECT_TRUE(Call(L"Get", result, {ScriptVariable(name)}));
        return std::wstring(result.Text());
    }
    // Records accumulate for the whole test and are never cleared here, which is why later checks
    // look only at back(). Each record must come from the ZUVPlugin file at error level, so any
    // other logging by the plugin fails the test.
    std::vector<std::wstring> PluginLog() {
        std::vector<std::wstring> texts;
        std::lock_guard lock(sink_->mutex);
        for (const auto& r : sink_->records) {
            EXPECT_EQ(r.file, "ZUVPlugin");
            EXPECT_EQ(r.level, ETWLogging::kLevelError);
            texts.push_back(r.text);
        }
        return texts;
    }

    std::shared_ptr<Lodestar::Testing::LogSink> sink_;
    // A fresh plugin is made for each test; shared ownership lets TearDown drop it at a chosen
    // point.
    std::shared_ptr<CBSIPlugin> plugin_ = std::make_shared<CBSIPlugin>();
};

TEST_F(PluginTest, InitializeSetsTheVariablesAndUpdateRunsTheMainFile) {
    ScriptVariable result;
    ASSERT_TRUE(Call(L"GetName", result, {}));
    EXPECT_EQ(result.Text(), L"ZUV Plugin");
    ASSERT_TRUE(Call(L"GetVersion", result, {}));
    EXPECT_EQ(result.Text(), L"1");

    // Before Initialize there is no main XML URL, so Update returns false and logs a single error.
    EXPECT_FALSE(Ok(L"Update"));
    EXPECT_EQ(PluginLog(), std::vector<std::wstring>{L"XML URL is not set"});

    // TXTVER reads this file's version up to the following space, giving 4.5.6.
    root_.Write("tool.txt", "$FileVersion=4.5.6 rest");
    // The precondition compares SELF_UPDATE_ALLOWED with FALSE, so the SETVAR runs only because
    // Initialize below is given false as its third argument. [.] comes from the folder passed to
    // Initialize.
    Serve("main.xml",
          "<UPDATEARRAY><UPDATE><PRECONDITIONARRAY>"
          "<PRECONDITION Type='STR' Name='[SELF_UPDATE_ALLOWED]' Compare='EQ'>FALSE</PRECONDITION>"
          "</PRECONDITIONARRAY><UPDATECOMMANDS>"
          "<SETVAR Key='seen' Value='[TXTVER:[.]/tool.txt] [HASH:MD5@[.]/tool.txt] [x]'/>"
          "</UPDATECOMMANDS></UPDATE></UPDATEARRAY>");
    const std::wstring folder = Lodestar::Text::Utf8ToWide(root_.Path().string());
    // The arguments are the extract folder, the main XML URL and the self-update flag; the checks
    // below show that each one becomes a variable.
    ASSERT_TRUE(Ok(L"Initialize", {ScriptVariable(folder), ScriptVariable(Url("/main.xml")), ScriptVariable(false)}));
    EXPECT_EQ(Get(L"."), folder);
    EXPECT_EQ(Get(L"MAIN_XML"), Url("/main.xml"));
    EXPECT_EQ(Get(L"SELF_UPDATE_ALLOWED"), L"FALSE");
    EXPECT_EQ(Get(L"UPDATER_VERSION"), L"1.1");
    EXPECT_EQ(Get(L"nosuch"), L"");

    // Set stores the text without substituting it, as the next check shows.
    ASSERT_TRUE(Call(L"Set", result, {ScriptVariable(L"x"), ScriptVariable(L"[plat]")}));
    EXPECT_EQ(Get(L"x"), L"[plat]");  // stored as given...
    // During the update, [x] becomes [plat]. Because that begins with '[', it is looked at again
    // and resolves to 64, the last word of seen.
    ASSERT_TRUE(Ok(L"Update"));
    // ...resolved where it is used; the digest is md5sum's of the file.
    EXPECT_EQ(Get(L"seen"), L"4.5.6 37d35b839f1a7d2b9dbb7474ae0cb60e 64");
}

// A second Initialize resets the variable store: a variable set in between is gone, and the
// predefined ones come back with the new arguments. Neither a plugin log record nor an updater
// failure is produced.
TEST_F(PluginTest, ASecondInitializeStartsOverWithTheTypesAddedAgain) {
    const std::wstring folder = Lodestar::Text::Utf8ToWide(root_.Path().string());
    ASSERT_TRUE(Ok(L"Initialize", {ScriptVariable(folder), ScriptVariable(L"u1"), ScriptVariable(true)}));
    ScriptVariable ignored;
    ASSERT_TRUE(Call(L"Set", ignored, {ScriptVariable(L"kept"), ScriptVariable(L"1")}));
    ASSERT_TRUE(Ok(L"Initialize", {ScriptVariable(folder), ScriptVariable(L"u2"), ScriptVariable(true)}));
    EXPECT_EQ(Get(L"kept"), L"");
    EXPECT_EQ(Get(L"SELF_UPDATE_ALLOWED"), L"TRUE");
    EXPECT_EQ(Get(L"MAIN_XML"), L"u2");
    EXPECT_TRUE(PluginLog().empty());
    EXPECT_TRUE(Failures().empty());
}

TEST_F(PluginTest, WrongArgumentsAndFailedRuns) {
    ScriptVariable result;
    // Each of these calls is rejected: a Bool where the folder text belongs, a missing third
    // argument, Get and Set with too few arguments, and an unknown method name.
    EXPECT_FALSE(Call(L"Initialize", result, {ScriptVariable(true), ScriptVariable(L"u"), ScriptVariable(true)}));
    EXPECT_FALSE(Call(L"Initialize", result, {ScriptVariable(L"d"), ScriptVariable(L"u")}));
    EXPECT_FALSE(Call(L"Get", result, {}));
    EXPECT_FALSE(Call(L"Set", result, {ScriptVariable(L"only")}));
    EXPECT_FALSE(Call(L"Nosuch", result, {}));
    // Five rejected calls leave four "Invalid parameters" records, so one of them returns false
    // without logging.
    EXPECT_EQ(PluginLog(), std::vector<std::wstring>(4, L"Invalid parameters"));

    // A null extract directory is not set, and the result is false.
    ScriptVariable nullText(std::wstring(L"x"));
    // The variable keeps its text kind, but its string is freed and nulled, which hands Initialize
    // a null folder.
    SysFreeString(nullText.bstrVal);
    nullText.bstrVal = nullptr;
    // Initialize reports false and logs the fallback, yet "." is still set, as the check after the
    // log shows.
    EXPECT_FALSE(Ok(L"Initialize", {nullText, ScriptVariable(L"u"), ScriptVariable(true)}));
    EXPECT_EQ(PluginLog().back(), L"Extract directory not set. Going to use current directory");
    EXPECT_NE(Get(L"."), L"");

    // In fail.xml the EXIT comes before the unknown <x/> command, so that command never runs.
    // bad.xml runs <x/> at once and fails.
    Serve("fail.xml",
          "<UPDATEARRAY><UPDATE><UPDATECOMMANDS><EXIT ReturnCode='9'/><x/></UPDATECOMMANDS>"
          "</UPDATE></UPDATEARRAY>");
    Serve("bad.xml", "<UPDATEARRAY><UPDATE><UPDATECOMMANDS><x/></UPDATECOMMANDS></UPDATE></UPDATEARRAY>");
    ASSERT_TRUE(Ok(L"Initialize", {ScriptVariable(L"/tmp"), ScriptVariable(Url("/fail.xml")), ScriptVariable(true)}));
    EXPECT_TRUE(Ok(L"Update"));  // an EXIT is a success; its code is not passed on
    // Changing MAIN_XML with Set points the next Update at another file without a new Initialize.
    ASSERT_TRUE(Call(L"Set", result, {ScriptVariable(L"MAIN_XML"), ScriptVariable(Url("/bad.xml"))}));
    EXPECT_FALSE(Ok(L"Update"));
    // The logged error code is 0 even though the file failed.
    EXPECT_EQ(PluginLog().back(), L"Failed to Update. Error code: 0");
}

// The plugin is created by name through PluginFactory inside a separate lodestar-script process.
// The first output line holds GetName and the result of Initialize. The second holds the result of
// Update, the greeting with [plat] resolved, and the "." variable.
TEST_F(PluginTest, AScriptDrivesTheUpdaterThroughLodestarScript) {
    Serve("main.xml",
          "<UPDATEARRAY><UPDATE><UPDATECOMMANDS><SETVAR Key='greeting' Value='hello [plat]'/>"
          "<EXIT ReturnCode='4'/></UPDATECOMMANDS></UPDATE></UPDATEARRAY>");
    const auto script =
        root_.Write("script.js",
                    "function tl_engine_start() {\n"
                    "  var log = external.PluginFactory.Create('logging');\n"
                    "  var up = external.PluginFactory.Create('xmlUpdate');\n"
                    "  log.WriteToConsole(up.GetName() + ' ' + up.Initialize('/tmp/extract', '" +
                        Lodestar::Text::WideToUtf8(Url("/main.xml")) +
                        "', false));\n"
                        "  log.WriteToConsole(up.Update() + ' ' + up.Get('greeting') + ' ' + up.Get('.'));\n"
                        "}\n"
                        "function tl_engine_queuehandler(e) {}\n");
    // A nonzero status prints the process's stderr alongside the failure.
    const auto o = Lodestar::Testing::RunProgram(LODESTAR_SCRIPT_PATH, {script.string()}, "", root_);
    EXPECT_EQ(o.status, 0) << o.err;
    // Update prints true although the file ended with EXIT 4, so the return code never reaches the
    // script.
    EXPECT_EQ(o.out, "ZUV Plugin true\ntrue hello 64 /tmp/extract\n");
}

}  // namespace
}  // namespace Zentra::Analytics
