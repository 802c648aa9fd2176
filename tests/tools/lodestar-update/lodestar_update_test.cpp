// Runs the real lodestar-update program on update files from disk and from the loopback server.
#include <gtest/gtest.h>

#include "tests/testing/RunProgram.h"
#include "tests/updater/UpdaterTesting.h"

namespace {

using Lodestar::Testing::ProgramOutcome;

// The base fixture supplies root_, plus Serve and Url for files on the loopback server.
class LodestarUpdateTest : public NBoot::NXmlUpdater::Testing::ServedUpdaterTest {
protected:
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return Lodestar::Testing::RunProgram(LODESTAR_UPDATE_PATH, args, "", root_);
    }
    // Always writes update.xml, so each call replaces the previous content.
    std::string File(const std::string& xml) { return root_.Write("update.xml", xml).string(); }
};

// The three updates run in order. The first sets picked only when channel is beta, the second
// compares picked as a number, and the third exits with return code 3.
constexpr const char* kExample =
    "<UPDATEARRAY>\n"
    "  <UPDATE><PRECONDITIONARRAY><PRECONDITION Type='STR' Name='[channel]' Compare='EQ'>beta</PRECONDITION>"
    "</PRECONDITIONARRAY><UPDATECOMMANDS><SETVAR Key='picked' Value='beta on [plat]'/></UPDATECOMMANDS></UPDATE>\n"
    "  <UPDATE><PRECONDITIONARRAY><PRECONDITION Type='NUM' Name='[picked]' Compare='EQ'>1</PRECONDITION>"
    "</PRECONDITIONARRAY><UPDATECOMMANDS><SETVAR Key='never' Value='1'/></UPDATECOMMANDS></UPDATE>\n"
    "  <UPDATE><UPDATECOMMANDS><EXIT ReturnCode='3'/></UPDATECOMMANDS></UPDATE>\n"
    "</UPDATEARRAY>\n";

TEST_F(LodestarUpdateTest, PrintsTheWalkAndTheVariables) {
    // --var channel=beta makes the first precondition hold, and [plat] expands to "64", so picked
    // becomes "beta on 64". The second update's NUM comparison cannot convert that text; it logs a
    // "!" line and skips the update without failing the run. EXIT 3 then becomes the exit status.
    const ProgramOutcome o = Run({"run", File(kExample), "--extract-dir", "/tmp/x", "--var", "channel=beta"});
    EXPECT_EQ(o.status, 3) << o.err;
    // Variables are listed in byte order: punctuation names first, then upper case, then lower
    // case. "." holds the extract folder and MAIN_XML holds the file's path.
    EXPECT_EQ(o.out,
              "update file\n"
              "  UPDATE 1\n"
              "    PRECONDITION STR Name=\"[channel]\" -> \"beta\" Compare=\"EQ\" Value=\"beta\": holds\n"
              "    SETVAR Key=\"picked\" Value=\"beta on [plat]\" -> \"beta on 64\"\n"
              "      done\n"
              "  UPDATE 2\n"
              "    ! Unable to convert beta on 64 and 1 to integers\n"
              "    PRECONDITION NUM Name=\"[picked]\" -> \"beta on 64\" Compare=\"EQ\" Value=\"1\": does not hold, "
              "UPDATE skipped\n"
              "  UPDATE 3\n"
              "    EXIT 3\n"
              "end of update file: succeeded\n"
              "result: succeeded, return code 3\n"
              "variables:\n"
              "  . = \"/tmp/x\"\n"
              "  ? = \"0\"\n"
              "  MAIN_XML = \"" +
                  (root_.Path() / "update.xml").string() +
                  "\"\n"
                  "  SELF_UPDATE_ALLOWED = \"FALSE\"\n"
                  "  UPDATER_VERSION = \"1.1\"\n"
                  "  channel = \"beta\"\n"
                  "  os = \"8.0.0.0\"\n"
                  "  picked = \"beta on 64\"\n"
                  "  plat = \"64\"\n");
}

TEST_F(LodestarUpdateTest, DryRunEvaluatesButRunsNoCommand) {
    // --dry-run still evaluates preconditions and expands values but reports each command as not
    // run. --self-update turns SELF_UPDATE_ALLOWED to TRUE, and the exit status stays 3.
    const ProgramOutcome o =
        Run({"run", File(kExample), "--extract-dir", "/tmp/x", "--var", "channel=beta", "--self-update", "--dry-run"});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.out.find("    SETVAR Key=\"picked\" Value=\"beta on [plat]\" -> \"beta on 64\"\n"
                         "      not run (dry run)\n"),
              std::string::npos)
        << o.out;
    // Because SETVAR did not run, picked never appears among the variables.
    EXPECT_EQ(o.out.find("picked = "), std::string::npos);
    EXPECT_NE(o.out.find("SELF_UPDATE_ALLOWED = \"TRUE\""), std::string::npos);
}

