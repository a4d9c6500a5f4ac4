// The backup, the run record and the way back of one processing run.
#include "processing/runguard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "db/filedatabase.h"
#include "db/strings.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "keyed/engine.h"
#include "platform/bytes.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "platform/locks.h"
#include "platform/notices.h"
#include "processing/backup.h"
#include "processing/cleandb_database.h"
#include "processing/operator.h"
#include "processing/recordcheck.h"
#include "processing/runfiles.h"
#include "processing/runstop.h"
#include "processing/steps.h"

namespace {

// Room kept free beyond the copies, for the run record and the list of
// erased files.
constexpr int64_t RoomMargin = 64 * 1024;
const char* const DatabaseExtensions[] = {".DAT", ".IX", ".QX"};
// In save mode a database's DIA file holds the journal of the change in
// progress. A run killed in the middle of a change leaves its journal
// there, and a journal replayed over the files put back would undo that
// change over files that never had it: the DIA is put back with them.
const char* const JournalExtension = ".DIA";

// The host files the commit replaces, then MAKEWILD.DAT, by their host names.
std::vector<std::string> HostFileNamesToSave() {
  std::vector<std::string> names;
  for (int i = 0; i < HostFileCount; ++i) names.push_back(NamesOf(HostFile(i)).host);
  names.push_back("MAKEWILD.DAT");
  return names;
}

std::string CopyName(const std::string& hostName) { return BackupDirectory() + hostName; }

// Copies one file aside (or notes that it does not exist).
bool SaveOne(const std::string& original, const std::string& copy, CopyBatch& copies, SavedFile& saved,
             std::string& reason) {
  saved.original = original;
  saved.copy = copy;
  saved.existed = FileSizeAt(RunFiles(), original) >= 0;
  return !saved.existed || copies.Add(original, copy, reason);
}

// The databases the run will change, by the rule of the database step,
// for the room they need (an estimate: the step decides).
int64_t DatabaseBytes() {
  InputFile areas, groups;
  std::string reason;
  if (!ReadInputFile(HomeFile("FILEAREA.DAT"), areas, reason) || !ReadInputFile(HomeFile("GROUPS.DAT"), groups, reason))
    return 0;
  TranslatedPath t = TranslateDosPath(AddBackslash(MakewildRecord.FileDatabasePath()), HomePath);
  if (!t.ok) return 0;
  const std::string dir = t.path.empty() || t.path.back() == '/' ? t.path : t.path + "/";
  const CleanPlan plan(std::move(areas.data));
  std::vector<std::string> names{"ALLFILES"};
  const size_t size = GroupFormat::RecordSize(MakewildRecord.FileAreaCount());
  for (size_t at = 0; at + size <= groups.data.size(); at += size)
    names.push_back(GroupFormat::DatabaseName(reinterpret_cast<const uint8_t*>(groups.data.data()) + at));
  int64_t bytes = 0;
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    std::string n = TrimBlanks(name);
    if (n.empty() || !plan.NeedsWork(name)) continue;
    n = UpperString(n);
    bool dup = false;
    for (const std::string& s : seen) dup = dup || s == n;
    if (dup) continue;
    seen.push_back(n);
    for (const char* ext : DatabaseExtensions)
      bytes += std::max<int64_t>(0, FileSizeAt(RunFiles(), ResolveHostPath(dir + n + ext)));
  }
  return bytes;
}

int64_t HostBytes() {
  int64_t bytes = 0;
  for (const std::string& name : HostFileNamesToSave())
    bytes += std::max<int64_t>(0, FileSizeAt(RunFiles(), ResolveHostPath(HomeFile(name))));
  const std::string nodeInfo = NodeInfoLocalPath();
  if (!nodeInfo.empty()) bytes += std::max<int64_t>(0, FileSizeAt(RunFiles(), nodeInfo));
  return bytes;
}

// Asks whether to go on without a backup; false (no) when the window
// cannot be made.
bool AskGoOnWithoutBackup(RunOperator& op, int64_t need, int64_t room) {
  const auto kb = [](int64_t b) { return LongToStr(int32_t(std::min<int64_t>((b + 1023) / 1024, INT32_MAX))); };
  return op.AskInput({PadRight("The backup of this run needs " + kb(need) + " KB,", 47),
                              PadRight("but only " + kb(room) + " KB are free beside the host.", 47),
                              PadRight("Without it an interrupted run cannot be put", 47),
                              PadRight("back, and --undo cannot undo it.", 47)},
                             "Go on without a backup?", 'N', false);
}

