// arvolen-keyed: command-line tools for keyed files.
//
//   arvolen-keyed check [--fixed] BASE
//   arvolen-keyed check NAME.QX
//   arvolen-keyed dump BASE
//   arvolen-keyed rebuild [--long-descriptions] BASE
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
//
// rebuild makes new indexes for the file database BASE from the records of
// BASE.DAT (and a new keyword index when BASE.QX lies beside; with
// --long-descriptions the words of long descriptions go in too), after a
// crash (engine error 10010) or when check finds an index damaged. It
// lists the records it had to leave out and ends with the checkers'
// verdict: 0 when the rebuilt database is sound, 1 when problems remain,
// 2 when it refused or failed (the old files are then as they were).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "db/dump.h"
#include "db/qxcheck.h"
#include "db/rebuild.h"
#include "keyed/checker.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "version.h"

namespace {

const char kUsage[] =
    "usage: arvolen-keyed check [--fixed] BASE\n"
    "       arvolen-keyed check NAME.QX\n"
    "       arvolen-keyed dump BASE\n"
    "       arvolen-keyed rebuild [--long-descriptions] BASE\n";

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
    "  rebuild BASE rebuild every index of BASE.IX, and BASE.QX when it lies\n"
    "               beside, from the records of BASE.DAT, after a crash (error\n"
    "               10010) or damage; refuses while another station has the\n"
    "               database open; ends with the checker's verdict\n"
    "  --long-descriptions  rebuild: index the words of long descriptions too\n"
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

int Rebuild(const std::vector<std::string>& args) {
  RebuildOptions options;
  std::string base;
  for (const std::string& a : args) {
    if (a == "--long-descriptions")
      options.indexLongDescriptions = true;
    else if (base.empty() && !a.empty() && a[0] != '-')
      base = a;
    else
      return Usage();
  }
  if (base.empty()) return Usage();
  RebuildResult result;
  std::string error;
  if (!RebuildFileDatabase(base, options, result, error)) {
    std::fprintf(stderr, "arvolen-keyed: %s: not rebuilt: %s\n", base.c_str(), error.c_str());
    return 2;
  }
  for (const std::string& line : result.freed) std::printf("%s: %s\n", base.c_str(), line.c_str());
  for (const std::string& line : result.leftOut) std::printf("%s: %s\n", base.c_str(), line.c_str());
  std::printf("%s: rebuilt with %lld records%s, %zu left out\n", base.c_str(),
              static_cast<long long>(result.records), result.keywordIndex ? " and its keyword index" : "",
              result.leftOut.size());
  for (const std::string& p : result.verdict) std::printf("%s: %s\n", base.c_str(), p.c_str());
  if (result.verdict.empty()) std::printf("%s: no problems found\n", base.c_str());
  return result.verdict.empty() ? 0 : 1;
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
  if (command == "rebuild") return Rebuild(args);
  if (command == "--help") {
    Usage();
    return 0;
  }
  return Usage();
}
