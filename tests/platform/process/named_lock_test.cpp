// CNamedLock: exclusion between threads and processes, time limits, release when a holder dies.
#include "platform/process/NamedLock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/testing/TempRoot.h"

using Lodestar::Process::CNamedLock;

namespace {

// The value Lock returns when its time limit passes, as these tests expect it.
constexpr DWORD kTimeout = 258;

// The child takes the lock and reports over the pipe before pausing, so the parent tests exclusion
// only once the lock is held; killing the child must then hand the lock over.
TEST(NamedLockTest, ExcludesOtherProcessesUntilReleasedOrDead) {
    Lodestar::Testing::TempRoot root;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<CNamedLock> lock;
        // Exiting without writing closes the child's write end, and the parent sees that as a
        // short read.
        if (CNamedLock::Create("proc_CAD0E02E86CD4436B6318C111B9092AC", lock) != 0 || lock->Lock(1000) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();  // holds the lock until killed
        _exit(0);
    }
    close(ready[1]);  // a child that dies before it writes ends the read instead of hanging it
    char c;
    if (read(ready[0], &c, 1) != 1) {
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        FAIL() << "the child could not take the lock; wait status " << status;
    }
    std::unique_ptr<CNamedLock> lock;
    ASSERT_EQ(CNamedLock::Create("proc_CAD0E02E86CD4436B6318C111B9092AC", lock), 0u);
    // The lock file lives under the temporary root, at run/lock/lodestar/<name>.lock.
    EXPECT_EQ(lock->FilePath(), root.Path().string() + "/run/lock/lodestar/proc_CAD0E02E86CD4436B6318C111B9092AC.lock");
    EXPECT_EQ(lock->Lock(50), kTimeout);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(lock->Lock(1000), 0u);  // the kernel released the dead holder's lock
    lock->Unlock();
    close(ready[0]);
}

// Two objects for one name exclude each other across threads of one process. A name's slash and
// space become underscores, so "../odd name" stays inside the lock folder.
TEST(NamedLockTest, ExcludesThreadsAndCleansNames) {
    Lodestar::Testing::TempRoot root;
    std::unique_ptr<CNamedLock> a, b;
    ASSERT_EQ(CNamedLock::Create("../odd name", a), 0u);
    ASSERT_EQ(CNamedLock::Create("../odd name", b), 0u);
    EXPECT_EQ(a->FilePath(), root.Path().string() + "/run/lock/lodestar/.._odd_name.lock");
    EXPECT_EQ(CNamedLock::Create("", a), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(CNamedLock::Create("../odd name", a), 0u);
    ASSERT_EQ(a->Lock(100), 0u);
    DWORD other = 0;
    // Joining before the check makes b's 30 ms attempt finish while a still holds the lock.
    std::thread([&] { other = b->Lock(30); }).join();
    EXPECT_EQ(other, kTimeout);
    a->Unlock();
    std::thread([&] {
        other = b->Lock(100);
        // Unlocks only on success, so a failed attempt does not release a lock it never got.
        if (other == 0) b->Unlock();
    }).join();
    EXPECT_EQ(other, 0u);
}

}  // namespace
