// The clock service and its test double.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The clock starts at 0 and only 750 + 250 = 1000 ms count: sleeps of 0 and -5 and the yield leave
// the time alone. The expected count of 3 matches the three SleepMs calls, including those that
// moved nothing.
TEST(TestClock, TimeMovesOnlyBySleepAndAdvance) {
  TestClock c;
  EXPECT_EQ(c.NowMs(), 0);
  c.SleepMs(750);
  c.SleepMs(0);
  c.SleepMs(-5);
  c.Advance(250);
  c.Yield();
  EXPECT_EQ(c.NowMs(), 1000);
  EXPECT_EQ(c.sleeps(), 3);
}

TEST(TestClock, RandomNumbersAreReproducibleAndInRange) {
  TestClock a(42), b(42), other(43);
  std::vector<uint32_t> fromA, fromB, fromOther;
  for (int i = 0; i < 200; ++i) {
    fromA.push_back(a.Random(500));
    fromB.push_back(b.Random(500));
    fromOther.push_back(other.Random(500));
  }
  EXPECT_EQ(fromA, fromB);
  EXPECT_NE(fromA, fromOther);
  for (uint32_t r : fromA) EXPECT_LT(r, 500u);
  // No number lies below a bound of 0, so the answer is fixed at 0.
  EXPECT_EQ(a.Random(0), 0u);
  EXPECT_EQ(a.Random(1), 0u);
  TestClock zero(0);  // a zero seed must not stick at zero
  bool varied = false;
  // A single 0 is a valid draw, so one nonzero answer in ten is enough.
  for (int i = 0; i < 10; ++i) varied |= zero.Random(1000) != 0;
  EXPECT_TRUE(varied);
}

TEST(ScopedTestClock, InstallsAndRestores) {
  ClockService* real = &Clock();
  {
    ScopedTestClock t;
    EXPECT_EQ(&Clock(), &t.clock());
    Clock().SleepMs(500);
    EXPECT_EQ(t.clock().NowMs(), 500);
  }
  // The inner block has ended, so the destructor has already run.
  EXPECT_EQ(&Clock(), real);
}

TEST(RealClock, BasicContract) {
  ClockService& c = Clock();
  int64_t before = c.NowMs();
  c.SleepMs(0);
  c.SleepMs(-1);
  c.Yield();
  c.SleepMs(2);
  // Only a lower bound holds, since a real sleep may last longer than asked.
  EXPECT_GE(c.NowMs(), before + 2);
  for (int i = 0; i < 100; ++i) EXPECT_LT(c.Random(7), 7u);
  EXPECT_EQ(c.Random(0), 0u);
}

}  // namespace
