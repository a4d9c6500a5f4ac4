// The processing sequence that F10 starts, and the state its steps share.
//
// Order: the file-area files, the security levels and the conference
// descriptions are rebuilt as temporary files; the file databases are
// changed in place; the groups are rebuilt; the temporary files are
// committed; the area count is written; the log is appended.
//
// Nothing is written before a check of what the run needs, the room for
// its backup included. Every temporary file (GROUPS.DA$ too, written
// before its window's turn) is on the disk before the first database
// changes; then the host files are copied aside and the run record
// written, and each database is copied aside before it changes. A failure
// from there to the commit (a fatal error, a full disk, a rename refused)
// or a stop signal puts the host back from the backup: the run ends with
// "Nothing was changed" and the reason. A run without a backup (chosen by
// the operator when there is no room) goes through to the commit as it
// always did, and says what could not be done.
#include "processing/processing.h"
#include "platform/filesystem.h"

#include <sys/stat.h>

#include "db/strings.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "platform/dosfile.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "platform/notices.h"
#include "processing/operator.h"
#include "processing/renumber.h"
#include "processing/runfiles.h"
#include "processing/runguard.h"
#include "processing/runstop.h"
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

// Ends a run that could not be completed: the host is put back from the
// backup when the databases had begun to change, and is then as it was.
RunEnd StopRun(ProcessingRun& run) {
  std::string reason;
  if (run.guard.Active() && !run.guard.RollBack(reason)) {
    // The run record stays: the next start puts the host back.
    run.context.op.Error("Not put back yet (" + reason + "); the next start does it");
    return {};
  }
  run.RemoveTemporaryFiles();
  run.context.op.Error("Nothing was changed: " + run.failure);
  return {};
}

// Ends a run the operator took back before any database changed: the
// backup and the temporary files go, and the list comes back.
RunEnd CancelRun(ProcessingRun& run) {
  std::string reason;
  if (run.guard.Active() && !run.guard.RollBack(reason)) {
    run.context.op.Error("Not put back yet (" + reason + "); the next start does it");
    return {};
  }
  run.RemoveTemporaryFiles();
  RunEnd end;
  end.notBegun = true;
  return end;
}

// Ends a run after a stop signal, the host put back (or the run completed):
// the line of the end screen and the signal, for the caller to end the
// program with.
RunEnd StoppedBySignal(ProcessingRun& run, bool completed) {
  // The signals stay noted until the host is back: a second hang-up or
  // SIGTERM during the put-back must not end the program half way.
  RunEnd end;
  end.completed = completed;
  end.stopSignal = RunStopSignal();
  end.endLine = std::string(completed ? "Process is complete" : "Nothing was changed") +
                ": the run was stopped by " + RunStopSignalName();
  std::string reason;
  if (!completed && run.guard.Active() && !run.guard.RollBack(reason))
    end.endLine = "The run was stopped by " + std::string(RunStopSignalName()) + " and not put back (" + reason +
                  "); the next start puts it back";
  if (!completed) run.RemoveTemporaryFiles();
  EndStopSignals();
  return end;
}

// The failure of a commit that left a temporary file it could not rename
// (empty when every file was replaced).
std::string CommitFailure(const ProcessingRun& run) {
  for (int i = 0; i < HostFileCount; ++i) {
    if (!run.complete[i]) continue;
    const std::string& note = run.notDone.back();
    const size_t colon = note.rfind(": ");
    return std::string(NamesOf(HostFile(i)).host) + " cannot be replaced (" +
           (colon == std::string::npos ? note : note.substr(colon + 2)) + ")";
  }
  return {};
}

