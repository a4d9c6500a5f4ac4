// Recovery of an interrupted run and undo of the last completed run.
#include "processing/recovery.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "db/fatal.h"
#include "db/strings.h"
#include "host/arealist.h"
#include "host/host.h"
#include "platform/dosfile.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "processing/backup.h"
#include "processing/operator.h"
#include "processing/processing.h"
#include "processing/recordcheck.h"
#include "processing/runfiles.h"
#include "processing/runguard.h"
#include "processing/runrecord.h"
#include "processing/runstop.h"
#include "processing/steps.h"

namespace {

constexpr int Width = 47;

std::string Fit(const std::string& s) { return PadRight(s.substr(0, Width), Width); }

// Shows up to three lines in a status window and waits for a key.
void Tell(const std::string& a, const std::string& b, const std::string& c = "") {
  Operator().Tell({a.substr(0, Width), b.substr(0, Width), c.substr(0, Width)});
}

// text in lines of at most Width characters, broken after a blank, and at
// most `most` of them (the last ends in "..." when text goes on).
std::vector<std::string> Wrapped(const std::string& text, size_t most) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size() && lines.size() < most) {
    size_t end = std::min(text.size(), at + Width);
    if (end < text.size()) {
      const size_t blank = text.rfind(' ', end);
      if (blank != std::string::npos && blank > at) end = blank + 1;
    }
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  if (at < text.size()) lines.back() = lines.back().substr(0, Width - 3) + "...";
  for (std::string& l : lines) l = Fit(l);
  return lines;
}

// Asks how to end the interrupted run: true to put the host back. The
// host is put back when no window can be made: it needs no further choice.
// Databases changed side by side are all named, on two lines at most.
bool AskPutBack(const RunRecord& r) {
  std::vector<std::string> lines{Fit("The run of " + r.started + " was interrupted")};
  for (const std::string& l : Wrapped("in " + r.StepText() + ".", 2)) lines.push_back(l);
  lines.push_back(Fit("Y puts the host back as it was before it,"));
  lines.push_back(Fit("N finishes the run as it was asked for."));
  return Operator().AskInput(lines, "Put the host back?", 'Y', true);
}

void Log(const std::string& what, const RunRecord& r, const std::vector<std::string>& notes) {
  std::vector<std::string> lines{what + " at " + LocalTimeText() + ": the run of " + r.started};
  for (const std::string& n : notes) lines.push_back(n);
  AppendActionLogLines(lines);
}

// Ends the program: the host could not be made consistent; the record
// stays so that the next start tries again.
[[noreturn]] void GiveUp(const std::string& reason) {
  FatalError("Recovery: " + reason + "; ARVOLEN.RUN is kept and the next start tries again", 0);
}

// Reads MAKEWILD.DAT again: the record put back may carry another count.
void ReloadMakewild() {
  std::string bytes;
  if (ReadWholeFile(RunFiles(), ResolveHostPath(HomeFile("MAKEWILD.DAT")), bytes) == 0 && bytes.size() >= MakewildRecordSize)
    std::copy(bytes.begin(), bytes.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
}

// Rebuilds the area list of the host put back in the order and with the
// marks of the record; false when they do not fit together.
bool ArrangeAsRecorded(const RunRecord& r) {
  LoadAreaList();
  std::map<uint16_t, AreaNode*> byNumber;
  for (AreaNode* n = AreaList; n; n = n->Next) byNumber[n->Number] = n;
  if (byNumber.size() != r.areas.size()) return false;
  AreaNode* last = nullptr;
  for (const RunArea& a : r.areas) {
    auto it = byNumber.find(a.number);
    if (it == byNumber.end() || it->second == nullptr) return false;
    AreaNode* n = it->second;
    it->second = nullptr;
    n->Flags = a.flags;
    n->Next = nullptr;
    (last ? last->Next : AreaList) = n;
    last = n;
  }
  return true;
}

void PutBack(const RunRecord& r, std::vector<std::string>& notes) {
  std::string reason;
  if (!PutHostBack(r, false, notes, reason)) GiveUp(reason);
}

void FinishCleanUp() {
  // The erased files stay with the backup, for --undo.
  const std::string last = BackupDirectory() + "LASTRUN";
  if (DosRename(RunFiles(), RunRecordPath(), last) != 0) GiveUp("ARVOLEN.RUN cannot be moved into ARVOLEN.BAK");
  std::string reason;
  if (!FlushParentDirectory(RunFiles(), last, reason) || !FlushParentDirectory(RunFiles(), RunRecordPath(), reason))
    GiveUp(reason);
  ForgetPreviousBackup();
}

void RemoveRecordAndBackup() {
  std::string reason;
  if (!RemoveFileDurably(RunFiles(), RunRecordPath(), reason)) GiveUp(reason);
  if (!RemoveBackupDirectory(reason)) Operator().Error(reason);
}

}  // namespace

