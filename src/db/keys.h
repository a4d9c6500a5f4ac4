// The order-preserving encodings that turn numbers and byte strings into
// index-key text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string PackKey(const std::string& s);
std::string WordKey(uint16_t w);
// The word a WordKey encoding at key (three bytes) holds.
uint16_t WordOfKey(const char* key);
// A key's first eight bytes (zeros past its end) as one number: numbers
// order as the keys' bytes do, so a sort compares in full only keys that
// share them.
uint64_t KeyHead(const uint8_t* key, size_t length);
std::string LongKey(int32_t l);
