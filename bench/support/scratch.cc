// Scratch directories of the benchmarks.
#include "support/scratch.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

std::string MakeScratchDirectory(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so pattern then
  // holds the real name.
  std::string pattern = std::string(t && *t ? t : "/tmp") + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern + "/";
}

void RemoveScratchDirectory(const std::string& dir) {
  std::error_code ec;
  // Passing ec keeps a failed removal from throwing.
  std::filesystem::remove_all(dir, ec);
}
