// A generated demo host in a temporary directory, for tests that need a
// whole host on disk.
#pragma once

#include <string>
#include <vector>

#include "mkhost/lib/demohost.h"
#include "support/tempdir.h"

class DemoHostDir {
 public:
  // Writes the host (throws std::runtime_error when that fails).
  explicit DemoHostDir(const DemoHostOptions& options = DemoHostOptions());
  // The host directory, ending in '/'.
  const std::string& path() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }
  const DemoHostSummary& summary() const { return summary_; }

 private:
  TempDir dir_;
  DemoHostSummary summary_;
};

// The area names of the host's FILEAREA.DAT as it is now, in file order.
std::vector<std::string> FileAreaNames(const DemoHostDir& host);
