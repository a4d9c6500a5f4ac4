// The file system as the program sees it: one interface for every file
// and directory operation, whatever is behind it.
//
// Behind it stand the POSIX calls (PosixFiles), the fuzz targets' files in
// memory, and decorators: FaultFileSystem (faultfs.h), which fails an
// operation or ends the process before it, and the run's erase-aside
// (processing/backup.h). Every call answers a DOS error code (0 = success;
// the table of dosfile.h), and paths are taken as written: finding a host
// file whatever the case of its spelling is the DOS layer's work
// (dosfile.h), on top of this one.
//
// Handles are real descriptors of distinct open files, whatever the
// implementation, since byte-range locks and identity checks are made on
// them.
//
// Two file systems are in force: the DOS layer's (DosFiles), through which
// the engine reads and writes the keyed files and the program its host
// files, and the run's (RunFiles), through which a processing run makes its
// backup, temporary files, commit, erasures and log. Both are the system's
// own (SystemFiles) unless a harness installs another; a test decorates
// one of them to fail or count its operations without touching the other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a name or an open file is.
struct FileInfo {
  enum class Kind { Regular, Directory, Link, Other };
  Kind kind = Kind::Other;
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits (07777)
  uint32_t uid = 0, gid = 0;
  uint64_t device = 0, inode = 0;
  bool IsRegular() const { return kind == Kind::Regular; }
  bool IsDirectory() const { return kind == Kind::Directory; }
  // True when both name the same file.
  bool SameFile(const FileInfo& o) const { return device == o.device && inode == o.inode; }
};

// The DOS code answered where the file system cannot do what was asked
// (a directory flush on a file system without them, a copy it cannot make
// inside the kernel): "invalid function".
constexpr int FileNotSupported = 1;
// The code a write answers when the disk took fewer bytes than asked (a
// full disk): not a DOS error, the callers tell it apart.
constexpr int FileShortWrite = -1;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file (not a directory).
  [[nodiscard]] virtual int Open(const std::string& path, bool readWrite, int& fd) = 0;
  enum class CreateHow { Truncate, Exclusive, Append };
  // Creates a file for writing (Truncate: emptied when it exists;
  // Exclusive: it must not exist; Append: kept, every write goes to its
  // end). A new file gets mode as narrowed by the umask (SetMode sets it
  // exactly).
  [[nodiscard]] virtual int Create(const std::string& path, CreateHow how, uint32_t mode, int& fd) = 0;
  // The descriptor is given back even when the close reports an error.
  [[nodiscard]] virtual int Close(int fd) = 0;

  // Reads up to len bytes at offset; got is the count (short only at the
  // end of the file).
  [[nodiscard]] virtual int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) = 0;
  // Writes len bytes at offset (at the end for a file created to append);
  // FileShortWrite with put < len when the disk is full.
  [[nodiscard]] virtual int WriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) = 0;
  // Copies up to len bytes at offset from in to out inside the kernel;
  // FileNotSupported where it cannot (the caller copies through a buffer).
  [[nodiscard]] virtual int CopyRange(int in, int out, int64_t offset, size_t len, size_t& copied) = 0;
  [[nodiscard]] virtual int Size(int fd, int64_t& size) = 0;
  [[nodiscard]] virtual int Truncate(int fd, int64_t size) = 0;
  [[nodiscard]] virtual int Describe(int fd, FileInfo& info) = 0;
  // The owner and the permission bits of an open file.
  [[nodiscard]] virtual int SetOwner(int fd, uint32_t uid, uint32_t gid) = 0;
  [[nodiscard]] virtual int SetMode(int fd, uint32_t mode) = 0;

  // Waits until the file's data is on the disk (fdatasync).
  [[nodiscard]] virtual int Flush(int fd) = 0;
  // Starts writing the file's data out and returns at once; Flush waits.
  virtual void StartWriteOut(int fd) = 0;
  // Waits until the entries of directory dir are on the disk;
  // FileNotSupported on a file system that cannot flush a directory.
  [[nodiscard]] virtual int FlushDirectory(const std::string& dir) = 0;

  // Renames, replacing what is at to.
  [[nodiscard]] virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Renames only when nothing is at to.
  [[nodiscard]] virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual int Unlink(const std::string& path) = 0;
  [[nodiscard]] virtual int MakeDirectory(const std::string& path, uint32_t mode) = 0;
  [[nodiscard]] virtual int RemoveDirectory(const std::string& path) = 0;
  // The entry names of a directory, "." and ".." left out.
  [[nodiscard]] virtual int List(const std::string& dir, std::vector<std::string>& names) = 0;
  // What a name is; a link is described as itself unless followLinks.
  [[nodiscard]] virtual int Stat(const std::string& path, bool followLinks, FileInfo& info) = 0;
  // Bytes free for an unprivileged writer on the file system holding path.
  [[nodiscard]] virtual int FreeSpace(const std::string& path, int64_t& bytes) = 0;
  // The path of a host file named in any case (ResolveHostPath on a disk;
  // the name as written where the files are not in directories).
  virtual std::string FindName(const std::string& name) = 0;
};

