// The noting signal handlers of the processing run.
#include "processing/runstop.h"

#include <csignal>
#include <cstring>

namespace {

// Between BeginStopSignals and EndStopSignals the first of these signals is noted, and the note
// outlives both until ClearRunStop.
const int Signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool installed = false;
volatile sig_atomic_t stop_signal = 0;

void Note(int sig) {
  // The first signal wins: SIGTERM after SIGINT leaves SIGINT noted.
  if (stop_signal == 0) stop_signal = sig;
}

}  // namespace

void BeginStopSignals() {
  // Installing twice would save Note itself in previous, losing the handlers EndStopSignals must
  // put back.
  if (installed) return;
  struct sigaction sa;
  // Zeroed sa_flags leave SA_RESTART off, so a blocking system call may end with EINTR.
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

bool RunStopRequested() { return stop_signal != 0; }
int RunStopSignal() { return stop_signal; }

const char* RunStopSignalName() {
  switch (stop_signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void ClearRunStop() { stop_signal = 0; }
