// The POSIX file system, and the file systems in force.
#include "platform/filesystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dosfile.h"
#include "platform/hostpath.h"

namespace {

// POSIX calls are carried out here and their failures turned into DOS codes, results going back
// through reference parameters. Fail reads errno, so it has to run before another call can change
// it. Full-disk and unsupported cases are picked out before Fail, since callers handle them
// differently. Three pointers at the end choose the file systems in force, the DOS layer and the
// run each falling back to the system's.
int Fail() { return DosErrorFromErrno(errno); }

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  // Link can only come from lstat, because stat and fstat describe what a link leads to.
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::Regular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::Directory
              : S_ISLNK(st.st_mode) ? FileInfo::Kind::Link
                                    : FileInfo::Kind::Other;
  info.size = int64_t(st.st_size);
  // The mask drops the file type bits: 0100644 becomes 0644.
  info.mode = uint32_t(st.st_mode & 07777);
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.device = uint64_t(st.st_dev);
  info.inode = uint64_t(st.st_ino);
  return info;
}

// It has no data members, so one shared object serves every caller. Each descriptor it opens is
// closed on exec and does not leak into a started program.
class Posix final : public FileSystem {
 public:
  int Open(const std::string& path, bool readWrite, int& fd) override {
    struct stat st;
    // A read-only open of a directory would succeed, so directories are turned away first. When
    // stat itself fails, open goes ahead and supplies the error.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EISDIR;  // for whoever words the failure from errno
      return 5;
    }
    const int f = ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (f < 0) return Fail();
    fd = f;
    return 0;
  }

  int Create(const std::string& path, CreateHow how, uint32_t mode, int& fd) override {
    // Append opens write-only, so ReadAt fails on such a handle; the other two can also be read.
    const int flags = how == CreateHow::Exclusive ? O_RDWR | O_CREAT | O_EXCL
                      : how == CreateHow::Append  ? O_WRONLY | O_CREAT | O_APPEND
                                                  : O_RDWR | O_CREAT | O_TRUNC;
    const int f = ::open(path.c_str(), flags | O_CLOEXEC, mode_t(mode & 07777));
    if (f < 0) return Fail();
    fd = f;
    return 0;
  }

  // Not retried on EINTR: Linux has already released the descriptor, and a second close could hit
  // one opened since by another thread.
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : Fail(); }

  int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) override {
    got = 0;
    if (offset < 0) return 12;
    auto* p = static_cast<char*>(buf);
    // pread may return less than asked. With len 100 and 60 bytes read, the next turn asks for 40
    // at offset + 60. The end of the file leaves the loop with success and got below len.
    while (got < len) {
      const ssize_t n = ::pread(fd, p + got, len - got, off_t(offset + int64_t(got)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail();
      }
      if (n == 0) break;
      got += size_t(n);
    }
    return 0;
  }

  int WriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) override {
    put = 0;
    if (offset < 0) return 12;
    auto* p = static_cast<const char*>(buf);
    while (put < len) {
      // A file made to append takes every write at its end, whatever the
      // offset (pwrite on Linux).
      const ssize_t n = ::pwrite(fd, p + put, len - put, off_t(offset + int64_t(put)));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A full disk, a file size limit and a used-up quota all count as a short write. If 60 of
        // 100 bytes went in first, put is 60.
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return FileShortWrite;
        return Fail();
      }
      // Without this, a write that takes nothing would repeat forever.
      if (n == 0) return FileShortWrite;
      put += size_t(n);
    }
    return 0;
  }

  int CopyRange(int in, int out, int64_t offset, size_t len, size_t& copied) override {
    copied = 0;
    // Passing positions leaves the descriptors' own offsets alone; the kernel advances these two
    // copies, which are then dropped.
    loff_t from = offset, into = offset;
    for (;;) {
      const ssize_t n = ::copy_file_range(in, &from, out, &into, len, 0);
      // One successful call ends it, so copied may be below len and the caller continues from
      // offset + copied. Zero means the source has no more bytes there.
      if (n >= 0) {
        copied = size_t(n);
        return 0;
      }
      if (errno == EINTR) continue;
      // These errors say the kernel cannot copy between these two files, not that the data is bad.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) return FileNotSupported;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return FileShortWrite;
      return Fail();
    }
  }

  int Size(int fd, int64_t& size) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail();
    size = st.st_size;
    return 0;
  }

  int Truncate(int fd, int64_t size) override {
    // A size beyond the present end lengthens the file with zero bytes.
    if (::ftruncate(fd, off_t(size)) == 0) return 0;
    return errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? FileShortWrite : Fail();
  }

  int Describe(int fd, FileInfo& info) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail();
    info = InfoOf(st);
    return 0;
  }

  int SetOwner(int fd, uint32_t uid, uint32_t gid) override {
    // Changing the owner can clear the set-user-ID and set-group-ID bits, so a caller setting both
    // calls SetMode afterwards.
    return ::fchown(fd, uid_t(uid), gid_t(gid)) == 0 ? 0 : Fail();
  }

  int SetMode(int fd, uint32_t mode) override { return ::fchmod(fd, mode_t(mode & 07777)) == 0 ? 0 : Fail(); }

  int Flush(int fd) override { return ::fdatasync(fd) == 0 ? 0 : Fail(); }

  // A length of 0 means through to the end of the file. The result is ignored because this only
  // gives the disk a head start; durability comes from Flush.
  void StartWriteOut(int fd) override { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

  int FlushDirectory(const std::string& dir) override {
    const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return Fail();
    int code = 0;
    // The code is worked out before the descriptor is closed, since close may change errno.
    if (::fsync(d) != 0) code = errno == EINVAL || errno == ENOTSUP ? FileNotSupported : Fail();
    ::close(d);
    return code;
  }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : Fail();
  }

  int RenameNoReplace(const std::string& from, const std::string& to) override {
    // The kernel checks and renames in one step, so no file can appear at the target between the
    // two.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : Fail();
  }

  int Unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : Fail(); }

  int MakeDirectory(const std::string& path, uint32_t mode) override {
    return ::mkdir(path.c_str(), mode_t(mode & 07777)) == 0 ? 0 : Fail();
  }

  int RemoveDirectory(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : Fail(); }

  int List(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return Fail();
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // On failure, the names read so far stay in the list.
    const int code = errno != 0 ? Fail() : 0;
    ::closedir(d);
    return code;
  }

  int Stat(const std::string& path, bool followLinks, FileInfo& info) override {
    struct stat st;
    // A link whose target is gone fails when followed but is still described when not.
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return Fail();
    info = InfoOf(st);
    return 0;
  }

  int FreeSpace(const std::string& path, int64_t& bytes) override {
    struct statvfs v;
    if (::statvfs(path.c_str(), &v) != 0) return Fail();
    // f_bavail counts units of f_frsize: 1000 units of 4096 give 4096000 bytes. Both are widened
    // before multiplying.
    bytes = int64_t(v.f_bavail) * int64_t(v.f_frsize);
    return 0;
  }

  std::string FindName(const std::string& name) override { return ResolveHostPath(name); }
};

// The file systems in force; nullptr is the default.
FileSystem* system_files = nullptr;
FileSystem* dos_files = nullptr;
FileSystem* run_files = nullptr;

}  // namespace

FileSystem& PosixFiles() {
  // Built on first use, so it is ready even for callers running during static initialization.
  static Posix posix;
  return posix;
}

FileSystem& SystemFiles() { return system_files ? *system_files : PosixFiles(); }
// Looked up at each call, so a newly installed system file system takes effect here at once unless
// this layer has its own.
FileSystem& DosFiles() { return dos_files ? *dos_files : SystemFiles(); }
FileSystem& RunFiles() { return run_files ? *run_files : SystemFiles(); }

// Only the pointer is kept: the caller owns fs and must keep it alive until it is replaced.
void SetSystemFiles(FileSystem* fs) { system_files = fs; }
void SetDosFiles(FileSystem* fs) { dos_files = fs; }
void SetRunFiles(FileSystem* fs) { run_files = fs; }