// A file system that passes every operation to another: the base of the
// decorators, which override what they change.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}
  FileSystem& base() const { return base_; }

  int Open(const std::string& path, bool readWrite, int& fd) override { return base_.Open(path, readWrite, fd); }
  int Create(const std::string& path, CreateHow how, uint32_t mode, int& fd) override {
    return base_.Create(path, how, mode, fd);
  }
  int Close(int fd) override { return base_.Close(fd); }
  int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) override {
    return base_.ReadAt(fd, offset, buf, len, got);
  }
  int WriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) override {
    return base_.WriteAt(fd, offset, buf, len, put);
  }
  int CopyRange(int in, int out, int64_t offset, size_t len, size_t& copied) override {
    return base_.CopyRange(in, out, offset, len, copied);
  }
  int Size(int fd, int64_t& size) override { return base_.Size(fd, size); }
  int Truncate(int fd, int64_t size) override { return base_.Truncate(fd, size); }
  int Describe(int fd, FileInfo& info) override { return base_.Describe(fd, info); }
  int SetOwner(int fd, uint32_t uid, uint32_t gid) override { return base_.SetOwner(fd, uid, gid); }
  int SetMode(int fd, uint32_t mode) override { return base_.SetMode(fd, mode); }
  int Flush(int fd) override { return base_.Flush(fd); }
  void StartWriteOut(int fd) override { base_.StartWriteOut(fd); }
  int FlushDirectory(const std::string& dir) override { return base_.FlushDirectory(dir); }
  int Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    return base_.RenameNoReplace(from, to);
  }
  int Unlink(const std::string& path) override { return base_.Unlink(path); }
  int MakeDirectory(const std::string& path, uint32_t mode) override { return base_.MakeDirectory(path, mode); }
  int RemoveDirectory(const std::string& path) override { return base_.RemoveDirectory(path); }
  int List(const std::string& dir, std::vector<std::string>& names) override { return base_.List(dir, names); }
  int Stat(const std::string& path, bool followLinks, FileInfo& info) override {
    return base_.Stat(path, followLinks, info);
  }
  int FreeSpace(const std::string& path, int64_t& bytes) override { return base_.FreeSpace(path, bytes); }
  std::string FindName(const std::string& name) override { return base_.FindName(name); }

 private:
  FileSystem& base_;
};

// The POSIX calls.
FileSystem& PosixFiles();

// The system's file system (PosixFiles unless a harness installed its own).
FileSystem& SystemFiles();
// The DOS layer's and the run's file systems, as described above.
FileSystem& DosFiles();
FileSystem& RunFiles();

// Installs fs as the system's (nullptr: PosixFiles again). The DOS layer's
// and the run's follow it unless a decorator is installed over them.
void SetSystemFiles(FileSystem* fs);
// Installs a file system for the DOS layer or the run (nullptr: the
// system's again).
void SetDosFiles(FileSystem* fs);
void SetRunFiles(FileSystem* fs);