// Sets NODEINFO.DAT's total to total, keeping every other byte as it is now.
bool SetNodeInfoTotal(const std::string& path, int32_t total, std::string& reason) {
  std::string bytes;
  if (ReadWholeFile(RunFiles(), path, bytes) != 0 || bytes.size() < NodeInfoFormat::TotalFilesOffset + 4) {
    reason = "NODEINFO.DAT cannot be read";
    return false;
  }
  PutI32(reinterpret_cast<uint8_t*>(bytes.data()) + NodeInfoFormat::TotalFilesOffset, total);
  return ReplaceFileDurably(RunFiles(), path, bytes, reason);
}

int32_t NodeInfoTotal(const std::string& path) {
  std::string bytes;
  if (ReadWholeFile(RunFiles(), path, bytes) != 0 || bytes.size() < NodeInfoFormat::TotalFilesOffset + 4) return 0;
  return GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + NodeInfoFormat::TotalFilesOffset);
}

// Adds records another node wrote back to the database put back.
int KeepForeignRecords(const std::string& base, const std::vector<FileDbRecord>& records) {
  if (records.empty()) return 0;
  FileDatabaseOptions o;
  o.save = MakewildRecord.SaveOption();
  o.net = MakewildRecord.NetworkType() != 0;
  o.indexLongDescriptions = MakewildRecord.IndexLongDescriptions();
  o.nodeInfoFile = NodeInfoLocalPath();
  FileDatabase db;
  if (!db.Init(base, o)) return 0;
  int kept = 0;
  for (const FileDbRecord& rec : records) {
    int32_t ref = 0;
    if (db.Add(ref, &rec)) ++kept;
  }
  db.Done();
  return kept;
}

// Removes another spelling of a host file's name that the commit created.
void RemoveOtherSpelling(const std::string& original) {
  const size_t slash = original.find_last_of('/');
  const std::string dir = original.substr(0, slash + 1), name = original.substr(slash + 1);
  const std::string upper = dir + UpperString(name);
  FileInfo a, b;
  if (upper == original || RunFiles().Stat(upper, false, b) != 0) return;
  if (RunFiles().Stat(original, false, a) == 0 && a.SameFile(b)) return;  // one file
  std::string reason;
  RemoveFileDurably(RunFiles(), upper, reason);
}

std::string DirOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// True when path names a file of its own in the backup directory.
bool InBackup(const std::string& path) {
  const std::string dir = BackupDirectory();
  if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  const std::string rest = path.substr(dir.size());
  return rest.find('/') == std::string::npos && rest != "." && rest != "..";
}

// True when path is the file `name` in the directory of `like` (names
// compared as host names are).
bool SameFileAs(const std::string& path, const std::string& like, const std::string& name) {
  return DirOf(path) == DirOf(like) && HostNamesEqual(NameOf(path), name);
}

}  // namespace

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A record is trusted only for the host it was written for, and only with
// the files a run saves: a record copied along with a host, or one that
// someone edited, must not have files written anywhere else.
bool RecordFitsThisHost(const RunRecord& r, std::string& reason) {
  reason = "ARVOLEN.RUN does not belong to this host";
  std::vector<std::string> names = HostFileNamesToSave();
  for (const SavedFile& s : r.hostFiles) {
    bool known = false;
    for (const std::string& n : names) known = known || SameFileAs(s.original, ResolveHostPath(HomeFile(n)), n);
    if (!known || (s.existed && !InBackup(s.copy))) return false;
  }
  if (r.hasNodeInfo) {
    const std::string nodeInfo = NodeInfoLocalPath();
    if (nodeInfo.empty() || !SameFileAs(r.nodeInfo.original, nodeInfo, "NODEINFO.DAT") ||
        (r.nodeInfo.existed && !InBackup(r.nodeInfo.copy)))
      return false;
  }
  TranslatedPath t = TranslateDosPath(AddBackslash(MakewildRecord.FileDatabasePath()), HomePath);
  const std::string dbDir = !t.ok ? std::string() : t.path.empty() || t.path.back() == '/' ? t.path : t.path + "/";
  for (const RunDatabase& d : r.databases) {
    if (dbDir.empty() || d.base.compare(0, dbDir.size(), dbDir) != 0 || d.base.size() <= dbDir.size() ||
        ("/" + d.base + "/").find("/../") != std::string::npos)
      return false;
    for (const SavedFile& s : d.files) {
      bool known = SameFileAs(s.original, d.base, NameOf(d.base) + JournalExtension);
      for (const char* ext : DatabaseExtensions)
        known = known || SameFileAs(s.original, d.base, NameOf(d.base) + ext);
      if (!known || (s.existed && !InBackup(s.copy))) return false;
    }
  }
  reason.clear();
  return true;
}

