// Every program answers --help and --version in the GNU form and refuses an unknown option with its
// usage on standard error; its manual page (made by help2man) names every option its --help names.
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using Lodestar::Testing::ProgramOutcome;
using Lodestar::Testing::RunProgram;

struct Program {
    const char* name;
    const char* path;
};

const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {LODESTAR_PROGRAMS};
    return programs;
}

// The long options a text names ("--name"), in man-page form when `man` ("\-\-name").
std::set<std::string> LongOptions(const std::string& text) {
    static const std::regex option(R"((^|[\s\[|,(])--([a-z][a-z0-9-]*))");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        names.insert((*it)[2].str());
    return names;
}

class CommandLineHelpTest : public ::testing::Test {
protected:
    ProgramOutcome Run(const Program& p, const std::vector<std::string>& args) {
        return RunProgram(p.path, args, "", root_);
    }
    Lodestar::Testing::TempRoot root_;
};

TEST_F(CommandLineHelpTest, EveryProgramAnswersHelpVersionAndUnknownOptions) {
    ASSERT_EQ(Programs().size(), 12u);
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        const std::string name = p.name;
        const ProgramOutcome help = Run(p, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--help"), std::string::npos);
        EXPECT_NE(help.out.find("--version"), std::string::npos);
        EXPECT_TRUE(help.err.empty()) << help.err;

        const ProgramOutcome version = Run(p, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " (Lodestar) " LODESTAR_VERSION_TEXT "\n");

        const ProgramOutcome unknown = Run(p, {"--no-such-option"});
        if (name == "enlist") {
            // The registrar's contract: 1 for any wrong command line, and it prints nothing.
            EXPECT_EQ(unknown.status, 1);
            EXPECT_TRUE(unknown.err.empty()) << unknown.err;
        } else {
            // The installer keeps 1 for a bad command line: its 2 means "information file refused".
            EXPECT_EQ(unknown.status, name == "VxInst" ? 1 : 2);
            EXPECT_NE(unknown.err.find("Usage: " + name), std::string::npos) << unknown.err;
        }
        EXPECT_TRUE(unknown.out.empty()) << unknown.out;
    }
}

TEST_F(CommandLineHelpTest, EachManualPageNamesTheOptionsOfItsHelp) {
    const std::filesystem::path folder = LODESTAR_MAN_DIR;
    if (!std::filesystem::exists(folder / "lodestar-script.1")) GTEST_SKIP() << "no manual pages in this build";
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        const std::string page = Lodestar::Testing::ReadWholeFile(folder / (std::string(p.name) + ".1"));
        ASSERT_FALSE(page.empty());
        EXPECT_NE(page.find(".TH " +
                            [&] {
                                std::string upper = p.name;
                                for (char& c : upper)
                                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                return upper;
                            }() +
                            " \"1\""),
                  std::string::npos);
        // help2man writes "-" as "\-" and marks options bold ("\fB...\fR"); read the page back plain.
        const std::string plain =
            std::regex_replace(std::regex_replace(page, std::regex(R"(\\f[BIRP])"), ""), std::regex(R"(\\-)"), "-");
        const std::set<std::string> inHelp = LongOptions(Run(p, {"--help"}).out);
        EXPECT_FALSE(inHelp.empty());
        for (const std::string& option : inHelp) EXPECT_TRUE(LongOptions(plain).count(option)) << "--" << option;
    }
}

}  // namespace
