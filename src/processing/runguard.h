// The protection of one processing run: the room check, the backup of
// every file before it first changes, the run record that tells how far
// the run has come, and the way back when the run cannot be completed.
//
// Each run has a guard of its own (a member of its ProcessingRun, steps.h).
// ProcessChanges calls it in this order:
//   CheckRoom        before anything is written (may ask the operator)
//   Begin            once every temporary host file is written and
//                    flushed: the host files are copied aside and
//                    ARVOLEN.RUN written (the point of no return)
//   BeforeDatabase   before each database is opened for its changes:
//                    its files are copied aside, their writing out started
//   DatabaseCopied   before the database's first change: once the copies
//                    are on the disk, ARVOLEN.RUN names the database
//   AfterDatabase    after it is closed
//   BeforeCommit     before the first rename of the commit
//   Complete         after the commit, the counters and the log
// and RollBack after a failure or a stop between Begin and the commit.
// Several databases may be between BeforeDatabase and AfterDatabase at
// once (the run cleans them side by side): the record then names each of
// them as being changed, and DatabaseCopied may be called for each from
// the thread that cleans it. Every other call is made by the run's own
// thread. A run without a backup (the operator chose it when there was no room, or
// the caller asked for none) skips them all.
//
// The order of durability. The record (ARVOLEN.RUN) never runs ahead of
// what is on the disk: before each state below is saved, what its middle
// column names is flushed, file data and the directory entries of every
// name created, renamed or removed. The next start acts on the state it
// finds (recovery.cc):
//
//   state saved          durable before it                 the next start
//   -------------------  --------------------------------  -------------------------
//   (no record)          nothing of the host has changed;  removes the temporary
//                        temporary files may be there      files and the backup
//   databases, none      the temporary host files; the     asks; Y puts back,
//   named (Begin)        copies of the host files, of      N puts back and runs
//                        NODEINFO.DAT and the area list,   the record's list again
//                        and the backup directory
//   databases, D's DIA   the above; nothing of D changed   as above; the DIA the
//   only (BeforeDatabase) yet                              opening made goes
//   databases, D named   D's copies (.DAT .IX .QX, the     as above; D comes back
//   (DatabaseCopied)     DIA in local save mode) and the   from its copies, and so
//                        backup directory                  does every other
//                                                          database the record
//                                                          names (several when
//                                                          they change side by
//                                                          side)
//   (each erase aside)   the line of ERASED.LST, and the   the file comes back
//                        list's own directory entry        under its name
//   commit               every database done, the last     as above
//   (BeforeCommit)       temporary file (GROUPS.DA$)
//   complete (Complete)  every file the run changed: the   finishes the clean-up
//                        databases with their DIA, the     (the record moves into
//                        host files with the home          the backup as LASTRUN;
//                        directory, MAKEWILD.DAT,          the erased files stay
//                        NODEINFO.DAT                      hidden, for --undo,
//                                                          until the next run is
//                                                          complete)
//   LASTRUN              the record's move                 --undo may use it
//   undo                 the record's state                finishes the undo
//
// Putting the host back (after a failure, on recovery, on undo) keeps the
// record until every file is back and flushed: a put-back stopped half way
// is done again, whole, by the next start. A database is written back in
// place under its station table's exclusive lock, which the host's
// stations honour, and the table then tells each of them that every file
// changed; a lock that never comes leaves the record for the next start.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "processing/backup.h"
#include "processing/runcontext.h"
#include "processing/runrecord.h"

// The local date and time as the run record and the log write them
// ("2026-12-22 07:11:58").
std::string LocalTimeText();

struct FileDatabaseOptions;

class RunGuard {
 public:
  // Without backupEnabled the run goes without a backup, as when the
  // operator chose to (the benchmark measures what the backup costs).
  // The guard of a run of context (its operator is told what the guard
  // cannot do quietly).
  explicit RunGuard(const RunContext& context, bool backupEnabled = true)
      : context_(context), backupEnabled_(backupEnabled) {}

  // False when the run must not start: there is no room for the backup and
  // the operator did not choose to go on without one (problem says so).
  bool CheckRoom(std::string& problem);
  bool Begin(std::string& reason);
  // False with the reason when the database could not be copied aside; it
  // is then left untouched. A database that exists is copied under its
  // lock (opened with options), so that no other node writes to it half
  // way through the copy.
  bool BeforeDatabase(const std::string& name, const std::string& base, bool removeFiles,
                      const FileDatabaseOptions& options, std::string& reason);
  // Waits for the copies BeforeDatabase made of the database `name` and
  // saves the record naming it; nothing may change the database before.
  // False with the reason when a copy could not be written out or the
  // record not saved (the database is then not to be changed). Does
  // nothing when there is nothing to wait for. Safe to call from the
  // thread that cleans the database.
  bool DatabaseCopied(const std::string& name, std::string& reason);
  void AfterDatabase(const std::string& name);
  bool BeforeCommit(std::string& reason);
  void Complete();
  // True between Begin and the end of the run.
  bool Active() const { return active_; }
  // True once the run completed with a backup that --undo can use.
  bool BackupKept() const { return kept_; }
  // Puts the host back as it was before the run; false with a reason when a
  // file could not be put back (the run record then stays for the next start).
  bool RollBack(std::string& reason);
  // True when the run's backup holds (or is writing) a copy of the database
  // `name` that BeforeDatabase began.
  bool Holds(const std::string& name) const;
  // The databases being changed, in the order they were begun.
  std::vector<std::string> DatabasesInProgress() const;

 private:
  bool Save(std::string& reason);
  RunDatabase* Entry(const std::string& name);
  void Forget(const std::string& name);
  // Every file a completed run leaves changed: the databases it changed,
  // the host files, MAKEWILD.DAT among them, and NODEINFO.DAT.
  std::vector<std::string> NewHostFiles() const;

  const RunContext context_;
  bool backupEnabled_;
  bool wanted_ = false;  // the run keeps a backup (there is room, or it was not asked)
  bool active_ = false;  // the host may be changing: the backup and the record exist
  // From the point of no return to the end of the run, erasures move aside.
  std::unique_ptr<EraseAside> aside_;
  bool kept_ = false;    // the run completed with a backup
  RunRecord record_;
  // The record and the databases waiting for their copies, between the
  // run's thread and those that clean databases.
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  // A database whose copies are being written out. Its place in the record
  // is taken at BeforeDatabase (its copies are named by that place): by an
  // entry that names only the DIA file the opening makes, or by one that
  // names nothing (untouched) until DatabaseCopied puts the whole entry
  // there.
  struct Waiting {
    RunDatabase entry;
    RunDatabase early;  // what holds its place in the record meanwhile
    std::unique_ptr<CopyBatch> copies;
  };
  std::map<std::string, Waiting> waiting_;
};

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
