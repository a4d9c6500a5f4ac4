// The file-database step: the records of deleted and cleared areas leave
// the host's file databases (with their files, when the operator asks),
// and the records of renumbered areas get their new area numbers.
//
// The databases are ALLFILES and then the one of each group of the old
// GROUPS.DAT, in file order. A database is opened only when an area whose
// records change belongs to it (its group names the database; a blank
// group belongs to ALLFILES). Once open, each of its records is handled by
// its own area number, whatever that area's group.
//
// Everything the step needs of the host is read once: the old FILEAREA.DAT
// and GROUPS.DAT whole, the renumbering of the area list, the directories
// of the databases and of NODEINFO.DAT. Until the first database is opened
// nothing has been changed, so a problem found before then (an input that
// cannot be read, a directory that cannot be resolved, a database name
// that leads out of the database directory) stops the whole run with the
// host as it was. The windows are only shown: without room for them the
// databases are cleaned all the same (and no file is erased, as the
// operator could not be asked), so that they never fall out of step with
// the host files the run commits.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>

#include "db/filedbrecord.h"
#include "db/lockretry.h"
#include "db/qxcheck.h"
#include "db/strings.h"
#include "host/host.h"
#include "platform/filesystem.h"
#include "host/hostrecords.h"
#include "host/makewild.h"
#include "db/keytally.h"
#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/format.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "platform/locks.h"
#include "platform/notices.h"
#include "processing/cleandb_database.h"
#include "processing/cleandb_targets.h"
#include "processing/operator.h"
#include "processing/runfiles.h"
#include "processing/runguard.h"
#include "processing/runstop.h"
#include "processing/steps.h"

// The database names of the old GROUPS.DAT, in file order.
std::vector<std::string> GroupDatabaseNames(const std::string& groups) {
  const size_t size = GroupFormat::RecordSize(MakewildRecord.FileAreaCount());
  std::vector<std::string> names;
  for (size_t at = 0; at + size <= groups.size(); at += size)
    names.push_back(GroupFormat::DatabaseName(reinterpret_cast<const uint8_t*>(groups.data()) + at));
  return names;
}

// The local directory for a DOS directory of MAKEWILD.DAT; false with the
// reason when it cannot be resolved.
bool LocalDirectory(const std::string& dosDir, std::string& local, std::string& reason) {
  TranslatedPath t = TranslateDosPath(AddBackslash(dosDir), HomePath);
  if (!t.ok) {
    reason = t.error;
    return false;
  }
  local = t.path.empty() || t.path.back() == '/' ? t.path : t.path + "/";
  return true;
}

// The database's files under dir: the name without blanks around it, as a
// DOS 8.3 name is read, with backslashes as separators. Empty for a blank
// name, which names no database.
std::string DatabaseBase(const std::string& dir, const std::string& name) {
  std::string n = TrimBlanks(name);
  if (n.empty()) return {};
  for (char& c : n)
    if (c == '\\') c = '/';
  return dir + n;
}

