// arvolen-keyed: command-line tools for keyed files.
//
//   arvolen-keyed check [--fixed] BASE
//   arvolen-keyed check NAME.QX
//   arvolen-keyed dump BASE
//
// check walks the keyed file BASE (BASE.DAT and BASE.IX) and prints every
// broken invariant, one per line; when BASE.QX exists beside it, the keyword
// index is checked too, and a name ending in .QX checks only that index. It
// exits with 0 when everything is sound, 1 when it found problems and 2 on a
// usage error. --fixed checks a file of fixed-length records, whose records
// are not section chains.
//
// dump prints the records of the file database BASE as readable lines, in
// the order of its file-name index.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "db/dump.h"
#include "db/qxcheck.h"
#include "keyed/checker.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "version.h"

namespace {

const char kUsage[] =
    "usage: arvolen-keyed check [--fixed] BASE\n"
    "       arvolen-keyed check NAME.QX\n"
    "       arvolen-keyed dump BASE\n";

const char kHelp[] =
    "\n"
    "Checks and shows the keyed files of a WildCat 4.1x host. BASE names the\n"
    "data file BASE.DAT with its index BASE.IX (and the keyword index BASE.QX).\n"
    "\n"
    "  check BASE   print every broken invariant of BASE.DAT and BASE.IX, and of\n"
    "               BASE.QX when it lies beside them; exit 1 when one was found\n"
    "  --fixed      the records are fixed-length records, not section chains\n"
    "  check X.QX   check only that keyword index\n"
    "  dump BASE    print the records of a file database, in file-name order\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool EndsWithQx(const std::string& name) {
  return name.size() > 3 && HostNamesEqual(name.substr(name.size() - 3), ".QX");
}

// Checks one keyword index file; answers the number of problems printed.
size_t CheckIndex(const std::string& path) {
  std::vector<std::string> problems;
  KeywordIndexStats stats;
  if (!CheckKeywordIndex(path, problems, &stats)) {
    if (problems.empty()) problems.push_back(path + ": cannot be checked");
  }
  for (const std::string& p : problems) std::printf("%s: %s\n", path.c_str(), p.c_str());
  if (problems.empty())
    std::printf("%s: no problems found (%lld words, %lld references)\n", path.c_str(),
                static_cast<long long>(stats.nodes), static_cast<long long>(stats.references));
  return problems.size();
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
  if (EndsWithQx(base)) return CheckIndex(base) == 0 ? 0 : 1;
  std::vector<std::string> problems = keyed::CheckKeyedFile(base, options);
  for (const std::string& p : problems) std::printf("%s\n", p.c_str());
  if (problems.empty()) std::printf("%s: no problems found\n", base.c_str());
  size_t found = problems.size();
  if (DosFileExists(base + ".QX")) found += CheckIndex(ResolveHostPath(base + ".QX"));
  return found == 0 ? 0 : 1;
}

int Dump(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return Usage();
  std::string error;
  if (!DumpFileDatabase(args[0], std::cout, error)) {
    std::fprintf(stderr, "arvolen-keyed: %s\n", error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (command == "--version") {
    std::printf("arvolen-keyed %s\n", ARVOLEN_VERSION);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "check") return Check(args);
  if (command == "dump") return Dump(args);
  return Usage();
}
