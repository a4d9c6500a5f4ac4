// arvolen-keyed: command-line tools for keyed files.
//
//   arvolen-keyed check [--fixed] BASE
//
// check walks the keyed file BASE (BASE.DAT and BASE.IX) and prints every
// broken invariant, one per line; it exits with 0 when the file is sound,
// 1 when it found problems and 2 on a usage error. --fixed checks a file of
// fixed-length records, whose records are not section chains.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keyed/checker.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: arvolen-keyed check [--fixed] BASE\n");
  return 2;
}

int Check(const std::vector<std::string>& args) {
  keyed::CheckOptions options;
  std::string base;
  for (const std::string& a : args) {
    if (a == "--fixed")
      options.variableRecords = false;
    else if (base.empty() && !a.empty() && a[0] != '-')
      base = a;
    else
      return Usage();
  }
  if (base.empty()) return Usage();
  std::vector<std::string> problems = keyed::CheckKeyedFile(base, options);
  for (const std::string& p : problems) std::printf("%s\n", p.c_str());
  if (problems.empty()) {
    std::printf("%s: no problems found\n", base.c_str());
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "check") return Check(args);
  return Usage();
}
