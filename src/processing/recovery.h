// What the program does at its start about an earlier run: the recovery
// of a run that was interrupted, and the undo of the last completed one.
#pragma once

#include <string>

// Looks for ARVOLEN.RUN. When an interrupted run left one, a window names
// the step (and database) where it stopped and asks whether to put the
// host back as it was before that run (Y) or to finish it (N); either way
// every file ends up all as before the run or all as after it, and the
// action log says what was done. Safe to interrupt and to repeat: the
// record stays until the host is consistent again. An interrupted undo is
// completed. A record that cannot be read ends the program (exit 1) with
// a message, since nobody can tell what the host holds.
void RecoverInterruptedRun();

// Puts the host back as it was before the last completed run, from its
// backup, and removes the backup. Refuses (host untouched) when a host
// file or a database was changed since that run. Returns the exit status
// (0 undone, 1 refused or failed, 3 nothing to undo) and the message.
int UndoLastRun(std::string& message);