namespace {

bool PutBack(const SavedFile& s, std::string& reason) {
  return s.existed ? RestoreFileDurably(RunFiles(), s.copy, s.original, reason) : RemoveFileDurably(RunFiles(), s.original, reason);
}

// Records another node added after a completed run, numbered as the host
// the run left numbers its areas, given the numbers of the host an undo
// puts back.
std::vector<FileDbRecord> ToOldNumbers(std::vector<FileDbRecord> records, const RunRecord& r) {
  const RunRecord::Numbering numbers = r.NumberingTable();
  std::vector<uint16_t> old(numbers.newNumber.size(), 0);
  for (size_t n = 0; n < numbers.newNumber.size(); ++n)
    if (numbers.newNumber[n] != 0)
      old[numbers.newNumber[n]] = uint16_t(n);
  for (FileDbRecord& rec : records) {
    const uint16_t now = rec.AreaNumber();
    if (now < old.size() && old[now] != 0) rec.SetAreaNumber(old[now]);
  }
  return records;
}

// How often the put-back of a database asks for its station table, each
// time for as long as a writing station waits, before it gives up.
constexpr int PutBackLockTries = 20;

// Holds the station table of the database at base, waiting (and saying so
// in the corner) while stations of the host hold it. False with a reason
// when it does not come.
bool HoldStationTable(const std::string& base, StationTableHold& hold, std::string& reason) {
  const std::string dia = ResolveHostPath(base + JournalExtension);
  for (int tries = 0;; ++tries) {
    if (hold.Take(dia, FileDbFormat::KeyCount)) break;
    if (EngineError != ErrExclusiveLockUnavailable || tries + 1 >= PutBackLockTries) {
      if (tries > 0) ShowCornerStatus(std::string(17, ' '));
      reason = NameOf(base) + ".DAT cannot be put back: " +
               (EngineError == ErrExclusiveLockUnavailable
                    ? std::string("another station keeps it locked")
                    : NameOf(base) + JournalExtension + " cannot be opened (engine error " +
                          std::to_string(EngineError) + ")");
      return false;
    }
    char count[16];
    std::snprintf(count, sizeof count, "%5d", tries + 1);
    ShowCornerStatus(std::string("Lock retry #") + count);
  }
  ShowCornerStatus(std::string(17, ' '));
  return true;
}

// Holds byte 0 of a keyword index, the lock of its insertions, while it is
// put back (none when the file is not there).
class KeywordIndexHold {
 public:
  bool Take(const std::string& path) {
    if (FileSizeAt(RunFiles(), path) < 0) return true;
    if (DosOpen(path, true, fd_) != 0) {
      fd_ = -1;
      return false;
    }
    return LockRegion(0, 1, fd_, 768 * PutBackLockTries, 64);
  }
  ~KeywordIndexHold() {
    if (fd_ >= 0) DosClose(fd_);
  }

