// One file database of the clean-up: the walk of index 2 that deletes the
// records of deleted and cleared areas and gives the others their new area
// numbers.
//
// The walk meets the records in the order of index 2 (file name, then
// area). Renumbering a record to a higher area moves its entry ahead of the
// walk; the walk remembers the records it moved up among the entries of the
// current name and passes over them when it meets them again, however many
// there are, so no record is renumbered twice. A new number whose key a
// record not yet renumbered still holds is postponed. Once the walk has
// passed a name, the postponed changes of that name (they touch no key of
// another) are applied in the order their targets come free; a
// ring of them (areas that swap numbers) is opened by parking one record on
// an area number no record of that name uses, so every record ends up with
// its new number. The postponed changes are kept in memory, a few dozen
// bytes each; the records themselves are read again when they are applied,
// so a change another node made meanwhile is kept.
//
// While no other station uses the database (and the run's backup holds
// it, or the run has none), a walk that renumbers a quarter or more of the
// records takes another way: if the database is sound (its indexes and
// records agree, and no two records would share a key afterwards) the
// walk rewrites only the records, and indexes 1 to 3 are built anew from
// the records' keys once it is done (IndexRebuild). The records, and every
// index's entries, end as the walk above leaves them; only the index
// pages are laid out anew.
//
// Under network locking the walk holds the database's exclusive lock
// over batches of records (LockBatch in the .cc): each is written out and
// published once, and ends only between two records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/filedatabase.h"
#include "processing/cleandb_erase.h"
#include "processing/operator.h"
#include "processing/runcontext.h"

// What the run does to the records of each old area number, with the
// area records of FILEAREA.DAT as they were before the run.
class CleanPlan {
 public:
  enum class Action : uint8_t { Keep, Remove, Renumber };

  // From the area list and the old FILEAREA.DAT (its bytes, whole).
  CleanPlan(std::string fileAreaBytes);

  // The records of old area `area`: kept as they are (no node carries the
  // number, or it keeps it), removed (deleted or cleared), or renumbered to
  // NewNumber(area).
  Action ActionOf(uint16_t area) const { return area < action_.size() ? action_[area] : Action::Keep; }
  uint16_t NewNumber(uint16_t area) const { return area < newNumber_.size() ? newNumber_[area] : 0; }
  // True when some area is deleted or cleared.
  bool RemovesRecords() const { return removes_; }
  // True when a changed area's group is the database's name (blank groups
  // belong to ALLFILES).
  bool NeedsWork(const std::string& databaseName) const;
  // AreaPath and AreaGroup of an old area (empty for a number past the file).
  std::string AreaPath(uint16_t area) const;
  std::string AreaGroup(uint16_t area) const;

 private:
  std::vector<Action> action_;
  std::vector<uint16_t> newNumber_;
  std::vector<std::string> changedGroups_;  // sorted
  std::string areas_;
  bool removes_ = false;
};

struct CleanResult {
  bool opened = false;     // the database was opened
  int32_t removed = 0;     // records deleted
  int32_t renumbered = 0;  // records given their new number
  int32_t refused = 0;     // changes the database refused (damaged or changed meanwhile)
  int32_t erased = 0;      // files erased from disk
  bool rebuiltIndexes = false;  // indexes 1 to 3 were built anew after the walk
  std::string stopped;          // why beforeChanges refused ("" when it did not)
  // The files erased (local paths) and those found but kept, with why, for
  // the log.
  std::vector<std::string> erasedFiles;
  std::vector<std::string> keptFiles;
};

// Where a database's walk shows its progress: the operator in force, or,
// for a database cleaned on a thread of its own, a relay whose progress the
// run's thread passes on.
class WalkDisplay {
 public:
  virtual ~WalkDisplay() = default;
  virtual bool Open(const std::string& name) = 0;
  virtual void Show(const std::string& name, const RunOperator::DatabaseProgress& progress) = 0;
  virtual void Close(const std::string& name) = 0;
};

struct CleanSettings {
  // The run the walk is part of (its operator and its stop); null: the
  // operator in force, and the stop note of the signal handlers.
  const RunContext* run = nullptr;
  bool removeFiles = false;
  // Null: the operator in force.
  WalkDisplay* display = nullptr;
  FileDatabaseOptions options;
  // The run's backup holds a copy of the database: the walk may leave
  // index changes to its end.
  bool copyHeld = false;
  // The run has no backup (the operator declined it). The walk takes the
  // same ways as under the backup, with its records written through, so
  // that a rebuild of the indexes after a kill starts from them; and a
  // fatal error in the walk first brings the indexes in line with the
  // records as the walk left them (the waiting index changes go in, or the
  // indexes are built anew), so that the database it leaves is whole.
  bool backupDeclined = false;
  // Called once before anything could change the database (the run's
  // backup waits there for its copies); false with a reason stops the step
  // with the database unchanged.
  std::function<bool(std::string&)> beforeChanges;
};

// One database of the run's clean-up: which, how it is cleaned, and how
// that went.
struct DatabaseJob {
  std::string name;  // as GROUPS.DAT names it
  std::string base;  // local path without extension
  CleanSettings settings;
  CleanResult result;
  bool ended = false;  // the step has taken it for done (EndDatabase)
};

// How many databases the run cleans at once: `wanted` when it is above 0,
// else as many as the machine has cores; never more than `databases`, and
// at least 1.
unsigned DatabasesAtOnce(int wanted, size_t databases);

// Cleans the database `name` (as shown in its window) stored at base (a
// local path without extension). A database that cannot be opened or has
// no records is left as it is; one whose status window cannot be made is
// processed all the same, without the window, so that it still follows the
// host files.
CleanResult CleanOneDatabase(const std::string& name, const std::string& base, const CleanPlan& plan,
                             const CleanSettings& settings, DirectoryTranslator& dirs);
