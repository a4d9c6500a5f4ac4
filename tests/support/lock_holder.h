// A second process holding a classic write lock (F_SETLK, whole file, as
// DOS emulators lock for a DOS program) on every DIA file of a directory of
// databases, until it is told to let go.
#pragma once

#include <sys/types.h>

#include <string>

class LockHolder {
 public:
  // Starts the holder on the DIA files of dbDir (ending in '/') and waits
  // until it holds them; throws std::runtime_error when it cannot start.
  explicit LockHolder(const std::string& dbDir);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // How many files it holds.
  int held() const { return held_; }
  // Tells the holder to let go, and waits until it has.
  void Release();

 private:
  pid_t pid_ = -1;
  int toChild_[2] = {-1, -1}, toParent_[2] = {-1, -1};
  int held_ = 0;
};