 private:
  int fd_ = -1;
};

// Puts one database back from its copies at copyBase. Its files are
// written in place, under the station table, so that a station holding
// them open sees the database put back and keeps what it adds later; the
// table then tells every station that every file changed. Records another
// node wrote meanwhile are found under the same hold and added again.
bool PutDatabaseBack(const RunDatabase& d, const std::string& copyBase, const RunRecord& r, bool undo,
                     std::vector<std::string>& notes, std::string& reason) {
  const std::string dia = ResolveHostPath(d.base + JournalExtension);
  const bool networked = MakewildRecord.NetworkType() != 0;
  StationTableHold hold;
  if (networked && !HoldStationTable(d.base, hold, reason)) return false;
  // An entry that names only the DIA file the run made has no copies: the
  // database had not changed.
  const bool copied = d.files.size() > 1;
  ForeignRecords foreign;
  if (copied) foreign = FindForeignRecords(d.base, copyBase, r);
  bool diaMade = false;
  for (const SavedFile& s : d.files) {
    const bool isDia = SameFileAs(s.original, d.base, NameOf(d.base) + JournalExtension);
    // Under network locking the DIA holds the stations' table: it is not
    // put back but told of the change below, and one the run made goes
    // unless a station holds it.
    if (networked && isDia) {
      diaMade = diaMade || !s.existed;
      continue;
    }
    if (!s.existed) {
      if (!RemoveFileDurably(RunFiles(), s.original, reason)) return false;
      continue;
    }
    KeywordIndexHold words;
    if (SameFileAs(s.original, d.base, NameOf(d.base) + ".QX") && !words.Take(ResolveHostPath(s.original))) {
      reason = NameOf(s.original) + " cannot be put back: another station keeps it locked";
      return false;
    }
    if (!RestoreFileInPlace(RunFiles(), s.copy, s.original, reason)) return false;
  }
  if (networked && FileSizeAt(RunFiles(), dia) >= 0) {
    if (diaMade && !hold.StationsOpen()) {
      if (!RemoveFileDurably(RunFiles(), dia, reason)) return false;
    } else {
      if (diaMade) notes.push_back(NameOf(d.base) + JournalExtension + " kept: another station holds it");
      if (!hold.PublishAllChanged()) {
        reason = NameOf(d.base) + JournalExtension + " cannot be written (engine error " +
                 std::to_string(EngineError) + ")";
        return false;
      }
    }
  }
  hold.Release();
  if (!copied) return true;
  const std::string db = TrimBlanks(d.name) + ".DAT";
  if (!foreign.readable) {
    notes.push_back(db + " put back; it could not be searched for records of other nodes: " + foreign.error);
    return true;
  }
  const int kept = KeepForeignRecords(d.base, undo ? ToOldNumbers(foreign.records, r) : foreign.records);
  std::string note = db + " put back";
  if (!foreign.records.empty())
    note += ", " + std::to_string(kept) + " of " + std::to_string(foreign.records.size()) +
            " records another node wrote kept";
  notes.push_back(note);
  return true;
}

}  // namespace

std::string NodeInfoLocalPath() {
  TranslatedPath t = TranslateDosPath(AddBackslash(MakewildRecord.NodeInfoPath()), HomePath);
  if (!t.ok) return {};
  const std::string dir = t.path.empty() || t.path.back() == '/' ? t.path : t.path + "/";
  return ResolveHostPath(dir + "NODEINFO.DAT");
}

bool RunGuard::Save(std::string& reason) { return SaveRunRecord(RunRecordPath(), record_, reason); }

RunDatabase* RunGuard::Entry(const std::string& name) {
  for (RunDatabase& d : record_.databases)
    if (d.name == name) return &d;
  return nullptr;
}

void RunGuard::Forget(const std::string& name) {
  std::vector<std::string>& c = record_.current;
  c.erase(std::remove(c.begin(), c.end(), name), c.end());
}

bool RunGuard::Holds(const std::string& name) const {
  std::lock_guard<std::mutex> lock(*mutex_);
  if (!active_) return false;
  const std::vector<std::string>& c = record_.current;
  return std::find(c.begin(), c.end(), name) != c.end();
}

std::vector<std::string> RunGuard::DatabasesInProgress() const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return active_ ? record_.current : std::vector<std::string>();
}

bool RunGuard::CheckRoom(std::string& problem) {
  // Erasures unlink until the backup exists.
  aside_.reset();
  if (!backupEnabled_) return true;
  const int64_t need = HostBytes() + DatabaseBytes() + RoomMargin;
  const int64_t room = FreeBytesAt(RunFiles(), ResolveHostPath(HomePath.empty() ? std::string(".") : HomePath));
  if (room < 0 || room >= need) {
    wanted_ = true;
    return true;
  }
  if (AskGoOnWithoutBackup(context_.op, need, room)) return true;
  problem = "no room for the backup (" + LongToStr(int32_t(need / 1024)) + " KB needed)";
  return false;
}

