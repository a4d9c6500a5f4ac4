// Durable file operations on a file system (filesystem.h): writes that are
// on the disk, data and directory entry, when they return true.
//
// Every one answers false with a reason that names the file (not its whole
// path: it must fit a window) and the DOS wording of the failure. A file
// system that cannot flush a directory at all (FileNotSupported: some
// network file systems) is taken to write its entries as they change; that
// is the one failure of a flush that is no error, and it is decided here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/filesystem.h"

// An open descriptor of a file system, closed at the end of its scope. A
// failure to close is reported only by Close().
class FileHandle {
 public:
  explicit FileHandle(FileSystem& fs) : fs_(&fs) {}
  FileHandle(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fs_(o.fs_), fd_(o.Release()) {}
  FileHandle& operator=(FileHandle&&) = delete;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Drop(); }

  int fd() const { return fd_; }
  int& out() { return fd_; }  // for the calls that open into it
  bool IsOpen() const { return fd_ >= 0; }
  FileSystem& fs() const { return *fs_; }
  // Closes now: 0 or the DOS code of the failure.
  [[nodiscard]] int Close();
  // Gives the descriptor up to the caller.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  // Closes a descriptor given up on: whatever it held is abandoned, so a
  // failure to close changes nothing.
  void Drop();
  FileSystem* fs_;
  int fd_ = -1;
};

// The directory holding path ("." for a bare name, "/" for the root).
std::string ParentOf(const std::string& path);
// The reason for a failure: the name of path, what, and the wording of code.
bool Failed(std::string& reason, const std::string& path, const std::string& what, int code);

// Reads a whole file: 0, 2 when it does not exist, or a DOS code.
int ReadWholeFile(FileSystem& fs, const std::string& path, std::string& bytes);
// The size of a file, or -1 when it does not exist.
int64_t FileSizeAt(FileSystem& fs, const std::string& path);
// Bytes free for an unprivileged writer on the file system holding path;
// -1 when it cannot be told.
int64_t FreeBytesAt(FileSystem& fs, const std::string& path);

// Flushes the entries of directory dir.
bool FlushDirectory(FileSystem& fs, const std::string& dir, std::string& reason);
// Flushes the entries of the directory holding path.
bool FlushParentDirectory(FileSystem& fs, const std::string& path, std::string& reason);
// Makes files that were written in place durable: their writing out starts
// for all of them, then each is waited for, then every directory holding
// one is flushed. A path that does not exist is skipped.
bool FlushFilesDurably(FileSystem& fs, const std::vector<std::string>& paths, std::string& reason);

// Writes bytes to path + ".new", flushes it, renames it over path and
// flushes the directory.
bool ReplaceFileDurably(FileSystem& fs, const std::string& path, const std::string& bytes, std::string& reason);
// Puts copy back as original (copy beside it, flush, rename over it,
// flush the directory), keeping the mode and owner original has.
bool RestoreFileDurably(FileSystem& fs, const std::string& copy, const std::string& original, std::string& reason);
// Puts copy back into the file original itself, the same file under the
// same name, so that whoever holds it open sees the contents come back:
// the blocks that differ are written over it, its length set and its data
// flushed. Not whole at every instant: the caller excludes every other
// writer and keeps its own record of the put-back until this returns. A
// file that is not there comes back as RestoreFileDurably brings it.
bool RestoreFileInPlace(FileSystem& fs, const std::string& copy, const std::string& original, std::string& reason);
// Removes a file that is there (a missing one is no error); flushes its
// directory.
bool RemoveFileDurably(FileSystem& fs, const std::string& path, std::string& reason);
// Removes a directory (dir ends in '/') with the files in it, then flushes
// the directory that held it. A directory not there is no error.
bool RemoveTree(FileSystem& fs, const std::string& dir, std::string& reason);

// Copies made one after another whose writing out starts at once and is
// waited for together: the disk writes them while the program goes on.
// A copy is durable, and its entry in its directory too, only once Finish
// returns true; until then nothing may rely on it.
class CopyBatch {
 public:
  // On the run's file system in force at each call, or on fs.
  CopyBatch() = default;
  explicit CopyBatch(FileSystem& fs) : fs_(&fs) {}
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;
  // A batch moved from is left empty (a vector moved from is).
  CopyBatch(CopyBatch&&) = default;
  CopyBatch& operator=(CopyBatch&&) = delete;
  // Closes the copies still waiting, and leaves them: the directory they
  // were made in may no longer be the one of their names (a backup given up
  // brings back the last run's, which has files of the same names). Whoever
  // gives them up removes them with Discard while the directory is theirs.
  ~CopyBatch() { Close(); }
  // Copies from into the new file to (keeping the mode) and starts writing
  // it out. False with a reason, the copy removed.
  bool Add(const std::string& from, const std::string& to, std::string& reason);
  // The same for a new file at to holding bytes.
  bool Write(const std::string& to, const std::string& bytes, std::string& reason);
  // Waits until every copy is on the disk, then flushes their directories.
  // False with the reason of the first that failed; every copy of the batch
  // is then removed.
  bool Finish(std::string& reason);
  // Closes and removes the copies still waiting.
  void Discard();
  bool Empty() const { return waiting_.empty(); }

 private:
  void Close();
  // Starts writing out the file just made and keeps it for Finish.
  void Keep(int fd, const std::string& from, const std::string& to, const char* failure);
  struct Waiting {
    int fd;
    std::string from, to;
    const char* failure;  // what a failure to flush it says of from
  };
  FileSystem& fs() const { return fs_ ? *fs_ : RunFiles(); }
  FileSystem* fs_ = nullptr;
  std::vector<Waiting> waiting_;
};
