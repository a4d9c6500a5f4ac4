// arvolen-mkhost: writes a demo WildCat host directory to try Arvolen on.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "mkhost/lib/demohost.h"
#include "version.h"

namespace {

const char kUsage[] =
    "Usage: arvolen-mkhost DIR [options]\n"
    "Writes a demo WildCat 4.1x host into DIR (created when missing): MAKEWILD.DAT,\n"
    "FILEAREA.DAT/.IX/.UX, SECLEVEL.DAT, CONFDESC.DAT, GROUPS.DAT, NODEINFO.DAT,\n"
    "one directory of small files per area and the file databases (FILEDB/ALLFILES\n"
    "and one per group) with the files they describe. Paths in the host records are\n"
    "DOS paths on drive C: with DIR as its root.\n"
    "\n"
    "Options:\n"
    "  --areas N        number of file areas, 0 to 65535 (default 120)\n"
    "  --groups N       number of file-database groups (default 6)\n"
    "  --seclevels N    number of security levels (default 10)\n"
    "  --conferences N  number of conferences (default 8)\n"
    "  --secmap N       entries of each security level's first bitmap (default 20)\n"
    "  --network N      locking method stored in MAKEWILD.DAT: 0, 1 or 2 (default 0)\n"
    "  --save           MAKEWILD.DAT asks for Save mode: the file databases keep a\n"
    "                   before-image journal in their DIA files (default: off)\n"
    "  --files N        at most N small files in each area directory (default 3)\n"
    "  --records N      file records in the file databases, 0 to 2000000 (default 5000)\n"
    "  --seed N         random seed; the same seed gives the same host (default 1)\n"
    "  --force          overwrite a host that DIR already holds\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "A host at the format's limit, 65,535 areas, in some twenty seconds:\n"
    "  arvolen-mkhost DIR --areas 65535 --files 1 --records 100000\n";

// Parses a whole decimal number; false when text is not one.
bool ParseNumber(const std::string& text, long long& value) {
  // Empty text needs its own test, because strtoll would leave end at the terminator and it would
  // pass as 0. errno is cleared first, since strtoll sets it on overflow but never resets it.
  // "12x" fails because end stops at the x; "-5" passes, so callers check the range.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Returns the exit code so that main can report and leave in one statement.
int Usage(const std::string& message) {
  std::cerr << "arvolen-mkhost: " << message << "\nTry 'arvolen-mkhost --help'.\n";
  return 2;
}

// One option of the command line: its name and, when given as
// --name=VALUE, its value.
struct Option {
  std::string name, value;
  bool hasValue = false;
};

Option SplitOption(const std::string& arg) {
  Option o{arg, "", false};
  if (arg.rfind("--", 0) == 0) {
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) o = {arg.substr(0, eq), arg.substr(eq + 1), true};
  }
  return o;
}

// The number of option o, from its "=" or from the next argument (i moves
// past it), within lo..hi. An exit status when it is missing or no number.
std::optional<int> TakeNumber(Option& o, int argc, char** argv, int& i, long long lo, long long hi, long long& v) {
  if (!o.hasValue) {
    if (i + 1 >= argc) return Usage(o.name + " needs a number");
    o.value = argv[++i];
  }
  if (!ParseNumber(o.value, v) || v < lo || v > hi) return Usage(o.name + " needs a number, not \"" + o.value + "\"");
  return std::nullopt;
}

// The options into options and the host directory into dir. An exit status
// when the command line ends here (--help, --version, a mistake).
std::optional<int> ParseOptions(int argc, char** argv, DemoHostOptions& options, std::string& dir) {
  struct NumberOption {
    const char* name;
    int* target;
  } numbers[] = {{"--areas", &options.areas},         {"--groups", &options.groups},
                 {"--seclevels", &options.secLevels}, {"--conferences", &options.conferences},
                 {"--secmap", &options.secLevelMapCount}, {"--network", &options.networkType},
                 {"--files", &options.filesPerArea}, {"--records", &options.fileRecords}};
  for (int i = 1; i < argc; ++i) {
    Option o = SplitOption(argv[i]);
    const std::string& arg = o.name;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "arvolen-mkhost " << ARVOLEN_VERSION << "\n";
      return 0;
    }
    if (arg == "--force" || arg == "--save") {
      (arg == "--force" ? options.force : options.save) = true;
      continue;
    }
    bool known = false;
    long long v = 0;
    for (const NumberOption& n : numbers) {
      if (arg != n.name) continue;
      known = true;
      if (std::optional<int> end = TakeNumber(o, argc, argv, i, -10000000, 10000000, v)) return end;
      *n.target = int(v);
    }
    if (arg == "--seed") {
      known = true;
      if (std::optional<int> end = TakeNumber(o, argc, argv, i, 0, LLONG_MAX, v)) return end;
      options.seed = uint64_t(v);
    }
    if (known) continue;
    if (arg.rfind("-", 0) == 0 && arg.size() > 1) return Usage("unknown option " + arg);
    if (!dir.empty()) return Usage("only one host directory, please");
    dir = arg;
  }
  if (dir.empty()) return Usage("no host directory given");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  DemoHostOptions options;
  options.fileRecords = 5000;
  std::string dir;
  if (const std::optional<int> end = ParseOptions(argc, argv, options, dir)) return *end;

  // Every option is checked before anything is written, so that a wrong
  // one leaves no half host behind for the next try to trip over.
  std::string error;
  if (!ValidateDemoHostOptions(options, error)) return Usage(error);
  DemoHostSummary summary;
  if (!WriteDemoHost(dir, options, error, &summary)) {
    std::cerr << "arvolen-mkhost: " << error << "\n";
    return 1;
  }
  std::cout << "Demo host written to " << dir << ": " << options.areas << " areas in "
            << options.groups << " groups, " << options.secLevels << " security levels, "
            << options.conferences << " conferences, " << summary.filesWritten << " files, "
            << summary.fileRecords << " file records.\n";
  return 0;
}
