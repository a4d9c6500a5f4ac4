// The processing sequence that F10 starts, and the state its steps share.
//
// Order: the file-area files, the security levels and the conference
// descriptions are rebuilt as temporary files; the file databases are
// changed in place; the groups are rebuilt; the temporary files are
// committed; the area count is written; the log is appended.
//
// Nothing is written before a check of what the run needs. A rebuild that
// fails before the databases stops the run with the host untouched (its
// temporary files removed). From the databases on, the run goes through to
// the commit so that the host files follow the databases; what could not
// be done is shown in an error window and written to the log.
#include "processing/processing.h"

#include <sys/stat.h>

#include "app/arealist.h"
#include "app/host.h"
#include "app/hostrecords.h"
#include "editor/messages.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/operator.h"
#include "processing/renumber.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

const HostFileNames Names[HostFileCount] = {
    {"filearea.da$", "FILEAREA.DA$", "FILEAREA.DAT"},
    {"filearea.ix$", "FILEAREA.IX$", "FILEAREA.IX"},
    {"filearea.ux$", "FILEAREA.UX$", "FILEAREA.UX"},
    {"seclevel.da$", "SECLEVEL.DA$", "SECLEVEL.DAT"},
    {"confdesc.da$", "CONFDESC.DA$", "CONFDESC.DAT"},
    {"groups.da$", "GROUPS.DA$", "GROUPS.DAT"},
};

constexpr int DosFileNotFound = 2;

ProcessingRunState run_state;

// An input that must be readable when it exists; false with a message when
// it exists and cannot be opened. A missing file is no obstacle.
bool InputUsable(const char* caption, bool mustExist, std::string& problem) {
  int fd = -1;
  int code = DosOpen(HomeFile(caption), false, fd);
  if (code == 0) {
    DosClose(fd);
    return true;
  }
  if (code == DosFileNotFound && !mustExist) return true;
  problem = std::string(caption) + " cannot be opened (" + DosReason(code) + ")";
  return false;
}

bool DirectoryResolves(const std::string& dosPath, const char* what, std::string& problem) {
  TranslatedPath t = TranslateDosPath(dosPath, HomePath);
  if (t.ok) return true;
  problem = std::string(what) + ": " + t.error;
  return false;
}

// A file of equal records whose size is no whole number of them: its last
// record is cut, and rewriting it would drop that record (or, for
// GROUPS.DAT, leave the last group's database out of the renumbering). A
// missing file is no obstacle. False with a message naming the file, its
// size and the record size.
bool WholeRecords(const char* name, size_t recordSize, std::string& problem) {
  int fd = -1;
  if (DosOpen(HomeFile(name), false, fd) != 0) return true;  // InputUsable has spoken
  int64_t size = 0;
  const int code = DosFileSize(fd, size);
  DosClose(fd);
  if (code != 0 || recordSize == 0 || size % int64_t(recordSize) == 0) return true;
  problem = std::string(name) + " holds " + std::to_string(size) + " bytes, not a whole number of " +
            std::to_string(recordSize) + "-byte records";
  return false;
}

// Ends a run that stopped before the databases: the host is as it was.
void StopRun() {
  RemoveTemporaryFiles();
  Operator().Error("Nothing was changed: " + run_state.failure);
}

// The groups step failed after the databases were changed: the other files
// are committed, GROUPS.DAT keeps its old content.
void KeepOldGroups() {
  const int g = int(HostFile::GroupsDat);
  if (run_state.created[g]) DosErase(HomeFile(NamesOf(HostFile::GroupsDat).temporary));
  run_state.created[g] = run_state.complete[g] = false;
  run_state.notDone.push_back("GROUPS.DAT unchanged: " + run_state.failure);
  run_state.stepFailed = false;
  run_state.failure.clear();
}

}  // namespace

const HostFileNames& NamesOf(HostFile f) { return Names[int(f)]; }

ProcessingRunState& ProcessingRun() { return run_state; }

void ResetProcessingRun() { run_state = ProcessingRunState{}; }

void RemoveTemporaryFiles() {
  for (int i = 0; i < HostFileCount; ++i) {
    if (run_state.created[i]) DosErase(HomeFile(Names[i].temporary));
    run_state.created[i] = run_state.complete[i] = false;
  }
}

bool CheckBeforeProcessing(std::string& problem) {
  struct stat st;
  const std::string home = ResolveHostPath(HomePath.empty() ? std::string(".") : HomePath);
  if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problem = "The home directory " + HomePath + " cannot be found";
    return false;
  }
  if (!InputUsable("FILEAREA.DAT", true, problem)) return false;
  if (!FileAreaAsLoaded()) {
    problem = "FILEAREA.DAT was changed since the list was loaded: start again";
    return false;
  }
  for (const char* input : {"FILEAREA.IX", "SECLEVEL.DAT", "CONFDESC.DAT", "GROUPS.DAT"})
    if (!InputUsable(input, false, problem)) return false;
  const uint16_t count = MakewildRecord.FileAreaCount();
  const Renumbering r = ComputeRenumbering();
  if (r.deleted > count) {
    problem = "MAKEWILD.DAT counts " + std::to_string(count) + " areas, " +
              std::to_string(r.deleted) + " are to be deleted";
    return false;
  }
  if (!WholeRecords("SECLEVEL.DAT", SecLevelFormat::RecordSize(MakewildRecord.SecLevelMapCount(), count),
                    problem) ||
      !WholeRecords("CONFDESC.DAT", ConfDescFormat::RecordSize(count), problem) ||
      !WholeRecords("GROUPS.DAT", GroupFormat::RecordSize(count), problem))
    return false;
  if (r.deleted > 0) {
    int fd = -1;
    int code = DosOpen(HomeFile("MAKEWILD.DAT"), true, fd);
    if (code != 0) {
      problem = "MAKEWILD.DAT cannot be opened (" + DosReason(code) + ")";
      return false;
    }
    DosClose(fd);
  }
  return DirectoryResolves(MakewildRecord.FileDatabasePath(), "File databases", problem) &&
         DirectoryResolves(MakewildRecord.NodeInfoPath(), "NODEINFO.DAT", problem) &&
         CheckFileDatabases(problem);
}

bool AnyChanges() {
  int p = 1;
  for (const AreaNode* n = AreaList; n; n = n->Next, ++p)
    if (n->Number != p || (n->Flags & (AreaDeleted | AreaCleared)) != 0) return true;
  return false;
}

void ProcessChanges() {
  ResetProcessingRun();
  std::string problem;
  if (!CheckBeforeProcessing(problem)) {
    Operator().Error(problem);
    return;
  }
  for (void (*step)() : {RebuildFileAreaFiles, RebuildSecurityLevels, RebuildConferenceDescriptions}) {
    step();
    if (run_state.stepFailed) return StopRun();
  }
  // The database step stops the run only before it has opened a database.
  CleanFileDatabases();
  if (run_state.stepFailed) return StopRun();
  // From here on the host is changed: every step runs to the commit.
  RebuildGroups();
  if (run_state.stepFailed) KeepOldGroups();
  CommitTemporaryFiles();
  if (run_state.fileAreaCommitted)
    UpdateCounters();
  else if (NewAreaCount != MakewildRecord.FileAreaCount())
    run_state.notDone.push_back("MAKEWILD.DAT keeps its old area count");
  for (const std::string& message : run_state.notDone) Operator().Error(message);
  WriteActionLog();
}
