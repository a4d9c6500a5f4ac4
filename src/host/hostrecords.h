// Layouts of the host's fixed-record files that number file areas.
//
// Each struct names the offsets of one format and offers the few accessors
// the program needs; the bytes it does not interpret are carried unchanged.
// All integers are little-endian, strings are a length byte followed by the
// characters in a field of fixed size.
#pragma once

#include <cstdint>
#include <string>

#include "host/bitmaps.h"
#include "platform/bytes.h"

// FILEAREA.DAT: one 119-byte record per area; record k (from 1) is area k.
//   0   31  AreaName   length byte + at most 30 characters
//   31  68  AreaPath   directory of the area's files (a DOS path)
//   99  20  AreaGroup  name of the area's file-database group
namespace FileAreaFormat {
constexpr uint16_t RecordSize = 119;
constexpr size_t NameOffset = 0, NameField = 31;
constexpr size_t PathOffset = 31, PathField = 68;
constexpr size_t GroupOffset = 99, GroupField = 20;
inline std::string Name(const uint8_t* r) { return GetPString(r + NameOffset, NameField); }
inline void SetName(uint8_t* r, const std::string& s) { PutPString(r + NameOffset, NameField, s); }
inline std::string Path(const uint8_t* r) { return GetPString(r + PathOffset, PathField); }
inline void SetPath(uint8_t* r, const std::string& s) { PutPString(r + PathOffset, PathField, s); }
inline std::string Group(const uint8_t* r) { return GetPString(r + GroupOffset, GroupField); }
inline void SetGroup(uint8_t* r, const std::string& s) { PutPString(r + GroupOffset, GroupField, s); }
}  // namespace FileAreaFormat

// FILEAREA.IX and FILEAREA.UX: 33-byte records, no header.
//   0   31  area name (upper-cased in the UX file)
//   31  2   area number the name refers to
namespace AreaIndexFormat {
constexpr uint16_t RecordSize = 33;
constexpr size_t NameField = 31, NumberOffset = 31;
inline std::string Name(const uint8_t* r) { return GetPString(r, NameField); }
inline void SetName(uint8_t* r, const std::string& s) { PutPString(r, NameField, s); }
inline uint16_t Number(const uint8_t* r) { return GetU16(r + NumberOffset); }
inline void SetNumber(uint8_t* r, uint16_t n) { PutU16(r + NumberOffset, n); }
}  // namespace AreaIndexFormat

// SECLEVEL.DAT: records of 279 + Bits3Size(M) + Bits3Size(N) bytes, M the
// MAKEWILD SecLevelMapCount, N the area count.
//   0    227  level data
//   227  2    number of areas the file-area bitmap covers
//   229  50   level data
//   279       first bitmap (M 3-bit entries), then the file-area bitmap
namespace SecLevelFormat {
constexpr size_t FixedSize = 279;
constexpr size_t AreaCountOffset = 227;
inline size_t RecordSize(int32_t m, int32_t n) { return FixedSize + Bits3Size(m) + Bits3Size(n); }
}  // namespace SecLevelFormat

// CONFDESC.DAT: records of 728 + Bits1Size(N) bytes.
//   0    676  conference data
//   676  2    number of areas the bitmap covers
//   678  50   conference data
//   728       file-area bitmap
namespace ConfDescFormat {
constexpr size_t FixedSize = 728;
constexpr size_t AreaCountOffset = 676;
inline size_t RecordSize(int32_t n) { return FixedSize + Bits1Size(n); }
}  // namespace ConfDescFormat

// GROUPS.DAT: records of 268 + Bits1Size(N) bytes.
//   0    31   group data
//   31        database name (length-prefixed; at most 67 characters are taken)
//   214  2    number of areas the bitmap covers
//   218  2    lowest member area number (0 when none)
//   220  2    highest member area number
//   268       membership bitmap
namespace GroupFormat {
constexpr size_t FixedSize = 268;
constexpr size_t NameOffset = 31, NameField = 68;
constexpr size_t AreaCountOffset = 214, LowOffset = 218, HighOffset = 220;
inline size_t RecordSize(int32_t n) { return FixedSize + Bits1Size(n); }
inline std::string DatabaseName(const uint8_t* r) { return GetPString(r + NameOffset, NameField); }
}  // namespace GroupFormat

// NODEINFO.DAT: one record of 241 bytes; the file total at offset 46.
namespace NodeInfoFormat {
constexpr uint16_t RecordSize = 241;
constexpr size_t TotalFilesOffset = 46;
}  // namespace NodeInfoFormat
