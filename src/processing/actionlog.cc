// The action log: one block per run appended to "arvolen4.log" in the
// current directory, naming the deleted areas and the areas that changed
// number. Text in code page 437, lines ended by CR LF; the program only
// ever appends to it.
//
// A run that could not carry out everything after the file databases were
// changed adds one line per problem after the changed areas, so that the
// log tells which host file kept its old content.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db/strings.h"
#include "host/arealist.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/backup.h"
#include "processing/operator.h"
#include "processing/runfiles.h"
#include "processing/runguard.h"
#include "processing/steps.h"

namespace {

const char LogName[] = "arvolen4.log";

void AddLine(std::string& block, const std::string& text) {
  // Names come from host files: none may run a sequence when the log is shown.
  block += ShowControlBytes(text);
  block += "\r\n";
}

std::string LogBlock(const ProcessingRun& run) {
  std::string block;
  AddLine(block, std::string(79, '-'));
  AddLine(block, "Arvolen4.10 Log");
  AddLine(block, "");
  AddLine(block, "Deleted File Areas:");
  AddLine(block, "");
  for (const AreaNode* n = AreaList; n; n = n->Next)
    if (n->Flags & AreaDeleted) AddLine(block, "Area " + LongToStr(n->Number) + " - " + n->Name);
  AddLine(block, "");
  AddLine(block, "Changed File Areas: (* = CLEARED)");
  AddLine(block, "");
  ForEachNewNumber([&](const AreaNode& n, uint16_t newNumber) {
    if (IsDeleted(n) || n.Number == newNumber) return;
    AddLine(block, "Area " + LongToStr(n.Number) + " -> " + LongToStr(newNumber) +
                       (IsCleared(n) ? " *" : ""));
  });
  // Every file erased from disk, and every file found but kept.
  if (!run.erasedFiles.empty()) {
    AddLine(block, "");
    AddLine(block, "Erased Files:");
    AddLine(block, "");
    for (const std::string& f : run.erasedFiles) AddLine(block, f);
  }
  if (!run.keptFiles.empty()) {
    AddLine(block, "");
    AddLine(block, "Files Not Erased:");
    AddLine(block, "");
    for (const std::string& f : run.keptFiles) AddLine(block, f);
  }
  if (!run.notDone.empty() || !run.logNotes.empty()) {
    AddLine(block, "");
    for (const std::string& problem : run.notDone) AddLine(block, problem);
    for (const std::string& note : run.logNotes) AddLine(block, note);
  }
  // With a backup the erased files are kept, hidden beside their names,
  // for --undo: the room they take is told last.
  int64_t kept = 0;
  const int64_t bytes = run.guard.Active() && !run.erasedFiles.empty() ? ErasedBytesKept(kept) : 0;
  if (kept > 0) {
    AddLine(block, "");
    AddLine(block, "Kept for arvolen --undo: " + std::to_string(kept) + " erased files, " +
                       std::to_string((bytes + 1023) / 1024) + " KB (arvolen --drop-backup removes them)");
  }
  return block;
}

// Appends the block at the end of the log, flushed: 0, or the DOS code of
// the failure (FileShortWrite for a disk that filled up). The log is the
// only lasting list of the files a run erased, so the caller tells the
// operator of a failure.
int AppendToLog(const std::string& block) {
  FileSystem& fs = RunFiles();
  FileHandle log(fs);
  if (const int code = fs.Create(fs.FindName(LogName), FileSystem::CreateHow::Append, 0666, log.out())) return code;
  size_t put = 0;
  int code = fs.WriteAt(log.fd(), 0, block.data(), block.size(), put);
  if (code == 0 && put != block.size()) code = FileShortWrite;
  if (code == 0) code = fs.Flush(log.fd());
  const int closed = log.Close();
  return code != 0 ? code : closed;
}

}  // namespace

void AppendActionLogLines(const std::vector<std::string>& lines) {
  std::string block;
  AddLine(block, std::string(79, '-'));
  for (const std::string& line : lines) AddLine(block, line);
  // A recovery's or an undo's note: the host is whole either way.
  (void)AppendToLog(block);
}

void ProcessingRun::WriteActionLog() {
  // The log is written even when its window cannot be shown: it is the
  // operator's record of which area became which.
  const bool shown = context.op.OpenStatus(15);
  if (shown) context.op.Caption("Logging all actions taken......");
  const int logged = AppendToLog(LogBlock(*this));
  if (logged != 0)
    context.op.Error(std::string(LogName) + " cannot be written (" + DosReason(logged) +
                     "): this run's changes and the files it erased are listed nowhere else");
  // With the log written the run is complete: its record goes to the backup.
  guard.Complete();
  if (!shown) return;
  int64_t kept = 0;
  const int64_t keptBytes = guard.BackupKept() ? ErasedBytesKept(kept) : 0;
  context.op.Finished("Process is complete!  Press any key",
                      !guard.BackupKept() ? ""
                      : kept == 0         ? "(arvolen --undo puts the host back)"
                                          : "(arvolen --undo puts the host back, " +
                                                std::to_string((keptBytes + 1023) / 1024) + " KB kept)");
  context.op.CloseStatus();
}
