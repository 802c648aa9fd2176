/*
 * Checks whole-file replacement and the advisory file lock. ReplaceFileContents and
 * ReplacementWriter write into a temporary beside the target, which replaces the target only on
 * commit. The tests count directory entries to prove that no temporary is left behind. FileLock is
 * checked against a second holder in the same process, in a forked child, and in a thread that
 * waits without a limit.
 */
#include "platform/files/ReplaceFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files/FileLock.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace Lodestar::Files {
namespace {

namespace fs = std::filesystem;
using Testing::ReadWholeFile;
using Testing::TempRoot;

// Counts the entries directly in a folder; tests use it to show that no temporary file remains.
std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileTest, CreatesAndReplacesWholeFilesLeavingNoTemporaryBehind) {
    TempRoot root;
    const std::string path = (root.Path() / "data.bin").string();
    ASSERT_EQ(0, ReplaceFileContents(path, "first"));
    EXPECT_EQ("first", ReadWholeFile(path));
    ASSERT_EQ(0, ReplaceFileContents(path, std::string(100000, 'x')));
    EXPECT_EQ(std::string(100000, 'x'), ReadWholeFile(path));
    // Only data.bin remains after two replacements.
    EXPECT_EQ(1u, EntriesIn(root.Path()));
}

TEST(ReplaceFileTest, KeepsAnExistingFilesModeAndGivesNewFilesTheirs) {
    TempRoot root;
    const std::string kept = (root.Path() / "secret").string();
    root.Write("secret", "old");
    ::chmod(kept.c_str(), 0600);
    // The existing file keeps its 0600 mode; the requested 0644 applies only to new files.
    ASSERT_EQ(0, ReplaceFileContents(kept, "new", 0644));
    struct stat st {};
    ASSERT_EQ(0, ::stat(kept.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    const mode_t old = ::umask(022);
    const std::string fresh = (root.Path() / "fresh").string();
    // The umask is set and then restored around the call so the resulting mode does not depend on
    // the process's inherited umask.
    ASSERT_EQ(0, ReplaceFileContents(fresh, "x", 0640));
    ::umask(old);
    ASSERT_EQ(0, ::stat(fresh.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(ReplaceFileTest, RefusesTargetsThatAreNotRegularFilesAndLeavesThemAlone) {
    TempRoot root;
    const fs::path victim = root.Write("victim", "precious");
    fs::create_symlink(victim, root.Path() / "link");
    fs::create_directory(root.Path() / "folder");
    ASSERT_EQ(0, ::mkfifo((root.Path() / "fifo").c_str(), 0600));

    struct Case {
        const char* name;
        int error;
    } cases[] = {{"link", ELOOP}, {"folder", EINVAL}, {"fifo", EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, ReplaceFileContents((root.Path() / c.name).string(), "evil"));
    }
    EXPECT_EQ("precious", ReadWholeFile(victim));
    EXPECT_TRUE(fs::is_symlink(root.Path() / "link"));
    // A missing parent directory is reported as ENOENT; nothing is created along the way.
    EXPECT_EQ(ENOENT, ReplaceFileContents((root.Path() / "missing" / "x").string(), "x"));
    // victim, link, folder and fifo; no temporary was left by any refused call.
    EXPECT_EQ(4u, EntriesIn(root.Path()));
}

TEST(ReplaceFileTest, AnUncommittedWriterChangesNothing) {
    TempRoot root;
    const std::string path = root.Write("data", "old").string();
    {
        // Destroyed without a commit, so only its temporary, seen below, is affected.
        ReplacementWriter writer;
        ASSERT_EQ(0, writer.Open(path));
        ASSERT_EQ(0, writer.Write("half of the new"));
        EXPECT_TRUE(fs::exists(writer.TemporaryPath()));
    }
    EXPECT_EQ("old", ReadWholeFile(path));
    // The temporary is gone and the target was not touched.
    EXPECT_EQ(1u, EntriesIn(root.Path()));
}

TEST(FileLockTest, ExcludesOtherHoldersUntilReleased) {
    TempRoot root;
    const std::string path = (root.Path() / "shared.dat").string();
    FileLock first;
    ASSERT_EQ(0, first.Acquire(path, 1000));
    FileLock second;
    // Waits up to 50 ms, then gives up with ETIMEDOUT while the first holder keeps the lock.
    EXPECT_EQ(ETIMEDOUT, second.Acquire(path, 50));
    EXPECT_FALSE(second.Held());

    // Another process is excluded too, and gets the lock once it is free.
    int ready[2];
    // The pipe lets the parent wait until the child's first attempt has already timed out before
    // it releases the lock.
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    if (child == 0) {
        first.Release();  // the child's inherited copy of the descriptor; the parent still holds the lock
        FileLock other;
        const int busy = other.Acquire(path, 50);
        const char byte = 1;
        // Tells the parent the busy attempt is done; the child exits with 2 if the byte cannot be
        // written.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        // A long wait, so the child succeeds as soon as the parent releases; its exit code is 0
        // only when both steps behaved as expected.
        const int later = other.Acquire(path, 30000);
        ::_exit(busy == ETIMEDOUT && later == 0 ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the child reports, so the release below cannot come before the child's busy
    // attempt.
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::close(ready[0]);
    ::close(ready[1]);
    first.Release();
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock is free once the child has exited.
    EXPECT_EQ(0, second.Acquire(path, 1000));
}

TEST(FileLockTest, WaitingWithoutLimitReturnsWhenTheHolderLetsGo) {
    TempRoot root;
    const std::string path = (root.Path() / "shared.dat").string();
    FileLock first;
    ASSERT_EQ(0, first.Acquire(path, 1000));
    // -1 marks that Acquire has not returned yet.
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        FileLock second;
        result = second.Acquire(path, FileLock::kWaitForever);
    });
    // Gives the waiter time to block; if it returned early, the check below sees 0 instead of -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(-1, result.load());  // still waiting while the lock is held
    first.Release();
    waiter.join();
    EXPECT_EQ(0, result.load());
}

}  // namespace
}  // namespace Lodestar::Files
