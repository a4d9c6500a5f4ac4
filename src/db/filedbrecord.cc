// Field access for the file-database record; the layout is described in
// filedbrecord.h.
#include "db/filedbrecord.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

using namespace FileDbFormat;

// The field size counts the length byte: 13 bytes hold at most 12 characters.
std::string FileDbRecord::FileName() const { return GetPString(bytes + FileNameOffset, FileNameField); }
// Changes the buffer alone. Keys 1 and 2 are built from this field, so the indexes follow when the
// old and new copies go through the database's Update or Move.
void FileDbRecord::SetFileName(const std::string& s) { PutPString(bytes + FileNameOffset, FileNameField, s); }

uint16_t FileDbRecord::Key3Word() const { return GetU16(bytes + Key3WordOffset); }
void FileDbRecord::SetKey3Word(uint16_t v) { PutU16(bytes + Key3WordOffset, v); }

int32_t FileDbRecord::Key3Long() const { return GetI32(bytes + Key3LongOffset); }
void FileDbRecord::SetKey3Long(int32_t v) { PutI32(bytes + Key3LongOffset, v); }

std::string FileDbRecord::Description() const {
  return GetPString(bytes + DescriptionOffset, DescriptionField);
}
void FileDbRecord::SetDescription(const std::string& s) {
  PutPString(bytes + DescriptionOffset, DescriptionField, s);
}

int32_t FileDbRecord::Key4Long() const { return GetI32(bytes + Key4LongOffset); }
void FileDbRecord::SetKey4Long(int32_t v) { PutI32(bytes + Key4LongOffset, v); }

std::string FileDbRecord::ExtraText() const { return GetPString(bytes + ExtraTextOffset, ExtraTextField); }
void FileDbRecord::SetExtraText(const std::string& s) {
  PutPString(bytes + ExtraTextOffset, ExtraTextField, s);
}

uint16_t FileDbRecord::Flags() const { return GetU16(bytes + FlagsOffset); }
// Replaces the whole word; to change one flag, start from Flags() so that the other bits survive.
void FileDbRecord::SetFlags(uint16_t v) { PutU16(bytes + FlagsOffset, v); }

// Part of keys 1, 2 and 3. OnlyAreaDiffers leaves out exactly these two bytes when it compares two
// copies.
uint16_t FileDbRecord::AreaNumber() const { return GetU16(bytes + AreaNumberOffset); }
void FileDbRecord::SetAreaNumber(uint16_t v) { PutU16(bytes + AreaNumberOffset, v); }

std::string FileDbRecord::Keyword(int k) const {
  // Checked before the subtraction, since k = 0 would wrap to a huge offset. Slot 6 starts at 164
  // + 5 * 11 = 219 and ends just before FilePath at 230.
  if (k < 1 || k > KeywordCount) return {};
  return GetPString(bytes + KeywordsOffset + size_t(k - 1) * KeywordField, KeywordField);
}
void FileDbRecord::SetKeyword(int k, const std::string& s) {
  // A number out of range is ignored without a report; k = 7 would otherwise overwrite the start
  // of FilePath.
  if (k < 1 || k > KeywordCount) return;
  PutPString(bytes + KeywordsOffset + size_t(k - 1) * KeywordField, KeywordField, s);
}

std::string FileDbRecord::FilePath() const { return GetPString(bytes + FilePathOffset, FilePathField); }
void FileDbRecord::SetFilePath(const std::string& s) { PutPString(bytes + FilePathOffset, FilePathField, s); }

uint16_t FileDbRecord::StoredLongDescLength() const { return GetU16(bytes + LongDescLengthOffset); }

uint16_t FileDbRecord::LongDescLength() const {
  // The bound keeps every reader inside the buffer: a stored 2000 gives 1201, and 310 + 1201 is
  // exactly its 1511 bytes.
  return uint16_t(std::min<size_t>(StoredLongDescLength(), MaxLongDescLength));
}

std::string FileDbRecord::LongDescription() const {
  // Built from pointer and length, so zero bytes within the text are kept.
  return std::string(reinterpret_cast<const char*>(LongDescriptionBytes()), LongDescLength());
}

void FileDbRecord::SetLongDescription(const std::string& text) {
  // Longer text is cut silently. After a shorter one the old tail stays in the buffer, but the new
  // length word leaves it out of LongDescription and RecLength.
  const size_t n = std::min(text.size(), MaxLongDescLength);
  std::memcpy(bytes + LongDescriptionOffset, text.data(), n);
  PutU16(bytes + LongDescLengthOffset, uint16_t(n));
}

// Follows the length word, so it changes with SetLongDescription: 80 bytes of text give 390, none
// gives 310.
uint16_t FileDbRecord::RecLength() const { return uint16_t(FixedLength + LongDescLength()); }
