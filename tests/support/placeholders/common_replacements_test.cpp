/*
 * Tests CommonReplacements, which rewrites $(key) placeholders in a string in place and reports
 * how many it found and how many it replaced. The fixture gives it a FakeShell that knows only two
 * folders, so known-folder keys either resolve to fixed paths or stay as they are. App.* keys are
 * checked against the running test binary's own path, split into directory, name and extension.
 * The cases cover one-pass scanning, nested and malformed brackets, extra values that take
 * precedence over built-in keys, platform naming through an injected OS proxy, and the default
 * folder service inside a sandbox.
 */
#include "support/placeholders/CommonReplacements.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "tests/support/placeholders/PlaceholderFakes.h"
#include "tests/testing/ScopedEnv.h"
#include "tests/testing/TempRoot.h"

using Mantle::CommonReplacements;
using namespace Lodestar::Testing;

namespace {

class CommonReplacementsTest : public ::testing::Test {
protected:
    // Only these two folders resolve. Any other known-folder key makes the fake fail, and the
    // expander must then count that key as found but not replaced.
    CommonReplacementsTest() {
        shell_->Set(FOLDERID_Profile, L"/home/u");
        shell_->Set(FOLDERID_ProgramFilesCommon, L"/opt/common");
    }
    // Expands a copy and returns it, so each case starts from its own text. The counts for that
    // call are read afterwards through Counts.
    std::wstring Expand(std::wstring text, const std::unordered_map<std::wstring, std::wstring>& extra = {}) {
        expander_.Expand(text, extra);
        return text;
    }
    std::pair<std::uint64_t, std::uint64_t> Counts() {
        const auto counts = expander_.GetCounts();
        return {counts.found, counts.replaced};
    }

