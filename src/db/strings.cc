// The string and path helpers: upper-casing with the code page's accented
// letters, padding, trimming, number to text, separator and extension
// handling, a case-insensitive search.
#include "db/strings.h"

#include <cstring>

#include "platform/cp437.h"

// Byte-string helpers that leave their arguments unchanged and hand back new values. The shared
// state is this table: UpperString and SearchUpper both fold case through UpperChar, which reads
// it, so changing an entry changes both. The name helpers cut at the first dot, not the last.
uint8_t UpperCaseTable[38];

namespace {

// The code-page-437 defaults are in the table before any caller runs, even
// one that forgets InitFileHelpers.
[[maybe_unused]] const bool table_loaded = (std::memcpy(UpperCaseTable, Cp437UpperDefaults, sizeof UpperCaseTable), true);

}  // namespace

uint8_t UpperChar(uint8_t ch) { return Cp437Upper(ch, UpperCaseTable); }

std::string UpperString(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(UpperChar(uint8_t(c)));
  return out;
}

std::string AddBackslash(const std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path;
  std::string out = path + '/';
  if (out.size() > 255) out.resize(255);
  return out;
}

std::string PadRight(const std::string& s, int width) {
  // The sign test must come first: a negative width cast to size_t would become a huge length.
  // Longer strings come back uncut.
  if (width <= 0 || s.size() >= size_t(width)) return s;
  return s + std::string(size_t(width) - s.size(), ' ');
}

std::string LongToStr(int32_t value) { return std::to_string(value); }

std::string TrimBlanks(const std::string& s) {
  // Bytes are compared unsigned, so accented letters from 0x80 up are not taken for blanks;
  // control characters are trimmed too.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string ForceExtension(const std::string& name, const std::string& ext) {
  // ext comes without its dot, whereas JustExtension returns one with it: "A.B.C" with "BAK" gives
  // "A.BAK".
  return name.substr(0, name.find('.')) + "." + ext;
}

std::string JustName(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  std::string last = sep == std::string::npos ? path : path.substr(sep + 1);
  return last.substr(0, last.find('.'));
}

std::string JustExtension(const std::string& name) {
  size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A zero length short-circuits, so memcmp never sees the pointers then.
bool BytesEqual(const void* a, const void* b, uint16_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

uint16_t SearchUpper(const void* buffer, uint16_t bufferLength, const void* pattern,
                     uint16_t patternLength) {
  if (patternLength == 0 || patternLength > bufferLength) return 0xFFFF;
  const auto* buf = static_cast<const uint8_t*>(buffer);
  const auto* pat = static_cast<const uint8_t*>(pattern);
  const uint8_t first = UpperChar(pat[0]);
  // The last start tried is bufferLength - patternLength, at most 65534, so a match cannot be
  // confused with the 0xFFFF for none.
  for (unsigned at = 0; at + patternLength <= bufferLength; ++at) {
    if (UpperChar(buf[at]) != first) continue;
    unsigned i = 1;
    while (i < patternLength && UpperChar(buf[at + i]) == UpperChar(pat[i])) ++i;
    if (i == patternLength) return uint16_t(at);
  }
  return 0xFFFF;
}
