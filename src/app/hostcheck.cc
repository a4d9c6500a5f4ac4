// Checking the host's files, one kind after the other; nothing is written.
#include "app/hostcheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/preview_report.h"
#include "db/engine_words.h"
#include "db/filedatabase.h"
#include "db/filedbreader.h"
#include "db/filedbrecord.h"
#include "db/qxcheck.h"
#include "db/strings.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/format.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/cleandb_erase.h"
#include "processing/cleandb_targets.h"
#include "processing/runfiles.h"

namespace {

// CheckNameIndex compares area names with this text exactly, case included; an area that bears it
// needs no entry in the name indexes.
const char ClearedName[] = "Area CLEARED by Arvolen4";
// At most this many problems of one kind in one file are listed one by one.
constexpr int ProblemsPerKind = 20;

// Views the string's bytes as unsigned, so that a length byte or code page 437 character above 127
// keeps its value. The pointer lasts only as long as the string stays alive and unchanged.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// True when a file is there, whether or not this account may write it (a
// check reads only).
bool Present(const std::string& path) {
  // stat follows links: a link to a regular file counts as present, a link to nothing does not.
  // CheckDatabase builds on that difference.
  struct stat st;
  return ::stat(ResolveHostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One object serves one check. Run sets count_, CheckAreaCount loads areas_, and the later checks
// measure the other files against these two while their findings gather in report_. CheckDatabases
// counts the records that CheckNodeInfo then compares, so the order of calls in Run matters.
class HostChecker {
 public:
  HostCheckReport Run();

 private:
  // Records damage: DamageCount includes it, and a single one makes HostCheckStatus answer 1.
  void Add(const std::string& file, const std::string& what, const std::string& mend) {
    report_.problems.push_back(HostProblem{file, what, mend, false});
  }
  // Records a finding that is no damage; it changes the exit status only when the caller asks for
  // strict.
  void Note(const std::string& file, const std::string& what, const std::string& mend) {
    report_.problems.push_back(HostProblem{file, what, mend, true});
  }
  // A host file read whole; false (and a problem) when it exists but
  // cannot be read, or is missing and required.
  bool Read(const std::string& name, std::string& data, bool required);
  void CheckAreaCount();
  void CheckNameIndex(const char* name, bool upper);
  void CheckRecordFile(const char* name, size_t recordSize, size_t countOffset);
  void CheckNetworkType();
  void CheckAreaFields();
  void CheckGroupBounds();
  void CheckDatabases();
  void CheckDatabase(const std::string& name, const std::string& base);
  void CheckBeside(const std::string& base);
  void WalkRecords(const std::string& name, const std::string& base, const std::string& shown);
  void CheckRecord(int32_t ref, const FileDbRecord& rec, const std::string& group, const std::string& shown,
                   int& wrong);
  void CheckKeysAgainstRecords(FileDbReader& db, const std::string& base, const std::string& shown, int64_t most);
  void CheckNodeInfo();
  void CheckLeftovers();
  std::string AreaName(uint16_t area) const;
  std::string AreaGroup(uint16_t area) const;
  std::string AreaPath(uint16_t area) const;

  // Filled as the checks go and moved out at the end of Run.
  HostCheckReport report_;
  // Stays empty when FILEAREA.DAT could not be read; the area helpers then answer empty texts and
  // the loops over its records do nothing.
  std::string areas_;  // FILEAREA.DAT
  // The area count as MAKEWILD.DAT gives it, not as the size of FILEAREA.DAT suggests. Record
  // sizes and bitmap sizes are derived from it.
  uint16_t count_ = 0;
  // Turns false as soon as the records of some database could not be counted in full;
  // CheckNodeInfo then leaves the file total uncompared, since the sum would be too low.
  bool nodeInfoKnown_ = true;
  // Built from HomePath when the object is made, so HomePath must be set before that.
  DirectoryTranslator dirs_{HomePath};
};

// Leaves data untouched when it answers false. An optional file that is missing gives false
// without a finding, so a caller can simply return.
bool HostChecker::Read(const std::string& name, std::string& data, bool required) {
  InputFile in;
  std::string reason;
  if (!ReadInputFile(HomeFile(name), in, reason)) {
    Add(name, "cannot be read: " + reason, "give the program's account read and write access to it");
    return false;
  }
  if (in.missing) {
    if (required) Add(name, "is missing", "restore it from a backup of the host");
    return false;
  }
  data = std::move(in.data);
  return true;
}

std::string HostChecker::AreaName(uint16_t area) const {
  // Areas are numbered from 1: area 1 lies at offset 0, area 3 at two record sizes. For area 0 the
  // subtraction wraps round, which is why the next line tests for 0 before it looks at the offset.
  const size_t at = (size_t(area) - 1) * FileAreaFormat::RecordSize;
  if (area == 0 || at + FileAreaFormat::RecordSize > areas_.size()) return {};
  return FileAreaFormat::Name(U(areas_) + at);
}

std::string HostChecker::AreaGroup(uint16_t area) const {
  const size_t at = (size_t(area) - 1) * FileAreaFormat::RecordSize;
  // A number past the last whole record gives an empty group, the same answer as for an area
  // without a group.
  if (area == 0 || at + FileAreaFormat::RecordSize > areas_.size()) return {};
  return FileAreaFormat::Group(U(areas_) + at);
}

std::string HostChecker::AreaPath(uint16_t area) const {
  const size_t at = (size_t(area) - 1) * FileAreaFormat::RecordSize;
  if (area == 0 || at + FileAreaFormat::RecordSize > areas_.size()) return {};
  return FileAreaFormat::Path(U(areas_) + at);
}

// Loads areas_ for the checks that follow, so it has to run before them. The two findings are
// independent: a torn last record is told by the remainder, and the division then counts whole
// records alone.
void HostChecker::CheckAreaCount() {
  if (!Read("FILEAREA.DAT", areas_, true)) return;
  const size_t size = FileAreaFormat::RecordSize;
  if (areas_.size() % size != 0)
    Add("FILEAREA.DAT", "is " + std::to_string(areas_.size()) + " bytes, not a whole number of " +
                            std::to_string(size) + "-byte records",
        "restore FILEAREA.DAT from a backup of the host");
  if (areas_.size() / size != count_)
    Add("MAKEWILD.DAT", "counts " + std::to_string(count_) + " file areas, FILEAREA.DAT holds " +
                            std::to_string(areas_.size() / size),
        "set the area count in the host's configuration to the records of FILEAREA.DAT");
}

// Goes over the index twice in effect: first from the entries to the areas, counting how often
// each area is named, then from the areas to those counts, which shows areas with no entry or with
// several.
void HostChecker::CheckNameIndex(const char* name, bool upper) {
  std::string data;
  if (!Read(name, data, false)) return;
  const size_t size = AreaIndexFormat::RecordSize;
  const std::string mend = "rebuild the area indexes with the host's configuration program";
  if (data.size() % size != 0)
    Add(name, "is " + std::to_string(data.size()) + " bytes, not a whole number of 33-byte records", mend);
  // One slot more than there are areas, so that an area number is its own subscript; slot 0 stays
  // unused.
  std::vector<int> entries(size_t(count_) + 1, 0);
  // Shared by the three kinds of wrong entry below, so the limit holds for the index as a whole.
  // With 25 wrong entries, 20 are told and the closing line says 5 more. Differing names are notes
  // and do not count here.
  int listed = 0;
  for (size_t at = 0; at + size <= data.size(); at += size) {
    const uint16_t n = AreaIndexFormat::Number(U(data) + at);
    const std::string entry = AreaIndexFormat::Name(U(data) + at);
    if (n == 0 || n > count_) {
      // The counter rises even when the finding is no longer listed; the closing line needs the
      // full number.
      if (listed++ < ProblemsPerKind)
        Add(name, "entry " + std::to_string(at / size + 1) + " names area " + std::to_string(n) + ", the host has " +
                      std::to_string(count_),
            mend);
      continue;
    }
    ++entries[n];
    // Another spelling of the name is no damage: the host's own editor
    // may keep the index's names in upper case, and the host reads areas
    // by number.
    const std::string area = AreaName(n);
    // With upper set, both sides are upper-cased first, so a difference in case alone passes;
    // without it the spelling must match exactly.
    const bool same = upper ? UpperString(area) == UpperString(entry) : area == entry;
    if (!same)
      Note(name, "entry " + std::to_string(at / size + 1) + " gives area " + std::to_string(n) + " the name \"" +
                     entry + "\", FILEAREA.DAT \"" + area + "\"",
           mend);
  }
  // The count is 16-bit and may be 65,535 itself: the loop counts wider.
  for (uint32_t n = 1; n <= count_ && n * size_t(FileAreaFormat::RecordSize) <= areas_.size(); ++n) {
    // The loop ends at the last whole record of areas_ even if count_ is higher, so a short
    // FILEAREA.DAT does not also produce a finding here for each area it lacks.
    const std::string area = AreaName(uint16_t(n));
    const bool indexed = !TrimBlanks(area).empty() && area != ClearedName;
    // The order of the tests matters: listed may rise only once the entry is known to be absent.
    if (indexed && entries[n] == 0 && listed++ < ProblemsPerKind)
      Add(name, "has no entry for area " + std::to_string(n) + " \"" + area + "\"", mend);
    // Applies to blank and cleared areas too: they need no entry, but two entries for one number
    // are still wrong.
    if (entries[n] > 1 && listed++ < ProblemsPerKind)
      Add(name, "has " + std::to_string(entries[n]) + " entries for area " + std::to_string(n), mend);
  }
  if (listed > ProblemsPerKind)
    Add(name, std::to_string(listed - ProblemsPerKind) + " more entries are wrong", mend);
}

// Serves the files whose records each carry the number of areas they cover, as 16 bits at
// countOffset. recordSize must not be 0 and must reach past that field.
void HostChecker::CheckRecordFile(const char* name, size_t recordSize, size_t countOffset) {
  std::string data;
  if (!Read(name, data, false)) return;
  const std::string mend = "restore " + std::string(name) + " from a backup of the host";
  if (data.size() % recordSize != 0)
    Add(name, "is " + std::to_string(data.size()) + " bytes, not a whole number of " + std::to_string(recordSize) +
                  "-byte records for " + std::to_string(count_) + " areas",
        mend);
  int wrong = 0;
  for (size_t at = 0; at + recordSize <= data.size(); at += recordSize) {
    const uint16_t covers = GetU16(U(data) + at + countOffset);
    // The first record that disagrees is told in full and the rest are summed up: with three wrong
    // records, one is named and the last line says 2 more.
    if (covers != count_ && wrong++ == 0)
      Add(name, "record " + std::to_string(at / recordSize + 1) + " covers " + std::to_string(covers) +
                    " areas, the host has " + std::to_string(count_),
          mend);
  }
  if (wrong > 1) Add(name, std::to_string(wrong - 1) + " more records cover another number of areas", mend);
}

void HostChecker::CheckNetworkType() {
  // ShowStartScreen hands this same value to InitEngine.
  const unsigned type = MakewildRecord.NetworkType();
  if (type > 2)
    Add("MAKEWILD.DAT", "network type " + std::to_string(type) + " is none of 0 (none), 1 and 2",
        "set the host's network type in its configuration");
}

// Each string field of an area record holds its length first; one longer
// than the field would run into the next field or past the record.
void HostChecker::CheckAreaFields() {
  struct Field {
    const char* what;
    size_t offset, size;
  };
  const Field fields[] = {{"name", FileAreaFormat::NameOffset, FileAreaFormat::NameField},
                          {"path", FileAreaFormat::PathOffset, FileAreaFormat::PathField},
                          {"group", FileAreaFormat::GroupOffset, FileAreaFormat::GroupField}};
  const size_t size = FileAreaFormat::RecordSize;
  for (size_t at = 0; at + size <= areas_.size(); at += size)
    for (const Field& f : fields) {
      // The field's offset is that of its length byte, and its size includes that byte. A field of
      // 21 bytes would hold 20 characters: length 20 passes, 21 is told.
      const uint8_t length = U(areas_)[at + f.offset];
      if (length >= f.size)
        Add("FILEAREA.DAT",
            "area " + std::to_string(at / size + 1) + ": the " + f.what + "'s length " + std::to_string(length) +
                " runs past its field of " + std::to_string(f.size - 1) + " characters",
            "correct the area in the host's configuration");
    }
}

// A group's lowest and highest member areas, as GROUPS.DAT keeps them
// beside its bitmap, must be the bitmap's.
void HostChecker::CheckGroupBounds() {
  std::string groups;
  if (!Read("GROUPS.DAT", groups, false)) return;
  // A record is a fixed part followed by the bitmap of member areas, so both sizes depend on
  // count_.
  const size_t size = GroupFormat::RecordSize(count_), bits = Bits1Size(count_);
  for (size_t at = 0; at + size <= groups.size(); at += size) {
    const uint8_t* r = U(groups) + at;
    // Areas are visited in rising order, so the first member sets low and the last one leaves its
    // number in high. Members 3, 7 and 9 give 3 and 9; a group without members must keep 0 and 0.
    uint16_t low = 0, high = 0;
    for (uint32_t a = 1; a <= count_; ++a)
      if (GetBit1(r + GroupFormat::FixedSize, bits, a)) {
        if (low == 0) low = uint16_t(a);
        high = uint16_t(a);
      }
    const uint16_t keptLow = GetU16(r + GroupFormat::LowOffset), keptHigh = GetU16(r + GroupFormat::HighOffset);
    if (keptLow != low || keptHigh != high)
      Add("GROUPS.DAT",
          "group " + std::to_string(at / size + 1) + " keeps areas " + std::to_string(keptLow) + " to " +
              std::to_string(keptHigh) + " as its lowest and highest, its bitmap says " + std::to_string(low) +
              " to " + std::to_string(high),
          "save the group again in the host's configuration");
  }
}

void HostChecker::CheckDatabases() {
  std::string dbDir, reason;
  // Without the directory no database can be counted, so the file total of NODEINFO.DAT is left
  // uncompared as well.
  if (!LocalDirectory(MakewildRecord.FileDatabasePath(), dbDir, reason)) {
    Add("MAKEWILD.DAT", "file databases: " + reason, "map the drive with --drive X=/dir");
    nodeInfoKnown_ = false;
    return;
  }
  std::string groups;
  // The answer is not needed: when the read fails, groups stays empty and ALLFILES is still
  // checked.
  Read("GROUPS.DAT", groups, false);
  std::vector<std::string> names{"ALLFILES"};
  for (const std::string& g : GroupDatabaseNames(groups)) names.push_back(g);
  // Declared outside the loop, so it outlives the FileDbReader that WalkRecords opens for each
  // database.
  EngineForJob engine;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string trimmed = TrimBlanks(name);
    if (trimmed.empty()) continue;
    // The name comes from a host file and becomes part of a path, so it is tested before the path
    // is built.
    if (!StaysInDatabaseDirectory(trimmed)) {
      Add("GROUPS.DAT", "database " + trimmed + " leaves the database directory", "correct the group's database name");
      continue;
    }
    const std::string base = DatabaseBase(dbDir, name);
    // Several names may lead to one database. Checking it twice would add its records to the total
    // twice, and the comparison with NODEINFO.DAT would then fail on a sound host.
    if (!seen.insert(FileIdentity(base)).second) continue;
    CheckDatabase(trimmed, base);
  }
}

// Works from the outside in: the structure of the keyed file, its keyword index, the files left
// beside it, and last the records themselves. Findings in one stage do not stop the next.
void HostChecker::CheckDatabase(const std::string& name, const std::string& base) {
  if (!Present(base + ".DAT")) return;  // the host creates a missing database empty
  ++report_.databases;
  const std::string shown = base + ".DAT";
  const std::string rebuild = "arvolen-keyed rebuild " + base;
  // The checkers name the file at the start of each line themselves.
  auto own = [](const std::string& p, const std::string& file) {
    // The prefix may be the path as built here or as resolved on disk. It is cut off because the
    // report puts the file name before the text itself: "X.DAT: text" is kept as "text".
    for (const std::string& prefix : {file + ": ", ResolveHostPath(file) + ": "})
      if (p.rfind(prefix, 0) == 0) return p.substr(prefix.size());
    return p;
  };
  std::vector<std::string> problems = keyed::CheckKeyedFile(base);
  for (const std::string& p : problems) Add(shown, own(p, shown), rebuild);
  const std::string qx = ResolveHostPath(base + ".QX");
  struct stat st;
  // lstat looks at the entry itself, so a link to nothing is found where Present sees no file.
  // With no entry at all there is no finding here.
  if (::lstat(qx.c_str(), &st) == 0 && !Present(qx))
    Add(base + ".QX", S_ISDIR(st.st_mode)   ? "is a directory, not a keyword index"
                      : S_ISLNK(st.st_mode) ? "is a link to nothing"
                                            : "is not a regular file",
        "move it aside, then run " + rebuild);
  if (Present(qx)) {
    std::vector<std::string> qxProblems;
    CheckKeywordIndex(qx, qxProblems);
    for (const std::string& p : qxProblems) Add(base + ".QX", own(p, base + ".QX"), rebuild);
  }
  CheckBeside(base);
  WalkRecords(name, base, shown);
}

void HostChecker::CheckBeside(const std::string& base) {
  const std::string dia = ResolveHostPath(base + ".DIA");
  InputFile in;
  std::string reason;
  // A journal of 0 or 1 bytes counts as empty. A longer one is pending unless it has a full head
  // bearing the table marker; the size is tested first so that the marker is read inside the data.
  if (ReadInputFile(dia, in, reason) && !in.missing && in.data.size() > 1 &&
      (in.data.size() < keyed::DiaHeadSize ||
       GetU16(U(in.data) + keyed::DiaMarkerOffset) != keyed::DiaTableMarker))
    Add(base + ".DIA", "holds a pending before-image journal",
        "open the database in save mode (with the host), which rolls the journal back");
  for (const char* ext : {".DAT", ".IX", ".QX"})
    if (Present(base + "_RB" + ext))
      Add(base + "_RB" + ext, "is left by an interrupted index rebuild",
          "run arvolen-keyed rebuild " + base + " again, or remove it");
}

// Reads the records in the order of index 2, counts them and has each checked, then uses the same
// open reader to compare the keys of the indexes.
void HostChecker::WalkRecords(const std::string& name, const std::string& base, const std::string& shown) {
  FileDbReader db;
  if (!db.Open(base)) {
    const std::string mend = EngineErrorMend(db.Code(), base);
    Add(shown, "cannot be opened: it " + EngineErrorWords(db.Code()), mend.empty() ? "arvolen-keyed rebuild " + base : mend);
    // The records of this database are missing from the sum, so the total must not be compared.
    nodeInfoKnown_ = false;
    return;
  }
  // ALLFILES takes the records of areas without a group, hence the empty group name that
  // CheckRecord compares with.
  const std::string group = name == "ALLFILES" ? std::string() : name;
  const std::string rebuild = "arvolen-keyed rebuild " + base;
  // The limit on the entries a walk accepts; past it the walk ends as TooManyEntries. The key
  // check uses the same limit.
  const int64_t most = FileDbReader::MostEntries(shown);
  int wrong = 0;
  const FileDbReader::End end = db.WalkByName(
      most,
      [&](const FileDbReader::Entry& e) {
        // Counted before the record is checked: one of a wrong area is still a record of the
        // database and belongs in the total.
        ++report_.records;
        CheckRecord(e.ref, e.rec, group, shown, wrong);
      },
      [&](int32_t ref, uint16_t code) {
        Add(shown, "record " + std::to_string(ref) + " cannot be read: it " + EngineErrorWords(code), rebuild);
        nodeInfoKnown_ = false;
      });
  if (end == FileDbReader::End::TooManyEntries)
    Add(shown, "index 2 holds more entries than the data file has records", rebuild);
  if (end == FileDbReader::End::IndexUnreadable)
    Add(shown, "index 2 cannot be read: it " + EngineErrorWords(db.Code()), rebuild);
  // A walk that ended early has counted too few records, whatever stopped it.
  if (end != FileDbReader::End::Finished) nodeInfoKnown_ = false;
  if (wrong > ProblemsPerKind)
    Add(shown, std::to_string(wrong - ProblemsPerKind) + " more records are of a wrong area",
        "move them with the host, or delete their records");
  CheckKeysAgainstRecords(db, base, shown, most);
}

// One record of the database of group: its area is one of the host's and
// of that group, and its file is on disk (else it is listed as missing).
// wrong counts the records of a wrong area; the first ProblemsPerKind are
// told one by one.
void HostChecker::CheckRecord(int32_t ref, const FileDbRecord& rec, const std::string& group,
                              const std::string& shown, int& wrong) {
  const uint16_t area = rec.AreaNumber();
  const std::string what = "record " + std::to_string(ref) + " (" + rec.FileName() + ")";
  // The range comes first because the group and path lookups below need a valid area number. The
  // returns also keep a record to one finding: a wrong area is not reported as a wrong group or a
  // missing file as well.
  if (area == 0 || area > count_) {
    if (wrong++ < ProblemsPerKind)
      Add(shown, what + " names area " + std::to_string(area) + ", the host has " + std::to_string(count_),
          "move the file to an existing area with the host, or delete its record");
    return;
  }
  if (TrimBlanks(AreaGroup(area)) != group) {
    if (wrong++ < ProblemsPerKind)
      Add(shown, what + " is of area " + std::to_string(area) + ", whose group is \"" + TrimBlanks(AreaGroup(area)) +
                     "\"",
          "move the record to the database of the area's group, or the area to this group");
    return;
  }
  // Files on a CD-ROM or marked offline are not expected on the disk.
  if (rec.OnCdRom() || rec.Offline()) return;
  const std::string file = rec.FileName();
  bool found = false;
  // The record's own directory is tried before the area's, and a file in either will do. A
  // directory that does not translate is passed over.
  for (const std::string& dosDir : {rec.FilePath(), AreaPath(area)}) {
    if (found) break;
    if (auto dir = dirs_.Local(dosDir)) {
      struct stat st;
      // The name is tested before it is joined to the directory, so one that is more than a plain
      // file name is never looked up and counts as missing. The join adds no separator: the
      // directory must end in one.
      found = IsPlainFileName(file) && ::stat(ResolveHostPath(*dir + file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
  }
  if (!found) {
    // The list shows one place per file: the record's directory, or the area's where the record
    // has none. If that does not translate, the area's path is shown as it is stored.
    auto dir = dirs_.Local(TrimBlanks(rec.FilePath()).empty() ? AreaPath(area) : rec.FilePath());
    report_.missingFiles.push_back((dir ? *dir : AreaPath(area)) + file);
  }
}

// Each index's keys must be the ones its records give: a key left from
// before a change of its record (an area number, a name) sends a run that
// looks the record up by it past the record, which then keeps its old
// area number. A walk that fails ends quietly: the walk by name told it.
void HostChecker::CheckKeysAgainstRecords(FileDbReader& db, const std::string& base, const std::string& shown,
                                          int64_t most) {
  // Takes the smaller count, so that neither an index the file lacks is walked nor a key is asked
  // for that the format does not define.
  const int keys = std::min(db.KeyCount(), int(FileDbFormat::KeyCount));
  for (int k = 1; k <= keys; ++k) {
    int wrong = 0;
    db.Walk(
        uint16_t(k), most,
        [&](const FileDbReader::Entry& e) {
          const std::string expected = FileDbKey(e.rec, uint16_t(k));
          // A stored key may be shorter than the one computed from the record, as long as it is
          // its beginning: for "ABCDEF" the key "ABC" passes, while "ABD" and "ABCDEFG" do not.
          if (expected.compare(0, e.key.size(), e.key) == 0 && expected.size() >= e.key.size()) return;
          if (wrong++ < ProblemsPerKind)
            Add(shown, "index " + std::to_string(k) + " holds a key of record " + std::to_string(e.ref) + " (" +
                           e.rec.FileName() + ") that is not the record's",
                "arvolen-keyed rebuild " + base);
        },
        [](int32_t, uint16_t) {});
    if (wrong > ProblemsPerKind)
      Add(shown, "index " + std::to_string(k) + " holds " + std::to_string(wrong - ProblemsPerKind) +
                     " more keys that are not their records'",
          "arvolen-keyed rebuild " + base);
  }
}

void HostChecker::CheckNodeInfo() {
  std::string nodeDir, reason;
  if (!LocalDirectory(MakewildRecord.NodeInfoPath(), nodeDir, reason)) {
    Add("MAKEWILD.DAT", "NODEINFO.DAT: " + reason, "map the drive with --drive X=/dir");
    return;
  }
  const std::string path = ResolveHostPath(nodeDir + "NODEINFO.DAT");
  InputFile in;
  if (!ReadInputFile(path, in, reason) || in.missing) {
    // Where MAKEWILD.DAT's path led through the drive map to a directory
    // without the file, the map is the likelier cause.
    const std::string dos = MakewildRecord.NodeInfoPath();
    Add(path, in.missing ? "is missing" : "cannot be read: " + reason,
        in.missing ? "check the drive map (--drive X=/dir, ARVOLEN_DRIVES): MAKEWILD.DAT puts NODEINFO.DAT in " + dos +
                         ", which the map makes " + nodeDir + "; if that is right, restore NODEINFO.DAT from a backup"
                   : "give the program's account read access to it");
    return;
  }
  // Tested before the total is read, which would otherwise lie past the end of a short file.
  if (in.data.size() < NodeInfoFormat::RecordSize) {
    Add(path, "is " + std::to_string(in.data.size()) + " bytes, shorter than its 241-byte record",
        "restore NODEINFO.DAT from a backup of the host");
    return;
  }
  const int32_t total = GetI32(U(in.data) + NodeInfoFormat::TotalFilesOffset);
  // The comparison needs the count that CheckDatabases made. A database that is absent adds no
  // records and does not prevent it.
  if (nodeInfoKnown_ && total != report_.records)
    Add(path, "counts " + std::to_string(total) + " files, the file databases hold " + std::to_string(report_.records),
        "set the file total in NODEINFO.DAT to " + std::to_string(report_.records));
}

void HostChecker::CheckLeftovers() {
  const std::string mend = "left by an interrupted run: start arvolen on the host, or remove it once the host files are whole";
  for (const char* temp : {"FILEAREA.DA$", "FILEAREA.IX$", "FILEAREA.UX$", "SECLEVEL.DA$", "CONFDESC.DA$",
                           "GROUPS.DA$", "sorry.dat"})
    if (Present(HomeFile(temp))) Add(temp, "is a temporary file of a run", mend);
  // Has its own advice, without the offer to remove the file: it records the run that has to be
  // ended or undone.
  if (Present(HomeFile("ARVOLEN.RUN")))
    Add("ARVOLEN.RUN", "records a run that did not end", "start arvolen on the host: it ends or undoes that run");
}

// Keeps the order the checks depend on: count_ before anything measured by it, areas_ before the
// fields and indexes, the databases before the missing files and the file total.
HostCheckReport HostChecker::Run() {
  count_ = MakewildRecord.FileAreaCount();
  CheckNetworkType();
  CheckAreaCount();
  CheckAreaFields();
  CheckNameIndex("FILEAREA.IX", false);
  CheckNameIndex("FILEAREA.UX", true);
  CheckRecordFile("SECLEVEL.DAT", SecLevelFormat::RecordSize(MakewildRecord.SecLevelMapCount(), count_),
                  SecLevelFormat::AreaCountOffset);
  CheckRecordFile("CONFDESC.DAT", ConfDescFormat::RecordSize(count_), ConfDescFormat::AreaCountOffset);
  CheckRecordFile("GROUPS.DAT", GroupFormat::RecordSize(count_), GroupFormat::AreaCountOffset);
  CheckGroupBounds();
  CheckDatabases();
  // However many files are missing, they make one note, so by themselves they leave the status at
  // 0 unless strict is set.
  if (!report_.missingFiles.empty())
    Note("file databases", std::to_string(report_.missingFiles.size()) + " records name files that no disk holds" ,
        "restore the files, or delete their records with the host (--verbose lists them)");
  CheckNodeInfo();
  CheckLeftovers();
  // Empties the member, so Run is good for one call per object.
  return std::move(report_);
}

}  // namespace

// HomePath and MakewildRecord must be filled beforehand, as UseHomeDirectory does. A new checker
// for each call keeps the findings of two checks apart.
HostCheckReport CheckHost() { return HostChecker().Run(); }

size_t DamageCount(const HostCheckReport& r) {
  return size_t(std::count_if(r.problems.begin(), r.problems.end(), [](const HostProblem& p) { return !p.note; }));
}

size_t NoteCount(const HostCheckReport& r) { return r.problems.size() - DamageCount(r); }

// Three notes and no damage give 0, or 1 with strict; any damage gives 1 either way.
int HostCheckStatus(const HostCheckReport& r, bool strict) {
  return DamageCount(r) > 0 || (strict && NoteCount(r) > 0) ? 1 : 0;
}

namespace {

// The kind of a finding: its text with every number as "N" and every
// quoted or parenthesised name as "...", so that the same fault on many
// pages or records reads as one kind.
std::string KindOf(const std::string& what) {
  // For example, "record 12 (A.ZIP) names area 400, the host has 350" becomes "record N (...)
  // names area N, the host has N", the same text as for any other record with that fault.
  std::string out;
  for (size_t i = 0; i < what.size(); ++i) {
    const char c = what[i];
    if (c >= '0' && c <= '9') {
      while (i + 1 < what.size() && what[i + 1] >= '0' && what[i + 1] <= '9') ++i;
      out += 'N';
    } else if (c == '"' || c == '(') {
      const size_t end = what.find(c == '"' ? '"' : ')', i + 1);
      // Without a closing sign the rest is kept as it stands, numbers included, so such texts
      // merge only when they are equal.
      if (end == std::string::npos) {
        out += what.substr(i);
        break;
      }
      out += c == '"' ? "\"...\"" : "(...)";
      // Leaves i on the closing sign; the loop's own step then moves past it.
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The lines of damage or of notes: one per kind and file, with its count.
std::string FindingLines(const HostCheckReport& r, bool notes, bool verbose) {
  struct Group {
    // Points into r.problems, which must stay unchanged while the groups are in use.
    const HostProblem* first;
    size_t count;
  };
  // Keeps the groups in the order their first finding was made; the map serves only to find a
  // group's place in it.
  std::vector<Group> groups;
  std::map<std::string, size_t> byKind;
  for (const HostProblem& p : r.problems) {
    if (p.note != notes) continue;
    // In verbose mode the key is the number of groups so far, which is new each time, so nothing
    // merges. Otherwise file, kind and advice must all agree; the zero bytes keep the three parts
    // from running together.
    const std::string key = verbose ? std::to_string(groups.size()) : p.file + '\0' + KindOf(p.what) + '\0' + p.mend;
    auto [it, fresh] = byKind.emplace(key, groups.size());
    if (fresh)
      groups.push_back(Group{&p, 1});
    else
      ++groups[it->second].count;
  }
  std::string out;
  // Host texts in the findings are code page 437; file names and paths are
  // local and shown as they are.
  for (const Group& g : groups) {
    out += notes ? "note: " : "";
    out += g.first->file + ": " + Cp437ToUtf8(g.first->what);
    // The first finding is printed itself, so 14 of a kind read as one line with "and 13 more".
    if (g.count > 1) out += ", and " + std::to_string(g.count - 1) + " more of this kind (--verbose lists them)";
    out += " (mend: " + g.first->mend + ")\n";
  }
  return out;
}

}  // namespace

std::string HostCheckText(const HostCheckReport& r, bool verbose) {
  std::string out = FindingLines(r, false, verbose) + FindingLines(r, true, verbose);
  if (verbose)
    for (const std::string& f : r.missingFiles) out += "missing: " + f + "\n";
  // These totals count single findings, not the merged lines above: 14 of one kind add 14 problems
  // to the summary.
  const size_t damage = DamageCount(r), notes = NoteCount(r);
  out += damage == 0 ? std::string("No damage found") : "Damage found: " + Plural(damage, "problem", "problems");
  if (notes > 0) out += "; " + Plural(notes, "note", "notes") + " (not damage; --strict counts them)";
  out += " (" + Plural(size_t(r.databases), "file database", "file databases") + ", " +
         Plural(size_t(r.records), "record", "records") + ").\n";
  return out;
}

std::string HostCheckJson(const HostCheckReport& r) {
  std::string out = "{\"problems\":[";
  for (size_t i = 0; i < r.problems.size(); ++i) {
    const HostProblem& p = r.problems[i];
    // Appended piece by piece: g++ 12 sees a false overlap in "..." + string&&
    // (-Wrestrict).
    if (i) out += ',';
    // what takes JsonString's default while file and advice pass false, the same division as in
    // FindingLines, where what alone is converted from code page 437.
    out.append("{\"file\":").append(JsonString(p.file, false)).append(",\"what\":").append(JsonString(p.what));
    out.append(",\"mend\":").append(JsonString(p.mend, false)).append(",\"note\":").append(p.note ? "true" : "false");
    out.append("}");
  }
  // Listed in full here, whereas the text report shows these paths only when verbose.
  out += "],\"missing_files\":[";
  for (size_t i = 0; i < r.missingFiles.size(); ++i) {
    if (i) out += ',';
    out += JsonString(r.missingFiles[i], false);
  }
  out.append("],\"damage\":").append(std::to_string(DamageCount(r)));
  out.append(",\"notes\":").append(std::to_string(NoteCount(r)));
  out.append(",\"databases\":").append(std::to_string(r.databases));
  out.append(",\"records\":").append(std::to_string(r.records)).append("}\n");
  return out;
}
