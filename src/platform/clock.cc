// The real clock on steady_clock, nanosleep and sched_yield.
#include "platform/clock.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <random>

namespace {

class RealClock : public ClockService {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(int64_t ms) override {
    if (ms <= 0) return;
    timespec ts{time_t(ms / 1000), long((ms % 1000) * 1000000)};
    // Resume after a signal with the time that is left; stop on any
    // other failure rather than spin.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  // Each thread draws from a generator of its own (threads that clean
  // databases side by side wait out their lock retries at once).
  uint32_t Random(uint32_t n) override {
    if (n == 0) return 0;
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine);
  }
  void Yield() override { sched_yield(); }
};

RealClock real_clock;
ClockService* current = &real_clock;

}  // namespace

ClockService& Clock() { return *current; }

void SetClock(ClockService* c) { current = c ? c : &real_clock; }

uint32_t TestClock::Random(uint32_t n) {
  // xorshift64*: small, fast and reproducible.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  uint64_t r = state_ * 0x2545F4914F6CDD1DULL;
  return n ? uint32_t((r >> 32) % n) : 0;
}
