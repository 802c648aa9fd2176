// Runs the real lodestar-trace program against a temporary LODESTAR_ROOT, with a back end in this
// process following the sessions it starts and stops.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "support/logbackends/EtwLogging.h"
#include "tests/support/logbackends/FakeJournal.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using Lodestar::Testing::ProgramOutcome;

class LodestarTraceTest : public ::testing::Test {
protected:
    // Runs after each test so hives opened during it are closed before the next test.
    void TearDown() override { Lodestar::Registry::CloseIdleHives(); }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return Lodestar::Testing::RunProgram(LODESTAR_TRACE_PATH, args, "", root_);
    }
    template <class Done>
    static bool Eventually(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    Lodestar::Testing::TempRoot root_;
};

TEST_F(LodestarTraceTest, StartStatusStopDriveARunningBackEnd) {
    auto journal = std::make_shared<Lodestar::Testing::FakeJournal>();
    // The back end lives in this process and writes to the fake journal. Initialize must return 0
    // before the program is run.
    ETWLogging::CETWLogging etw(std::nullopt, journal);
    ASSERT_EQ(etw.Initialize(std::wstring(L"grp"), nullptr, std::wstring(L"host")), 0u);

    // Before start there is no session, so status exits with 1.
    ProgramOutcome o = Run({"status"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "no trace session\n");

    o = Run({"start", "--level", "5", "--flags", "0x20"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("started: level 5, flags 0x20"), std::string::npos) << o.out;
    // The program can return before this process sees the session, so the test waits until Session
    // becomes nonzero.
    ASSERT_TRUE(Eventually([&] { return etw.Session() != 0; }));
    EXPECT_EQ(etw.Severity(), 5u);
    // With severity 5 only the write at level 5 reaches the journal; the one at level 4 is
    // dropped, which leaves one entry.
    etw.Write("F", "f", 1, 5, L"seen");
    etw.Write("F", "f", 1, 4, L"filtered");
    EXPECT_EQ(journal->Entries().size(), 1u);

    o = Run({"status"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("on: level 5, flags 0x20"), std::string::npos) << o.out;

    o = Run({"stop"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "trace session stopped\n");
    // This process also sees the stop only after a delay. A second stop with no session fails with
    // exit 1 and this exact message.
    ASSERT_TRUE(Eventually([&] { return etw.Session() == 0; }));
    o = Run({"stop"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "lodestar-trace: no trace session is on\n");
}

TEST_F(LodestarTraceTest, RefusesBadArguments) {
    // Each case is a usage error with exit 1. The cases are no command, an unknown command, a
    // missing level value, levels 0 and 7 outside the accepted range, a flags value that is not a
    // number, and a level given to stop.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                      {"begin"},
                                                                                      {"start", "--level"},
                                                                                      {"start", "--level", "0"},
                                                                                      {"start", "--level", "7"},
                                                                                      {"start", "--flags", "x"},
                                                                                      {"stop", "--level", "3"}}) {
        const ProgramOutcome o = Run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("usage: lodestar-trace"), std::string::npos);
    }
    // An application name the program does not know is refused with exit 1 as well.
    const ProgramOutcome o = Run({"status", "--application", "Nobody"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("unknown application"), std::string::npos);
}

}  // namespace