bool RunGuard::Begin(std::string& reason) {
  if (!wanted_) return true;
  wanted_ = false;
  RunRecord& r = record_;
  r = RunRecord{};
  r.started = LocalTimeText();
  r.oldAreaCount = MakewildRecord.FileAreaCount();
  for (const AreaNode* n = AreaList; n; n = n->Next) r.areas.push_back(RunArea{n->Number, n->Flags});
  // A stale record of an earlier run was dealt with at the start; what is
  // left of one now is no longer true.
  std::string ignored;
  RemoveFileDurably(RunFiles(), RunRecordPath(), ignored);
  if (!CreateBackupDirectory(reason)) return false;
  // The directory is new: its files are written in place, and the run
  // record names them only once they are all on the disk.
  CopyBatch copies;
  const auto fail = [this, &copies] {
    copies.Discard();
    std::string stranded;
    if (!RemoveBackupDirectory(stranded)) context_.op.Error(stranded);
    return false;
  };
  if (!copies.Write(BackupDirectory() + "AREAS", FormatAreaList(r), reason)) return fail();
  for (const std::string& name : HostFileNamesToSave()) {
    SavedFile s;
    if (!SaveOne(ResolveHostPath(HomeFile(name)), CopyName(name), copies, s, reason)) return fail();
    r.hostFiles.push_back(s);
  }
  const std::string nodeInfo = NodeInfoLocalPath();
  if (!nodeInfo.empty()) {
    if (!SaveOne(nodeInfo, CopyName("NODEINFO.DAT"), copies, r.nodeInfo, reason)) return fail();
    r.hasNodeInfo = true;
  }
  if (!copies.Finish(reason) || !Save(reason)) return fail();
  active_ = true;
  aside_ = std::make_unique<EraseAside>();
  return true;
}

bool RunGuard::BeforeDatabase(const std::string& name, const std::string& base, bool removeFiles,
                              const FileDatabaseOptions& options, std::string& reason) {
  if (!active_) return true;
  // The files as the other nodes leave them under the lock. A database
  // that is not there is noted as such: the step creates it, and putting
  // the host back removes it again.
  RunRecord& r = record_;
  FileDatabase db;
  const std::string journal = ResolveHostPath(base + JournalExtension);
  const bool journalExisted = FileSizeAt(RunFiles(), journal) >= 0;
  const bool exists = FileSizeAt(RunFiles(), ResolveHostPath(base + ".DAT")) >= 0;
  Waiting w;
  w.copies = std::make_unique<CopyBatch>();
  w.early.name = name;
  w.early.base = base;
  // Opening in save mode or under network locking makes the DIA file when
  // it is missing: the record names it first, so that a run killed before
  // its copies are on the disk still takes it away again.
  const bool earlyEntry = exists && !journalExisted && (options.save || options.net);
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    // Named from here on: a fatal error while opening it names it too.
    r.current.push_back(name);
    copy = BackupDirectory() + "DB" + std::to_string(r.databases.size() + 1);
    if (earlyEntry) {
      w.early.state = RunDatabase::Changing;
      SavedFile dia;
      dia.original = journal;
      dia.copy = copy + JournalExtension;
      dia.existed = false;
      w.early.files.push_back(dia);
    }
    r.databases.push_back(w.early);
    if (earlyEntry && !Save(reason)) {
      r.databases.pop_back();
      Forget(name);
      return false;
    }
  }
  // Gives up the place taken, with the copies made so far.
  const auto giveUp = [&] {
    w.copies->Discard();
    std::lock_guard<std::mutex> lock(*mutex_);
    Forget(name);
    // Where an early entry was saved it stays: it names the DIA file the
    // opening may have made.
    if (!earlyEntry) {
      r.databases.erase(std::remove_if(r.databases.begin(), r.databases.end(),
                                       [&](const RunDatabase& d) { return d.name == name; }),
                        r.databases.end());
    }
    return false;
  };
  const bool locked = exists && db.Init(base, options);
  if (locked) db.Lock();
  // Not in a destructor: closing posts the file count and may end the
  // program, which must pass through to the caller.
  const auto release = [&] {
    if (!locked) return;
    db.Unlock();
    db.Done();
  };
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    r.removeFiles = removeFiles ? 1 : 0;
  }
  RunDatabase& d = w.entry;
  d.name = name;
  d.base = base;
  d.state = RunDatabase::Changing;
  for (const char* ext : DatabaseExtensions) {
    SavedFile s;
    if (!SaveOne(ResolveHostPath(base + ext), copy + ext, *w.copies, s, reason)) {
      release();
      return giveUp();
    }
    d.files.push_back(s);
  }
  // The DIA file. In save mode without network locking the journal is the
  // run's alone and comes back as it was. Under network locking the DIA
  // holds the stations' table between changes, and the files put back are
  // news to every station: PutHostBack leaves an empty journal there
  // instead, which makes the next station to look publish every file as
  // changed. A DIA that was not there before is the run's own either way
  // (the opening made it), and goes when the host is put back.
  if ((options.save && !options.net) || !journalExisted) {
    SavedFile s;
    s.original = journal;
    s.copy = copy + JournalExtension;
    s.existed = false;
    if (journalExisted && !SaveOne(journal, s.copy, *w.copies, s, reason)) {
      release();
      return giveUp();
    }
    d.files.push_back(s);
  }
  release();
  // The record names the database once its copies are on the disk
  // (DatabaseCopied): the disk writes them while the step reads it.
  std::lock_guard<std::mutex> lock(*mutex_);
  waiting_[name] = std::move(w);
  return true;
}