// True when a database name from GROUPS.DAT, joined to the database
// directory, cannot lead out of it: none of its components is "..". A name
// that does would have the database opened, or created when it is missing,
// anywhere on the machine.
bool StaysInDatabaseDirectory(const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

// What identifies a database's data file on disk, so that two names of one
// file (ALLFILES listed as a group, names differing in case) are cleaned
// once: a second walk would take the new numbers for old ones.
std::string FileIdentity(const std::string& base) {
  const std::string path = ResolveHostPath(base + ".DAT");
  FileInfo st;
  if (RunFiles().Stat(path, true, st) == 0) return std::to_string(st.device) + ":" + std::to_string(st.inode);
  return path;
}

namespace {

// The last component of a path, for messages.
std::string FileNamePart(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The whole file, read without the run's test seam (the check before the
// run is no file operation of a step). False when it cannot be read.
bool ReadWhole(const std::string& path, std::string& data) {
  int fd = -1;
  if (DosOpen(path, false, fd) != 0) return false;
  int64_t size = 0;
  size_t got = 0;
  bool ok = DosFileSize(fd, size) == 0;
  if (ok) {
    data.assign(size_t(size), '\0');
    ok = DosReadAt(fd, 0, data.data(), data.size(), got) == 0;
    data.resize(got);
  }
  DosClose(fd);
  return ok;
}

// Opens path for reading and writing and reads its first byte: 0, or the
// reason it cannot be used.
std::string Unusable(const std::string& path) {
  int fd = -1;
  int code = DosOpen(path, true, fd);
  if (code != 0) return "cannot be opened (" + DosReason(code) + ")";
  char byte = 0;
  size_t got = 0;
  code = DosReadAt(fd, 0, &byte, 1, got);
  DosClose(fd);
  if (code != 0) return "cannot be read (" + DosReason(code) + ")";
  return {};
}

// Whether the database at base (shown as name) can be cleaned: its data
// and index files open for writing and read, or neither exists and it can
// be made without erasing anything. False with a message naming the
// database, the file and the reason.
bool DatabaseUsable(const std::string& name, const std::string& base, std::string& problem) {
  auto say = [&](const std::string& file, const std::string& what) {
    problem = "Database " + name + ": " + FileNamePart(file) + " " + what;
    return false;
  };
  // The names the engine gives the files (blanks dropped, "DATA;INDEX").
  const keyed::KeyedFileNames files = keyed::MakeKeyedFileNames(base);
  const std::string &data = files.data, &index = files.index;
  if (DosEntryExists(data)) {
    for (const std::string& f : {data, index}) {
      if (!DosEntryExists(f)) return say(f, "is missing");
      const std::string why = Unusable(f);
      if (!why.empty()) return say(f, why);
    }
  } else {
    for (const std::string& f : {index, files.dia})
      if (DosEntryExists(f)) return say(f, "exists without " + FileNamePart(data));
  }
  // The keyword index: the last component's extension becomes QX.
  const size_t sep = base.find_last_of('/');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const std::string keywords = base.substr(0, start) + ForceExtension(base.substr(start), "QX");
  for (const std::string& f : {files.dia, keywords}) {
    if (!DosEntryExists(f)) continue;
    const std::string why = Unusable(f);
    if (!why.empty()) return say(f, why);
  }
  return true;
}

// The problems `arvolen check` finds in a database's files: its header
// counts, free chains, index pages and entries and the records they reach,
// and its keyword index (at most a few of each).
std::vector<std::string> DatabaseDamage(const std::string& base) {
  const size_t sep = base.find_last_of('/');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const std::string keywords = ResolveHostPath(base.substr(0, start) + ForceExtension(base.substr(start), "QX"));
  // The keyword index is read beside the keyed file, on a thread of its own.
  auto words = std::async(std::launch::async, [keywords] {
    std::vector<std::string> problems;
    if (DosEntryExists(keywords)) CheckKeywordIndex(keywords, problems, nullptr, 3);
    return problems;
  });
  keyed::CheckOptions options;
  options.maxProblems = 3;
  KeyTally tally;
  const keyed::CheckObserver tallying = tally.Observer();
  std::vector<std::string> found = keyed::CheckKeyedFile(base, options, &tallying);
  // Keys that are not their records' matter only in a sound structure:
  // damage found already is the reason given.
  if (found.empty())
    for (int k : tally.Disagreeing())
      found.push_back(FileNamePart(keyed::MakeKeyedFileNames(base).index) + ": index " + std::to_string(k) +
                      " holds keys that are not its records'");
  for (const std::string& w : words.get()) found.push_back(FileNamePart(keywords) + ": " + w);
  return found;
}

// A damaged database would stop the run half way, or take the damage
// along: it is refused while nothing has been written. The files are read
// without a lock, and another station may be in the middle of a change;
// damage found is looked at again under the station table, which no
// station holds while it writes.
bool DatabaseSound(const std::string& name, const std::string& base, std::vector<std::string> found,
                   std::string& problem) {
  if (!found.empty() && MakewildRecord.NetworkType() != 0) {
    StationTableHold hold;
    if (hold.Take(keyed::MakeKeyedFileNames(base).dia, FileDbFormat::KeyCount)) found = DatabaseDamage(base);
  }
  if (found.empty()) return true;
  std::string what = found.front();
  // The checker names the file first, by its full path: the name is enough.
  const size_t colon = what.find(": ");
  if (colon != std::string::npos && what.compare(0, 1, "/") == 0)
    what = FileNamePart(what.substr(0, colon)) + what.substr(colon);
  problem = "Database " + name + " is damaged (" + what + "); nothing was changed. Mend it with: arvolen-keyed rebuild " +
            base;
  return false;
}

// Under network locking a database is opened by locking the opening
// region of its DIA. One that another program holds is waited for here,
// while nothing has been written, by the database's retry rule: the corner
// counts "Lock retry #", the banner bar names the file, and after fifty
// retries the run stops with the rule's message. (A lock taken again after
// this check is waited for by the opening itself.)
bool OpeningRegionFree(const std::string& dia, std::string& problem) {
  int fd = -1;
  if (DosOpen(dia, true, fd) != 0) return true;  // DatabaseUsable has spoken
  const int64_t at = keyed::DiaTableOffset, length = keyed::MaxStationsDefault + 1;
  bool free = false;
  int retry = 0;
  for (;; ++retry) {
    const RangeLock r = TryLockRange(fd, at, length);
    if (r != RangeLock::Conflict) {
      if (r == RangeLock::Locked) UnlockRange(fd, at, length);
      free = true;
      break;
    }
    if (retry >= Database::RetryLimit) break;
    ShowCornerStatus("Lock retry #" + std::to_string(retry));
    if (retry == 0) ShowLockWait(FileNamePart(dia));
    DelayMs(LockRetryPauseMs());
  }
  DosClose(fd);
  if (retry > 0) {
    ShowCornerStatus(std::string(14, ' '));
    ClearLockWait();
  }
  if (!free) problem = FileNamePart(dia) + ": Unable lock database after 50 retries!";
  return free;
}

}  // namespace

bool CheckFileDatabases(std::string& problem) {
  // Inputs or directories that cannot be had are reported by the checks
  // made before this one, or by the step itself.
  std::string areas, groups, dbDir, reason;
  if (!ReadWhole(ResolveHostPath(HomeFile("FILEAREA.DAT")), areas)) return true;
  if (DosEntryExists(HomeFile("GROUPS.DAT")) && !ReadWhole(ResolveHostPath(HomeFile("GROUPS.DAT")), groups))
    return true;
  if (!LocalDirectory(MakewildRecord.FileDatabasePath(), dbDir, reason)) return true;
  const CleanPlan plan(std::move(areas));
  std::vector<std::string> names{"ALLFILES"};
  for (const std::string& g : GroupDatabaseNames(groups)) names.push_back(g);
  std::set<std::string> checked;
  std::vector<std::pair<std::string, std::string>> sound;  // name and base of each database to read through
  for (const std::string& name : names) {
    const std::string trimmed = TrimBlanks(name);
    // A NUL cuts the name short wherever it is made a path: such a name
    // would send the run to a file of another name.
    if (trimmed.find('\0') != std::string::npos) {
      problem = "GROUPS.DAT: the database name \"" + ShowControlBytes(trimmed) +
                "\" holds a NUL byte; correct the group's database name";
      return false;
    }
    if (trimmed.empty() || !plan.NeedsWork(name) || !StaysInDatabaseDirectory(trimmed)) continue;
    // The databases open with the host's locking method: one there is none
    // of would stop the run at its first database.
    if (MakewildRecord.NetworkType() > 2) {
      problem = "MAKEWILD.DAT: network type " + std::to_string(MakewildRecord.NetworkType()) +
                " is none of 0 (none), 1 and 2: set it in the host's configuration";
      return false;
    }
    const std::string base = DatabaseBase(dbDir, name);
    if (!checked.insert(FileIdentity(base)).second) continue;
    if (!DatabaseUsable(trimmed, base, problem)) return false;
    const std::string dia = keyed::MakeKeyedFileNames(base).dia;
    if (MakewildRecord.NetworkType() != 0 && DosEntryExists(dia) && !OpeningRegionFree(dia, problem))
      return false;
    if (DosEntryExists(keyed::MakeKeyedFileNames(base).data)) sound.push_back({trimmed, base});
  }
  // The databases are read side by side, each on a thread of its own (the
  // checks only read their files); they are judged in the run's order.
  std::vector<std::future<std::vector<std::string>>> damage;
  for (const auto& [name, base] : sound)
    damage.push_back(std::async(std::launch::async, [b = base] { return DatabaseDamage(b); }));
  for (size_t i = 0; i < sound.size(); ++i)
    if (!DatabaseSound(sound[i].first, sound[i].second, damage[i].get(), problem)) {
      for (size_t j = i + 1; j < damage.size(); ++j) damage[j].wait();
      return false;
    }
  return true;
}

bool RunCreatesAllFiles(std::string& dir) {
  std::string areas, reason;
  if (!ReadWhole(ResolveHostPath(HomeFile("FILEAREA.DAT")), areas)) return false;
  if (!LocalDirectory(MakewildRecord.FileDatabasePath(), dir, reason)) return false;
  const CleanPlan plan(std::move(areas));
  return plan.NeedsWork("ALLFILES") && !DosEntryExists(keyed::MakeKeyedFileNames(DatabaseBase(dir, "ALLFILES")).data);
}

bool ProcessingRun::PresetRemoveAnswer(bool& answer) const {
  if (options.presetRemoveAnswer < 0) return false;
  answer = options.presetRemoveAnswer == 1;
  return true;
}

void ProcessingRun::CleanFileDatabases() {
  InputFile areas, groups;
  std::string reason;
  if (!ReadInputFile(HomeFile("FILEAREA.DAT"), areas, reason)) return StepFailed("FILEAREA.DAT", reason);
  if (!ReadInputFile(HomeFile("GROUPS.DAT"), groups, reason)) return StepFailed("GROUPS.DAT", reason);
  std::string dbDir, nodeDir;
  if (!LocalDirectory(MakewildRecord.FileDatabasePath(), dbDir, reason))
    return StepFailed("File databases:", reason);
  if (!LocalDirectory(MakewildRecord.NodeInfoPath(), nodeDir, reason))
    return StepFailed("NODEINFO.DAT:", reason);

  const CleanPlan plan(std::move(areas.data));
  std::vector<std::string> names{"ALLFILES"};
  for (const std::string& g : GroupDatabaseNames(groups.data)) names.push_back(g);
  // A database that must change but lies outside its directory stops the
  // run here, before the question and before any database is touched.
  for (const std::string& name : names) {
    const std::string trimmed = TrimBlanks(name);
    if (!trimmed.empty() && plan.NeedsWork(name) && !StaysInDatabaseDirectory(trimmed))
      return StepFailed("GROUPS.DAT", "database " + trimmed + " leaves its directory");
  }
  // Every database closed posts its change of file count to NODEINFO.DAT,
  // and a NODEINFO.DAT that cannot be opened would end the run after the
  // first database had changed: it is checked while nothing has.
  const std::string nodeInfo = ResolveHostPath(nodeDir + "NODEINFO.DAT");
  bool anyWork = false;
  for (const std::string& name : names) anyWork = anyWork || plan.NeedsWork(name);
  if (anyWork && !DosFileExists(nodeInfo))
    return StepFailed("NODEINFO.DAT", "cannot be opened for reading and writing");
  CleanSettings settings;
  // Without room for the question the records still go, so that the
  // databases follow the host files; their files stay on disk.
  if (plan.RemovesRecords() && !PresetRemoveAnswer(settings.removeFiles)) {
    const RunOperator::RemoveAnswer answer = context.op.AskRemoveFiles();
    if (answer == RunOperator::RemoveAnswer::Cancel) {
      cancelled = true;
      return;
    }
    settings.removeFiles = answer == RunOperator::RemoveAnswer::Remove;
  }
  settings.options.save = MakewildRecord.SaveOption();
  settings.options.net = MakewildRecord.NetworkType() != 0;
  settings.options.indexLongDescriptions = MakewildRecord.IndexLongDescriptions();
  settings.options.nodeInfoFile = nodeInfo;

  DirectoryTranslator dirs(HomePath);
  std::set<std::string> cleaned;
  std::vector<DatabaseJob> jobs;
  for (const std::string& name : names) {
    if (!plan.NeedsWork(name)) continue;
    const std::string base = DatabaseBase(dbDir, name);
    if (base.empty() || !cleaned.insert(FileIdentity(base)).second) continue;
    DatabaseJob job;
    job.name = name;
    job.base = base;
    jobs.push_back(std::move(job));
  }
  const unsigned atOnce = DatabasesAtOnce(options.databasesAtOnce, jobs.size());
  if (atOnce > 1) return CleanSideBySide(jobs, plan, settings, atOnce);
  for (DatabaseJob& job : jobs) {
    if (!BeginDatabase(job, settings)) return;
    job.result = CleanOneDatabase(job.name, job.base, plan, job.settings, dirs);
    const bool next = EndDatabase(job);
    TakeFileLists(job);
    if (!next) return;
  }
}

void ProcessingRun::TakeFileLists(DatabaseJob& job) {
  if (!job.ended) return;
  for (std::string& f : job.result.erasedFiles) erasedFiles.push_back(std::move(f));
  for (std::string& f : job.result.keptFiles) keptFiles.push_back(std::move(f));
  job.result.erasedFiles.clear();
  job.result.keptFiles.clear();
}

bool ProcessingRun::BeginDatabase(DatabaseJob& job, const CleanSettings& settings) {
  job.settings = settings;
  job.settings.run = &context;
  job.settings.options.recordWriteBack = false;
  if (context.StopRequested()) return false;
  std::string reason;
  if (!guard.BeforeDatabase(job.name, job.base, settings.removeFiles, job.settings.options, reason)) {
    StepFailed("Backup:", reason);
    return false;
  }
  // Nothing changes a database before the backup's copies of it are on the disk.
  job.settings.beforeChanges = [this, name = job.name](std::string& why) { return guard.DatabaseCopied(name, why); };
  // Its records may wait in the cache only while the run's backup holds
  // its copy; a run without one changes the indexes the fast ways all the
  // same (see CleanSettings).
  job.settings.copyHeld = guard.Active() && guard.Holds(job.name);
  job.settings.backupDeclined = !guard.Active();
  job.settings.options.recordWriteBack = job.settings.copyHeld;
  return true;
}

bool ProcessingRun::EndDatabase(DatabaseJob& job) {
  CleanResult& r = job.result;
  std::string reason;
  if (!r.stopped.empty()) {
    StepFailed("Backup:", r.stopped);
    return false;
  }
  // A database the step did not open still has its copies in the record.
  if (!guard.DatabaseCopied(job.name, reason)) {
    StepFailed("Backup:", reason);
    return false;
  }
  guard.AfterDatabase(job.name);
  job.ended = true;
  // Checked before the run; one that cannot be opened now would keep its
  // records in the old numbering. With a backup the run is put back;
  // without one (the operator's choice) it is at least told. (A database
  // with no data file has no records to keep old numbers.)
  if (!r.opened && DosEntryExists(job.base + ".DAT")) {
    if (guard.Active()) {
      StepFailed(TrimBlanks(job.name) + ".DAT", "cannot be opened");
      return false;
    }
    notDone.push_back(TrimBlanks(job.name) + ".DAT cannot be opened: its records keep their old area numbers");
  }
  if (r.refused > 0)
    notDone.push_back(job.name + ".DAT: " + std::to_string(r.refused) + " file records keep their old area number");
  return true;
}
