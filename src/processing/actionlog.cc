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

#include "app/arealist.h"
#include "db/filehelpers.h"
#include "editor/messages.h"
#include "platform/hostpath.h"
#include "processing/runguard.h"
#include "processing/steps.h"

namespace {

constexpr uint8_t StatusAttr = 0x1F;
const char LogName[] = "arvolen4.log";

void AddLine(std::string& block, const std::string& text) {
  block += text;
  block += "\r\n";
}

std::string LogBlock() {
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
  const ProcessingRunState& run = ProcessingRun();
  if (!run.notDone.empty()) {
    AddLine(block, "");
    for (const std::string& problem : run.notDone) AddLine(block, problem);
  }
  return block;
}

// Appends the block; errors are not reported (the log is a record of the
// run, not part of the host).
void AppendToLog(const std::string& block) {
  const std::string path = ResolveHostPath(LogName);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t put = 0;
  while (put < block.size()) {
    ssize_t n = ::write(fd, block.data() + put, block.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += size_t(n);
  }
  ::close(fd);
}

}  // namespace

void AppendActionLogLines(const std::vector<std::string>& lines) {
  std::string block;
  AddLine(block, std::string(79, '-'));
  for (const std::string& line : lines) AddLine(block, line);
  AppendToLog(block);
}

void WriteActionLog() {
  // The log is written even when its window cannot be shown: it is the
  // operator's record of which area became which.
  Window* status = nullptr;
  const bool shown = OpenStatusWindow(status, 15);
  if (shown) {
    WriteCentred("Logging all actions taken......", 2, StatusAttr);
    Refresh();
  }
  AppendToLog(LogBlock());
  // With the log written the run is complete: its record goes to the backup.
  GuardComplete();
  if (!shown) return;
  WriteCentred("Process is complete!  Press any key", 3, StatusAttr);
  if (GuardBackupKept()) WriteCentred("(arvolen --undo puts the host back)", 4, StatusAttr);
  WaitKey();
  CloseStatusWindow(status);
}
