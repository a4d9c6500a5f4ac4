// Stopping a processing run at a safe point on SIGINT, SIGTERM or SIGHUP.
//
// While the run changes the host, these signals only note that the
// operator (or the system) wants the run to end; the steps look at the note
// between one whole change and the next, and the run then stops there and
// puts the host back. main() ends the process with the signal once the
// terminal is restored, so a caller sees the signal's status.
//
// The note is the program's, not a run's (platform/stopnote.h): a signal
// handler can reach only a flag of static storage, main() reads it after
// the run and the screen are gone, and a question of the screen that is
// waiting for a key when it comes stops waiting.
#pragma once

// Installs the noting handlers; the handlers in force before come back
// with EndStopSignals (which keeps the note).
void BeginStopSignals();
void EndStopSignals();
// True once one of the signals arrived during the run.
bool RunStopRequested();
// The signal that stopped the last run (0 when none), and its name.
int RunStopSignal();
const char* RunStopSignalName();
// Forgets the note (a new run, and tests).
void ClearRunStop();
