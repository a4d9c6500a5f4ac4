// A test clock that runs a callback at its n-th pause: how a test makes
// another station let go of a lock while the code under test waits.
#pragma once

#include <functional>

#include "platform/clock.h"

class CallbackClock : public TestClock {
 public:
  void SleepMs(int64_t ms) override {
    TestClock::SleepMs(ms);
    if (++count == at && callback) callback();
  }
  int count = 0;
  int at = -1;
  std::function<void()> callback;
};
