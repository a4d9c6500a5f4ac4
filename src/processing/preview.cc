// The dry run: what the processing run would do, read from the host
// without writing.
//
// It walks the same ground as the run: the renumbering of the area list,
// the databases the clean-up would choose (cleandb_targets.h) and, in each,
// index 2 from its start, judging every record by the clean-up's own plan
// (CleanPlan). Files are looked for where the clean-up would look for them:
// the record's own directory first, the area's directory when the file is
// not there, only regular files, never through a link.
#include "processing/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "db/engine_words.h"
#include "db/filedbreader.h"
#include "db/filedbrecord.h"
#include "db/strings.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/makewild.h"
#include "keyed/engine.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/cleandb_database.h"
#include "processing/cleandb_erase.h"
#include "processing/cleandb_targets.h"
#include "processing/processing.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

enum class Lookup { NotFound, Found, Refused };

// Looks for fileName inside the local directory dir as the erasure does,
// without erasing: a regular file is Found (with its size); an entry that
// is anything else is Refused, as the run would leave it.
Lookup LookUpFileIn(const std::string& dir, const std::string& fileName, std::string& path,
                    int64_t& bytes) {
  if (!IsPlainFileName(fileName) || dir.empty()) return Lookup::Refused;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Lookup::NotFound;
  const std::string resolved = ResolveHostPath(dir + fileName);
  const size_t slash = resolved.find_last_of('/');
  const std::string entry = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  Lookup result = Lookup::Refused;
  struct stat st;
  if (IsPlainFileName(entry)) {
    if (::fstatat(dfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno == ENOENT || errno == ENOTDIR ? Lookup::NotFound : Lookup::Refused;
    } else if (S_ISREG(st.st_mode)) {
      result = Lookup::Found;
      path = dir + entry;
      bytes = int64_t(st.st_size);
    }
  }
  ::close(dfd);
  return result;
}

class PreviewWalk {
 public:
  PreviewWalk(const CleanPlan& plan, RunPreview& out, DirectoryTranslator& dirs)
      : plan_(plan), out_(out), dirs_(dirs) {}

  // Walks index 2 of the database db.base and counts into db.
  void Walk(PreviewDatabase& db);

 private:
  void Judge(const FileDbRecord& rec, PreviewDatabase& db);
  void LookForFile(const FileDbRecord& rec, uint16_t area, PreviewDatabase& db);

  const CleanPlan& plan_;
  RunPreview& out_;
  DirectoryTranslator& dirs_;
  std::set<std::string> listed_;  // files already in filesToErase
};

void PreviewWalk::Walk(PreviewDatabase& db) {
  struct stat st;
  if (::stat(ResolveHostPath(db.base + ".DAT").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    db.problem = "missing (the run creates it empty)";
    db.created = true;
    return;
  }
  FileDbReader reader;
  if (!reader.Open(db.base)) {
    db.problem = EngineFailureText("cannot be opened", reader.Code(), db.base);
    return;
  }
  if (reader.KeyCount() < 2) {
    db.problem = "is not a file database (fewer than 2 indexes)";
    return;
  }
  db.readable = true;
  const int64_t most = int64_t(st.st_size) / FileDbFormat::SectionLength;
  const FileDbReader::End end = reader.WalkByName(most, [&](const FileDbReader::Entry& e) {
    ++db.records;
    Judge(e.rec, db);
  });
  switch (end) {
    case FileDbReader::End::Finished:
      return;
    case FileDbReader::End::TooManyEntries:
      db.problem = "index 2 holds more entries than the data file has records (a damaged index)";
      break;
    case FileDbReader::End::IndexUnreadable:
      db.problem = EngineFailureText("index 2 cannot be read", reader.Code(), db.base);
      break;
    case FileDbReader::End::RecordUnreadable:
      db.problem = EngineFailureText("record " + std::to_string(reader.FailedRef()) + " cannot be read",
                                     reader.Code(), db.base);
      break;
  }
  db.readable = false;
}

void PreviewWalk::Judge(const FileDbRecord& rec, PreviewDatabase& db) {
  const uint16_t area = rec.AreaNumber();
  switch (plan_.ActionOf(area)) {
    case CleanPlan::Action::Remove:
      ++db.removed;
      if (rec.OnCdRom() || rec.Offline())
        ++db.keptOnMedia;
      else
        LookForFile(rec, area, db);
      break;
    case CleanPlan::Action::Renumber:
      ++db.renumbered;
      break;
    case CleanPlan::Action::Keep:
      break;
  }
}

void PreviewWalk::LookForFile(const FileDbRecord& rec, uint16_t area, PreviewDatabase& db) {
  const std::string name = rec.FileName();
  std::string path;
  int64_t bytes = 0;
  Lookup found = IsPlainFileName(name) ? Lookup::NotFound : Lookup::Refused;
  if (found == Lookup::NotFound)
    if (auto own = dirs_.Local(rec.FilePath())) found = LookUpFileIn(*own, name, path, bytes);
  if (found == Lookup::NotFound)
    if (auto areaDir = dirs_.Local(plan_.AreaPath(area))) found = LookUpFileIn(*areaDir, name, path, bytes);
  if (found != Lookup::Found) {
    ++db.missing;
    return;
  }
  ++db.erasable;
  // Two records naming one file erase it once.
  if (!listed_.insert(path).second) return;
  out_.filesToErase.push_back(PreviewFile{path, bytes});
  out_.eraseBytes += bytes;
}

// The area lists of the preview, from one walk of the numbering rule.
void ListAreas(RunPreview& out) {
  ForEachNewNumber([&](const AreaNode& n, uint16_t newNumber) {
    const PreviewArea a{n.Number, newNumber, n.Name};
    if (IsDeleted(n)) {
      out.deleted.push_back(a);
      return;
    }
    ++out.newAreaCount;
    if (IsCleared(n)) out.cleared.push_back(a);
    if (newNumber != n.Number) out.renumbered.push_back(a);
  });
}

}  // namespace

bool ComputeRunPreview(RunPreview& out, std::string& problem) {
  out = RunPreview{};
  out.oldAreaCount = MakewildRecord.FileAreaCount();
  out.anyChanges = AnyChanges();
  ListAreas(out);
  if (!out.anyChanges) return true;
  if (!CheckBeforeProcessing(problem)) return false;

  InputFile areas, groups;
  std::string reason;
  if (!ReadInputFile(HomeFile("FILEAREA.DAT"), areas, reason)) {
    problem = "FILEAREA.DAT " + reason;
    return false;
  }
  if (!ReadInputFile(HomeFile("GROUPS.DAT"), groups, reason)) {
    problem = "GROUPS.DAT " + reason;
    return false;
  }
  std::string dbDir, nodeDir;
  if (!LocalDirectory(MakewildRecord.FileDatabasePath(), dbDir, reason)) {
    problem = "File databases: " + reason;
    return false;
  }
  const CleanPlan plan(std::move(areas.data));
  std::vector<std::string> names{"ALLFILES"};
  for (const std::string& g : GroupDatabaseNames(groups.data)) names.push_back(g);
  for (const std::string& name : names) {
    const std::string trimmed = TrimBlanks(name);
    if (!trimmed.empty() && plan.NeedsWork(name) && !StaysInDatabaseDirectory(trimmed)) {
      problem = "GROUPS.DAT database " + trimmed + " leaves its directory";
      return false;
    }
  }

  EngineForJob engine;
  DirectoryTranslator dirs(HomePath);
  PreviewWalk walk(plan, out, dirs);
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!plan.NeedsWork(name)) continue;
    const std::string base = DatabaseBase(dbDir, name);
    if (base.empty() || !seen.insert(FileIdentity(base)).second) continue;
    PreviewDatabase db;
    db.name = TrimBlanks(name);
    db.base = base;
    walk.Walk(db);
    out.removedRecords += db.removed;
    out.renumberedRecords += db.renumbered;
    out.databases.push_back(std::move(db));
  }
  return true;
}

bool CreatesAllFiles(const RunPreview& preview, std::string& dir) {
  for (const PreviewDatabase& d : preview.databases)
    if (d.created && d.name == "ALLFILES") {
      dir = d.base.substr(0, d.base.find_last_of('/') + 1);
      return true;
    }
  return false;
}
