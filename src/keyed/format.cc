// Encoding and decoding of the keyed-file headers and pages, and the names.
#include "keyed/format.h"

#include <cstddef>
#include <cstring>

#include "keyed/errors.h"
#include "platform/bytes.h"

namespace keyed {

uint16_t KeyLengthFromPageLength(int32_t pageLength, int& keyLength) {
  int64_t rest = int64_t(pageLength) - 6;
  if (rest % 62 != 0) return ErrBadPageLength;
  int64_t l = rest / 62 - 9;
  if (l < 1 || l > MaxKeyLength) return ErrBadDerivedKeyLength;
  keyLength = int(l);
  return 0;
}

void EncodeDataHeader(const DataHeader& h, uint8_t out[DataHeaderSize]) {
  PutI32(out + 0, h.firstFree);
  PutI32(out + 4, h.freeCount);
  PutI32(out + 8, h.recordCount);
  PutI32(out + 12, h.recordLength);
  PutI32(out + 16, h.keyCount);
  out[20] = h.modified;
}

DataHeader DecodeDataHeader(const uint8_t in[DataHeaderSize]) {
  DataHeader h;
  h.firstFree = GetI32(in + 0);
  h.freeCount = GetI32(in + 4);
  h.recordCount = GetI32(in + 8);
  h.recordLength = GetI32(in + 12);
  h.keyCount = GetI32(in + 16);
  h.modified = in[20];
  return h;
}

void EncodeIndexHeader(const IndexHeader& h, uint8_t out[IndexHeaderSize]) {
  PutI32(out + 0, h.firstFree);
  PutI32(out + 4, h.freeCount);
  PutI32(out + 8, h.pageCount);
  PutI32(out + 12, h.pageLength);
  PutI32(out + 16, h.root);
  out[20] = h.duplicates;
  out[21] = 0;
  PutI32(out + 22, h.keyTotal);
}

IndexHeader DecodeIndexHeader(const uint8_t in[IndexHeaderSize]) {
  IndexHeader h;
  h.firstFree = GetI32(in + 0);
  h.freeCount = GetI32(in + 4);
  h.pageCount = GetI32(in + 8);
  h.pageLength = GetI32(in + 12);
  h.root = GetI32(in + 16);
  h.duplicates = in[20];
  h.keyTotal = GetI32(in + 22);
  return h;
}

namespace {

// Packs the entries of p with whole-key moves of Width bytes (Width >= the
// key length), which the compiler inlines; what they write past an entry
// is rewritten by the next one, and the last entries, too near the end for
// that, are moved byte for byte.
template <size_t Width>
void PackEntries(const Page& p, int keyLength, uint8_t* q, const uint8_t* end) {
  const size_t stride = EntryStride(keyLength);
  for (int i = 1; i <= p.count; ++i, q += stride) {
    const PageEntry& e = p.e[i];
    PutI32(q, e.ref);
    PutI32(q + 4, e.child);
    q[8] = e.len;
    // Key bytes past the key's length are not significant: write zeros.
    if (end - q >= ptrdiff_t(9 + 2 * Width)) {
      std::memcpy(q + 9, e.key, Width);
      std::memset(q + 9 + e.len, 0, Width);
    } else {
      std::memcpy(q + 9, e.key, e.len);
      std::memset(q + 9 + e.len, 0, size_t(keyLength) - e.len);
    }
  }
}

}  // namespace

void PackPage(const Page& p, int keyLength, uint8_t* out) {
  PutU16(out, p.count);
  PutI32(out + 2, p.left);
  uint8_t* q = out + PageHeadSize;
  const uint8_t* end = out + PackedPageSize(p.count, keyLength);
  // Short keys (the host's keys are 11 to 30 characters) move in fewer bytes.
  if (keyLength <= 16)
    PackEntries<16>(p, keyLength, q, end);
  else
    PackEntries<MaxKeyLength>(p, keyLength, q, end);
}

bool UnpackPage(const uint8_t* in, size_t avail, int keyLength, Page& p) {
  if (avail < PageHeadSize) return false;
  uint16_t count = GetU16(in);
  if (count > PageEntries || PackedPageSize(count, keyLength) > avail) return false;
  p.count = count;
  p.left = GetI32(in + 2);
  const uint8_t* q = in + PageHeadSize;
  size_t stride = EntryStride(keyLength);
  for (int i = 1; i <= count; ++i, q += stride) {
    PageEntry& e = p.e[i];
    e.ref = GetI32(q);
    e.child = GetI32(q + 4);
    e.len = q[8];
    if (e.len > keyLength) return false;
    // A whole-key move where the bytes are there: the bytes past the
    // key's length are not significant.
    if (keyLength <= 16 && in + avail - q >= ptrdiff_t(9 + 16))
      std::memcpy(e.key, q + 9, 16);
    else if (in + avail - q >= ptrdiff_t(9 + MaxKeyLength))
      std::memcpy(e.key, q + 9, MaxKeyLength);
    else
      std::memcpy(e.key, q + 9, e.len);
  }
  return true;
}

int CompareEntries(const PageEntry& a, const PageEntry& b, bool duplicates) {
  int n = a.len < b.len ? a.len : b.len;
  int c = std::memcmp(a.key, b.key, size_t(n));
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.len != b.len) return a.len < b.len ? -1 : 1;
  if (!duplicates || a.ref == b.ref) return 0;
  return a.ref < b.ref ? -1 : 1;
}

