// The file database: its layout, keys, word scans, counting and messages.
#include "db/filedatabase.h"

#include <algorithm>
#include <cstring>

#include "db/fatal.h"
#include "db/keys.h"
#include "db/nodeinfo.h"
#include "db/strings.h"
#include "db/wordscan.h"
#include "platform/cp437.h"

namespace {

const FileDbRecord& AsRecord(const void* rec) { return *static_cast<const FileDbRecord*>(rec); }

// The keyword index's name: the database's name with the extension QX.
// Only the last component's extension is replaced; a dot in a directory
// name (common on Linux, as in /tmp/tmp.x1/ALLFILES) must not send every
// database's words into one file outside its directory.
std::string KeywordIndexName(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  return name.substr(0, start) + ForceExtension(name.substr(start), "QX");
}

}  // namespace

namespace {

// Appends UpperString of the string field at `field` (fieldSize bytes,
// length first), padded with blanks to width as PadRight does.
void AppendUpperPadded(std::string& out, const uint8_t* field, size_t fieldSize, size_t width) {
  const size_t n = std::min<size_t>(field[0], fieldSize - 1);
  char upper[256];
  // UpperChar, inline; a walk of pointers, which costs the fuzz build's
  // comparison hooks less than a count.
  char* to = upper;
  for (const uint8_t *from = field + 1, *end = field + 1 + n; from != end; ++from, ++to)
    *to = char(Cp437Upper(*from, UpperCaseTable));
  out.append(upper, n);
  if (n < width) out.append(width - n, ' ');
}

// WordKey and LongKey appended in place.
void AppendWord(std::string& out, uint16_t w) {
  const char b[3] = {char(0x80 | (w >> 9)), char(0x80 | ((w >> 2) & 0x7F)), char(0x80 | ((w & 3) << 5))};
  out.append(b, sizeof b);
}

void AppendLong(std::string& out, int32_t l) {
  const uint32_t u = uint32_t(l) ^ 0x80000000u;
  const char b[5] = {char(((u >> 24) & 0xF0) | 0x01), char(0x80 | ((u >> 21) & 0x7F)),
                     char(0x80 | ((u >> 14) & 0x7F)), char(0x80 | ((u >> 7) & 0x7F)), char(0x80 | (u & 0x7F))};
  out.append(b, sizeof b);
}

// True when the two copies differ in nothing but the area number (as a
// renumbering leaves them): no text changed, so no word is to be fed.
bool OnlyAreaDiffers(const FileDbRecord& a, const FileDbRecord& b) {
  using namespace FileDbFormat;
  const size_t len = a.RecLength();
  if (b.RecLength() != len || len < AreaNumberOffset + 2) return false;
  return std::memcmp(a.bytes, b.bytes, AreaNumberOffset) == 0 &&
         std::memcmp(a.bytes + AreaNumberOffset + 2, b.bytes + AreaNumberOffset + 2, len - AreaNumberOffset - 2) == 0;
}

}  // namespace

// Each key is built in the string given, without temporaries: a
// renumbering builds eight keys for every record it moves, into strings
// that keep their room from record to record.
void FileDbKeyInto(const FileDbRecord& rec, uint16_t keyNr, std::string& key) {
  using namespace FileDbFormat;
  key.clear();
  switch (keyNr) {
    case 1:
      AppendWord(key, rec.AreaNumber());
      AppendUpperPadded(key, rec.bytes + FileNameOffset, FileNameField, 12);
      return;
    case 2:
      AppendUpperPadded(key, rec.bytes + FileNameOffset, FileNameField, 12);
      AppendWord(key, rec.AreaNumber());
      return;
    case 3:
      AppendWord(key, rec.AreaNumber());
      AppendWord(key, rec.Key3Word());
      AppendLong(key, rec.Key3Long());
      return;
    case 4:
      AppendUpperPadded(key, rec.bytes + DescriptionOffset, DescriptionField, 25);
      AppendLong(key, rec.Key4Long());
      return;
    default:
      return;
  }
}

std::string FileDbKey(const FileDbRecord& rec, uint16_t keyNr) {
  std::string key;
  key.reserve(40);
  FileDbKeyInto(rec, keyNr, key);
  return key;
}

