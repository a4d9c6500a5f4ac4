// MAKEWILD.DAT field access.
#include "host/makewild.h"

#include "platform/bytes.h"

namespace {
constexpr size_t kFileDatabasePath = 130;
constexpr size_t kNodeInfoPath = 266;
constexpr size_t kFileAreaCount = 1105;
constexpr size_t kSecLevelMapCount = 1107;
constexpr size_t kOptionSet = 1111;
// The host's string fields end where the next field we know of begins; the
// program reads them only through their length bytes.
constexpr size_t kFileDatabasePathField = kNodeInfoPath - kFileDatabasePath;
// The length byte and up to 80 characters, so this field covers bytes 266 to 346.
constexpr size_t kNodeInfoPathField = 81;
}  // namespace

// The limit of 256 is a length byte plus the 255 characters it can count; 130 + 256 = 386 stays
// inside the 4561-byte record.
std::string MakewildData::FileDatabasePath() const {
  return GetPString(bytes.data() + kFileDatabasePath, 256);
}
std::string MakewildData::NodeInfoPath() const { return GetPString(bytes.data() + kNodeInfoPath, 256); }
uint16_t MakewildData::FileAreaCount() const { return GetU16(bytes.data() + kFileAreaCount); }
void MakewildData::SetFileAreaCount(uint16_t n) { PutU16(bytes.data() + kFileAreaCount, n); }
uint16_t MakewildData::SecLevelMapCount() const { return GetU16(bytes.data() + kSecLevelMapCount); }
void MakewildData::SetSecLevelMapCount(uint16_t n) { PutU16(bytes.data() + kSecLevelMapCount, n); }
// Little-endian from byte 1111, so bit 19, which IndexLongDescriptions tests, is bit 3 of byte
// 1113.
uint32_t MakewildData::OptionSet() const { return GetU32(bytes.data() + kOptionSet); }
void MakewildData::SetOptionSet(uint32_t v) { PutU32(bytes.data() + kOptionSet, v); }
// Unlike the getter, this passes the field's own size, 266 - 130 = 136 bytes, as the bound,
// because NodeInfoPath starts right behind it.
void MakewildData::SetFileDatabasePath(const std::string& s) {
  PutPString(bytes.data() + kFileDatabasePath, kFileDatabasePathField, s);
}
void MakewildData::SetNodeInfoPath(const std::string& s) {
  PutPString(bytes.data() + kNodeInfoPath, kNodeInfoPathField, s);
}
