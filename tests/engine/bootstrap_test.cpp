/*
 * Tests the engine object that owns the asynchronous script host: its settings table, creating the
 * host, starting it from a file or from setting text, and destroying it. Start reads the
 * InitializeFrom, Content, Bootstrap and entry-point settings, and it needs a host from
 * CreateAsyncHost first. Stop ends a run so that Start can be called again on the same host.
 * Scripts reach the Recorder, the variable store and the plugin factory through external. Plugins
 * registered by the test show that a restart gives a fresh store and that the script thread cannot
 * destroy its own host.
 */
#include "engine/OrrinScriptHostImpl.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/AsyncScriptHost.h"
#include "engine/PluginFactory.h"
#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "platform/scripting/JscEngine.h"
#include "support/placeholders/CommonReplacements.h"
#include "tests/engine/ScriptRecorder.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

using namespace Zentra::Analytics;
using Lodestar::Testing::ScriptRecorder;
using namespace std::chrono_literals;

namespace {

class BootstrapTest : public Lodestar::Testing::LoggerTest {
protected:
    // Releasing the recorder first lets a script parked in Block return before DestroyAsyncHost.
    void TearDown() override {
        recorder_->Release();
        engine_.DestroyAsyncHost();
        LoggerTest::TearDown();
    }
    // This polls the captured log because start failures reach the log but produce no note.
    bool WaitForLog(std::wstring_view text) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (Find(text).empty()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    Lodestar::Testing::TempRoot root_;
    Lodestar::Scripting::ScriptEngineRegistration registration_;
    std::shared_ptr<ScriptRecorder> recorder_ = std::make_shared<ScriptRecorder>();
    COrrinScriptHostImpl engine_;
};

TEST_F(BootstrapTest, DefaultsAndSettings) {
    EXPECT_EQ(engine_.GetSetting(L"Analytics.Script.EntryPoint.Start"), L"tl_engine_start");
    EXPECT_EQ(engine_.GetSetting(L"Analytics.Script.EntryPoint.QueueHandler"), L"tl_engine_queuehandler");
    EXPECT_EQ(engine_.GetSetting(L"Analytics.Script.InitializeFrom"), L"file");
    // Setting names are case sensitive, so the lower-case name finds nothing and yields an empty
    // string.
    EXPECT_EQ(engine_.GetSetting(L"analytics.script.initializefrom"), L"");
    engine_.SetSetting(L"Analytics.Script.EntryPoint.Start", L"begin");
    EXPECT_EQ(engine_.GetSetting(L"Analytics.Script.EntryPoint.Start"), L"begin");
}

TEST_F(BootstrapTest, StartNeedsAHostAndAKnownSource) {
    // Start fails without a host, and with a host the source must match exactly, so "File" differs
    // from the default "file" and fails too.
    EXPECT_EQ(engine_.Start(), MODULE_STATUS_INVALID_STATE);
    ASSERT_EQ(engine_.CreateAsyncHost(), MODULE_STATUS_SUCCESS);
    engine_.SetSetting(L"Analytics.Script.InitializeFrom", L"File");
    EXPECT_EQ(engine_.Start(), MODULE_STATUS_INVALID_STATE);
    EXPECT_FALSE(engine_.ScriptHost()->IsInitialized());
}

TEST_F(BootstrapTest, TheDefaultBootstrapFileIsFoundUnderTheProgramFilesFolder) {
    ASSERT_EQ(engine_.CreateAsyncHost(), MODULE_STATUS_SUCCESS);
    engine_.AddObject(L"Recorder", recorder_);
    // No script there yet: Start still succeeds, the script thread reports the failure. "content"
    // without content falls back to the file.
    engine_.SetSetting(L"Analytics.Script.InitializeFrom", L"content");
    EXPECT_EQ(engine_.Start(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(Find(L"Empty Boot-Script content; loading from file instead (default behaviour)").size(), 1u);
    EXPECT_TRUE(WaitForLog(L"Executing initialize, Result: 0"));
    // Stopping lets the second Start below reuse the same host.
    engine_.Stop();

    // Installed products have their common program files folder.
    const auto common = Lodestar::Files::KnownFolderPosixPath(FOLDERID_ProgramFilesCommon);
    ASSERT_TRUE(common.has_value());
    std::filesystem::create_directories(*common);
    // The Bootstrap setting holds $(...) placeholders, and the next check asserts that Expand
    // replaced every one.
    std::wstring path = engine_.GetSetting(L"Analytics.Script.Bootstrap");
    Mantle::CommonReplacements().Expand(path);
    ASSERT_EQ(path.find(L"$("), std::wstring::npos);
    const std::filesystem::path file = Lodestar::Files::ToPosixPath(path);
    // rfind from position 0 tests for a prefix, so the expanded path must lie under the temp root.
    ASSERT_EQ(file.string().rfind(root_.Path().string(), 0), 0u) << file;  // inside the sandbox
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "function tl_engine_start() { external.Recorder.Note('booted'); }\n"
                           "function tl_engine_queuehandler(e) {}\n";
    // InitializeFrom is still "content" with no content, so this Start falls back to the file just
    // written.
    ASSERT_EQ(engine_.Start(), MODULE_STATUS_SUCCESS);
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    EXPECT_EQ(recorder_->Notes()[0], L"booted");
}

// The expected notes are 41 plus 1, the factory version, the queue size after one push, the
// platform, "caught" for an unknown plugin name, and the posted event last.
TEST_F(BootstrapTest, TheScriptReachesTheStoreTheFactoryAndThePlugins) {
    ASSERT_EQ(engine_.CreateAsyncHost(), MODULE_STATUS_SUCCESS);
    engine_.AddObject(L"Recorder", recorder_);
    // Create('recorder') returns this fixture's recorder, so r.Note lands in the same list as
    // external.Recorder.
    engine_.Plugins().Add(L"recorder", [this] { return recorder_; });  // a plugin of the host's own
    engine_.SetSetting(L"Analytics.Script.InitializeFrom", L"content");
    engine_.SetSetting(
        L"Analytics.Script.Content",
        L"function tl_engine_start() {\n"
        L"  var r = external.PluginFactory.Create('recorder');\n"
        L"  external.ScriptVariableStore.Set('k', 41);\n"
        L"  r.Note(external.ScriptVariableStore.Get('k') + 1);\n"
        L"  r.Note(external.PluginFactory.GetVersion());\n"
        L"  var q = external.PluginFactory.Create('queue');\n"
        L"  q.Push('x');\n"
        L"  r.Note(q.Size());\n"
        L"  r.Note(external.PluginFactory.Create('system').GetPlatform());\n"
        L"  try { external.PluginFactory.Create('nothing').GetName(); r.Note('no'); } catch (e) { r.Note('caught'); }\n"
        L"}\n"
        L"function tl_engine_queuehandler(e) { external.Recorder.Note('event ' + e); }\n");
    ASSERT_EQ(engine_.Start(), MODULE_STATUS_SUCCESS);
    engine_.ScriptHost()->PostEvent(Zentra::Script::ScriptVariable(L"e1"));
    ASSERT_TRUE(recorder_->WaitForNotes(6));
    EXPECT_EQ(recorder_->Notes(), (std::vector<std::wstring>{L"42", L"2", L"1", L"x64", L"caught", L"event e1"}));

    // A restart gives the script a fresh store.
    engine_.Stop();
    engine_.SetSetting(L"Analytics.Script.Content",
                       L"function tl_engine_start() {\n"
                       L"  external.Recorder.Note(typeof external.ScriptVariableStore.Get('k'));\n"
                       L"}\n"
                       L"function tl_engine_queuehandler(e) {}\n");
    ASSERT_EQ(engine_.Start(), MODULE_STATUS_SUCCESS);
    // The seven notes are the six from the first run plus the typeof result.
    ASSERT_TRUE(recorder_->WaitForNotes(7));
    EXPECT_EQ(recorder_->Notes().back(), L"undefined");
}

// A plugin of the test's own whose "Destroy" asks the engine to destroy its script host: called by
// the script, that is the script thread destroying itself.
class Destroyer : public Zentra::Script::IScriptableObject {
public:
    explicit Destroyer(COrrinScriptHostImpl& engine) : engine_(engine) {}
    // Only "Destroy" is answered, and it puts the boolean from DestroyAsyncHost into result, so
    // the script sees whether destruction happened.
    bool Execute(const wchar_t* name, Zentra::Script::ScriptVariable& result, std::uint32_t,
                 const Zentra::Script::ScriptVariable*) override {
        if (std::wstring_view(name) != L"Destroy") return false;
        result = Zentra::Script::ScriptVariable(engine_.DestroyAsyncHost());
        return true;
    }

private:
    COrrinScriptHostImpl& engine_;
};

TEST_F(BootstrapTest, TheScriptThreadCannotDestroyItsOwnHost) {
    ASSERT_EQ(engine_.CreateAsyncHost(), MODULE_STATUS_SUCCESS);
    engine_.AddObject(L"Recorder", recorder_);
    // Each Create builds a new Destroyer bound to this fixture's engine.
    engine_.Plugins().Add(L"destroyer", [this] { return std::make_shared<Destroyer>(engine_); });
    engine_.SetSetting(L"Analytics.Script.InitializeFrom", L"content");
    engine_.SetSetting(L"Analytics.Script.Content",
                       L"function tl_engine_start() {\n"
                       L"  external.Recorder.Note(external.PluginFactory.Create('destroyer').Destroy());\n"
                       L"}\n"
                       L"function tl_engine_queuehandler(e) { external.Recorder.Note('still serving ' + e); }\n");
    ASSERT_EQ(engine_.Start(), MODULE_STATUS_SUCCESS);
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    // Called from the script thread, DestroyAsyncHost returns false, which ScriptRecorder::Text
    // notes as "false".
    EXPECT_EQ(recorder_->Notes()[0], L"false");
    const auto refused = Find(L"The script host cannot be destroyed from its own script thread; refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, 4u);

    // The host is intact: it serves events, and the controlling thread may destroy it.
    engine_.ScriptHost()->PostEvent(Zentra::Script::ScriptVariable(L"e"));
    ASSERT_TRUE(recorder_->WaitForNotes(2));
    EXPECT_EQ(recorder_->Notes()[1], L"still serving e");
    // The same call from the test thread succeeds and leaves ScriptHost null.
    EXPECT_TRUE(engine_.DestroyAsyncHost());
    EXPECT_EQ(engine_.ScriptHost(), nullptr);
}

}  // namespace