bool FileDatabase::Init(const std::string& name, const FileDatabaseOptions& options) {
  options_ = options;
  opening_ = name;
  if (!Database::Init(name, options.save, options.net, PrimaryKeyNr,
                      uint16_t(FileDbFormat::MaxRecordLength), options.recordWriteBack))
    return false;
  if (!Keywords.Init(KeywordIndexName(name))) {
    Database::Done();
    return false;
  }
  // Set only now: a message raised while opening names the previous one.
  ShortName = JustName(name).substr(0, 8);
  return true;
}

void FileDatabase::Done() {
  // A database that is not open has closed nothing and has nothing to post.
  const bool wasOpen = IsOpen();
  Keywords.Done();
  Database::Done();
  if (wasOpen) PostFileCount(*this);
}

void FileDatabase::GetLayout(int32_t& recordLength, uint16_t& keyCount, std::vector<KeySpec>& keys) {
  recordLength = FileDbFormat::SectionLength;
  keyCount = FileDbFormat::KeyCount;
  keys = {KeySpec{15, false}, KeySpec{15, false}, KeySpec{11, true}, KeySpec{30, true}};
}

std::string FileDatabase::BuildKey(const void* rec, uint16_t keyNr) {
  return FileDbKey(AsRecord(rec), keyNr);
}

void FileDatabase::BuildKeyInto(const void* rec, uint16_t keyNr, std::string& key) {
  FileDbKeyInto(AsRecord(rec), keyNr, key);
}

bool FileDatabase::Add(int32_t& ref, const void* rec) {
  Lock();
  const bool added = Database::Add(ref, rec);
  if (added) {
    ScanRecord(AsRecord(rec), ref, options_.indexLongDescriptions,
               [this](const std::string& word, int32_t r) { AddWord(word, r); });
    ++FileCountDelta;
  }
  Unlock();
  return added;
}

void FileDatabase::Update(int32_t ref, const void* oldRec, const void* newRec) {
  Lock();
  ScanChanges(ref, AsRecord(oldRec), AsRecord(newRec), options_.indexLongDescriptions,
              [this](const std::string& word, int32_t r) { AddWord(word, r); });
  Database::Update(ref, oldRec, newRec);
  Unlock();
}

Database::MoveOutcome FileDatabase::Move(int32_t ref, const void* oldRec, const void* newRec,
                                         uint16_t probeKey) {
  Lock();
  const MoveOutcome outcome = Database::Move(ref, oldRec, newRec, probeKey);
  if (outcome == MoveOutcome::Moved && !OnlyAreaDiffers(AsRecord(oldRec), AsRecord(newRec)))
    ScanChanges(ref, AsRecord(oldRec), AsRecord(newRec), options_.indexLongDescriptions,
                [this](const std::string& word, int32_t r) { AddWord(word, r); });
  Unlock();
  return outcome;
}

void FileDatabase::Fail(const std::string& message) {
  // A database left open by a crash is refused until its indexes are
  // rebuilt from its records; the tool that does it is named.
  SetFatalErrorHint(EngineError == ErrNotClosedProperly
                        ? "The database was not closed properly; rebuild its indexes with: arvolen-keyed rebuild " +
                              opening_
                        : std::string());
  FatalError("FILE DATABASE " + ShortName + " : " + message, int16_t(EngineError));
}

void FileDatabase::AddWord(const std::string& word, int32_t ref) {
  if (Keywords.AddKeyword(word, ref) || keywordsFailed_) return;
  // Told once per database: the search by word misses what was not written.
  keywordsFailed_ = true;
  Warn("Unable to write keyword index! " + Keywords.Name());
}

void FileDatabase::Warn(const std::string& message) {
  LogNote("FILE DATABASE " + ShortName + " : " + message, EngineError);
}

uint16_t FileDatabase::RecLength(const void* rec) { return AsRecord(rec).RecLength(); }

bool FileDatabase::Delete(void* rec) {
  Lock();
  const bool deleted = Database::Delete(rec);
  if (deleted) --FileCountDelta;
  Unlock();
  return deleted;
}