void RecoverInterruptedRun() {
  RunRecord r;
  std::string reason;
  switch (LoadRunRecord(RunRecordPath(), BackupDirectory() + "AREAS", r, reason)) {
    case LoadResult::Missing:
      // A run killed before its point of no return changed nothing, but
      // may have left its temporary files.
      RemoveStaleRunFiles();
      return;
    case LoadResult::Damaged:
      FatalError("ARVOLEN.RUN " + reason + ": an interrupted run may have left the host half changed; "
                 "its backup is in ARVOLEN.BAK", 0);
    case LoadResult::Loaded: break;
  }
  if (!RecordFitsThisHost(r, reason)) GiveUp(reason);
  std::vector<std::string> notes;
  if (r.phase == RunPhase::Complete) {
    FinishCleanUp();
    Log("Recovery", r, {"the run was complete; its clean-up was finished"});
    Tell("The last run was interrupted after it was", "complete: its clean-up is finished now.");
    return;
  }
  if (r.phase == RunPhase::Undo) {
    std::string why;
    if (!PutHostBack(r, true, notes, why)) GiveUp(why);
    RemoveRecordAndBackup();
    Log("Undo completed", r, notes);
    Tell("An undo was interrupted; it is complete now:", "the host is as it was before the run.");
    return;
  }
  // A hang-up (a lost terminal) or a stop signal while the question waits
  // is no answer: the host goes back, the way that needs no choice, and the
  // program then ends by that signal.
  ClearRunStop();
  BeginStopSignals();
  const bool putBack = AskPutBack(r) || RunStopRequested();
  PutBack(r, notes);
  if (putBack) {
    RemoveRecordAndBackup();
    if (RunStopRequested()) notes.push_back(std::string("the question was ended by ") + RunStopSignalName());
    Log("Recovery (put back, interrupted in " + r.StepText() + ")", r, notes);
    EndStopSignals();
    if (RunStopRequested()) {
      RunEnd end;
      end.stopSignal = RunStopSignal();
      end.endLine = "The host is back as it was before the run of " + r.started + " (the recovery was stopped by " +
                    RunStopSignalName() + ")";
      EndAfterStop(end);
    }
    Tell("The host is back as it was before", "the run of " + r.started + ".");
    return;
  }
  EndStopSignals();
  // Finishing repeats the run on the host put back, with the list and the
  // answer it was given. The host is whole again here, so the old record
  // goes; the new run keeps a record of its own (and a run that cannot
  // start leaves the host as it was before).
  RemoveRecordAndBackup();
  ReloadMakewild();
  if (!ArrangeAsRecorded(r)) {
    FreeAreaList();
    Log("Recovery (put back, the run could not be repeated)", r, notes);
    Tell("The host is back as it was before the run:", "its areas no longer match the run's list.");
    return;
  }
  Log("Recovery (finishing, interrupted in " + r.StepText() + ")", r, notes);
  // An answer not given yet is asked again.
  RunOptions options;
  options.presetRemoveAnswer = r.removeFiles;
  const RunEnd end = ProcessChanges(options);
  if (end.stopSignal != 0) EndAfterStop(end);
  FreeAreaList();
  if (!end.completed) {
    // The operator asked for the run to be finished and it could not be
    // (its error was shown): the host is as it was before it, which is not
    // what was chosen, and the program says so and ends with status 1.
    AppendActionLogLines({"Recovery at " + LocalTimeText() + ": the run of " + r.started +
                          " could not be finished; the host is as it was before it"});
    FatalError("The run of " + r.started + " could not be finished: the host is as it was before it", 0);
  }
}

int UndoLastRun(std::string& message) {
  RunRecord r;
  std::string reason;
  switch (LoadRunRecord(BackupDirectory() + "LASTRUN", BackupDirectory() + "AREAS", r, reason)) {
    case LoadResult::Missing:
      message = "There is nothing to undo.";
      return 3;
    case LoadResult::Damaged:
      message = "Nothing was undone: the record of the last run " + reason + ".";
      return 1;
    case LoadResult::Loaded: break;
  }
  if (!RecordFitsThisHost(r, reason)) {
    message = "Nothing was undone: the backup in ARVOLEN.BAK does not belong to this host.";
    return 1;
  }
  // Whatever was written since the run would be lost: refuse, naming every
  // file that changed.
  std::vector<std::string> changed;
  for (const SavedFile& s : r.hostFiles) {
    std::string bytes;
    const bool there = ReadWholeFile(RunFiles(), s.original, bytes) == 0;
    if (!there || Crc32(bytes) != s.crcAfter) changed.push_back(JustName(s.original) + " was changed since the run");
  }
  for (size_t i = 0; i < r.databases.size(); ++i) {
    const RunDatabase& d = r.databases[i];
    const ForeignRecords f = FindForeignRecords(d.base, BackupDirectory() + "DB" + std::to_string(i + 1), r);
    const std::string db = TrimBlanks(d.name) + ".DAT";
    if (!f.readable)
      changed.push_back(f.error);
    else if (!f.records.empty())
      changed.push_back(db + " holds " + std::to_string(f.records.size()) + " records added or changed since the run");
  }
  if (!changed.empty()) {
    message = "Nothing was undone: ";
    for (size_t i = 0; i < changed.size(); ++i) message += (i ? "; " : "") + changed[i];
    message += ".";
    return 1;
  }
  r.phase = RunPhase::Undo;
  if (!SaveRunRecord(RunRecordPath(), r, reason)) {
    message = "Nothing was undone: " + reason + ".";
    return 1;
  }
  std::vector<std::string> notes;
  if (!PutHostBack(r, true, notes, reason)) {
    message = "The undo stopped: " + reason + "; the next start completes it.";
    return 1;
  }
  RemoveRecordAndBackup();
  Log("Undo", r, notes);
  message = "The host is back as it was before the run of " + r.started + ".";
  // PutHostBack notes the erased files that could not come back.
  for (const std::string& n : notes)
    if (n.find("erased files could not come back") != std::string::npos)
      message += " But " + n + " (a file took its name since).";
  return 0;
}
