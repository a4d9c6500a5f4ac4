// The order-preserving key encodings.
#include "db/keys.h"

namespace {

uint8_t BitAt(const std::string& s, int prefix, int bit) {
  bit -= prefix;
  if (bit < 0 || bit >= int(s.size()) * 8) return 0;
  return (uint8_t(s[size_t(bit / 8)]) >> (7 - bit % 8)) & 1;
}

}  // namespace

std::string PackKey(const std::string& s) {
  const int n = int(s.size());
  if (n == 0 || n > 223) return {};
  // Four-byte inputs (LongKey) get three leading 0 bits, so that their 32
  // bits fill five groups exactly and the first group carries the top four.
  const int prefix = n == 4 ? 3 : 0;
  const int groups = n + (n - 1) / 7 + 1;
  std::string out(size_t(groups), '\0');
  for (int g = 0; g < groups; ++g) {
    uint8_t v = 0;
    for (int b = 0; b < 7; ++b) v = uint8_t(v << 1 | BitAt(s, prefix, g * 7 + b));
    out[size_t(g)] = char(0x80 | v);
  }
  if (n == 4) out[0] = char((uint8_t(s[0]) & 0xF0) | 0x01);
  return out;
}

// WordKey and LongKey are PackKey of their two and four bytes, with the
// groups of seven bits taken straight from the number: they are built
// several times for every record a renumbering moves.
std::string WordKey(uint16_t w) {
  const char out[3] = {char(0x80 | (w >> 9)), char(0x80 | ((w >> 2) & 0x7F)),
                       char(0x80 | ((w & 3) << 5))};
  return std::string(out, sizeof out);
}

uint16_t WordOfKey(const char* key) {
  return uint16_t((uint8_t(key[0]) & 0x7F) << 9 | (uint8_t(key[1]) & 0x7F) << 2 | (uint8_t(key[2]) >> 5 & 3));
}

uint64_t KeyHead(const uint8_t* key, size_t length) {
  uint64_t head = 0;
  for (size_t b = 0; b < 8; ++b) head = head << 8 | (b < length ? key[b] : 0u);
  return head;
}

std::string LongKey(int32_t l) {
  const uint32_t u = uint32_t(l) ^ 0x80000000u;
  // The first group: the top four bits over the marker bit 0x01.
  const char out[5] = {char(((u >> 24) & 0xF0) | 0x01), char(0x80 | ((u >> 21) & 0x7F)),
                       char(0x80 | ((u >> 14) & 0x7F)), char(0x80 | ((u >> 7) & 0x7F)),
                       char(0x80 | (u & 0x7F))};
  return std::string(out, sizeof out);
}
