// Little-endian field access and length-prefixed strings.
//
// Every on-disk format of the host and of the keyed engine reads and writes
// its integers through these helpers, so that no caller computes a byte
// order by hand. Host strings are a length byte followed by the characters
// in a field of fixed size; the bytes past the length carry no meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }

// Reads the length-prefixed string at p inside a field of fieldSize bytes
// (length byte included). A length byte larger than the field allows is cut
// to the field, so a damaged record never reads past its field.
inline std::string GetPString(const uint8_t* p, size_t fieldSize) {
  if (fieldSize == 0) return {};
  size_t n = p[0];
  if (n > fieldSize - 1) n = fieldSize - 1;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Writes s as a length-prefixed string into a field of fieldSize bytes. The
// text is cut to fieldSize - 1 characters; the rest of the field is zeroed.
inline void PutPString(uint8_t* p, size_t fieldSize, const std::string& s) {
  if (fieldSize == 0) return;
  size_t n = s.size();
  if (n > fieldSize - 1) n = fieldSize - 1;
  if (n > 255) n = 255;
  std::memset(p, 0, fieldSize);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
}
