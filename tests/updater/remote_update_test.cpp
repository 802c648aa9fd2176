// Update over HTTPS: REDIRECT and its return code, redirect loops, download and signature
// failures, and the updater log file itself.
#include <filesystem>

#include "platform/text/Utf.h"
#include "tests/testing/DemoSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/updater/UpdaterTesting.h"
#include "updater/Updater.h"

namespace NBoot::NXmlUpdater {
namespace {

namespace fs = std::filesystem;
using Testing::ServedUpdaterTest;

// Fixture with one CUpdater per test, initialized in SetUp with nullptr and false. The signature
// test re-initializes with true, which turns the check on.
class RemoteUpdateTest : public ServedUpdaterTest {
protected:
    void SetUp() override {
        ServedUpdaterTest::SetUp();
        ASSERT_TRUE(updater_.Initialize(nullptr, false));
    }
    // The value starts as "(unset)" and stays so for a variable that does not exist, which tells a
    // missing variable apart from an empty one.
    std::wstring Variable(const std::wstring& name) {
        std::wstring value = L"(unset)";
        updater_.GetVariable(name, value);
        return value;
    }
    // Wraps the commands in a single UPDATE with no preconditions.
    static std::string Commands(const std::string& inner) {
        return "<UPDATEARRAY><UPDATE><UPDATECOMMANDS>" + inner + "</UPDATECOMMANDS></UPDATE></UPDATEARRAY>";
    }
    // A REDIRECT to a path on the loopback server, written as a full URL.
    std::string Redirect(const std::string& path) {
        return "<REDIRECT Location='" + Lodestar::Text::WideToUtf8(Url(path)) + "'/>";
    }

