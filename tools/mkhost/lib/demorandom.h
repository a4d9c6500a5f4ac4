// The demo host's random numbers: splitmix64, small, fast and the same on
// every platform, so that a seed always gives the same host byte for byte
// (the standard library's distributions differ between implementations).
#pragma once

#include <cstddef>
#include <cstdint>

class DemoRandom {
 public:
  explicit DemoRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1 (0 when n is 0).
  uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
  // True p times in a hundred.
  bool Percent(uint32_t p) { return Below(100) < p; }
  uint8_t Byte() { return uint8_t(Next() >> 56); }
  void Fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = Byte();
  }
  // One entry of a list.
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[Below(uint32_t(N))];
  }

 private:
  uint64_t state_;
};
