// The protection of one processing run: the room check, the backup of
// every file before it first changes, the run record that tells how far
// the run has come, and the way back when the run cannot be completed.
//
// ProcessChanges calls these in this order:
//   GuardCheckRoom        before anything is written (may ask the operator)
//   GuardBegin            once every temporary host file is written and
//                         flushed: the host files are copied aside and
//                         ARVOLEN.RUN written (the point of no return)
//   GuardBeforeDatabase   before each database is opened for its changes
//   GuardAfterDatabase    after it is closed
//   GuardBeforeCommit     before the first rename of the commit
//   GuardComplete         after the commit, the counters and the log
// and GuardRollBack after a failure or a stop between GuardBegin and the
// commit. A run without a backup (the operator chose it when there was no
// room) skips them all.
#pragma once

#include <string>
#include <vector>

#include "processing/runrecord.h"

// The local date and time as the run record and the log write them
// ("2026-12-22 07:11:58").
std::string LocalTimeText();

// False when the run must not start: there is no room for the backup and
// the operator did not choose to go on without one (problem says so).
bool GuardCheckRoom(std::string& problem);
bool GuardBegin(std::string& reason);
// False (with the step's failure recorded) when the database could not be
// copied aside; it is then left untouched. A database that exists is
// copied under its lock (opened with options), so that no other node
// writes to it half way through the copy.
struct FileDatabaseOptions;
bool GuardBeforeDatabase(const std::string& name, const std::string& base, bool removeFiles,
                         const FileDatabaseOptions& options);
void GuardAfterDatabase();
bool GuardBeforeCommit(std::string& reason);
void GuardComplete();
// True between GuardBegin and the end of the run.
bool GuardActive();
// True once the run completed with a backup that --undo can use.
bool GuardBackupKept();
// Puts the host back as it was before the run; false with a reason when a
// file could not be put back (the run record then stays for the next start).
bool GuardRollBack(std::string& reason);
// The name of the database being changed ("" when none).
std::string GuardCurrentDatabase();
// Forgets the run (tests, and a new run).
void GuardReset();
// Off, runs go without a backup, as when the operator chose to: for the
// benchmark that measures what the backup costs. On by default.
void SetBackupEnabled(bool on);

// The removal answer a run takes without asking (the finish of an
// interrupted run repeats the answer it was given).
void SetPresetRemoveAnswer(int answer);  // -1 none, 0 no, 1 yes
bool PresetRemoveAnswer(bool& answer);

// True when every file the record names is one a run of this host saves,
// and every copy lies in its backup; false with a reason otherwise.
bool RecordFitsThisHost(const RunRecord& r, std::string& reason);

// Puts back every file that the record lists as copied, brings back the
// files moved aside and removes the run's temporary files. Records that
// another node wrote into a database meanwhile are added again to the
// database put back (notes tell which). For an undo, NODEINFO.DAT keeps
// what the nodes wrote since and only its total is set back by the
// run's change. False with a reason when a file could not be put back.
bool PutHostBack(const RunRecord& r, bool undo, std::vector<std::string>& notes, std::string& reason);
// Removes what a run killed before it changed anything left behind: its
// temporary host files, a half-written run record and a backup that was
// never completed (one without the record of a completed run).
void RemoveStaleRunFiles();
// The local path of NODEINFO.DAT for the host of MakewildRecord ("" when
// it cannot be resolved).
std::string NodeInfoLocalPath();