    CUpdater updater_;
};

// main.xml sets before=1 and redirects to inner.xml, which sets name=third and exits with 7. Back
// in main.xml, [?] gives after=7. /[name].xml is substituted when that REDIRECT runs, which
// fetches third.xml, where [before][after] becomes 17.
TEST_F(RemoteUpdateTest, RedirectRunsTheNestedFileAndKeepsItsReturnCodeInQuestionMark) {
    Serve("main.xml", Commands("<SETVAR Key='before' Value='1'/>" + Redirect("/inner.xml") +
                               "<SETVAR Key='after' Value='[?]'/>" + Redirect("/[name].xml")));
    Serve("inner.xml", Commands("<SETVAR Key='name' Value='third'/><EXIT ReturnCode='7'/>"));
    Serve("third.xml", Commands("<SETVAR Key='third' Value='[before][after]'/>"));
    std::int32_t code = -1;
    ASSERT_TRUE(updater_.Update(Url("/main.xml"), code));
    EXPECT_EQ(code, 0);  // the outer file has no EXIT
    EXPECT_EQ(Variable(L"after"), L"7");
    EXPECT_EQ(Variable(L"third"), L"17");
    // After third.xml, which has no EXIT, [?] reads 0.
    EXPECT_EQ(Variable(L"?"), L"0");
    EXPECT_TRUE(Failures().empty());
}

// Each pass through loop.xml appends an x and redirects to itself. After kMaxRunDepth fetches, the
// next REDIRECT is refused before fetching. Every nested REDIRECT then fails in turn, giving
// kMaxRunDepth command failures after the depth message.
TEST_F(RemoteUpdateTest, ARedirectLoopStopsWithItsDiagnostic) {
    Serve("loop.xml", Commands("<SETVAR Key='n' Value='[n]x'/>" + Redirect("/loop.xml")));
    // n starts empty, so its length counts the runs.
    updater_.SetVariable(L"n", L"");
    std::int32_t code = -1;
    EXPECT_FALSE(updater_.Update(Url("/loop.xml"), code));
    EXPECT_EQ(Variable(L"n"), std::wstring(CUpdater::kMaxRunDepth, L'x'));
    EXPECT_EQ(Files().Requests().size(), static_cast<std::size_t>(CUpdater::kMaxRunDepth));
    const auto failures = Failures();
    ASSERT_FALSE(failures.empty());
    // The depth message comes first because the innermost run fails before the outer ones report.
    EXPECT_EQ(failures.front(), L"Update files nested too deeply (16), not fetching " + Url("/loop.xml"));
    EXPECT_EQ(std::count(failures.begin(), failures.end(), L"XML command (REDIRECT) failed"), CUpdater::kMaxRunDepth);
}

// A 404 fails the REDIRECT command and stops main.xml there. Commands before it keep their effect,
// and those after it never run.
TEST_F(RemoteUpdateTest, NothingOfAFileThatCannotBeFetchedRuns) {
    Serve("main.xml",
          Commands("<SETVAR Key='ran' Value='1'/>" + Redirect("/missing.xml") + "<SETVAR Key='after' Value='1'/>"));
    std::int32_t code = -1;
    EXPECT_FALSE(updater_.Update(Url("/main.xml"), code));
    EXPECT_EQ(Variable(L"ran"), L"1");
    EXPECT_EQ(Variable(L"after"), L"(unset)");
    EXPECT_EQ(Failures(), (std::vector<std::wstring>{L"HTTP status (404) error (0), url: " + Url("/missing.xml"),
                                                     L"XML command (REDIRECT) failed"}));
    // An empty body also fails the update.
    Serve("empty.xml", "");
    EXPECT_FALSE(updater_.Update(Url("/empty.xml"), code));
}

// The signed file carries a demo-signing trailer in markup style. The tampered copy changes one
// word after signing, so its signature no longer matches.
TEST_F(RemoteUpdateTest, SignedUpdateFilesAreCheckedWhenAskedFor) {
    const std::string content = Commands("<SETVAR Key='signed' Value='yes'/>");
    Serve("signed.xml", Lodestar::Testing::DemoSigned(content, VxCryptoLib::TrailerStyle::Markup));
    Serve("unsigned.xml", Commands("<SETVAR Key='unsigned' Value='yes'/>"));
    std::string tampered = Lodestar::Testing::DemoSigned(content, VxCryptoLib::TrailerStyle::Markup);
    tampered.replace(tampered.find("yes"), 3, "YES");
    Serve("tampered.xml", tampered);
    // Re-initializing with true turns the check on; under the SetUp initialization, unsigned files
    // run.
    ASSERT_TRUE(updater_.Initialize(nullptr, true));
    std::int32_t code = -1;
    EXPECT_TRUE(updater_.Update(Url("/signed.xml"), code));
    EXPECT_EQ(Variable(L"signed"), L"yes");
    EXPECT_FALSE(updater_.Update(Url("/unsigned.xml"), code));
    EXPECT_FALSE(updater_.Update(Url("/tampered.xml"), code));
    // A file that fails the check runs none of its commands.
    EXPECT_EQ(Variable(L"unsigned"), L"(unset)");
    EXPECT_EQ(Failures(), (std::vector<std::wstring>{L"Signature check failed for " + Url("/unsigned.xml"),
                                                     L"Signature check failed for " + Url("/tampered.xml")}));
}

// ProcessBuffer runs XML bytes without fetching them. The failures and the level-1 LOG go to the
// updater log file under the sandbox root, in a folder named after the running executable.
TEST_F(RemoteUpdateTest, FailuresGoToTheLogFileWithTheirSource) {
    const std::string xml = Commands("<LOG Level='1' Message='first'/><LOG Level='3' Message='quiet'/><NOSUCH/>");
    std::int32_t code = -1;
    EXPECT_FALSE(updater_.ProcessBuffer(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), code));
    const fs::path log = root_.Path() / "var/lib/Veltra" / fs::read_symlink("/proc/self/exe").filename() / "log.txt";
    EXPECT_EQ(UpdaterLogPath(), log.string());
    const std::string text = Lodestar::Testing::ReadWholeFile(log);
    // "\r\n<ms>\tFile:<file>\tFunction:<function>\tLine:<n>\t<message>" per message.
    std::vector<std::string> entries;
    // Each entry starts after a CRLF and runs to the next CRLF or to the end of the file; any text
    // before the first CRLF is skipped.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;) {
        const std::size_t next = text.find("\r\n", at + 2);
        entries.push_back(text.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2));
        at = next;
    }
    ASSERT_EQ(entries.size(), 3u) << text;  // the level-3 LOG is not written
    const std::pair<const char*, const char*> expected[] = {
        {"File:CoreCommands\tFunction:NBoot::NXmlUpdater::CLogCommand::Execute", "ZUV XML Log: first"},
        {"File:CommandManager\tFunction:NBoot::NXmlUpdater::CCommandManager::Execute",
         "command (NOSUCH) doesn't exist or is invalid"},
        {"File:Updater\tFunction:NBoot::NXmlUpdater::CUpdater::Process", "XML command (NOSUCH) failed"},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        SCOPED_TRACE(entry);
        const std::size_t tab = entry.find('\t');
        ASSERT_NE(tab, std::string::npos);
        // The first field, before the first tab, must be all digits.
        EXPECT_EQ(entry.substr(0, tab).find_first_not_of("0123456789"), std::string::npos);
        // The File and Function fields must start right after that tab.
        EXPECT_EQ(entry.find(expected[i].first), tab + 1);
        EXPECT_NE(entry.find("\tLine:"), std::string::npos);
        // The message is the last tab-separated field.
        EXPECT_EQ(entry.substr(entry.rfind('\t') + 1), expected[i].second);
    }
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
