// String and path helpers (strings are byte strings in code page 437):
// upper-casing with the code page's accented letters, padding, trimming,
// number to text, separator and extension handling, a case-insensitive
// search.
#pragma once

#include <cstdint>
#include <string>

// Upper-case forms of 0x80..0xA5 (code page 437 at start).
extern uint8_t UpperCaseTable[38];

uint8_t UpperChar(uint8_t ch);
std::string UpperString(const std::string& s);
std::string AddBackslash(const std::string& path);
std::string PadRight(const std::string& s, int width);
std::string LongToStr(int32_t value);
std::string TrimBlanks(const std::string& s);
std::string ForceExtension(const std::string& name, const std::string& ext);
std::string JustName(const std::string& path);
std::string JustExtension(const std::string& name);
bool BytesEqual(const void* a, const void* b, uint16_t n);
uint16_t SearchUpper(const void* buffer, uint16_t bufferLength, const void* pattern,
                     uint16_t patternLength);