bool RunGuard::DatabaseCopied(const std::string& name, std::string& reason) {
  std::unique_ptr<CopyBatch> copies;
  Waiting w;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    auto it = active_ ? waiting_.find(name) : waiting_.end();
    if (it == waiting_.end()) return true;
    w = std::move(it->second);
    waiting_.erase(it);
  }
  // The copies of several databases are waited for side by side.
  const bool copied = w.copies->Finish(reason);
  std::lock_guard<std::mutex> lock(*mutex_);
  RunDatabase* place = Entry(name);
  if (!copied || place == nullptr) {
    Forget(name);
    return false;
  }
  // The entry that held the place gives way to the whole one.
  *place = std::move(w.entry);
  if (!Save(reason)) {
    *place = std::move(w.early);
    Forget(name);
    return false;
  }
  return true;
}

void RunGuard::AfterDatabase(const std::string& name) {
  std::lock_guard<std::mutex> lock(*mutex_);
  if (!active_) return;
  if (RunDatabase* d = Entry(name); d != nullptr && d->state == RunDatabase::Changing) d->state = RunDatabase::Done;
  Forget(name);
  // Not saved: a record that names the database as changing is put back
  // the same way, and the next save (the next database, or the commit)
  // brings it up to date.
}

bool RunGuard::BeforeCommit(std::string& reason) {
  if (!active_) return true;
  std::lock_guard<std::mutex> lock(*mutex_);
  record_.phase = RunPhase::Commit;
  record_.current.clear();
  return Save(reason);
}

std::vector<std::string> RunGuard::NewHostFiles() const {
  const RunRecord& r = record_;
  std::vector<std::string> files;
  for (const RunDatabase& d : r.databases) {
    if (d.state == RunDatabase::Untouched) continue;
    for (const SavedFile& s : d.files) files.push_back(s.original);
    // The DIA as the engine leaves it (an empty journal, a station table).
    const std::string dia = ResolveHostPath(d.base + JournalExtension);
    if (std::find(files.begin(), files.end(), dia) == files.end()) files.push_back(dia);
  }
  for (const SavedFile& s : r.hostFiles) files.push_back(s.original);
  if (r.hasNodeInfo) files.push_back(r.nodeInfo.original);
  // A host file the commit replaced under another spelling has its new name.
  for (std::string& f : files) f = ResolveHostPath(f);
  return files;
}

void RunGuard::Complete() {
  if (!active_) return;
  RunRecord& r = record_;
  // The record says "complete" only once the whole new host is on the
  // disk: from such a record the next start only finishes the clean-up.
  std::string reason;
  if (!FlushFilesDurably(RunFiles(), NewHostFiles(), reason)) {
    // The record still tells of a run in its commit: the next start asks,
    // and either answer is whole.
    context_.op.Error("The new host files are not all on the disk: " + reason +
                     ". The next start asks how to end this run.");
    aside_.reset();
    active_ = false;
    EndStopSignals();
    return;
  }
  r.phase = RunPhase::Complete;
  for (SavedFile& s : r.hostFiles) {
    std::string bytes;
    s.crcAfter = ReadWholeFile(RunFiles(), ResolveHostPath(s.original), bytes) == 0 ? Crc32(bytes) : 0;
  }
  if (r.hasNodeInfo) r.nodeInfoTotalAfter = NodeInfoTotal(r.nodeInfo.original);
  if (!Save(reason)) {
    // The record still tells of a run in its commit, with the erased files
    // aside: the next start asks, and either answer is whole.
    aside_.reset();
    active_ = false;
    EndStopSignals();
    return;
  }
  // The record of the completed run stays with its backup, for --undo, and
  // so do the files it erased (hidden beside their names, listed in it).
  const std::string last = BackupDirectory() + "LASTRUN";
  // Until both directories hold the move, the record may still be found
  // where it was: the next start then finishes the clean-up, as it does
  // when the move never happened. The last run's backup goes only after.
  if (DosRename(RunFiles(), RunRecordPath(), last) == 0 && FlushParentDirectory(RunFiles(), last, reason) &&
      FlushParentDirectory(RunFiles(), RunRecordPath(), reason))
    ForgetPreviousBackup();
  aside_.reset();
  active_ = false;
  kept_ = true;
  EndStopSignals();
}

