// The host lock file: an OFD write lock on ARVOLEN.LCK in the home directory.
#include "host/hostlock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/hostpath.h"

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
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  std::string text;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == '\n') break;
    text += (uint8_t(buf[i]) < 0x20 || uint8_t(buf[i]) >= 0x7F) ? '?' : buf[i];
  }
  return text.empty() ? std::string("another process") : text;
}

bool LockWhole(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

bool TakeHostLock(const std::string& homeDir, std::string& message) {
  ReleaseHostLock();
  std::string dir = homeDir.empty() ? std::string("./") : homeDir;
  if (dir.back() != '/') dir += '/';
  const std::string path = ResolveHostPath(dir + HostLockName);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    message = std::string(HostLockName) + " cannot be made in the home directory (" + std::strerror(errno) + ")";
    return false;
  }
  if (!LockWhole(fd)) {
    const int err = errno;
    message = err == EAGAIN || err == EACCES
                  ? "Arvolen runs on this host: " + ReadHolder(fd)
                  : std::string(HostLockName) + " cannot be locked (" + std::strerror(err) + ")";
    ::close(fd);
    return false;
  }
  const std::string line = HolderLine() + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != ssize_t(line.size())) {
    message = std::string(HostLockName) + " cannot be written (" + std::strerror(errno) + ")";
    ::close(fd);
    return false;
  }
  held_fd = fd;
  return true;
}

void ReleaseHostLock() {
  if (held_fd < 0) return;
  // Emptied while still locked, so no other copy reads a half-gone line.
  if (::ftruncate(held_fd, 0) != 0) {
  }
  ::close(held_fd);
  held_fd = -1;
}
