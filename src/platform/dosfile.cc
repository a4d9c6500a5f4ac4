// File primitives over POSIX calls, with the DOS error table.
#include "platform/dosfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <vector>

#include "platform/hostpath.h"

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
    default: return 31;
  }
}

namespace {

int LastErrorCode() { return DosErrorFromErrno(errno); }

DosFileLayer* file_layer = nullptr;

// Splits a path into its directory (with the trailing '/') and its name.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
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

void SetDosFileLayer(DosFileLayer* layer) { file_layer = layer; }

bool DosFileLayerInstalled() { return file_layer != nullptr; }

int DosOpen(const std::string& name, bool readWrite, int& fd) {
  if (file_layer) return file_layer->Open(name, readWrite, fd);
  std::string path = ResolveHostPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 5;
  int f = ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (f < 0) return LastErrorCode();
  fd = f;
  return 0;
}

int DosCreate(const std::string& name, int& fd) {
  if (file_layer) return file_layer->Create(name, false, fd);
  std::string path = ResolveHostPath(name);
  int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0) return LastErrorCode();
  fd = f;
  return 0;
}

int DosCreateExclusive(const std::string& name, int& fd) {
  if (file_layer) return file_layer->Create(name, true, fd);
  std::string path = ResolveHostPath(name);
  int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f < 0) return LastErrorCode();
  fd = f;
  return 0;
}

int DosClose(int fd) {
  if (file_layer) return file_layer->Close(fd);
  return ::close(fd) == 0 ? 0 : LastErrorCode();
}

int DosReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) {
  if (file_layer) return file_layer->ReadAt(fd, offset, buf, len, got);
  got = 0;
  if (offset < 0) return 12;
  auto* p = static_cast<char*>(buf);
  while (got < len) {
    ssize_t n = ::pread(fd, p + got, len - got, off_t(offset + int64_t(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrorCode();
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return 0;
}

int DosWriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) {
  if (file_layer) return file_layer->WriteAt(fd, offset, buf, len, put);
  put = 0;
  if (offset < 0) return 12;
  auto* p = static_cast<const char*>(buf);
  while (put < len) {
    ssize_t n = ::pwrite(fd, p + put, len - put, off_t(offset + int64_t(put)));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return 0;  // short write
      return LastErrorCode();
    }
    if (n == 0) break;
    put += size_t(n);
  }
  return 0;
}

int DosFileSize(int fd, int64_t& size) {
  if (file_layer) return file_layer->FileSize(fd, size);
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastErrorCode();
  size = st.st_size;
  return 0;
}

int DosTruncate(int fd, int64_t size) {
  if (file_layer) return file_layer->Truncate(fd, size);
  return ::ftruncate(fd, off_t(size)) == 0 ? 0 : LastErrorCode();
}

int DosCommit(int fd) {
  if (file_layer) return file_layer->Commit(fd);
  return ::fdatasync(fd) == 0 ? 0 : LastErrorCode();
}

void DosStartWriteOut(int fd) {
  if (file_layer) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int DosErase(const std::string& name) {
  if (file_layer) return file_layer->Erase(name);
  std::string path = ResolveHostPath(name);
  return ::unlink(path.c_str()) == 0 ? 0 : LastErrorCode();
}

int DosRename(const std::string& from, const std::string& to) {
  if (file_layer) return file_layer->Rename(from, to);
  std::string src = ResolveHostPath(from);
  std::string dirPart, namePart;
  SplitPath(to, dirPart, namePart);
  std::string dir = dirPart.empty() ? std::string() : ResolveHostPath(dirPart);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string dst = dir + namePart;
  if (::rename(src.c_str(), dst.c_str()) != 0) return LastErrorCode();
  // Remove other spellings of the new name, now that the new file is in place.
  std::string listDir = dir.empty() ? "." : dir;
  std::vector<std::string> others;
  if (DIR* d = ::opendir(listDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != namePart && HostNamesEqual(n, namePart)) others.push_back(n);
    }
    ::closedir(d);
  }
  for (const auto& n : others) ::unlink((dir + n).c_str());
  return 0;
}

bool DosFileExists(const std::string& name) {
  int fd = -1;
  if (DosOpen(name, true, fd) != 0) return false;
  DosClose(fd);
  return true;
}

bool DosEntryExists(const std::string& name) {
  if (file_layer) {
    // The layer answers only opens: one that finds the file, or fails for
    // another reason than a missing file or path, shows an entry.
    int fd = -1;
    const int code = file_layer->Open(name, false, fd);
    if (code == 0) file_layer->Close(fd);
    return code != 2 && code != 3;
  }
  struct stat st;
  if (::lstat(ResolveHostPath(name).c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

std::string DosErrorText(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case 12: return "invalid access";
    case 29: return "write fault";
    default: return "DOS error " + std::to_string(code);
  }
}
