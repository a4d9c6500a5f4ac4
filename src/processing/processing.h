// The processing run that F10 starts.
#pragma once

#include <string>

// True when the area list differs from the state in which it was loaded
// (an area moved or marked).
bool AnyChanges();

// What the caller of a run decides before it starts.
struct RunOptions {
  // Off, the run goes without a backup, as when the operator chose to (the
  // benchmark measures what the backup costs).
  bool backup = true;
  // The removal answer the run takes without asking: -1 none (the operator
  // is asked), 0 no, 1 yes. The finish of an interrupted run repeats the
  // answer it was given.
  int presetRemoveAnswer = -1;
  // How many file databases are cleaned at once, each on a thread of its
  // own: 0 as many as the machine has cores, 1 one after the other.
  int databasesAtOnce = 0;
};

// How a run ended, for its caller.
// True when the run would create ALLFILES, the database of every file,
// because its data file is missing: then the database path of MAKEWILD.DAT
// is most likely wrong. dir receives the directory it names.
bool RunCreatesAllFiles(std::string& dir);

struct RunEnd {
  // The signal that stopped the run at a safe point (0: none). The host was
  // put back, or the run had completed; the program is to end with
  // endLine on its end screen and the exit status 128 + the signal.
  int stopSignal = 0;
  std::string endLine;
  // The run got to its end: the host carries the new numbering.
  bool completed = false;
  // The run did not begin: it was refused (a check failed, its error was
  // shown) or the operator cancelled it before anything changed. The
  // operator may go back to the list with the edits as they were.
  bool notBegun = false;
};

// Runs the steps in their fixed order: the file-area files, security levels
// and conference descriptions are rebuilt as temporary files, the file
// databases are cleaned, the groups rebuilt, the temporary files committed,
// the counters updated and the log written. Each call is a run of its own
// (a ProcessingRun, steps.h). A run stopped by a signal answers so; the
// caller ends the program.
RunEnd ProcessChanges(const RunOptions& options);
// The same with the default options; a run stopped by a signal ends the
// program (EndAfterStop).
void ProcessChanges();
// Ends the program after a run that a signal stopped: the end screen with
// the run's line, and ProgramExit with 128 + the signal.
[[noreturn]] void EndAfterStop(const RunEnd& end);
