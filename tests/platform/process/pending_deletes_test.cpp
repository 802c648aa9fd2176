// Deletions at the next boot: MoveFileExW records them, the boot step carries them out; plain moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/MoveFile.h"
#include "platform/process/PendingFileOperations.h"
#include "platform/process/Process.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Process;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary root. Make writes a one-byte file there, creating its folders,
// and returns its path.
class PendingDeletesTest : public ::testing::Test {
protected:
    fs::path Make(const char* relative) {
        const auto p = root_.Path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    // MoveFileExW takes wide paths, so paths are converted from their UTF-8 form.
    static std::wstring W(const fs::path& p) { return Lodestar::Text::Utf8ToWide(p.string()); }
    // An unreadable list counts as zero entries, the same as an empty one.
    static std::size_t Recorded() { return ReadPendingDeletes().value_or(std::vector<PendingDelete>{}).size(); }

    Lodestar::Testing::TempRoot root_;
};

// Three deletions are recorded in order: two files, then their folder, which can only go once the
// files are gone. Each entry carries the boot it was recorded in. Running with the current boot
// keeps all three, while another boot id carries them out and removes the list file.
TEST_F(PendingDeletesTest, RecordedNowCarriedOutAtTheNextBootInOrder) {
    const auto exe = Make("app/Trellis/enlist");
    const auto data = Make("app/Trellis/appregistry.dat");
    const auto folder = root_.Path() / "app/Trellis";
    // Windows-style separators are fine; the folder is removed once emptied by the earlier entries.
    ASSERT_TRUE(MoveFileExW(W(exe).c_str(), nullptr, kMoveFileDelayUntilReboot));
    // Backslash separators are stored as slashes: entry 1 equals the data file's native path.
    ASSERT_TRUE(MoveFileExW((W(folder) + L"\\appregistry.dat").c_str(), nullptr, kMoveFileDelayUntilReboot));
    ASSERT_TRUE(MoveFileExW(W(folder).c_str(), nullptr, kMoveFileDelayUntilReboot));
    const auto list = ReadPendingDeletes();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[1].path, data.string());
    EXPECT_EQ((*list)[0].bootId, CurrentBootId());

    auto outcome = RunPendingDeletes(CurrentBootId());  // the same boot: nothing happens yet
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kept, 3u);
    EXPECT_TRUE(fs::exists(exe));

    outcome = RunPendingDeletes("a-later-boot");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->done, 3u);
    EXPECT_FALSE(fs::exists(folder));
    // With nothing left to do, the list file itself is deleted.
    EXPECT_FALSE(fs::exists(PendingFileOperationsPath()));
}

// A folder that is not empty fails to delete, while a path that never existed counts as done.
// Either way the entry leaves the list, and the file inside the folder survives.
TEST_F(PendingDeletesTest, FailuresLeaveTheListAndBadRequestsAreRefused) {
    const auto kept = Make("busy/keep.txt");
    ASSERT_TRUE(MoveFileExW(W(root_.Path() / "busy").c_str(), nullptr, kMoveFileDelayUntilReboot));  // not empty
    ASSERT_TRUE(MoveFileExW(W(root_.Path() / "never-existed").c_str(), nullptr, kMoveFileDelayUntilReboot));
    const auto outcome = RunPendingDeletes("");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failed, 1u);
    EXPECT_EQ(outcome->done, 1u);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(Recorded(), 0u);

    // Refused requests, each with the error GetLastError must report: a path containing a tab, a
    // delayed move that names a destination, an empty path, and a null path with no flags. None of
    // them adds an entry.
    const struct {
        const wchar_t* existing;
        const wchar_t* newName;
        DWORD flags;
        DWORD error;
    } bad[] = {
        {L"/x/with\ttab", nullptr, kMoveFileDelayUntilReboot, 123},
        {L"/x/a", L"/x/b", kMoveFileDelayUntilReboot, ERROR_NOT_SUPPORTED},
        {L"", nullptr, kMoveFileDelayUntilReboot, ERROR_INVALID_PARAMETER},
        {nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(MoveFileExW(b.existing, b.newName, b.flags));
        EXPECT_EQ(GetLastError(), b.error);
    }
    EXPECT_EQ(Recorded(), 0u);
}

// Four threads each record ten paths at once, and all 40 must be in the list afterwards, so
// concurrent appends do not overwrite one another.
TEST_F(PendingDeletesTest, ConcurrentRecordersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(
                    RecordPendingDelete((root_.Path() / ("f" + std::to_string(t) + "_" + std::to_string(i))).string()),
                    0u);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Recorded(), 40u);
}

// Runs the boot-step tool as a child process. With no arguments it keeps entries recorded during
// the current boot, an unknown option exits with 2, and --all carries out every entry regardless
// of boot.
TEST_F(PendingDeletesTest, TheBootStepCommand) {
    const auto file = Make("leftover.bin");
    ASSERT_TRUE(MoveFileExW(W(file).c_str(), nullptr, kMoveFileDelayUntilReboot));
    const auto run = [](const wchar_t* args) {
        std::unique_ptr<CProcess> p;
        StartOptions options;
        options.creationFlags = kCreateNoWindow;
        EXPECT_EQ(CProcess::Create(std::wstring(L"\"" PENDING_DELETES_TOOL "\" ") + args, options, p), 0u);
        // 99 stays the result when the child could not be started or waited for.
        DWORD code = 99;
        if (p && p->Wait(kInfinite) == kWaitObject0) p->GetExitCode(code);
        return code;
    };
    EXPECT_EQ(run(L""), 0u);  // recorded during this boot: stays
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(run(L"--bogus"), 2u);
    EXPECT_EQ(run(L"--all"), 0u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Recorded(), 0u);
}

// Without kMoveFileReplaceExisting, a move onto an existing file fails with ERROR_ALREADY_EXISTS.
// With the flag the target is replaced and the source is gone. Moving a source that no longer
// exists fails with ERROR_FILE_NOT_FOUND.
TEST_F(PendingDeletesTest, ImmediateMovesHonourReplaceExisting) {
    const auto a = Make("a.txt");
    const auto b = Make("b.txt");
    EXPECT_FALSE(MoveFileExW(W(a).c_str(), W(b).c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(W(a).c_str(), W(b).c_str(), kMoveFileReplaceExisting));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(MoveFileExW(W(b).c_str(), W(root_.Path() / "c.txt").c_str(), 0));
    EXPECT_FALSE(MoveFileExW(W(b).c_str(), W(root_.Path() / "d.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
