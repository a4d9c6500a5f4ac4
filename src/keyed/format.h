// The on-disk layout of a keyed file: the one module that knows its offsets.
//
// A keyed file NAME is up to three DOS files:
//
//   NAME.DAT  record n (n >= 0) at n*S, S = record length (>= 21). Record 0
//             is the data header; user records count from 1.
//               0  longint  first free     head of the free chain, -1 empty
//               4  longint  free count     records on the free chain
//               8  longint  record count   highest record number allocated
//              12  longint  record length  S
//              16  longint  key count      0..10 (the low byte is read)
//              20  byte     modified flag  1 while changes are unsaved
//             A free record holds its chain link (-1 or 1..count) in 0..3.
//
//   NAME.IX   one B-tree per key, all in one file. Key k has key length L_k
//             and page length P_k = 6 + 62*(L_k+9). The file is a run of
//             page groups of G = P_1 + ... + P_n bytes; key k owns the slice
//             at O_k = P_1 + ... + P_(k-1) of every group, and its page m is
//             at m*G + O_k. Page 0 of a key is its 26-byte header:
//               0  longint  first free     free-page chain, -1 empty
//               4  longint  free count
//               8  longint  page count     highest page number allocated
//              12  longint  page length    P_k
//              16  longint  root           0 when the index is empty
//              20  byte     duplicates     1 when equal keys are allowed
//              21  byte     reserved       written as 0
//              22  longint  key total      entries in the index
//             A tree page holds a word entry count c (0..62) and a longint
//             left child, then c entries packed with a stride of L+9 bytes:
//             record number, right child (both longint), length byte and L
//             key bytes. Only 6 + c*(L+9) bytes are written. A page is a leaf
//             exactly when its left child is 0.
//
//   NAME.DIA  byte 0 is a lead byte (written 0, never locked), then:
//             network mode: the word 2000 at 1 and the station table at 3,
//               MaxStations+1 slots of T = (keyCount+1)/8 + 1 bytes, the
//               slot of station s at 3 + s*T (slot 0 unused). A slot is a
//               bit set: bit f (0 data file, k index k) says "file f changed
//               since station s last refreshed", bit keyCount+1 says the
//               slot carries news at all. Lock bytes lie past the end of
//               the file: station s holds the byte at 2147483647 - s.
//             save mode: journal records from offset 1 to the end of the
//               file (an empty journal is the lead byte alone):
//               page image    word c (1..62, the entry count, doubling as
//                             the kind), word k (key number), word (high
//                             word of the left child), the c entries packed
//                             as on disk, longint page number, longint
//                             left child: 14 + c*(L+9) bytes.
//               header image  word 1000, word f (file number), the file's
//                             26-byte header (the data file's 21 bytes with
//                             the modified flag 0, then 5 zero bytes),
//                             longint link: -2, or the free-chain head after
//                             the slot named by the header's first free was
//                             taken: 34 bytes.
//               end marker    word 2000 (it begins the station table).
//
// Variable-length records are chains of data records (sections): the first
// holds data at 0..S-7, a continuation holds the byte 1 at 0 and data at
// 1..S-7; every section holds its data length (word) at S-6 and the next
// section's number (longint, 0 = last) at S-4.
//
// The tree works on pages as they lie on disk (see the page pool); where a
// page is wanted whole, as for the journal, the checker and the reader, it
// is unpacked into the fixed Page struct below. PackPage and UnpackPage
// convert, and UnpackPage refuses what would not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace keyed {

constexpr int MaxKeys = 10;
constexpr int MaxKeyLength = 35;
constexpr int PageEntries = 62;       // a full page, 2N
constexpr int HalfPage = 31;          // N: the fewest entries outside the root
constexpr int MinRecordLength = 21;   // the data header must fit in record 0
constexpr int MaxTreeDepth = 8;       // the position path has 8 steps
constexpr int32_t EndOfChain = -1;
constexpr uint32_t KeyedSignature = 0x11195851;

constexpr size_t DataHeaderSize = 21;
constexpr size_t IndexHeaderSize = 26;
constexpr size_t PageHeadSize = 6;            // entry count + left child
constexpr size_t MaxPageLength = 6 + 62 * 44;  // P for L = 35: 2734
constexpr int MaxStationsDefault = 250;

// The header of the data file (record 0).
struct DataHeader {
  int32_t firstFree = EndOfChain;
  int32_t freeCount = 0;
  int32_t recordCount = 0;
  int32_t recordLength = 0;
  int32_t keyCount = 0;  // the full longint as stored; readers use the low byte
  uint8_t modified = 0;
};

// The header of one key's index (page 0 of its slice).
struct IndexHeader {
  int32_t firstFree = EndOfChain;
  int32_t freeCount = 0;
  int32_t pageCount = 0;
  int32_t pageLength = 0;
  int32_t root = 0;
  uint8_t duplicates = 0;
  int32_t keyTotal = 0;
};

// One entry of a page, unpacked.
struct PageEntry {
  int32_t ref = 0;    // record number
  int32_t child = 0;  // right child: the subtree after this entry
  uint8_t len = 0;    // key length 0..35
  uint8_t key[MaxKeyLength] = {};
};

// A tree page, unpacked. Entries are numbered 1..count as on disk: e[0] is
// unused so that entry i is e[i]; child 0 is the left child.
struct Page {
  uint16_t count = 0;
  int32_t left = 0;
  PageEntry e[PageEntries + 1];

  int32_t Child(int i) const { return i == 0 ? left : e[i].child; }
  void SetChild(int i, int32_t page) {
    if (i == 0)
      left = page;
    else
      e[i].child = page;
  }
  bool IsLeaf() const { return left == 0; }
};