// The steps, from the first rebuild to the log.
RunEnd RunSteps(ProcessingRun& run) {
  for (void (ProcessingRun::*step)() : {&ProcessingRun::RebuildFileAreaFiles, &ProcessingRun::RebuildSecurityLevels,
                                        &ProcessingRun::RebuildConferenceDescriptions}) {
    (run.*step)();
    if (run.stepFailed) return StopRun(run);
    if (run.context.StopRequested()) return StoppedBySignal(run, false);
  }
  // Every temporary file is on the disk before the first database changes,
  // so that nothing after that point can fail for want of room.
  run.WriteGroupsEarly();
  if (!run.stepFailed) run.FlushTemporaryFiles();
  if (run.stepFailed) return StopRun(run);
  std::string reason;
  if (!run.guard.Begin(reason)) {
    run.StepFailed("Backup:", reason);
    return StopRun(run);
  }
  // From here on a failure or a stop puts the host back from the backup.
  run.CleanFileDatabases();
  if (run.cancelled) return CancelRun(run);
  if (run.stepFailed) return StopRun(run);
  if (run.context.StopRequested()) return StoppedBySignal(run, false);
  // GROUPS.DA$ is written already; the step has nothing left to do.
  run.RebuildGroups();
  if (!run.stepFailed) run.FlushTemporaryFiles();
  if (run.stepFailed) return StopRun(run);
  if (!run.guard.BeforeCommit(reason)) {
    run.StepFailed("ARVOLEN.RUN:", reason);
    return StopRun(run);
  }
  run.CommitTemporaryFiles();
  if (run.guard.Active() && !CommitFailure(run).empty()) {
    run.stepFailed = true;
    run.failure = CommitFailure(run);
    return StopRun(run);
  }
  if (run.fileAreaCommitted)
    run.UpdateCounters();
  else if (NewAreaCount != MakewildRecord.FileAreaCount())
    run.notDone.push_back("MAKEWILD.DAT keeps its old area count");
  for (const std::string& message : run.notDone) run.context.op.Error(message);
  run.WriteActionLog();
  if (run.context.StopRequested()) return StoppedBySignal(run, true);
  RunEnd end;
  end.completed = true;
  return end;
}

}  // namespace

const HostFileNames& NamesOf(HostFile f) { return Names[int(f)]; }

void ProcessingRun::RemoveTemporaryFiles() {
  for (int i = 0; i < HostFileCount; ++i) {
    if (created[i]) DosErase(HomeFile(Names[i].temporary));
    created[i] = complete[i] = false;
  }
}

bool CheckBeforeProcessing(std::string& problem) {
  FileInfo st;
  const std::string home = ResolveHostPath(HomePath.empty() ? std::string(".") : HomePath);
  if (RunFiles().Stat(home, true, st) != 0 || !st.IsDirectory()) {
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

RunEnd ProcessChanges(const RunOptions& options) {
  ProcessingRun run(options);
  std::string problem;
  RunEnd refused;
  refused.notBegun = true;
  if (!CheckBeforeProcessing(problem)) {
    Operator().Error(problem);
    return refused;
  }
  if (!run.guard.CheckRoom(problem)) {
    Operator().Error("Nothing was changed: " + problem);
    return refused;
  }
  ClearRunStop();
  BeginStopSignals();
  RunEnd end;
  try {
    end = RunSteps(run);
  } catch (...) {
    // A fatal error of a step: the host goes back as it was before the
    // run, and the line below the error tells so, naming the database.
    if (run.guard.Active()) {
      std::string db;
      for (const std::string& d : run.guard.DatabasesInProgress()) db += (db.empty() ? "" : ", ") + TrimBlanks(d) + ".DAT";
      std::string reason;
      const bool back = run.guard.RollBack(reason);
      run.RemoveTemporaryFiles();
      EndStopSignals();
      ShowNoticeLine((db.empty() ? std::string() : db + ": ") +
                     (back ? "Nothing was changed, the host is as it was before the run"
                           : "the host could not be put back (" + reason + "), the next start does it"));
    }
    EndStopSignals();
    throw;
  }
  EndStopSignals();
  return end;
}

void ProcessChanges() {
  const RunEnd end = ProcessChanges(RunOptions{});
  if (end.stopSignal != 0) EndAfterStop(end);
}

void EndAfterStop(const RunEnd& end) {
  ShowEndScreen(end.endLine);
  throw ProgramExit{128 + end.stopSignal};
}
