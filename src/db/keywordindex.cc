// The keyword index: bucket hash, node trees and reference entries. The file
// format is described in keywordindex.h.
#include "db/keywordindex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/bytes.h"
#include "platform/dosfile.h"

using namespace KeywordIndexFormat;

namespace {

// The CRC table of the polynomial 0x1021: T[i] is i * x^16 reduced.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[size_t(i)] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021);

// The number of significant bits of v (0 for 0).
int BitLength(uint32_t v) { return int(std::bit_width(v)); }

// Writes the low `width` bits (at most 32) of value from bit position `at`,
// a byte at a time, dropping the bits that fall outside the entry's size
// bytes.
void PutBits(uint8_t* out, size_t size, int at, uint32_t value, int width) {
  uint64_t v = width >= 32 ? value : value & ((uint64_t(1) << width) - 1);
  v <<= at % 8;
  for (size_t i = size_t(at / 8); v != 0 && i < size; ++i, v >>= 8) out[i] |= uint8_t(v);
}

// Reads `width` bits from bit position `at`; bits beyond `bits` read as 0.
uint32_t GetBits(const uint8_t* p, int bits, int at, int width) {
  if (width > bits - at) width = bits - at;
  if (width <= 0) return 0;
  // The bytes that hold the field (at most five), little end first.
  uint64_t v = 0;
  const int first = at / 8, last = (at + width - 1) / 8;
  for (int i = last; i >= first; --i) v = (v << 8) | p[i];
  v >>= at % 8;
  return uint32_t(v & ((uint64_t(1) << width) - 1));
}

KeywordLockHooks& HooksInForce() {
  static KeywordLockHooks hooks = EngineKeywordLockHooks();
  return hooks;
}

// The number of characters a and b share at their start.
size_t SharedPrefix(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t s = 0;
  while (s < n && a[s] == b[s]) ++s;
  return s;
}

// Byte-wise unsigned order; a prefix sorts before the longer word.
bool SortsBefore(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

}  // namespace

uint16_t KeywordBucket(const std::string& word) {
  uint16_t c = 0xFFFF;
  const size_t n = std::min<size_t>(word.size(), 3);
  for (size_t i = 0; i < n; ++i)
    c = uint16_t(((c << 8) | uint8_t(word[i])) ^ kCrcTable[c >> 8]);
  return uint16_t(c & 0xFFF);
}

size_t EncodeReferenceEntry(uint32_t olderRef, uint32_t distance, uint8_t (&out)[MaxReferenceEntry]) {
  const int l1 = BitLength(olderRef), l2 = BitLength(distance);
  std::memset(out, 0, sizeof out);
  // Five bits hold a bit length of at most 31.
  if (l1 == 0 || l2 == 0 || l1 > 31 || l2 > 31) return 0;
  const size_t size = size_t((l1 + l2 + 7) / 8 + 1);
  PutBits(out, size, 0, uint32_t(l1), 5);
  PutBits(out, size, 5, olderRef, l1 - 1);
  PutBits(out, size, l1 + 4, uint32_t(l2), 5);
  PutBits(out, size, l1 + 9, distance, l2);
  return size;
}

std::vector<uint8_t> EncodeReferenceEntry(uint32_t olderRef, uint32_t distance) {
  uint8_t out[MaxReferenceEntry];
  const size_t size = EncodeReferenceEntry(olderRef, distance, out);
  return std::vector<uint8_t>(out, out + size);
}

bool DecodeReferenceEntry(const uint8_t* p, size_t avail, ReferenceEntry& entry) {
  if (avail < 2) return false;
  const int bits = int(std::min<size_t>(avail, 8) * 8);
  const int l1 = int(GetBits(p, bits, 0, 5));
  if (l1 == 0) return false;
  const int l2 = int(GetBits(p, bits, l1 + 4, 5));
  if (l2 == 0) return false;
  const size_t size = size_t((l1 + l2 + 7) / 8 + 1);
  if (size > avail) return false;
  const int stored = int(size) * 8;
  entry.olderRef = GetBits(p, stored, 5, l1 - 1) | (uint32_t(1) << (l1 - 1));
  entry.distance = GetBits(p, stored, l1 + 9, l2) | (uint32_t(1) << (l2 - 1));
  entry.size = size;
  return true;
}

void SetKeywordLockHooks(const KeywordLockHooks& hooks) {
  if (hooks.lock && hooks.unlock)
    HooksInForce() = hooks;
  else
    HooksInForce() = EngineKeywordLockHooks();
}

// ---------------------------------------------------------------------------
// The index file.

KeywordIndex::~KeywordIndex() {
  if (fd_ >= 0) DosClose(fd_);
}

bool KeywordIndex::Init(const std::string& name) {
  if (fd_ >= 0) Done();
  name_ = name;
  if (DosOpen(name, true, fd_) == 0) return true;
  fd_ = -1;
  // Made new only where nothing stands: an index that exists but does not
  // open is never truncated to make room for an empty one.
  if (DosEntryExists(name)) return false;
  int created = -1;
  if (DosCreate(name, created) != 0) return false;
  if (DosClose(created) != 0) return false;
  if (DosOpen(name, true, fd_) != 0) {
    fd_ = -1;
    return false;
  }
  // Sixteen blocks of 1024 zero bytes: every bucket empty. An index that
  // could not be written whole would take no word: it is not kept.
  const std::vector<uint8_t> block(1024, 0);
  for (int i = 0; i < 16; ++i) {
    size_t put = 0;
    if (DosWriteAt(fd_, int64_t(i) * 1024, block.data(), block.size(), put) != 0 || put != block.size()) {
      Done();
      // One that cannot go is left: a short index takes no word, and the
      // check says so.
      (void)DosErase(name);
      return false;
    }
  }
  return true;
}

void KeywordIndex::Done() {
  if (fd_ >= 0) DosClose(fd_);
  fd_ = -1;
}

bool KeywordIndex::AddKeyword(const std::string& word, int32_t ref) {
  if (fd_ < 0) return true;
  const std::string w = word.substr(0, MaxWord);
  if (w.empty()) return true;
  KeywordLockHooks& hooks = HooksInForce();
  if (!hooks.lock(fd_)) return true;
  const bool written = Insert(w, uint32_t(ref));
  hooks.unlock(fd_);
  return written;
}

int64_t KeywordIndex::Size() const {
  int64_t size = 0;
  if (DosFileSize(fd_, size) != 0) return 0;
  return size;
}

// Appends n bytes at the end of the file, end bytes from its start; at
// receives their offset. False when the write did not complete or the file
// outgrew 32-bit offsets.
bool KeywordIndex::Append(const void* data, size_t n, int64_t end, uint32_t& at) {
  if (end + int64_t(n) > INT32_MAX) return false;
  size_t put = 0;
  if (DosWriteAt(fd_, end, data, n, put) != 0 || put != n) return false;
  at = uint32_t(end);
  return true;
}

bool KeywordIndex::WriteU32(uint32_t offset, uint32_t value) {
  uint8_t b[4];
  PutU32(b, value);
  size_t put = 0;
  return DosWriteAt(fd_, offset, b, 4, put) == 0 && put == 4;
}

// Walks the bucket's tree to word's place, adding a node or a reference.
bool KeywordIndex::Insert(const std::string& word, uint32_t ref) {
  // The file's size holds while the insertion runs: only its last step
  // writes.
  const int64_t end = Size();
  const int64_t limit = end - 4;
  uint32_t link = 4u * KeywordBucket(word);
  if (int64_t(link) >= limit) return true;
  uint8_t head[4];
  size_t got = 0;
  if (DosReadAt(fd_, link, head, 4, got) != 0 || got != 4) return true;
  uint32_t x = GetU32(head);
  std::string parent;
  // A tree of the file's nodes is never deeper than their number; a longer
  // walk can only be a cycle in a damaged file.
  int64_t steps = (limit - TableSize) / int64_t(NodeHeader) + 2;
  for (; steps > 0; --steps) {
    if (x == 0) return CreateNode(link, parent, word, ref, end);
    if (int64_t(x) >= limit) return true;
    std::memset(node_, 0, sizeof node_);
    if (DosReadAt(fd_, x, node_, sizeof node_, got) != 0) return true;
    const size_t shared = std::min<size_t>(node_[PrefixOffset] >> 4, parent.size());
    const size_t own = node_[PrefixOffset] & 0x0F;
    std::string full = parent.substr(0, shared);
    full.append(reinterpret_cast<const char*>(node_ + NodeHeader), own);
    if (word == full) {
      const uint32_t newest = GetU32(node_ + NewestOffset);
      return newest == ref || AddReference(x, newest, GetU32(node_ + ChainOffset), ref, end);
    }
    parent = full;
    if (SortsBefore(word, full)) {
      link = x + LeftOffset;
      x = GetU32(node_ + LeftOffset);
    } else {
      link = x + RightOffset;
      x = GetU32(node_ + RightOffset);
    }
  }
  return true;
}

// Appends a node for word below a parent whose full word is parent, and
// links it at link (a bucket head or the parent's left or right field).
bool KeywordIndex::CreateNode(uint32_t link, const std::string& parent, const std::string& word,
                              uint32_t ref, int64_t end) {
  const size_t shared = SharedPrefix(word, parent);
  const size_t own = word.size() - shared;
  uint8_t node[NodeBuffer] = {};
  PutU32(node + NewestOffset, ref);
  node[PrefixOffset] = uint8_t(shared * 16 + own);
  std::memcpy(node + NodeHeader, word.data() + shared, own);
  uint32_t at = 0;
  // A node that did not reach the file is never linked in.
  return Append(node, NodeHeader + own, end, at) && WriteU32(link, at);
}

// Moves the node's newest reference into a new entry at the end of the file
// and makes ref the newest.
bool KeywordIndex::AddReference(uint32_t node, uint32_t newest, uint32_t chain, uint32_t ref,
                                int64_t end) {
  uint8_t fields[8];
  PutU32(fields, ref);
  if (newest == 0) {
    // No record is numbered 0: a damaged node; keep its chain as it is.
    PutU32(fields + 4, chain);
  } else {
    // A chain that does not point back into the file ends here.
    const uint32_t distance =
        (chain >= TableSize && int64_t(chain) < end) ? uint32_t(end - chain) : uint32_t(end);
    uint8_t entry[MaxReferenceEntry];
    const size_t size = EncodeReferenceEntry(newest, distance, entry);
    uint32_t at = 0;
    if (size == 0) return true;
    if (!Append(entry, size, end, at)) return false;
    PutU32(fields + 4, at);
  }
  size_t put = 0;
  return DosWriteAt(fd_, int64_t(node) + NewestOffset, fields, 8, put) == 0 && put == 8;
}
