// Code page 437: the upper-case table of the accented letters and the
// translation to Unicode for display.
#pragma once

#include <cstdint>
#include <string>

// The code-page-437 upper-case forms of the characters 0x80..0xA5.
extern const uint8_t Cp437UpperDefaults[38];

// The Unicode code point shown for a code-page-437 character. Control
// characters 0x01..0x1F show as their CP437 glyphs (smileys, arrows...).
char32_t Cp437ToUnicode(uint8_t ch);

// The code-page-437 character for a Unicode code point, or 0 when it has none.
uint8_t UnicodeToCp437(char32_t cp);

// UTF-8 text of a CP437 byte string, for terminals and log output.
std::string Cp437ToUtf8(const std::string& s);
