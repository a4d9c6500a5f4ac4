// The noting signal handlers of the processing run.
#include "processing/runstop.h"

#include <csignal>
#include <cstring>

#include "platform/stopnote.h"

namespace {

// Swaps in a handler for three signals that only leaves a note, and later puts the earlier
// handlers back, matched by index in previous.
const int Signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool installed = false;

void Note(int sig) { NoteStopSignal(sig); }

}  // namespace

void BeginStopSignals() {
  // A second call must not reach sigaction: it would save Note itself as the earlier handler, and
  // EndStopSignals would then restore that.
  if (installed) return;
  struct sigaction sa;
  // Zeroed flags leave out SA_RESTART, so a blocking read can return with EINTR.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = Note;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(Signals[i], &sa, &previous[i]);
  installed = true;
}

void EndStopSignals() {
  if (!installed) return;
  for (int i = 0; i < 3; ++i) sigaction(Signals[i], &previous[i], nullptr);
  installed = false;
}

bool RunStopRequested() { return NotedStopSignal() != 0; }
int RunStopSignal() { return NotedStopSignal(); }

const char* RunStopSignalName() {
  switch (NotedStopSignal()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void ClearRunStop() { ClearStopSignal(); }
