// Temporary folders on a memory file system, where there is one with room
// (a container's small /dev/shm is left alone).
//
// Tests that copy and flush many hosts, or run them in save mode (where
// every change of a database is flushed), spend most of their time
// waiting for the disk; what they check does not depend on it. A test or
// a suite makes one of these for as long as its hosts live.
#pragma once

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "support/scoped_env.h"

class MemoryTempDirs {
 public:
  // Enough for several hosts of 65,535 areas side by side.
  static constexpr uint64_t LargeHosts = uint64_t(4) << 30;
  // Small hosts fit wherever the memory file system can be written.
  static constexpr uint64_t SmallHosts = 0;

  // room: the free bytes the memory file system must have.
  explicit MemoryTempDirs(uint64_t room = LargeHosts) {
    struct statvfs fs;
    if (::access("/dev/shm", W_OK) == 0 && ::statvfs("/dev/shm", &fs) == 0 &&
        uint64_t(fs.f_bavail) * fs.f_frsize >= room)
      env_ = std::make_unique<ScopedEnv>("TMPDIR", std::string("/dev/shm"));
  }

 private:
  std::unique_ptr<ScopedEnv> env_;
};