bool RunGuard::RollBack(std::string& reason) {
  if (!active_) return true;
  // Copies of a database the record does not name yet are not put back.
  for (auto& [name, w] : waiting_) w.copies->Discard();
  waiting_.clear();
  // A database the failure left open is closed (its pages go to the file
  // about to be replaced), so that nothing of the engine refers to it.
  if (EngineStarted()) {
    ExitEngine();
    InitEngine(MakewildRecord.NetworkType(), 0x40000000, 0);
  }
  std::vector<std::string> notes;
  const bool ok = PutHostBack(record_, false, notes, reason);
  aside_.reset();
  active_ = false;
  if (!ok) return false;
  std::string ignored;
  RemoveFileDurably(RunFiles(), RunRecordPath(), ignored);
  std::string stranded;
  if (!RemoveBackupDirectory(stranded)) context_.op.Error(stranded);
  return true;
}

void RemoveStaleRunFiles() {
  std::string ignored;
  for (int i = 0; i < HostFileCount; ++i)
    RemoveFileDurably(RunFiles(), ResolveHostPath(HomeFile(NamesOf(HostFile(i)).temporary)), ignored);
  RemoveFileDurably(RunFiles(), RunRecordPath() + ".new", ignored);
  // A backup without the record of a completed run was never finished; a
  // previous backup left beside a finished one was about to go.
  std::string stranded;
  if (FileSizeAt(RunFiles(), BackupDirectory() + "LASTRUN") < 0) {
    if (!RemoveBackupDirectory(stranded)) Operator().Error(stranded);
  } else
    ForgetPreviousBackup();
}

bool PutHostBack(const RunRecord& r, bool undo, std::vector<std::string>& notes, std::string& reason) {
  if (!RecordFitsThisHost(r, reason)) return false;
  for (size_t i = 0; i < r.databases.size(); ++i) {
    const RunDatabase& d = r.databases[i];
    if (d.state == RunDatabase::Untouched) continue;
    if (!PutDatabaseBack(d, BackupDirectory() + "DB" + std::to_string(i + 1), r, undo, notes, reason)) return false;
  }
  for (const SavedFile& s : r.hostFiles) {
    if (!PutBack(s, reason)) return false;
    RemoveOtherSpelling(s.original);
  }
  if (r.hasNodeInfo) {
    if (undo && r.nodeInfo.existed) {
      // The nodes went on writing NODEINFO.DAT since the run: only the
      // run's change of the total is taken back.
      std::string bytes;
      if (ReadWholeFile(RunFiles(), r.nodeInfo.copy, bytes) == 0 && bytes.size() >= NodeInfoFormat::TotalFilesOffset + 4) {
        const int32_t before = GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + NodeInfoFormat::TotalFilesOffset);
        const int32_t now = NodeInfoTotal(r.nodeInfo.original);
        if (!SetNodeInfoTotal(r.nodeInfo.original, now + (before - r.nodeInfoTotalAfter), reason)) return false;
      }
    } else if (r.nodeInfo.existed ? !RestoreFileInPlace(RunFiles(), r.nodeInfo.copy, r.nodeInfo.original, reason)
                                  : !RemoveFileDurably(RunFiles(), r.nodeInfo.original, reason)) {
      // In place: the nodes keep it open, and a disk the run filled has
      // no room for a second copy of it.
      return false;
    }
  }
  if (!r.hostFiles.empty()) notes.push_back("host files put back");
  const int lost = BringBackErasedFiles();
  if (lost > 0) notes.push_back(std::to_string(lost) + " erased files could not come back");
  for (int i = 0; i < HostFileCount; ++i) {
    const std::string temp = ResolveHostPath(HomeFile(NamesOf(HostFile(i)).temporary));
    if (!RemoveFileDurably(RunFiles(), temp, reason)) return false;
  }
  std::string ignored;
  RemoveFileDurably(RunFiles(), RunRecordPath() + ".new", ignored);
  return true;
}
