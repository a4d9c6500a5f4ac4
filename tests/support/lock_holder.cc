// The lock holder: a child process with the locks.
#include "support/lock_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

// Forks a child that opens and locks the files itself, because fcntl locks belong to a process and
// are not inherited across fork. Single bytes on two pipes keep the sides in step: the child
// reports its count, waits for a byte, closes its files and answers. The constructor returns only
// once the count has arrived.
LockHolder::LockHolder(const std::string& dbDir) {
  if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(toChild_[1]);  // so that the test's end reads as the pipe's end
    ::close(toParent_[0]);
    std::vector<int> fds;
    if (DIR* d = ::opendir(dbDir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() < 4 || n.substr(n.size() - 4) != ".DIA") continue;
        const int fd = ::open((dbDir + n).c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_SETLK does not wait, so a file another process has locked is left out of the count.
        if (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) fds.push_back(fd);
      }
      ::closedir(d);
    }
    char c = char(fds.size());
    if (::write(toParent_[1], &c, 1) != 1) ::_exit(1);
    if (::read(toChild_[0], &c, 1) == 1) {
      for (int fd : fds) ::close(fd);  // lets go of every lock
      if (::write(toParent_[1], &c, 1) != 1) ::_exit(1);
      (void)::read(toChild_[0], &c, 1);  // until the test ends
    }
    ::_exit(0);
  }
  ::close(toChild_[0]);
  ::close(toParent_[1]);
  char held = 0;
  if (::read(toParent_[0], &held, 1) != 1) throw std::runtime_error("lock holder died");
  held_ = held;
}

// Closing the pipe first ends the child's pending read; waiting first would block forever.
LockHolder::~LockHolder() {
  ::close(toChild_[1]);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::close(toParent_[0]);
}

// Works once per object: a second byte ends the child, and the read here then throws.
void LockHolder::Release() {
  char c = 1;
  if (::write(toChild_[1], &c, 1) != 1 || ::read(toParent_[0], &c, 1) != 1)
    throw std::runtime_error("lock holder did not let go");
}
