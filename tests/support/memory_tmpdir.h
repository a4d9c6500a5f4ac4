// Temporary folders on a memory file system, where there is one.
//
// Tests that copy and flush many hosts, or run them in save mode (where
// every change of a database is flushed), spend most of their time
// waiting for the disk; what they check does not depend on it. A suite
// makes one of these in SetUpTestSuite and drops it in TearDownTestSuite.
#pragma once

#include <unistd.h>

#include <memory>

#include "support/scoped_env.h"

class MemoryTempDirs {
 public:
  MemoryTempDirs() {
    if (::access("/dev/shm", W_OK) == 0) env_ = std::make_unique<ScopedEnv>("TMPDIR", std::string("/dev/shm"));
  }

 private:
  std::unique_ptr<ScopedEnv> env_;
};
