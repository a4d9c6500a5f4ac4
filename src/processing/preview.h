// What F10 would do with the current area list, worked out without
// writing anything: the dry run of a processing run.
//
// The preview reads the host as the run would (the old FILEAREA.DAT and
// GROUPS.DAT, the renumbering of the area list, each file database the
// clean-up would open) and answers with the areas whose number changes,
// the cleared and deleted areas, per database the records that would be
// deleted and renumbered, and the files on disk that would be erased when
// the operator asks for the files to go too. The databases are opened
// read-only, without taking a station or a lock, and no host file, log or
// temporary file is written. It holds no screen code, so the list screen
// and the command line show the same counts.
//
// A preview is a snapshot: another node may change a database between the
// preview and the run. A record change the run would refuse (a damaged
// index) still counts here as renumbered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PreviewArea {
  uint16_t oldNumber = 0;
  uint16_t newNumber = 0;  // 0 for a deleted area
  std::string name;        // the area's name at load
};

struct PreviewFile {
  std::string path;  // the local path of the file
  int64_t bytes = 0;
};

struct PreviewDatabase {
  std::string name;        // as the run names it ("ALLFILES", a group's database)
  std::string base;        // local path without extension
  bool readable = false;   // opened and walked to the end
  bool created = false;    // its data file is missing: the run creates it empty
  std::string problem;     // why not, when not readable
  int64_t records = 0;     // records walked
  int64_t removed = 0;     // records of deleted and cleared areas
  int64_t renumbered = 0;  // records that get a new area number
  int64_t erasable = 0;    // files of removed records found on disk
  int64_t keptOnMedia = 0; // removed records of files on CD-ROM or offline (never erased)
  int64_t missing = 0;     // removed records whose file is on no disk
};

struct RunPreview {
  bool anyChanges = false;     // false: F10 would write nothing
  uint16_t oldAreaCount = 0;   // FileAreaCount of MAKEWILD.DAT
  uint16_t newAreaCount = 0;   // the area count after the run
  // Areas that are not deleted and whose number changes, in list order
  // (cleared ones included: they keep a slot, maybe another one).
  std::vector<PreviewArea> renumbered;
  std::vector<PreviewArea> cleared;  // in list order
  std::vector<PreviewArea> deleted;  // in list order
  // The databases the clean-up would open, in the order it opens them.
  std::vector<PreviewDatabase> databases;
  int64_t removedRecords = 0;
  int64_t renumberedRecords = 0;
  // The files that would be erased when the files are removed too, in the
  // order the run would meet them; each file once.
  std::vector<PreviewFile> filesToErase;
  int64_t eraseBytes = 0;
};

// Fills out from AreaList, NewAreaCount's origin (MakewildRecord), HomePath
// and the host's files. Writes nothing. Starts the keyed engine for its own
// reads when it is not running, and stops it again. False with a message
// when the run itself could not start (an input that cannot be read, a
// directory that cannot be resolved, a database leading out of its
// directory); a database that cannot be read is not such a problem, it is
// listed with readable false, as the run would skip it.
bool ComputeRunPreview(RunPreview& out, std::string& problem);

// True when the preview's run would create ALLFILES, the database of
// every file, empty: the database path of MAKEWILD.DAT is then most
// likely wrong, and the run would make a full set of empty databases
// wherever it points. dir receives that path.
bool CreatesAllFiles(const RunPreview& preview, std::string& dir);