void EncodeSlot(uint32_t set, int32_t slotSize, uint8_t* out) {
  for (int32_t i = 0; i < slotSize; ++i) out[i] = i < 4 ? uint8_t(set >> (8 * i)) : 0;
}

uint32_t DecodeSlot(const uint8_t* in, int32_t slotSize) {
  uint32_t set = 0;
  for (int32_t i = 0; i < slotSize && i < 4; ++i) set |= uint32_t(in[i]) << (8 * i);
  return set;
}

void EncodePageImage(const Page& p, int keyNr, int keyLength, int32_t pageNr, uint8_t* out) {
  // The packed page with the key number over the low word of the left
  // child; page number and the whole left child follow the entries.
  PackPage(p, keyLength, out);
  PutU16(out + 2, uint16_t(keyNr));
  uint8_t* tail = out + PackedPageSize(p.count, keyLength);
  PutI32(tail, pageNr);
  PutI32(tail + 4, p.left);
}

void EncodeHeaderImage(int fileNr, const uint8_t header[IndexHeaderSize], int32_t link,
                       uint8_t out[JournalHeaderImageSize]) {
  PutU16(out, JournalHeaderKind);
  PutU16(out + 2, uint16_t(fileNr));
  std::memcpy(out + 4, header, IndexHeaderSize);
  PutI32(out + 30, link);
}

int32_t SectionsFor(int64_t n, int32_t recordLength) {
  int64_t f = FirstSectionCapacity(recordLength);
  int64_t c = ContinuationCapacity(recordLength);
  if (n <= f) return 1;
  return int32_t(1 + (n - f + c - 1) / c);
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Drops the blanks of the file-name part; the directory part of a local
// path may legitimately hold blanks and is kept as it is.
std::string DropBlanks(const std::string& base) {
  size_t b = base.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = base.find_last_not_of(' ');
  std::string s = base.substr(b, e - b + 1);
  size_t cut = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (IsSeparator(s[i])) cut = i + 1;
  std::string out = s.substr(0, cut);
  for (size_t i = cut; i < s.size(); ++i)
    if (s[i] != ' ') out += s[i];
  return out;
}

}  // namespace

std::string WithExtension(const std::string& base, const std::string& ext) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i] == '.') dot = i;
    if (IsSeparator(base[i])) dot = std::string::npos;
  }
  if (dot != std::string::npos) return base.substr(0, dot + 1) + ext;
  return base + "." + ext;
}

KeyedFileNames MakeKeyedFileNames(const std::string& name) {
  std::string dataBase = name, indexBase;
  size_t semi = name.find(';');
  if (semi == std::string::npos) {
    indexBase = name;
  } else {
    dataBase = name.substr(0, semi);
    size_t second = name.find(';', semi + 1);
    indexBase = name.substr(semi + 1, second == std::string::npos ? std::string::npos
                                                                  : second - semi - 1);
  }
  dataBase = DropBlanks(dataBase);
  indexBase = DropBlanks(indexBase);
  KeyedFileNames n;
  n.data = WithExtension(dataBase, "DAT");
  n.index = WithExtension(indexBase, "IX");
  n.dia = WithExtension(dataBase, "DIA");
  return n;
}

}  // namespace keyed
