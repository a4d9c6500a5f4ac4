// Byte-range locks as open-file-description locks, and how they meet the
// classic POSIX record locks a DOS emulator takes for a DOS program.
#include "platform/locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"

namespace {

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("FILES.DAT", std::string(64, 'x'));
    name = dir.File("FILES.DAT");
  }
  int Open() {
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
  TempDir dir;
  std::string name;
};

TEST_F(LocksTest, TwoDescriptorsInOneProcessConflict) {
  int a = Open(), b = Open();
  ASSERT_TRUE(RangeLocksSupported(a));
  EXPECT_EQ(TryLockRange(a, 0, 10), RangeLock::Locked);
  EXPECT_EQ(TryLockRange(a, 0, 10), RangeLock::Locked);  // our own lock again
  EXPECT_EQ(TryLockRange(b, 5, 1), RangeLock::Conflict);
  EXPECT_EQ(TryLockRange(b, 9, 4), RangeLock::Conflict);
  EXPECT_EQ(TryLockRange(b, 10, 5), RangeLock::Locked);  // adjacent, not overlapping
  EXPECT_TRUE(UnlockRange(a, 0, 10));
  EXPECT_EQ(TryLockRange(b, 0, 10), RangeLock::Locked);
  ::close(a);
  ::close(b);
}

TEST_F(LocksTest, ClosingOneDescriptorReleasesOnlyItsLocks) {
  int a = Open(), b = Open(), c = Open();
  ASSERT_EQ(TryLockRange(a, 0, 10), RangeLock::Locked);
  ASSERT_EQ(TryLockRange(b, 20, 10), RangeLock::Locked);
  ::close(a);
  EXPECT_EQ(TryLockRange(c, 0, 10), RangeLock::Locked);
  EXPECT_EQ(TryLockRange(c, 20, 10), RangeLock::Conflict);
  ::close(b);
  ::close(c);
}

TEST_F(LocksTest, RegionPastTheEndNeedsNoGrowth) {
  int a = Open(), b = Open();
  const int64_t station = 2147483647 - 5;
  EXPECT_EQ(TryLockRange(a, station, 5), RangeLock::Locked);
  EXPECT_EQ(TryLockRange(b, station + 4, 1), RangeLock::Conflict);
  struct stat st;
  ASSERT_EQ(::fstat(a, &st), 0);
  EXPECT_EQ(st.st_size, 64);
  EXPECT_TRUE(UnlockRange(a, station, 5));
  EXPECT_EQ(TryLockRange(b, station, 5), RangeLock::Locked);
  ::close(a);
  ::close(b);
}

TEST_F(LocksTest, RejectsEmptyAndNegativeRanges) {
  int a = Open();
  EXPECT_EQ(TryLockRange(a, 0, 0), RangeLock::Failed);
  EXPECT_EQ(TryLockRange(a, -1, 4), RangeLock::Failed);
  EXPECT_FALSE(UnlockRange(a, 0, 0));
  EXPECT_EQ(TryLockRange(-1, 0, 4), RangeLock::Failed);
  ::close(a);
}

// A forked child plays a DOS program under an emulator: it takes a classic
// POSIX lock (F_SETLK) on its own descriptor, tells the parent so, and
// reports whether it could lock a range the parent holds.
TEST_F(LocksTest, ClassicPosixLocksOfAnotherProcessConflictBothWays) {
  int ours = Open();
  ASSERT_EQ(TryLockRange(ours, 200, 10), RangeLock::Locked);
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(name.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 100;
    fl.l_len = 10;
    char held = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'L' : 'F';
    fl.l_start = 200;
    char theirs = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'B';
    char report[2] = {held, theirs};
    if (::write(toParent[1], report, 2) != 2) ::_exit(2);
    char go;
    if (::read(toChild[0], &go, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  char report[2] = {0, 0};
  ASSERT_EQ(::read(toParent[0], report, 2), 2);
  EXPECT_EQ(report[0], 'L');
  EXPECT_EQ(report[1], 'B') << "our OFD lock must block the child's POSIX lock";
  EXPECT_EQ(TryLockRange(ours, 105, 1), RangeLock::Conflict);
  EXPECT_EQ(TryLockRange(ours, 110, 1), RangeLock::Locked);
  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's locks went with it.
  EXPECT_EQ(TryLockRange(ours, 100, 10), RangeLock::Locked);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1], ours}) ::close(fd);
}

}  // namespace
