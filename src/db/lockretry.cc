// The lock-retry rule and the millisecond pause.
#include "db/lockretry.h"

#include "db/fatal.h"
#include "db/recordfile.h"
#include "platform/clock.h"

// Each thread has its own count, shared by every file name it passes to RetryOnLock, so a success
// on one file also clears another's run.
thread_local uint8_t LockRetryCount = 0;

int32_t LockRetryPauseMs() { return int32_t(500 + Clock().Random(500)); }

bool RetryOnLock(bool lockCondition, const std::string& name) {
  if (!lockCondition) {
    LockRetryCount = 0;
    return true;
  }
  if (LockRetryCount >= LockRetryLimit)
    FatalError("Unable to lock file " + name, int16_t(CurrentLockErrorCode()));
  ++LockRetryCount;
  Clock().SleepMs(LockRetryPauseMs());
  return false;
}

void DelayMs(int32_t ms) {
  if (ms <= 0) {
    ReleaseTimeSlice();
    return;
  }
  ClockService& clock = Clock();
  const int64_t start = clock.NowMs();
  // Elapsed time is measured anew from start, so a sleep that ends early is followed by another:
  // 30 ms into 100, it asks for 70.
  for (int64_t elapsed = 0; elapsed < ms; elapsed = clock.NowMs() - start) {
    clock.SleepMs(ms - elapsed);
  }
}

void ReleaseTimeSlice() { Clock().Yield(); }
