// The steps of the processing run and the state they share.
//
// ProcessChanges runs the steps in a fixed order. The rebuild steps write
// temporary files beside the host files and change nothing else (GROUPS.DA$
// is written with them, before the databases); if one of them cannot do
// its work the run stops there, removes what it wrote and commits nothing.
// The host files and each database are copied aside (runguard.h) before
// they change, so a step that fails after that point puts the whole host
// back as it was. A run without that backup, which the operator may choose
// when there is no room for it, goes through to the commit instead: a step
// that fails keeps its host file as it was, and the error window and the
// log say so.
//
// A host file is replaced only by a temporary file that this run wrote
// completely and flushed to disk; the commit renames it over the host's
// upper-case name, so that at every instant each host file exists, old or
// new.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "processing/processing.h"
#include "processing/runcontext.h"
#include "processing/runguard.h"

class CleanPlan;
struct CleanSettings;
struct DatabaseJob;

// Appends a block of its own to the action log (a recovery, an undo).
void AppendActionLogLines(const std::vector<std::string>& lines);

// The six host files the run replaces, in commit order.
enum class HostFile { FileAreaDat, FileAreaIx, FileAreaUx, SecLevelDat, ConfDescDat, GroupsDat };
constexpr int HostFileCount = 6;

struct HostFileNames {
  const char* temporary;  // as created under HomePath ("filearea.da$")
  const char* caption;    // the temporary file as shown ("FILEAREA.DA$")
  const char* host;       // the host's name that the commit gives it ("FILEAREA.DAT")
};
const HostFileNames& NamesOf(HostFile f);

// Temporary files written whole whose flush to disk waits (their writing
// out has begun); those still here when it is dropped are closed unflushed.
class WaitingFiles {
 public:
  struct File {
    int fd;
    HostFile which;
    std::string path;
  };
  WaitingFiles() = default;
  WaitingFiles(const WaitingFiles&) = delete;
  WaitingFiles& operator=(const WaitingFiles&) = delete;
  // Moved from, it is left empty (a vector moved from is).
  WaitingFiles(WaitingFiles&&) = default;
  WaitingFiles& operator=(WaitingFiles&&) = delete;
  ~WaitingFiles() { CloseAll(); }
  void CloseAll();
  std::vector<File> files;
};

// One processing run: its steps, its guard, and what it has done so far.
// ProcessChanges makes one for each run and hands it from step to step; a
// test or a tool that calls a step on its own makes one for that step (or
// one for a sequence of steps that belong together, the commit after the
// rebuilds it commits).
class ProcessingRun {
 public:
  // The run works on the host, with the operator and on the run's file
  // system of context (those in force when it is made, by default).
  explicit ProcessingRun(const RunOptions& runOptions = {}, const RunContext& runContext = RunContext::InForce())
      : context(runContext), options(runOptions), guard(context, runOptions.backup) {}

  // The steps, in the order ProcessChanges runs them.
  void RebuildFileAreaFiles();
  void RebuildSecurityLevels();
  void RebuildConferenceDescriptions();
  void CleanFileDatabases();
  void RebuildGroups();
  // GROUPS.DA$ written before the databases change, without its window when
  // there is no room for one; the groups step then has nothing left to do.
  void WriteGroupsEarly();
  // Flushes to disk the temporary files written whole since the last call
  // (the disk has been writing them meanwhile); only then do they count as
  // complete. A file that cannot be flushed is a failed step.
  void FlushTemporaryFiles();
  void CommitTemporaryFiles();
  void UpdateCounters();
  void WriteActionLog();

  // Removes every temporary file the run created (a run that stopped).
  void RemoveTemporaryFiles();
  // Records that a step could not do its work: sets the run's failure to
  // "<file> <what>" unless an earlier failure is already recorded.
  void StepFailed(const std::string& file, const std::string& what);
  // The removal answer the options give (false when they give none).
  bool PresetRemoveAnswer(bool& answer) const;
  // The database step's part for one database: the backup's copies begun
  // before it is cleaned, and what its cleaning leaves for the run after.
  // False when the step is to stop (a failure, or a stop signal before it
  // began).
  bool BeginDatabase(DatabaseJob& job, const CleanSettings& settings);
  bool EndDatabase(DatabaseJob& job);
  // The files a database's clean-up erased and kept go to the log's lists
  // (in the run's order of databases, however they were cleaned).
  void TakeFileLists(DatabaseJob& job);
  // Cleans the databases of jobs, atOnce at a time, each on a thread of its
  // own, in the order given as threads come free.
  void CleanSideBySide(std::vector<DatabaseJob>& jobs, const CleanPlan& plan, const CleanSettings& settings,
                       unsigned atOnce);

  // What the run works on and with; every step and the walk of each
  // database take it from here.
  const RunContext context;
  const RunOptions options;
  // The backup and the way back of this run.
  RunGuard guard;

  // The temporary files this run created (to remove them when it stops) and
  // those it wrote whole and flushed (the only ones the commit may use).
  bool created[HostFileCount] = {};
  bool complete[HostFileCount] = {};
  WaitingFiles waiting;
  // Set by a step that could not do its work; the message names the file
  // and the reason. Before the databases it stops the run.
  bool stepFailed = false;
  // The operator took the run back at the removal question (ESC), before
  // any database changed.
  bool cancelled = false;
  std::string failure;
  // Problems after the databases were changed, for the error window and
  // the log (one line each).
  std::vector<std::string> notDone;
  // Notes for the log alone (one line each): what the run kept or left
  // that the operator should know of, such as a file's owner it may not
  // give to the new file.
  std::vector<std::string> logNotes;
  // The files the database step erased from disk, and those it found but
  // kept (with why), for the log.
  std::vector<std::string> erasedFiles;
  std::vector<std::string> keptFiles;
  // True once FILEAREA.DAT carries the new numbering.
  bool fileAreaCommitted = false;
};

// Checks, before anything is written, what the run will need: the home
// directory, FILEAREA.DAT and the other inputs readable, MAKEWILD.DAT
// writable when the count changes, the database and node-information
// directories resolvable. False with a message for the operator.
bool CheckBeforeProcessing(std::string& problem);

// Part of that check: every file database the run will change has its data
// and index files readable and writable (or neither, and it will be made
// without erasing anything). False with a message naming the database,
// the file and the reason.
bool CheckFileDatabases(std::string& problem);

