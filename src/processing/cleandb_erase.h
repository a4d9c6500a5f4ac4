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

// Translates DOS directories to local ones for one run, remembering each
// answer (a host has thousands of areas but a record names one of them).
class DirectoryTranslator {
 public:
  explicit DirectoryTranslator(std::string homeDir) : home_(std::move(homeDir)) {}
  // The local directory (ending in '/') for a DOS directory; nothing when
  // the path is blank or cannot be resolved.
  std::optional<std::string> Local(const std::string& dosDir);

 private:
  std::string home_;
  std::unordered_map<std::string, std::optional<std::string>> known_;
};

// Looks for fileName inside the local directory dir and erases it when it
// is a regular file. The erasure goes through the run's file-operation test
// seam (ProcessingFileOp::Erase); a refusal there counts as Refused.
EraseOutcome EraseFileIn(const std::string& dir, const std::string& fileName);