    // Declared before expander_ so it is built first and can be handed to the expander's
    // constructor.
    std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
    CommonReplacements expander_{shell_};
    // Expected values for App.* keys are built from these parts: App.Binary is name plus
    // extension, and App.Path is directory, name and extension.
    const Lodestar::Files::PathParts exe_ = Lodestar::Files::SplitPath(*Lodestar::Files::CurrentExecutablePath());
};

TEST_F(CommonReplacementsTest, ExpandsInOnePassAndCounts) {
    struct Case {
        std::wstring text;
        std::wstring expanded;
        std::uint64_t found, replaced;
    };
    // These cases fix the scanning rules the test expects. An empty key and an unclosed $( are not
    // counted at all. In $(A$(FOLDERID_Profile)) only the inner $( before the ) forms a key, so
    // $(A stays as text. In $$(...) the first $ is kept.
    const Case cases[] = {
        {L"no placeholders here", L"no placeholders here", 0, 0},
        {L"$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\tl_bootstrap.js",
         L"/opt/common\\Veltra\\Trellis\\tl_bootstrap.js", 1, 1},
        {L"$(Unknown.Key)\\x", L"$(Unknown.Key)\\x", 1, 0},
        {L"$() and $(", L"$() and $(", 0, 0},
        {L"$(A$(FOLDERID_Profile))", L"$(A/home/u)", 1, 1},
        {L"$(app.name)", L"$(app.name)", 1, 0},
        // A folder the service cannot answer stays and does not count as replaced.
        {L"$(FOLDERID_Profile)\\a\\$(FOLDERID_Desktop)", L"/home/u\\a\\$(FOLDERID_Desktop)", 2, 1},
        {L"$(FOLDERID_System)", L"$(FOLDERID_System)", 1, 0},
        {L"$$(FOLDERID_Profile)$(x)(", L"$/home/u$(x)(", 2, 1},
        // A key far longer than any real one (it once overflowed the stack) is an unknown key.
        {L"$(" + std::wstring(300000, L'k') + L")$(FOLDERID_Profile)", L"$(" + std::wstring(300000, L'k') + L")/home/u",
         2, 1},
        {L"$(App.Folder)log.txt", exe_.directory + L"log.txt", 1, 1},
        {L"[$(App.Name)|$(App.Binary)|$(App.Path)]",
         L"[" + exe_.name + L"|" + exe_.name + exe_.extension + L"|" + exe_.directory + exe_.name + exe_.extension +
             L"]",
         3, 3},
    };
    for (const auto& c : cases) {
        // The substr keeps failure messages short for the 300000-character case.
        EXPECT_EQ(Expand(c.text), c.expanded) << c.text.substr(0, 40);
        EXPECT_EQ(Counts(), std::make_pair(c.found, c.replaced)) << c.text.substr(0, 40);
    }
    // Ties the expectations to this binary's name and to a directory that ends with a slash, which
    // App.Folder needs when it is joined directly to log.txt.
    EXPECT_EQ(exe_.name, L"support_test");
    EXPECT_EQ(exe_.directory.back(), L'/');
    // The folder service is asked with flags 0 and no token.
    ASSERT_FALSE(shell_->calls.empty());
    // Every lookup, whether it succeeded or failed, must pass flags 0 and a null token.
    for (const auto& call : shell_->calls) {
        EXPECT_EQ(call.flags, 0u);
        EXPECT_EQ(call.token, nullptr);
    }
}

TEST_F(CommonReplacementsTest, ExtraValuesComeFirstAndAreInsertedLiterally) {
    // Extra values are keyed by the whole placeholder, brackets included, and are tried before
    // built-in keys. Their values are not expanded again. The empty value for $(Blank) leaves the
    // placeholder in place, so the counts are 4 found and 3 replaced.
    const std::unordered_map<std::wstring, std::wstring> extra = {
        {L"$(App.Name)", L"override"},
        {L"$(Literal)", L"$(App.Name)"},
        {L"$(Blank)", L""},
    };
    EXPECT_EQ(Expand(L"$(App.Name)/$(Literal)/$(Blank)/$(FOLDERID_Profile)", extra),
              L"override/$(App.Name)/$(Blank)//home/u");
    EXPECT_EQ(Counts(), std::make_pair(std::uint64_t{4}, std::uint64_t{3}));
    // Each expansion starts its counts afresh; the one-argument form has no extra values.
    std::wstring text = L"$(Literal)";
    // The one-argument Expand returns true here even though nothing was replaced.
    EXPECT_TRUE(expander_.Expand(text));
    EXPECT_EQ(text, L"$(Literal)");
    EXPECT_EQ(Counts(), std::make_pair(std::uint64_t{1}, std::uint64_t{0}));
}

TEST(CommonReplacementsPlatform, PlatformNameFollowsTheOsClassification) {
    struct Case {
        std::shared_ptr<Mantle::OSInfoProxy> os;
        const wchar_t* expected;
    };
    // The fake version strings drive the classification: 10.0 gives x64, 5.0 gives win32 and an
    // empty string gives PlatformUnknown. Each case counts one replacement, including
    // PlatformUnknown.
    const Case cases[] = {
        {nullptr, L"x64"},  // this machine, through the default services
        {std::make_shared<Mantle::OSInfoProxy>(std::make_shared<FakeOsVersion>(L"10.0.19045")), L"x64"},
        {std::make_shared<Mantle::OSInfoProxy>(std::make_shared<FakeOsVersion>(L"5.0.2195")), L"win32"},
        {std::make_shared<Mantle::OSInfoProxy>(std::make_shared<FakeOsVersion>(L"")), L"PlatformUnknown"},
    };
    for (const auto& c : cases) {
        // The shell is null because OS.Platform depends only on the OS proxy.
        CommonReplacements expander(nullptr, c.os);
        std::wstring text = L"$(OS.Platform)";
        expander.Expand(text);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(expander.GetCounts().replaced, 1u);
    }
}

// The default folder service answers only folders that exist. Before the directory is created, the
// placeholder stays and nothing counts as replaced.
TEST(CommonReplacementsFolders, DefaultServicesAnswerFoldersThatExist) {
    TempRoot sandbox;
    const auto local = *Lodestar::Files::KnownFolderPosixPath(FOLDERID_LocalAppData);
    // Stops the test from touching a real profile: the local app data path must lie under the
    // sandbox root.
    ASSERT_EQ(local.rfind(sandbox.Path().string(), 0), 0u);
    CommonReplacements expander;
    std::wstring text = L"$(FOLDERID_LocalAppData)\\Sub";
    expander.Expand(text);
    EXPECT_EQ(text, L"$(FOLDERID_LocalAppData)\\Sub");
    EXPECT_EQ(expander.GetCounts().replaced, 0u);

    std::filesystem::create_directories(local);
    text = L"$(FOLDERID_LocalAppData)\\Sub";
    expander.Expand(text);
    // The path is inserted as it is, so the Windows-style separator after it stays. ToPosixPath
    // turns the mixed result back into the sandbox path.
    EXPECT_EQ(text, std::wstring(local.begin(), local.end()) + L"\\Sub");
    EXPECT_EQ(Lodestar::Files::ToPosixPath(text), local + "/Sub");
}

}  // namespace
