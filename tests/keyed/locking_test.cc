// Region locks through the locking methods, timed with the test clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "keyed/engine.h"
#include "support/keyed_fixture.h"
#include "platform/clock.h"

using namespace keyedtest;

namespace {

class KeyedLocking : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EngineStarted()) ExitEngine();
    path_ = dir_ / "LOCKS";
    WriteFileBytes(path_, std::vector<uint8_t>(16, 0));
    a_ = ::open(path_.c_str(), O_RDWR);
    b_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(a_, 0);
    ASSERT_GE(b_, 0);
  }
  void TearDown() override {
    ::close(a_);
    ::close(b_);
    if (EngineStarted()) ExitEngine();
  }
  keyedtest::TempDir dir_;
  std::string path_;
  int a_ = -1, b_ = -1;
};

}  // namespace

TEST_F(KeyedLocking, RegionLocksWaitOutTheirTimeout) {
  for (uint8_t net : {1, 2}) {
    ASSERT_EQ(InitEngine(net, 0x40000000, 0), 8);
    ScopedTestClock clock;
    // Handle a holds the region; handle b (another station) waits for it.
    EXPECT_TRUE(LockRegion(0, 1, a_, 768, 64));
    EXPECT_TRUE(EngineOk);
    int64_t start = clock.clock().NowMs();
    EXPECT_FALSE(LockRegion(0, 1, b_, 768, 64));
    EXPECT_EQ(EngineError, ErrDosFailure);
    EXPECT_EQ(DosErrorCode, 33);
    // 12 attempts with 11 pauses of 64 ms between them.
    EXPECT_EQ(clock.clock().NowMs() - start, 704);
    EXPECT_EQ(clock.clock().sleeps(), 11);
    // Time-out 1 with step 1: exactly one attempt, no pause.
    EXPECT_FALSE(LockRegion(0, 1, b_, 1, 1));
    EXPECT_EQ(clock.clock().sleeps(), 11);
    // Regions past the end of the file and disjoint regions are free.
    EXPECT_TRUE(LockRegion(2147483647 - 5, 1, b_, 768, 64));
    EXPECT_TRUE(LockRegion(1, 4, b_, 768, 64));
    EXPECT_TRUE(UnlockRegion(0, 1, a_));
    EXPECT_TRUE(LockRegion(0, 1, b_, 1, 1));
    EXPECT_TRUE(UnlockRegion(0, 1, b_));
    EXPECT_TRUE(UnlockRegion(1, 4, b_));
    EXPECT_TRUE(UnlockRegion(2147483647 - 5, 1, b_));
    // A region on a handle that is not open is an error at once.
    EXPECT_FALSE(LockRegion(0, 1, 9999, 768, 64));
    EXPECT_EQ(DosErrorCode, 6);
    ExitEngine();
  }
}

TEST_F(KeyedLocking, MethodZeroAlwaysSucceeds) {
  ASSERT_EQ(InitEngine(0, 0x40000000, 0), 8);
  ScopedTestClock clock;
  EXPECT_TRUE(LockRegion(0, 1, a_, 768, 64));
  EXPECT_TRUE(LockRegion(0, 1, b_, 768, 64));
  EXPECT_TRUE(EngineOk);
  EXPECT_TRUE(UnlockRegion(0, 1, a_));
  EXPECT_EQ(clock.clock().sleeps(), 0);
}

TEST_F(KeyedLocking, WaitMillisecondsSleepsThroughTheClock) {
  ScopedTestClock clock;
  WaitMilliseconds(0);
  WaitMilliseconds(-5);
  EXPECT_EQ(clock.clock().NowMs(), 0);
  WaitMilliseconds(250);
  EXPECT_EQ(clock.clock().NowMs(), 250);
  WaitMilliseconds(5000000);  // capped at an hour
  EXPECT_EQ(clock.clock().NowMs(), 250 + 3600000);
}
