// The run record: ARVOLEN.RUN in the home directory, the program's own note
// of a processing run that has passed the point where the host starts to
// change, and (kept in the backup as LASTRUN) of the last completed run.
//
// It says what the run does (the area list in its new order with the marks,
// the removal answer), which files were copied aside before they changed
// (with their original paths) and how far the run has come. A run that
// finds it at the next start knows the host may be half changed.
//
// The file is text, one item a line, fields separated by a tab; a field's
// tab, line feed and backslash are written as \t, \n and \\. The first line
// is "ARVOLEN.RUN" and the format version; the last line is "end" and the
// CRC-32 of every byte before it, so a torn or damaged record is known as
// such and never half trusted:
//
//   ARVOLEN.RUN <tab> 1
//   phase <tab> N                 1 databases, 2 commit, 3 complete, 4 undo
//   started <tab> TEXT            local time the run began
//   remove <tab> -1|0|1           the answer to the removal question (-1: not asked yet)
//   count <tab> N                 the area count before the run
//   areas <tab> N <tab> CRC       the area list, kept in a file of its own
//   file <tab> ORIGINAL <tab> COPY <tab> EXISTED <tab> CRC   a host file
//   nodeinfo <tab> ORIGINAL <tab> COPY <tab> EXISTED <tab> TOTAL-AFTER
//   db <tab> NAME <tab> BASE <tab> STATE          STATE 0 untouched, 1 changing, 2 done
//   dbfile <tab> ORIGINAL <tab> COPY <tab> EXISTED   of the db line before it
//   current <tab> NAME            a database being changed (one line for each)
//   end <tab> CRC (8 hex digits)
//
// CRC of a host file is the CRC-32 of its content after the run (0 until
// the run is complete); TOTAL-AFTER is NODEINFO.DAT's file total after it.
//
// The area list (up to 65535 areas) is written once per run, beside the
// backup as AREAS, so that the record itself stays small however often it
// is written: one line "area <tab> OLD <tab> FLAGS" per area in the new
// list order, then "end" and the CRC as above. The record's "areas" line
// holds their number and the CRC of the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RunPhase : uint8_t { Databases = 1, Commit = 2, Complete = 3, Undo = 4 };

// One file copied into the backup before the run changed it. A file that
// did not exist (existed false) has no copy: putting the host back removes it.
struct SavedFile {
  std::string original;  // local path of the host's file
  std::string copy;      // local path of its copy in the backup
  bool existed = true;
  uint32_t crcAfter = 0;  // content after a complete run (host files only)
};

struct RunDatabase {
  enum State : uint8_t { Untouched = 0, Changing = 1, Done = 2 };
  std::string name;  // as GROUPS.DAT names it ("ALLFILES")
  std::string base;  // local path without extension
  State state = Untouched;
  std::vector<SavedFile> files;  // .DAT, .IX, .QX once copied
};

struct RunArea {
  uint16_t number = 0;  // the number before the run
  uint8_t flags = 0;    // AreaDeleted, AreaCleared
};

struct RunRecord {
  RunPhase phase = RunPhase::Databases;
  std::string started;
  int8_t removeFiles = -1;  // -1 until the question was answered
  uint16_t oldAreaCount = 0;
  std::vector<RunArea> areas;
  uint32_t areasCrc = 0;     // as the record names them, until the list is read
  uint32_t areasCount = 0;
  std::vector<SavedFile> hostFiles;
  bool hasNodeInfo = false;
  SavedFile nodeInfo;
  int32_t nodeInfoTotalAfter = 0;
  std::vector<RunDatabase> databases;
  // The databases being changed, in the order they were begun (several
  // when the run cleans databases side by side).
  std::vector<std::string> current;

  // The new number of an old area by the renumbering rule over `areas`
  // (0 for a deleted area or a number the list does not carry), and
  // whether its records are removed.
  uint16_t NewNumber(uint16_t old) const;
  bool Removes(uint16_t old) const;
  // The same for every old number at once (indexed by it, 65536 entries),
  // for callers that ask once per record.
  struct Numbering {
    std::vector<uint16_t> newNumber;
    std::vector<bool> removes;
  };
  Numbering NumberingTable() const;
  // The step a reader of the record is told about ("the file databases
  // (GAMES, GRAPHICS)", "the commit" ...).
  std::string StepText() const;
};

// The record's bytes, and back. Parse answers false with a reason for a
// record that is damaged, torn or of another version.
std::string FormatRunRecord(const RunRecord& r);
bool ParseRunRecord(const std::string& bytes, RunRecord& r, std::string& reason);
// The area list's bytes, and back into r (whose record must name them).
std::string FormatAreaList(const RunRecord& r);
bool ParseAreaList(const std::string& bytes, RunRecord& r, std::string& reason);

// Writes the record to path through a temporary name (path + ".new"):
// written, flushed, renamed over path, directory flushed. Every operation
// goes through the run's file system. False with a reason.
bool SaveRunRecord(const std::string& path, const RunRecord& r, std::string& reason);
// Writes the area list the same way (once per run, before the record).
bool SaveAreaList(const std::string& path, const RunRecord& r, std::string& reason);

// Reads the record at path and the area list at areasPath. Missing when
// there is no record; Damaged (with the reason) when either cannot be
// trusted.
enum class LoadResult { Loaded, Missing, Damaged };
LoadResult LoadRunRecord(const std::string& path, const std::string& areasPath, RunRecord& r,
                         std::string& reason);

// CRC-32 (the common polynomial 0xEDB88320) of bytes.
uint32_t Crc32(const std::string& bytes, uint32_t crc = 0);
