// File primitives over POSIX calls, with the DOS error table.
#include "platform/dosfile.h"

#include <errno.h>

#include <vector>

#include "platform/hostpath.h"

// Turns each file call into an operation on a FileSystem, after FindName has resolved the name to
// the spelling on disk. The versions that take a FileSystem hold the logic; those without one pass
// DosFiles() to them. An fd set by an open or create call serves the read, write, flush and size
// calls until the caller closes it. Codes from the file system pass through unchanged, except that
// writing and truncating translate FileShortWrite.
int DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EINVAL: return 12;
    case EIO: return 29;
    // An errno without a row, such as EEXIST or ENOSPC, ends here, so callers cannot tell these
    // apart by the code.
    default: return 31;
  }
}

namespace {

// Splits a path into its directory (with the trailing '/') and its name.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  // "/a/b" gives "/a/" and "b", while a bare "b" leaves dir empty; dir + name is the path again in
  // both cases.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

}  // namespace

int DosOpen(FileSystem& fs, const std::string& name, bool readWrite, int& fd) {
  return fs.Open(fs.FindName(name), readWrite, fd);
}

int DosCreate(FileSystem& fs, const std::string& name, int& fd) {
  return fs.Create(fs.FindName(name), FileSystem::CreateHow::Truncate, 0666, fd);
}

int DosCreateExclusive(FileSystem& fs, const std::string& name, int& fd) {
  // Because the name is resolved first, a file under another spelling also makes this fail,
  // instead of gaining a twin.
  return fs.Create(fs.FindName(name), FileSystem::CreateHow::Exclusive, 0600, fd);
}

int DosClose(FileSystem& fs, int fd) { return fs.Close(fd); }

int DosReadAt(FileSystem& fs, int fd, int64_t offset, void* buf, size_t len, size_t& got) {
  return fs.ReadAt(fd, offset, buf, len, got);
}

int DosWriteAt(FileSystem& fs, int fd, int64_t offset, const void* buf, size_t len, size_t& put) {
  const int code = fs.WriteAt(fd, offset, buf, len, put);
  // Success alone does not prove that everything was written: the caller must compare put with
  // len.
  return code == FileShortWrite ? 0 : code;  // the short count tells it
}

int DosFileSize(FileSystem& fs, int fd, int64_t& size) { return fs.Size(fd, size); }

int DosTruncate(FileSystem& fs, int fd, int64_t size) {
  const int code = fs.Truncate(fd, size);
  // There is no count here to reveal a shortfall, so it has to stay an error.
  return code == FileShortWrite ? 31 : code;
}

int DosCommit(FileSystem& fs, int fd) { return fs.Flush(fd); }

void DosStartWriteOut(FileSystem& fs, int fd) { fs.StartWriteOut(fd); }

int DosErase(FileSystem& fs, const std::string& name) { return fs.Unlink(fs.FindName(name)); }

int DosRename(FileSystem& fs, const std::string& from, const std::string& to) {
  std::string dirPart, namePart;
  SplitPath(to, dirPart, namePart);
  // Only the directory is resolved; the last part keeps the spelling asked for. An empty directory
  // stays empty, since adding a slash would turn "x.dat" into "/x.dat".
  std::string dir = dirPart.empty() ? std::string() : fs.FindName(dirPart);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // A failure returns before anything is unlinked, so files under other spellings survive it.
  if (const int code = fs.Rename(fs.FindName(from), dir + namePart)) return code;
  // Remove other spellings of the new name, now that the new file is in place.
  std::vector<std::string> names;
  // The rename has already happened, so a directory that cannot be listed is no failure.
  if (fs.List(dir.empty() ? "." : dir, names) != 0) return 0;
  // With "FILES.DAT" as the new name, "files.dat" goes and the exact match, the file just placed,
  // stays.
  for (const auto& n : names)
    // One that cannot go stays beside the new file; the rename is done.
    if (n != namePart && HostNamesEqual(n, namePart)) (void)fs.Unlink(dir + n);
  return 0;
}

bool DosEntryExists(FileSystem& fs, const std::string& name) {
  FileInfo info;
  const int code = fs.Stat(fs.FindName(name), false, info);
  // Only a name that surely has none counts as missing.
  return code != 2 && code != 3;
}

// DosFiles() is asked anew on each call, so an fd must be used while the file system that opened
// it is still in force.
int DosOpen(const std::string& name, bool readWrite, int& fd) { return DosOpen(DosFiles(), name, readWrite, fd); }
int DosCreate(const std::string& name, int& fd) { return DosCreate(DosFiles(), name, fd); }
int DosCreateExclusive(const std::string& name, int& fd) { return DosCreateExclusive(DosFiles(), name, fd); }
int DosClose(int fd) { return DosClose(DosFiles(), fd); }
int DosReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) {
  return DosReadAt(DosFiles(), fd, offset, buf, len, got);
}
int DosWriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) {
  return DosWriteAt(DosFiles(), fd, offset, buf, len, put);
}
int DosFileSize(int fd, int64_t& size) { return DosFileSize(DosFiles(), fd, size); }
int DosTruncate(int fd, int64_t size) { return DosTruncate(DosFiles(), fd, size); }
int DosCommit(int fd) { return DosCommit(DosFiles(), fd); }
void DosStartWriteOut(int fd) { DosStartWriteOut(DosFiles(), fd); }
int DosErase(const std::string& name) { return DosErase(DosFiles(), name); }
int DosRename(const std::string& from, const std::string& to) { return DosRename(DosFiles(), from, to); }

bool DosFileExists(const std::string& name) {
  int fd = -1;
  // Opening for writing makes a read-only file answer false here, though DosEntryExists finds it.
  if (DosOpen(name, true, fd) != 0) return false;
  (void)DosClose(fd);  // the open answered: the file is there
  return true;
}

bool DosEntryExists(const std::string& name) { return DosEntryExists(DosFiles(), name); }

std::string DosErrorText(int code) {
  switch (code) {
    case FileShortWrite: return "disk full";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case 12: return "invalid access";
    case 29: return "write fault";
    // Codes without a wording keep their number, so 31 reads "DOS error 31".
    default: return "DOS error " + std::to_string(code);
  }
}
