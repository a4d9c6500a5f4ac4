// The on-disk layout: sizes, offsets, headers, page packing and names.
#include <gtest/gtest.h>

#include <cstring>

#include "keyed/format.h"
#include "support/keyed_fixture.h"
#include "platform/bytes.h"

using namespace keyed;
using namespace keyedtest;

// Pins the keyed file layout to literal numbers and bytes, so a change in how the library computes
// or writes it fails here. The first tests check pure arithmetic: page length, offsets and section
// counts. The later ones encode into buffers, usually prefilled with 0xEE so that a byte left
// unwritten or written too far shows, then decode and compare. The tests share no state and open
// no files.
TEST(KeyedFormat, PageLengthsAndKeyLengths) {
  struct Case {
    int32_t pageLength;
    uint16_t error;
    int keyLength;
  } cases[] = {
      {626, 0, 1},   {1494, 0, 15},  {1246, 0, 11},  {2424, 0, 30},  {2734, 0, 35},
      {1804, 0, 20},
      {565, ErrBadPageLength, 0},
      {564, ErrBadDerivedKeyLength, 0},
      {2796, ErrBadDerivedKeyLength, 0},
      {0, ErrBadPageLength, 0},
      {-56, ErrBadDerivedKeyLength, 0},
      {6, ErrBadDerivedKeyLength, 0},
  };
  // A page length is 6 + 62 * (L + 9), so 1494 gives 1488 / 62 = 24 and L = 15. A remainder is a
  // bad page length: 565 leaves 559, one more than 9 * 62. An exact division that puts L outside 1
  // to 35 is a bad derived key length: 564 gives 0, 2796 gives 36 and -56 gives -10.
  for (const Case& c : cases) {
    int l = 0;
    EXPECT_EQ(KeyLengthFromPageLength(c.pageLength, l), c.error) << c.pageLength;
    if (c.error == 0) {
      EXPECT_EQ(l, c.keyLength) << c.pageLength;
      EXPECT_EQ(PageLengthFor(l), c.pageLength);
    }
  }
}

TEST(KeyedFormat, GroupsOffsetsAndStationSlots) {
  // Two keys of 20 and 35: page 3 of key 2 starts at 3*4538 + 1804.
  EXPECT_EQ(PageLengthFor(20) + PageLengthFor(35), 4538);
  EXPECT_EQ(PageOffset(3, 4538, PageLengthFor(20)), 15418);
  // The host's file databases: keys of 15, 15, 11 and 30.
  int lengths[] = {15, 15, 11, 30};
  int32_t expectP[] = {1494, 1494, 1246, 2424}, expectO[] = {0, 1494, 2988, 4234};
  int32_t o = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(PageLengthFor(lengths[k]), expectP[k]);
    EXPECT_EQ(o, expectO[k]);
    // Each key's page starts where the previous key's ends, so the offset is a running sum, and
    // the final 6658 is the stride from one page group to the next.
    o += PageLengthFor(lengths[k]);
  }
  EXPECT_EQ(o, 6658);
  struct Slot {
    int keys;
    int32_t slot;
  } slots[] = {{0, 1}, {4, 1}, {6, 1}, {7, 2}, {10, 2}};
  for (const Slot& s : slots) EXPECT_EQ(StationSlotSize(s.keys), s.slot) << s.keys;
  EXPECT_EQ(DiaTableSize(4, 250), 254);
  // The record number multiplies straight into the offset, so number 0 covers the start of the
  // file, where the header lies.
  EXPECT_EQ(RecordOffset(7, 316), 7 * 316);
  EXPECT_EQ(PackedPageSize(62, 35), MaxPageLength);
}

