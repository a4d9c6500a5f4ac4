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
#include <set>

#include "app/host.h"
#include "app/hostrecords.h"
#include "app/makewild.h"
#include "db/filehelpers.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/cleandb_database.h"
#include "processing/runfiles.h"
#include "processing/runguard.h"
#include "processing/runstop.h"
#include "processing/steps.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t QuestionAttr = 0x4E;
constexpr uint8_t QuestionText = 0x4F;

// Asks whether the files of the removed records go too. False when the
// window cannot be made.
bool AskRemoveFiles(bool& removeFiles) {
  WindowShadow = true;
  Window* w = nullptr;
  if (!WindowCreate(w, 15, 7, 65, 16, true, true, false, QuestionAttr, QuestionAttr, QuestionAttr,
                    " Input? "))
    return false;
  if (!WindowShow(w)) {
    WindowFree(w);
    return false;
  }
  WriteAt("You have marked one or more areas to be DELETED", 9, 17, QuestionText);
  WriteAt("or CLEARED, which means the file information is", 10, 17, QuestionText);
  WriteAt("going to be removed from the databases!        ", 11, 17, QuestionText);
  WriteAt("Would you like to physically remove these files", 13, 17, QuestionText);
  removeFiles = AskYesNo("as well?", 14, 17, QuestionText, 'Y');
  WindowCloseTop();
  WindowFree(w);
  return true;
}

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
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return path;
}

}  // namespace

void CleanFileDatabases() {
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
  if (plan.RemovesRecords() && !PresetRemoveAnswer(settings.removeFiles) && !AskRemoveFiles(settings.removeFiles))
    settings.removeFiles = false;
  settings.options.save = MakewildRecord.SaveOption();
  settings.options.net = MakewildRecord.NetworkType() != 0;
  settings.options.indexLongDescriptions = MakewildRecord.IndexLongDescriptions();
  settings.options.nodeInfoFile = nodeInfo;

  DirectoryTranslator dirs(HomePath);
  std::set<std::string> cleaned;
  for (const std::string& name : names) {
    if (!plan.NeedsWork(name)) continue;
    const std::string base = DatabaseBase(dbDir, name);
    if (base.empty() || !cleaned.insert(FileIdentity(base)).second) continue;
    if (RunStopRequested() || !GuardBeforeDatabase(name, base, settings.removeFiles, settings.options)) return;
    const CleanResult r = CleanOneDatabase(name, base, plan, settings, dirs);
    GuardAfterDatabase();
    if (r.refused > 0)
      ProcessingRun().notDone.push_back(name + ".DAT: " + std::to_string(r.refused) +
                                        " file records keep their old area number");
  }
}
