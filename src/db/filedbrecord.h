// One record of a host file database: its layout and its fields.
//
// A record describes one file offered for download. It has a fixed part of
// 310 bytes and a long description of LongDescLength bytes behind it; the
// whole record is at most 1511 bytes. All numbers are little-endian; a
// string field is a length byte followed by the characters in a field of
// fixed size, and the bytes past the length carry no meaning.
//
//   offset size  field
//        0    4  the engine's deleted-record link while the section is free
//        4    4  (host's)
//        8   13  FileName         string of at most 12
//       21   15  (host's)
//       36    2  Key3Word         word, second part of key 3
//       38    4  Key3Long         longint, third part of key 3
//       42    6  (host's)
//       48   26  Description      string of at most 25
//       74    4  Key4Long         longint, second part of key 4
//       78   76  ExtraText        string of at most 75
//      154    2  LongDescLength   word, 0..1201
//      156    2  Flags            word; 0x10 on CD-ROM, 0x20 offline
//      158    4  (host's)
//      162    2  AreaNumber       word, the file area (keys 1, 2 and 3)
//      164   66  Keywords         six strings of at most 10 (11 bytes each)
//      230   80  FilePath         string of at most 79, the file's own directory
//      310    n  LongDescription  n = LongDescLength text bytes, no prefix
//
// The stored length of a record is 310 + LongDescLength. A damaged length
// word above 1201 is bounded to 1201 by every accessor here, so no caller
// ever reads or writes past the 1511-byte buffer. Bytes this program does
// not interpret are carried unchanged by every rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace FileDbFormat {
constexpr size_t FixedLength = 310;
constexpr size_t MaxLongDescLength = 1201;
constexpr size_t MaxRecordLength = FixedLength + MaxLongDescLength;  // 1511
// The data file's section length: the fixed part plus the section trailer.
constexpr int32_t SectionLength = 316;
constexpr int KeyCount = 4;
constexpr int KeywordCount = 6;
constexpr size_t KeywordLength = 10;

constexpr size_t FileNameOffset = 8, FileNameField = 13;
constexpr size_t Key3WordOffset = 36;
constexpr size_t Key3LongOffset = 38;
constexpr size_t DescriptionOffset = 48, DescriptionField = 26;
constexpr size_t Key4LongOffset = 74;
constexpr size_t ExtraTextOffset = 78, ExtraTextField = 76;
constexpr size_t LongDescLengthOffset = 154;
constexpr size_t FlagsOffset = 156;
constexpr size_t AreaNumberOffset = 162;
constexpr size_t KeywordsOffset = 164, KeywordField = 11;
constexpr size_t FilePathOffset = 230, FilePathField = 80;
constexpr size_t LongDescriptionOffset = 310;

constexpr uint16_t FlagCdRom = 0x10;
constexpr uint16_t FlagOffline = 0x20;
}  // namespace FileDbFormat

// A record buffer of the full 1511 bytes, with its fields. The buffer is
// what the database reads into and stores from; the accessors are the only
// code that knows the offsets.
struct FileDbRecord {
  uint8_t bytes[FileDbFormat::MaxRecordLength] = {};

  std::string FileName() const;
  void SetFileName(const std::string& s);
  uint16_t Key3Word() const;
  void SetKey3Word(uint16_t v);
  int32_t Key3Long() const;
  void SetKey3Long(int32_t v);
  std::string Description() const;
  void SetDescription(const std::string& s);
  int32_t Key4Long() const;
  void SetKey4Long(int32_t v);
  std::string ExtraText() const;
  void SetExtraText(const std::string& s);
  uint16_t Flags() const;
  void SetFlags(uint16_t v);
  uint16_t AreaNumber() const;
  void SetAreaNumber(uint16_t v);
  // Keyword k, 1..6 (an empty string for any other k).
  std::string Keyword(int k) const;
  void SetKeyword(int k, const std::string& s);
  std::string FilePath() const;
  void SetFilePath(const std::string& s);

  // The length word as stored (possibly damaged).
  uint16_t StoredLongDescLength() const;
  // The length word bounded to 1201: the number of long-description bytes
  // that belong to the record.
  uint16_t LongDescLength() const;
  // The long description (LongDescLength() bytes).
  std::string LongDescription() const;
  const uint8_t* LongDescriptionBytes() const { return bytes + FileDbFormat::LongDescriptionOffset; }
  // Stores text (cut to 1201 bytes) and its length word.
  void SetLongDescription(const std::string& text);

  bool OnCdRom() const { return (Flags() & FileDbFormat::FlagCdRom) != 0; }
  bool Offline() const { return (Flags() & FileDbFormat::FlagOffline) != 0; }

  // The number of bytes to store: 310 + LongDescLength(), at most 1511.
  uint16_t RecLength() const;
};

static_assert(sizeof(FileDbRecord) == FileDbFormat::MaxRecordLength);