TEST_F(LodestarUpdateTest, FollowsRedirectsOverHttpsAndFailsWithOne) {
    // The main file redirects to inner.xml and then holds a command with an unknown name.
    Serve("main.xml", "<UPDATEARRAY><UPDATE><UPDATECOMMANDS><REDIRECT Location='" +
                          Lodestar::Text::WideToUtf8(Url("/inner.xml")) +
                          "'/><NOSUCH/></UPDATECOMMANDS></UPDATE></UPDATEARRAY>");
    Serve("inner.xml",
          "<UPDATEARRAY><UPDATE><UPDATECOMMANDS><EXIT ReturnCode='5'/></UPDATECOMMANDS></UPDATE>"
          "</UPDATEARRAY>");
    const std::string main = Lodestar::Text::WideToUtf8(Url("/main.xml"));
    // The inner file is walked nested under the REDIRECT, one level further in, and ends with EXIT
    // 5. The main file then goes on to NOSUCH, which fails the whole run, so the exit status is 1.
    const ProgramOutcome o = Run({"run", main, "--extract-dir", "/tmp/x"});
    EXPECT_EQ(o.status, 1) << o.err;
    // Everything before "variables:" is compared exactly; the variable list is checked separately
    // below.
    EXPECT_EQ(o.out.substr(0, o.out.find("variables:")), "update file " + main +
                                                             "\n"
                                                             "  UPDATE 1\n"
                                                             "    REDIRECT Location=\"" +
                                                             Lodestar::Text::WideToUtf8(Url("/inner.xml")) +
                                                             "\"\n"
                                                             "  update file " +
                                                             Lodestar::Text::WideToUtf8(Url("/inner.xml")) +
                                                             "\n"
                                                             "    UPDATE 1\n"
                                                             "      EXIT 5\n"
                                                             "  end of update file: succeeded\n"
                                                             "      done\n"
                                                             "    NOSUCH\n"
                                                             "    ! command (NOSUCH) doesn't exist or is invalid\n"
                                                             "      FAILED\n"
                                                             "    ! XML command (NOSUCH) failed\n"
                                                             "end of update file: FAILED\n"
                                                             "result: failed\n");
    // The "?" variable keeps the inner file's return code, 5.
    EXPECT_NE(o.out.find("  ? = \"5\"\n"), std::string::npos);
}

TEST_F(LodestarUpdateTest, TheExampleUpdateFileRuns) {
    // var/lib is created under the temporary root first; the data variable the example file sets
    // then points below it.
    std::filesystem::create_directories(root_.Path() / "var/lib");
    const ProgramOutcome o =
        Run({"run", std::string(LODESTAR_EXAMPLES_DIR) + "/update.xml", "--extract-dir", "/tmp/x"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("result: succeeded, return code 0\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  channel = \"stable\"\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  data = \"" + (root_.Path() / "var/lib/Veltra/Trellis").string() + "\"\n"),
              std::string::npos)
        << o.out;
}

TEST_F(LodestarUpdateTest, UsageErrors) {
    // Wrong usage exits with 2 and prints the usage text. The cases are no command, an unknown
    // command, a missing file or extract folder, --extract-dir without its value, a --var without
    // '=', an unknown option, and two files.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"walk", "x.xml"},
        {"run", "x.xml"},
        {"run", "--extract-dir", "/tmp"},
        {"run", "x.xml", "--extract-dir"},
        {"run", "x.xml", "--extract-dir", "/tmp", "--var", "novalue"},
        {"run", "x.xml", "--extract-dir", "/tmp", "--bogus"},
        {"run", "x.xml", "y.xml", "--extract-dir", "/tmp"},
    };
    for (const auto& args : cases) {
        const ProgramOutcome o = Run(args);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("Usage: lodestar-update run"), std::string::npos);
    }
    // A file that cannot be read is a run failure with status 1, not a usage error.
    const ProgramOutcome missing = Run({"run", (root_.Path() / "missing.xml").string(), "--extract-dir", "/tmp"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

}  // namespace