// The order of entries: unsigned bytes, then length, then (with duplicates)
// the record number as a signed number. Answers -1, 0 or 1.
int CompareEntries(const PageEntry& a, const PageEntry& b, bool duplicates);

// Sizes and offsets.
inline int32_t PageLengthFor(int keyLength) { return 62 * keyLength + 564; }
inline size_t EntryStride(int keyLength) { return size_t(keyLength) + 9; }
inline size_t PackedPageSize(int count, int keyLength) {
  return PageHeadSize + size_t(count) * EntryStride(keyLength);
}
inline int64_t RecordOffset(int32_t ref, int32_t recordLength) {
  return int64_t(ref) * int64_t(recordLength);
}
inline int64_t PageOffset(int32_t page, int32_t groupSize, int32_t sliceOffset) {
  return int64_t(page) * int64_t(groupSize) + int64_t(sliceOffset);
}
// Offset of the data header's modified flag.
constexpr int64_t ModifiedFlagOffset = 20;

// Derives the key length from a page length: 0 and L when valid, else the
// engine code (10120 not of the form 62*L + 564, 10121 L outside 1..35).
uint16_t KeyLengthFromPageLength(int32_t pageLength, int& keyLength);

void EncodeDataHeader(const DataHeader& h, uint8_t out[DataHeaderSize]);
DataHeader DecodeDataHeader(const uint8_t in[DataHeaderSize]);
void EncodeIndexHeader(const IndexHeader& h, uint8_t out[IndexHeaderSize]);
IndexHeader DecodeIndexHeader(const uint8_t in[IndexHeaderSize]);

// Packs a page to its on-disk form (PackedPageSize(count, L) bytes).
void PackPage(const Page& p, int keyLength, uint8_t* out);
// Unpacks a page from avail bytes. False when the bytes do not describe a
// page of this key: an entry count above 62, a key length above L, or fewer
// bytes than the count needs.
bool UnpackPage(const uint8_t* in, size_t avail, int keyLength, Page& p);

// The free-chain link stored in the first 4 bytes of a free slot.
constexpr size_t LinkSize = 4;

// Variable-length record sections.
constexpr int32_t FirstSectionCapacity(int32_t recordLength) { return recordLength - 6; }
constexpr int32_t ContinuationCapacity(int32_t recordLength) { return recordLength - 7; }
constexpr size_t SectionLengthOffset(int32_t recordLength) { return size_t(recordLength) - 6; }
constexpr size_t SectionNextOffset(int32_t recordLength) { return size_t(recordLength) - 4; }
// File offset of a section's next-link.
inline int64_t SectionNextFileOffset(int32_t ref, int32_t recordLength) {
  return RecordOffset(ref, recordLength) + int64_t(recordLength) - 4;
}
constexpr uint8_t ContinuationMark = 1;
// Sections a logical record of n bytes needs.
int32_t SectionsFor(int64_t n, int32_t recordLength);

// DIA file: slot size T of the station table, and the whole file's size.
inline int32_t StationSlotSize(int keyCount) { return (keyCount + 1) / 8 + 1; }
inline int32_t DiaTableSize(int keyCount, int maxStations) {
  return 3 + StationSlotSize(keyCount) * (maxStations + 1);
}
constexpr uint16_t DiaTableMarker = 2000;
constexpr int64_t DiaMarkerOffset = 1;
constexpr int64_t DiaTableOffset = 3;
constexpr size_t DiaHeadSize = 3;  // lead byte and marker word
// Offset of station s's slot (s = 0..MaxStations).
inline int64_t StationSlotOffset(int station, int32_t slotSize) {
  return DiaTableOffset + int64_t(station) * slotSize;
}
// The lock byte that reserves station number s, past the end of the DIA.
inline int64_t StationByteOffset(int station) { return int64_t(2147483647) - station; }

// A station-table slot as a bit mask (bit f = file f, bit keyCount+1 = the
// slot carries news). T is at most 2 bytes for 10 keys.
inline uint32_t NewsBit(int keyCount) { return uint32_t(1) << (keyCount + 1); }
// Every file of the keyed file marked, with the news bit.
inline uint32_t AllFilesChanged(int keyCount) { return (NewsBit(keyCount) << 1) - 1; }
void EncodeSlot(uint32_t set, int32_t slotSize, uint8_t* out);
uint32_t DecodeSlot(const uint8_t* in, int32_t slotSize);

// Journal records.
constexpr uint16_t JournalHeaderKind = 1000;
constexpr uint16_t JournalEndKind = 2000;
constexpr int32_t NoSlotTaken = -2;  // the link of a header image without a reused slot
constexpr size_t JournalHeaderImageSize = 34;
constexpr size_t JournalPageHeadSize = 6;   // kind/count, key number, left child's high word
constexpr size_t JournalPageTailSize = 8;   // page number, left child
inline size_t JournalPageImageSize(int count, int keyLength) {
  return JournalPageHeadSize + size_t(count) * EntryStride(keyLength) + JournalPageTailSize;
}
// A page image of page pageNr of key keyNr (JournalPageImageSize bytes).
void EncodePageImage(const Page& p, int keyNr, int keyLength, int32_t pageNr, uint8_t* out);
// A header image of file fileNr from its 26 header bytes (a data header's
// 21 bytes padded with zeros).
void EncodeHeaderImage(int fileNr, const uint8_t header[IndexHeaderSize], int32_t link,
                       uint8_t out[JournalHeaderImageSize]);

// The file names of a keyed-file name: blanks dropped from the file names,
// "DATA;INDEX" splits the data and index base names, and each base gets its
// extension (replacing one after the last dot of the file name).
struct KeyedFileNames {
  std::string data, index, dia;
};
KeyedFileNames MakeKeyedFileNames(const std::string& name);
std::string WithExtension(const std::string& base, const std::string& ext);

}  // namespace keyed