TEST(KeyedFormat, SectionCounts) {
  // One section holds recordLength - 6 bytes, so 310 fits a 316-byte section and 311 spills. Two
  // sections hold 619, one less than twice 310, so dividing by 310 would give a wrong count at
  // 620. An empty record still takes one section.
  struct Case {
    int64_t length;
    int32_t recordLength, sections;
  } cases[] = {{0, 316, 1}, {310, 316, 1}, {311, 316, 2}, {619, 316, 2},
               {620, 316, 3}, {1511, 316, 5}, {15, 21, 1}, {16, 21, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(SectionsFor(c.length, c.recordLength), c.sections) << c.length;
  // The link to the next section fills the last four bytes of its section: section 3 covers 948 to
  // 1263, and its link starts at 1260.
  EXPECT_EQ(SectionNextFileOffset(3, 316), 4 * 316 - 4);
}

TEST(KeyedFormat, HeadersEncodeByteForByte) {
  DataHeader d;
  d.firstFree = 9;
  d.freeCount = 2;
  d.recordCount = 12;
  d.recordLength = 316;
  d.keyCount = 4;
  d.modified = 1;
  uint8_t raw[DataHeaderSize];
  EncodeDataHeader(d, raw);
  // Integers are stored low byte first, so 316 (0x13C) becomes 3C 01 00 00. Five of them and the
  // one-byte flag make 21 bytes without padding.
  const uint8_t expect[] = {9, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0, 0x3C, 1, 0, 0, 4, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(raw, expect, sizeof expect));
  DataHeader back = DecodeDataHeader(raw);
  EXPECT_EQ(back.firstFree, 9);
  EXPECT_EQ(back.recordLength, 316);
  EXPECT_EQ(back.modified, 1);

  IndexHeader h;
  h.pageLength = 1494;
  h.root = 3;
  h.duplicates = 1;
  h.keyTotal = 70000;
  uint8_t ih[IndexHeaderSize];
  std::memset(ih, 0xEE, sizeof ih);
  EncodeIndexHeader(h, ih);
  // Nothing set above belongs at offset 0, so the -1 is what a fresh header starts with.
  EXPECT_EQ(GetI32(ih + 0), -1);
  EXPECT_EQ(GetI32(ih + 12), 1494);
  EXPECT_EQ(GetI32(ih + 16), 3);
  EXPECT_EQ(ih[20], 1);
  EXPECT_EQ(ih[21], 0);
  // 70000 needs more than 16 bits, and its offset 22 follows two single bytes, so the field is not
  // aligned.
  EXPECT_EQ(GetI32(ih + 22), 70000);
}

TEST(KeyedFormat, PagesPackToTheKeyStride) {
  Page p;
  p.count = 2;
  p.left = 7;
  // Entries count from 1, and e[1] is the first one packed, right after the 6-byte page head.
  p.e[1] = PageEntry{11, 21, 2, {'A', 'B'}};
  p.e[2] = PageEntry{12, 22, 0, {}};
  uint8_t raw[MaxPageLength];
  std::memset(raw, 0xEE, sizeof raw);
  PackPage(p, 3, raw);
  // Stride L+9 = 12: entry 2 at 6+12; key bytes past the length are zero.
  EXPECT_EQ(GetU16(raw), 2);
  EXPECT_EQ(GetI32(raw + 2), 7);
  EXPECT_EQ(GetI32(raw + 6), 11);
  EXPECT_EQ(GetI32(raw + 10), 21);
  EXPECT_EQ(raw[14], 2);
  EXPECT_EQ(raw[15], 'A');
  EXPECT_EQ(raw[17], 0);
  EXPECT_EQ(GetI32(raw + 18), 12);
  EXPECT_EQ(raw[30], 0xEE);  // nothing past 6 + 2*12 is written
  Page q;
  ASSERT_TRUE(UnpackPage(raw, PackedPageSize(2, 3), 3, q));
  EXPECT_EQ(q.count, 2);
  EXPECT_EQ(q.e[1].len, 2);
  EXPECT_EQ(q.e[2].ref, 12);

  // Counts above 62, key lengths above L and short buffers are refused.
  PutU16(raw, 63);
  EXPECT_FALSE(UnpackPage(raw, MaxPageLength, 35, q));
  // The count is put back to 2 so that the next refusal comes from the key length 4, which is
  // above L = 3.
  PutU16(raw, 2);
  raw[14] = 4;
  EXPECT_FALSE(UnpackPage(raw, PackedPageSize(2, 3), 3, q));
  raw[14] = 2;
  EXPECT_FALSE(UnpackPage(raw, PackedPageSize(2, 3) - 1, 3, q));
}

TEST(KeyedFormat, NameSyntax) {
  struct Case {
    const char* name;
    const char* data;
    const char* index;
    const char* dia;
  } cases[] = {
      {"FILES", "FILES.DAT", "FILES.IX", "FILES.DIA"},
      {"FILES;OTHER", "FILES.DAT", "OTHER.IX", "FILES.DIA"},
      {"FILES;OTHER;IGNORED", "FILES.DAT", "OTHER.IX", "FILES.DIA"},
      {"MY FILE", "MYFILE.DAT", "MYFILE.IX", "MYFILE.DIA"},
      {"FILES.OLD", "FILES.DAT", "FILES.IX", "FILES.DIA"},
      {"A.B.C", "A.B.DAT", "A.B.IX", "A.B.DIA"},
      {"FILES.", "FILES.DAT", "FILES.IX", "FILES.DIA"},
      {"/srv/my.bbs/FILES", "/srv/my.bbs/FILES.DAT", "/srv/my.bbs/FILES.IX", "/srv/my.bbs/FILES.DIA"},
      {"C:\\WC.30\\DB", "C:\\WC.30\\DB.DAT", "C:\\WC.30\\DB.IX", "C:\\WC.30\\DB.DIA"},
      {"/home/sys op/MY FILE", "/home/sys op/MYFILE.DAT", "/home/sys op/MYFILE.IX",
       "/home/sys op/MYFILE.DIA"},
  };
  for (const Case& c : cases) {
    KeyedFileNames n = MakeKeyedFileNames(c.name);
    EXPECT_EQ(n.data, c.data) << c.name;
    EXPECT_EQ(n.index, c.index) << c.name;
    EXPECT_EQ(n.dia, c.dia) << c.name;
  }
}

// Full pages of every key-length class pack byte for byte as the format
// lays them out (key bytes past a key's length zero, nothing past the used
// part touched) and unpack to the same entries.
TEST(KeyedFormat, FullPagesPackAndUnpackForEveryKeyLength) {
  for (int L : {1, 11, 15, 16, 17, 30, 35}) {
    SCOPED_TRACE(L);
    Page p;
    p.count = PageEntries;
    p.left = 99;
    for (int i = 1; i <= PageEntries; ++i) {
      PageEntry& e = p.e[i];
      e.ref = 1000 + i;
      e.child = 2000 + i;
      // 7 shares no factor with L + 1 for these lengths, so the 62 entries cover every key length
      // from 0 to L. With L = 35, entry 5 gets 35 and entry 6 gets 42 % 36 = 6.
      e.len = uint8_t((i * 7) % (L + 1));
      // Letters fill the key beyond len as well, so packing has to write the zeros itself instead
      // of copying them.
      for (int k = 0; k < MaxKeyLength; ++k) e.key[k] = uint8_t('a' + (i + k) % 26);
    }
    // At L = 35 a full page uses all of MaxPageLength, and the 64 spare bytes still catch an
    // overrun there.
    uint8_t raw[MaxPageLength + 64];
    std::memset(raw, 0xEE, sizeof raw);
    PackPage(p, L, raw);
    const size_t used = PackedPageSize(PageEntries, L);
    for (int i = 1; i <= PageEntries; ++i) {
      const uint8_t* q = raw + 6 + size_t(i - 1) * size_t(L + 9);
      const PageEntry& e = p.e[i];
      ASSERT_EQ(GetI32(q), e.ref) << i;
      ASSERT_EQ(GetI32(q + 4), e.child) << i;
      ASSERT_EQ(q[8], e.len) << i;
      for (int k = 0; k < L; ++k) ASSERT_EQ(q[9 + k], k < e.len ? e.key[k] : 0) << i << " " << k;
    }
    for (size_t at = used; at < sizeof raw; ++at) ASSERT_EQ(raw[at], 0xEE) << at;
    Page q;
    ASSERT_TRUE(UnpackPage(raw, used, L, q));
    ASSERT_EQ(q.count, PageEntries);
    EXPECT_EQ(q.left, 99);
    for (int i = 1; i <= PageEntries; ++i) {
      ASSERT_EQ(q.e[i].ref, p.e[i].ref);
      ASSERT_EQ(q.e[i].len, p.e[i].len);
      ASSERT_EQ(CompareEntries(q.e[i], p.e[i], true), 0) << i;
    }
  }
}
