// The clock service: pauses, elapsed time, random numbers, time slices.
//
// The BIOS tick counter, the DOS clock and the multitasker's time slices all
// map onto this one service. Tests install a TestClock so that a path with
// fifty half-second retries runs in microseconds, and reproducibly.
#pragma once

#include <cstdint>

class ClockService {
 public:
  virtual ~ClockService() = default;
  // Milliseconds on a monotonic clock with an arbitrary origin.
  virtual int64_t NowMs() = 0;
  // Waits at least ms milliseconds (nothing for ms <= 0).
  virtual void SleepMs(int64_t ms) = 0;
  // A random number from 0 to n - 1 (0 when n is 0).
  virtual uint32_t Random(uint32_t n) = 0;
  // Gives the rest of the time slice to other processes.
  virtual void Yield() = 0;
};

// The clock in force: the real one unless a test installed another.
ClockService& Clock();

// Installs c as the clock in force; nullptr puts the real clock back.
void SetClock(ClockService* c);

// A clock for tests: time advances only by SleepMs and Advance, and the
// random numbers come from a fixed seed.
class TestClock : public ClockService {
 public:
  explicit TestClock(uint64_t seed = 1) : state_(seed ? seed : 1) {}
  int64_t NowMs() override { return now_; }
  void SleepMs(int64_t ms) override {
    if (ms > 0) now_ += ms;
    ++sleeps_;
  }
  uint32_t Random(uint32_t n) override;
  void Yield() override {}
  void Advance(int64_t ms) { now_ += ms; }
  int64_t sleeps() const { return sleeps_; }

 private:
  int64_t now_ = 0;
  int64_t sleeps_ = 0;
  uint64_t state_;
};

// Installs a TestClock for the lifetime of the object (tests).
class ScopedTestClock {
 public:
  explicit ScopedTestClock(uint64_t seed = 1) : clock_(seed) { SetClock(&clock_); }
  ~ScopedTestClock() { SetClock(nullptr); }
  TestClock& clock() { return clock_; }

 private:
  TestClock clock_;
};
