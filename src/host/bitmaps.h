// Per-area bitmaps of the host files: 3-bit entries (SECLEVEL.DAT) and
// 1-bit entries (CONFDESC.DAT, GROUPS.DAT).
//
// Entry k (from 1) of a 3-bit bitmap occupies bit positions 3(k-1) to
// 3(k-1)+2, the lowest position holding the entry's least significant bit;
// bit position b is bit (b mod 8) of byte (b div 8). An entry may span two
// bytes. Entry k of a 1-bit bitmap is bit (k-1) mod 8 of byte (k-1) div 8.
// Reads outside the bitmap's bytes answer 0; writes outside are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes that hold n entries: (3n - 1) div 8 + 1 and (n - 1) div 8 + 1, with
// division truncating toward zero, so that both give 1 for n = 0.
constexpr int32_t Bits3Size(int32_t n) { return (3 * n - 1) / 8 + 1; }
constexpr int32_t Bits1Size(int32_t n) { return (n - 1) / 8 + 1; }

inline uint8_t GetBits3(const uint8_t* map, size_t size, uint32_t k) {
  if (k == 0) return 0;
  size_t b = size_t(k - 1) * 3;
  size_t byte = b / 8;
  if (byte >= size) return 0;
  unsigned word = map[byte];
  if (byte + 1 < size) word |= unsigned(map[byte + 1]) << 8;
  return uint8_t((word >> (b % 8)) & 7);
}

// ORs the value into entry k of a bitmap that starts as zeros.
inline void OrBits3(uint8_t* map, size_t size, uint32_t k, uint8_t value) {
  if (k == 0) return;
  size_t b = size_t(k - 1) * 3;
  size_t byte = b / 8;
  unsigned word = unsigned(value & 7) << (b % 8);
  if (byte < size) map[byte] |= uint8_t(word);
  if (byte + 1 < size) map[byte + 1] |= uint8_t(word >> 8);
}

inline bool GetBit1(const uint8_t* map, size_t size, uint32_t k) {
  if (k == 0) return false;
  size_t byte = size_t(k - 1) / 8;
  return byte < size && (map[byte] >> ((k - 1) % 8)) & 1;
}

inline void SetBit1(uint8_t* map, size_t size, uint32_t k) {
  if (k == 0) return;
  size_t byte = size_t(k - 1) / 8;
  if (byte < size) map[byte] |= uint8_t(1u << ((k - 1) % 8));
}
