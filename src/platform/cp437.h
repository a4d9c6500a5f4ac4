// Code page 437: the upper-case table of the accented letters and the
// translation to Unicode for display.
#pragma once

#include <cstdint>
#include <string>

// The code-page-437 upper-case forms of the characters 0x80..0xA5.
extern const uint8_t Cp437UpperDefaults[38];

// The one code-page upper-caser: ASCII letters, and 0x80..0xA5 through
// table (the defaults above unless a caller holds a table of its own, as the
// file helpers do); every other character stays.
inline uint8_t Cp437Upper(uint8_t ch, const uint8_t (&table)[38] = Cp437UpperDefaults) {
  if (ch >= 'a' && ch <= 'z') return uint8_t(ch - ('a' - 'A'));
  if (ch >= 0x80 && ch <= 0xA5) return table[ch - 0x80];
  return ch;
}

// The Unicode code point shown for a code-page-437 character. Control
// characters 0x01..0x1F show as their CP437 glyphs (smileys, arrows...).
char32_t Cp437ToUnicode(uint8_t ch);

// The code-page-437 character for a Unicode code point, or 0 when it has none.
uint8_t UnicodeToCp437(char32_t cp);

// UTF-8 text of a CP437 byte string, for terminals and log output.
std::string Cp437ToUtf8(const std::string& s);

// Text for a terminal or a log that may hold bytes of the host's files: each
// control byte is shown as ^X (DEL as ^?), so that it cannot run a terminal
// sequence or start a made-up line; every other byte stays as it is.
std::string ShowControlBytes(const std::string& text);
