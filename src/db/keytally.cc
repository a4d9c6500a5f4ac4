// Order-free sums of the keys an index holds and its records give.
#include "db/keytally.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "db/filedatabase.h"

namespace {

// A 64-bit hash of one (index, key, record) triple: FNV-1a of the key's
// bytes, then mixed with the index and the record (splitmix64's finish).
uint64_t PairHash(int k, const uint8_t* key, size_t length, int32_t ref) {
  // The key as the index compares it: no trailing blanks or zero bytes.
  while (length > 0 && (key[length - 1] == ' ' || key[length - 1] == 0)) --length;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < length; ++i) h = (h ^ key[i]) * 1099511628211ull;
  h ^= (uint64_t(uint32_t(ref)) << 8) ^ uint64_t(k);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

}  // namespace

keyed::CheckObserver KeyTally::Observer() {
  keyed::CheckObserver seen;
  seen.onEntry = [this](int k, const uint8_t* key, size_t length, int keyLength, int32_t ref) {
    if (k < 1 || k > Keys) return;
    keyLength_[k] = keyLength;
    held_[k] += PairHash(k, key, length, ref);
  };
  seen.onRecord = [this](int32_t first, const std::string& bytes) {
    FileDbRecord rec;
    std::memcpy(rec.bytes, bytes.data(), std::min(bytes.size(), sizeof rec.bytes));
    std::string key;
    for (int k = 1; k <= Keys; ++k) {
      FileDbKeyInto(rec, uint16_t(k), key);
      const size_t length = keyLength_[k] > 0 ? std::min(key.size(), size_t(keyLength_[k])) : key.size();
      given_[k] += PairHash(k, reinterpret_cast<const uint8_t*>(key.data()), length, first);
    }
  };
  return seen;
}

std::vector<int> KeyTally::Disagreeing() const {
  std::vector<int> out;
  for (int k = 1; k <= Keys; ++k)
    if (held_[k] != given_[k]) out.push_back(k);
  return out;
}
