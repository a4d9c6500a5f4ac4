// Open-file-description locks.
#include "platform/locks.h"

#include "platform/dosfile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool SetLock(int fd, short type, int64_t offset, int64_t length, int& err) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  fl.l_pid = 0;  // required for OFD locks
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  err = r == 0 ? 0 : errno;
  return r == 0;
}

}  // namespace

RangeLock TryLockRange(int fd, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return RangeLock::Failed;
  int err;
  if (SetLock(fd, F_WRLCK, offset, length, err)) return RangeLock::Locked;
  if (err == EAGAIN || err == EACCES) return RangeLock::Conflict;
  errno = err;
  return RangeLock::Failed;
}

RangeLock TryLockWholeFile(int fd) {
  int err;
  if (SetLock(fd, F_WRLCK, 0, 0, err)) return RangeLock::Locked;  // length 0: to every offset
  if (err == EAGAIN || err == EACCES) return RangeLock::Conflict;
  errno = err;
  return RangeLock::Failed;
}

bool UnlockRange(int fd, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return false;
  int err;
  return SetLock(fd, F_UNLCK, offset, length, err);
}

bool RangeLocksSupported(int fd) {
  // A lock test on a byte far past any data: F_OFD_GETLK fails with EINVAL
  // where the kernel has no OFD locks, and with ENOLCK where the file
  // system offers no locking at all.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0x7FFFFFF0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0;
}

int OpenLockFile(const std::string& path, int& fd) {
  const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (f < 0) return DosErrorFromErrno(errno);
  fd = f;
  return 0;
}

bool RangeLockedByOther(int fd, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool AnyRangeLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of every offset
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}
