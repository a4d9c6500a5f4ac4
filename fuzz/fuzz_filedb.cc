// Fuzz target: file-database records, their fields, keys and words, and the
// database operations that store them.
//
// The first byte of the input is a set of switches; the rest holds up to
// four records (split as support.h describes; each is the start of a
// 1511-byte record buffer, the rest zeros). Every record is decoded field
// by field and its four keys are built; the key lengths are fixed by their
// layout whatever the bytes: 15, 15, 11 and 30. With bit 0 clear its words
// are scanned too (with long descriptions, and as changes against the
// record before it).
//
// With bit 0 set the records instead go through a file database held in
// memory, whose adds and updates scan the words themselves (with long
// descriptions when bit 1 is set). The database is empty, made at start
// with its keyword index and NODEINFO.DAT. The first record is added alone
// and changed into each later one in turn, so that no other record's keys
// are there to collide with (with bit 2 through Move, as the clean-up walk
// changes records, which refuses a clash by itself; else through Update);
// then the other records are added (the database refuses one whose keys
// are taken), every record is deleted again, and the database is closed.
// The keyed-file and keyword checkers must then find both files sound,
// unless the database layer ended the run with its fatal error (the
// documented reaction).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "db/qxcheck.h"
#include "db/wordscan.h"
#include "keyed/checker.h"
#include "keyed/engine.h"
#include "platform/exit.h"
#include "support.h"

namespace {

constexpr const char* Name = "F";
const char* const DbFiles[] = {"F.DAT", "F.IX", "F.QX", "NODEINFO.DAT"};
std::vector<std::string> empty_db;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

FileDatabaseOptions Options(bool longDescriptions) {
  FileDatabaseOptions o;
  o.indexLongDescriptions = longDescriptions;
  o.nodeInfoFile = "NODEINFO.DAT";
  return o;
}

void MakeEmptyDatabase() {
  fuzz::PutFile("NODEINFO.DAT", std::string(241, '\0'));
  FileDatabase db;
  db.ShortName = Name;
  if (!db.Init(Name, Options(true))) Broken("cannot make the empty database");
  db.Done();
  for (const char* f : DbFiles) empty_db.push_back(fuzz::GetFile(f));
}

// Decodes every field and checks what the layout fixes; scans the words
// unless the database will (scan false), and with before, also the words an
// update from it would add.
void Decode(const FileDbRecord& rec, bool scan, const FileDbRecord* before) {
  const size_t lengths[] = {0, 15, 15, 11, 30};
  static std::string key;  // its room kept from key to key, as the database keeps it
  for (uint16_t k = 0; k <= 5; ++k) {
    FileDbKeyInto(rec, k, key);
    const size_t want = k >= 1 && k <= 4 ? lengths[k] : 0;
    if (key.size() != want) Broken("key " + std::to_string(k) + " has " + std::to_string(key.size()) + " bytes");
  }
  if (rec.RecLength() != FileDbFormat::FixedLength + rec.LongDescLength() ||
      rec.RecLength() > FileDbFormat::MaxRecordLength)
    Broken("record length out of its bounds");
  if (rec.LongDescription().size() != rec.LongDescLength()) Broken("long description length");
  size_t texts = rec.FileName().size() + rec.Description().size() + rec.ExtraText().size() +
                 rec.FilePath().size();
  for (int k = 0; k <= FileDbFormat::KeywordCount + 1; ++k) texts += rec.Keyword(k).size();
  (void)texts;
  (void)rec.Flags(), (void)rec.OnCdRom(), (void)rec.Offline(), (void)rec.Key3Word();
  auto sink = [](const std::string& word, int32_t) {
    if (word.empty() || word.size() > 255) Broken("a scanned word of " + std::to_string(word.size()) + " bytes");
  };
  if (scan) ScanRecord(rec, 1, true, sink);
  if (before != nullptr) ScanChanges(1, *before, rec, true, sink);
}

// Runs the records through the database; false when it ended with its
// fatal error.
bool Store(const std::vector<FileDbRecord>& recs, bool longDescriptions, bool byMove) {
  FileDatabase db;
  db.ShortName = Name;
  try {
    if (!db.Init(Name, Options(longDescriptions))) return true;
    int32_t first = 0;
    if (!recs.empty() && db.Add(first, recs[0].bytes)) {
      FileDbRecord stored;
      for (size_t i = 1; i < recs.size(); ++i) {
        db.GetRec(first, stored.bytes);
        FileDbRecord next = recs[i];
        if (byMove)
          db.Move(first, stored.bytes, next.bytes, 2);
        else
          db.Update(first, stored.bytes, next.bytes);
      }
    }
    for (size_t i = 1; i < recs.size(); ++i) {
      int32_t ref = 0;
      db.Add(ref, recs[i].bytes);
    }
    for (FileDbRecord r : recs) db.Delete(r.bytes);
    db.Done();
    return true;
  } catch (const ProgramExit&) {
    db.Done();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDirectory("filedb");
  InitEngine(0, 0x40000000, 0);
  InitWordClasses();
  fuzz::BeginInput();
  MakeEmptyDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  auto parts = fuzz::SplitFiles(data + 1, size - 1, 4);
  std::vector<FileDbRecord> recs;
  recs.reserve(parts.size());
  for (const auto& p : parts) {
    if (!p) break;
    FileDbRecord r;
    std::memcpy(r.bytes, p->data(), std::min(p->size(), sizeof r.bytes));
    // The database's adds and updates scan the words themselves, and the
    // keyword checker sees what they found.
    Decode(r, !(mode & 1), recs.empty() || (mode & 1) ? nullptr : &recs.back());
    recs.push_back(r);
  }
  if (!(mode & 1)) return 0;

  const fuzz::InputScope files;
  for (size_t i = 0; i < empty_db.size(); ++i) fuzz::PutFile(DbFiles[i], empty_db[i]);
  if (!Store(recs, (mode & 2) != 0, (mode & 4) != 0)) return 0;
  fuzz::EndInput();
  keyed::CheckOptions check;
  check.maxProblems = 8;
  std::vector<std::string> problems = keyed::CheckKeyedFile(Name, check);
  if (!problems.empty()) Broken("the database's keyed file is damaged: " + problems[0]);
  const std::string_view qx = fuzz::ViewFile("F.QX");
  if (!CheckKeywordIndex(reinterpret_cast<const uint8_t*>(qx.data()), qx.size(), problems, nullptr, 8))
    Broken("the keyword index is damaged: " + problems[0]);
  return 0;
}
