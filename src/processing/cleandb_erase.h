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

// Looks for fileName inside the local directory dir and erases it when it
// is a regular file. The erasure goes through the run's file-operation test
// seam (ProcessingFileOp::Erase); a refusal there counts as Refused.
EraseOutcome EraseFileIn(const std::string& dir, const std::string& fileName);
