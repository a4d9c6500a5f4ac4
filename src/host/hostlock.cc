// The host lock file: an OFD write lock on ARVOLEN.LCK in the home directory.
#include "host/hostlock.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/dosfile.h"
#include "platform/filesystem.h"
#include "platform/hostpath.h"
#include "platform/locks.h"

namespace {

int held_fd = -1;

// The holder line: "process 1234 since 2026-12-22 06:01:02 UTC".
std::string HolderLine() {
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (gmtime_r(&now, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return "process " + std::to_string(::getpid()) + " since " + when;
}

// What the holder wrote, as one line of plain text (it is shown on screen).
std::string ReadHolder(int fd) {
  char buf[128];
  size_t n = 0;
  if (PosixFiles().ReadAt(fd, 0, buf, sizeof buf - 1, n) != 0) n = 0;
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] == '\n') break;
    text += (uint8_t(buf[i]) < 0x20 || uint8_t(buf[i]) >= 0x7F) ? '?' : buf[i];
  }
  return text.empty() ? std::string("another process") : text;
}

}  // namespace

bool TakeHostLock(const std::string& homeDir, std::string& message) {
  ReleaseHostLock();
  std::string dir = homeDir.empty() ? std::string("./") : homeDir;
  if (dir.back() != '/') dir += '/';
  const std::string path = ResolveHostPath(dir + HostLockName);
  // The lock file is on the disk (OpenLockFile), whatever file system is
  // in force.
  FileSystem& fs = PosixFiles();
  int fd = -1;
  // The messages give the system's own wording: errno is the failure's.
  if (OpenLockFile(path, fd) != 0) {
    message = std::string(HostLockName) + " cannot be made in the home directory (" + std::strerror(errno) + ")";
    return false;
  }
  const RangeLock lock = TryLockWholeFile(fd);
  if (lock != RangeLock::Locked) {
    message = lock == RangeLock::Conflict ? "Arvolen runs on this host: " + ReadHolder(fd)
                                          : std::string(HostLockName) + " cannot be locked (" +
                                                std::strerror(errno) + ")";
    (void)fs.Close(fd);
    return false;
  }
  const std::string line = HolderLine() + "\n";
  size_t put = 0;
  int code = fs.Truncate(fd, 0);
  if (code == 0) code = fs.WriteAt(fd, 0, line.data(), line.size(), put);
  if (code != 0) {
    message = std::string(HostLockName) + " cannot be written (" +
              (code == FileShortWrite ? std::string("disk full") : std::strerror(errno)) + ")";
    (void)fs.Close(fd);
    return false;
  }
  held_fd = fd;
  return true;
}

void ReleaseHostLock() {
  if (held_fd < 0) return;
  // Emptied while still locked, so no other copy reads a half-gone line.
  // Whatever fails here, the close releases the lock.
  (void)PosixFiles().Truncate(held_fd, 0);
  (void)PosixFiles().Close(held_fd);
  held_fd = -1;
}
