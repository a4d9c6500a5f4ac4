// The program's stop note.
#include "platform/stopnote.h"

#include <csignal>

namespace {

volatile sig_atomic_t stop_signal = 0;

}  // namespace

void NoteStopSignal(int sig) {
  // The first signal wins: SIGINT followed by SIGTERM still reads as SIGINT until
  // ClearStopSignal().
  if (stop_signal == 0) stop_signal = sig;
}

int NotedStopSignal() { return stop_signal; }

void ClearStopSignal() { stop_signal = 0; }
