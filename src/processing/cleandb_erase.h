// Removing the file a deleted file record describes, without ever leaving
// the directory the record names.
//
// A record names its file by a directory (a DOS path: the record's own
// FilePath, or its area's AreaPath) and a FileName. Both come from host
// files that anyone with upload rights may have shaped, so the name is
// taken only when it is a plain file name (no separator, no drive, not "."
// or ".."), the directory is translated through the drive map once per
// run, the name is looked up inside that directory (without regard to
// case) and only a regular file is erased: a symbolic link, a directory or
// anything else is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// True when name can only name an entry of the directory it is looked up in.
bool IsPlainFileName(const std::string& name);

enum class EraseOutcome {
  NotFound,  // no entry of that name in the directory
  Erased,
  Refused,   // an entry exists but is no regular file, or erasing failed
};

// Where a DOS directory of a record or an area lies for erasing.
struct EraseDirectory {
  enum Kind : uint8_t {
    None,     // blank, or it cannot be resolved: no file there to erase
    Inside,   // dir lies inside the drive root the path names
    Outside,  // a ".." component, or a symbolic link, leads out of it
  } kind = None;
  std::string dir;  // the local directory, ending in '/' (Inside and Outside)
};

// Translates DOS directories to local ones for one run, remembering each
// answer (a host has thousands of areas but a record names one of them).
// A directory counts as inside when the DOS path has no ".." component and
// its real location (symbolic links followed) lies in the real location of
// the drive root it was found under (Part of TranslateDosPath's answer):
// "C:\..\victim\" or an area directory that is a link to elsewhere never
// has a file erased.
class DirectoryTranslator {
 public:
  explicit DirectoryTranslator(std::string homeDir) : home_(std::move(homeDir)) {}
  EraseDirectory Where(const std::string& dosDir);
  // The local directory (ending in '/') when it lies inside its drive;
  // nothing otherwise.
  std::optional<std::string> Local(const std::string& dosDir);

 private:
  std::string home_;
  std::unordered_map<std::string, EraseDirectory> known_;
};

// The files of one database's deleted records, erased together. The walk
// finds each file as it meets its record (Add); Finish then erases them a
// directory at a time (RemoveFileEntries, backup.h): during a run with a
// backup that costs one flush of the list of erased files and one flush
// of each directory, where one file at a time cost two flushes a file.
// Finish must come before the run can be taken for complete (the walk
// calls it at its end).
class EraseBatch {
 public:
  // Looks for fileName inside the local directory dir. NotFound when no
  // entry has that name (or it is queued already), Refused when the entry
  // is no regular file or the run's file-operation seam refuses its
  // erasure (ProcessingFileOp::Erase); Erased when it is queued, shown
  // standing for it in what Finish answers.
  EraseOutcome Add(const std::string& dir, const std::string& fileName, std::string shown);
  struct Done {
    std::string shown;
    bool erased = false;
  };
  // Erases what was queued; for each, in the order added, whether it is
  // gone. The batch is empty again.
  std::vector<Done> Finish();
  bool Empty() const { return queued_.empty(); }

 private:
  struct Queued {
    std::string dir, entry, shown;
  };
  std::vector<Queued> queued_;
  std::unordered_set<std::string> paths_;  // dir + entry of each queued
};

// Looks for fileName inside the local directory dir and erases it when it
// is a regular file (a batch of one).
EraseOutcome EraseFileIn(const std::string& dir, const std::string& fileName);
