// `arvolen plan` and `arvolen check`: the processing and the host's files
// without the screen.
//
// plan reads the host as the list screen would, plays the plan's commands
// on the area list with the screen's own commands, and then either prints
// the dry run (nothing written) or runs the processing of F10 with a
// console operator in place of the windows. check reads the whole host and
// reports what is damaged (hostcheck.h).
#include "app/commandline.h"
#include "platform/filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "app/flow.h"
#include "app/home.h"
#include "app/hostcheck.h"
#include "app/plan.h"
#include "app/preview_report.h"
#include "db/fatal.h"
#include "db/recordfile.h"
#include "db/strings.h"
#include "editor/screen_operator.h"
#include "host/arealist.h"
#include "host/areasort.h"
#include "host/host.h"
#include "host/hostlock.h"
#include "host/hostrecords.h"
#include "keyed/engine.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "processing/backup.h"
#include "processing/console_operator.h"
#include "processing/preview.h"
#include "processing/processing.h"
#include "processing/recovery.h"
#include "processing/runguard.h"
#include "processing/steps.h"

namespace {

constexpr int ExitDone = 0, ExitFatal = 1, ExitBadPlan = 2, ExitNothingToDo = 3;
// A host has at most a few dozen databases; more threads than that serve none.
constexpr int MaxDatabasesAtOnce = 64;

const char PlanUsage[] =
    "Usage: arvolen plan FILE [--home DIR] [--drive X=/dir]... [--remove-files|--keep-files]\n"
    "                    [--dry-run] [--json] [--verbose] [--yes] [--again] [--databases N]\n"
    "Applies the edits of FILE (- for standard input) to the area list, as the\n"
    "list screen's keys would, and processes them as F10 does.\n"
    "\n"
    "  --home DIR        the host's home directory (default: WCHOME, or where\n"
    "                    WILDCAT.EXE lies on the search path)\n"
    "  --drive X=/dir    map DOS drive X: to a local directory (repeatable)\n"
    "  --dry-run         print what the run would do and write nothing at all\n"
    "  --json            the report as JSON on standard output (a real run:\n"
    "                    at its end, with how it went)\n"
    "  --verbose         list the files that would be erased; a real run\n"
    "                    reports each step as a line when it starts and ends\n"
    "  --remove-files    erase the files of removed records from disk too\n"
    "  --keep-files      keep those files on disk\n"
    "  --yes             ask nothing; with deleted or cleared areas one of\n"
    "                    --remove-files and --keep-files is then required\n"
    "  --again           run a plan that already changed this host once more\n"
    "                    (refused otherwise: its numbers now name other areas)\n"
    "  --databases N     clean N file databases at once, each on a core of its\n"
    "                    own (default: as many as the machine has cores; 1: one\n"
    "                    after the other)\n"
    "\n"
    "The plan: one command a line; # starts a comment to the end of the line;\n"
    "blank lines are ignored; words are separated by blanks; keywords are\n"
    "case-insensitive. Areas are named by their number before the run; N-M is\n"
    "a range (N <= M).\n"
    "  delete AREAS          remove these areas and their records\n"
    "  clear AREAS           empty these areas (they keep their place)\n"
    "  move AREAS after N    move these areas, in the order given, behind area N\n"
    "  move AREAS before N   move them in front of area N\n"
    "  order AREAS           the whole new order; must name every area exactly once\n"
    "  sort [AREAS] by name  these areas (all when none is given) in order of\n"
    "  sort [AREAS] by group   name, or of group then name, where the first stands\n"
    "  host N DIGEST         run only on the host the dry run printed this line for\n"
    "AREAS is one or more numbers or ranges; a number may be followed by the\n"
    "area's name in double quotes, which must then be its name. Commands apply\n"
    "in file order.\n"
    "CR LF line ends, a byte-order mark and a final ^Z are taken.\n"
    "A line that cannot be taken is reported as \"FILE:N: TEXT: REASON\" and\n"
    "nothing is written: an unknown command or area, a range out of order, an\n"
    "area both moved and deleted, an area named twice in one command, an order\n"
    "that misses or repeats an area, order combined with move, a move relative\n"
    "to an area of the same move or to a deleted area.\n"
    "\n"
    "Exit status: 0 done, 1 fatal error, 2 bad plan or arguments, 3 nothing to do.\n";

const char CheckUsage[] =
    "Usage: arvolen check [--home DIR] [--drive X=/dir]... [--json] [--verbose] [--strict]\n"
    "Reads the whole host, writes nothing, and reports each problem as a line\n"
    "naming the file, what is wrong and what would mend it. Problems of one kind\n"
    "in one file make one line with their count. Damage (counts, pages, chains,\n"
    "records, flags) comes first; then the notes, which a working host may show:\n"
    "records whose files are not on disk, area index names that differ from\n"
    "FILEAREA.DAT's.\n"
    "\n"
    "  --home DIR        the host's home directory (default: WCHOME, or where\n"
    "                    WILDCAT.EXE lies on the search path)\n"
    "  --drive X=/dir    map DOS drive X: to a local directory (repeatable)\n"
    "  --json            the report as JSON\n"
    "  --verbose         list every problem and every missing file one by one\n"
    "  --strict          count the notes as damage\n"
    "\n"
    "Exit status: 0 no damage (notes at most), 1 damage found (or, with --strict,\n"
    "a note), 2 bad arguments.\n";

const char RecoverUsage[] =
    "Usage: arvolen recover [--home DIR] [--drive X=/dir]... --put-back|--finish\n"
    "Ends a run that was interrupted (ARVOLEN.RUN is there), as the screen's\n"
    "start asks to:\n"
    "\n"
    "  --put-back        put the host back as it was before the run\n"
    "  --finish          finish the run as it was asked for (the files of\n"
    "                    removed records stay on disk unless the run had been\n"
    "                    told to erase them)\n"
    "  --home DIR        the host's home directory (default: WCHOME, or where\n"
    "                    WILDCAT.EXE lies on the search path)\n"
    "  --drive X=/dir    map DOS drive X: to a local directory (repeatable)\n"
    "\n"
    "Exit status: 0 done, 1 fatal error, 2 bad arguments, 3 no interrupted run.\n";

const char UndoUsage[] =
    "Usage: arvolen --undo [--home DIR] [--drive X=/dir]... [--yes]\n"
    "Puts the host back as it was before the last completed run, from the\n"
    "backup that run kept in ARVOLEN.BAK. On a terminal it asks first, unless\n"
    "--yes is given; without one --yes is needed.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 bad arguments, 3 nothing to undo.\n";

const char DropUsage[] =
    "Usage: arvolen --drop-backup [--home DIR] [--drive X=/dir]... [--yes]\n"
    "Removes the backup the last completed run kept in ARVOLEN.BAK, with the\n"
    "files it erased (kept hidden beside their names until then, for --undo),\n"
    "and frees their room now; --undo has nothing to undo afterwards. On a\n"
    "terminal it asks first, unless --yes is given; without one --yes is needed.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments, 3 no backup.\n";

struct Options {
  std::string file;
  std::string home;
  bool dryRun = false, json = false, verbose = false, yes = false, strict = false;
  bool removeFiles = false, keepFiles = false, help = false;
  bool putBack = false, finish = false, again = false;
  int databases = 0;  // at once; 0: the run's default
};

// A message on standard error: text of the host's files may be in it, so
// its control bytes are shown, never sent to the terminal.
void Say(const std::string& message) { std::cerr << "arvolen: " << ShowControlBytes(message) << "\n"; }

int Bad(const std::string& message) {
  Say(message);
  return ExitBadPlan;
}

// Parses the options after the command word; false with the message.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  const std::string& command = args[0];
  const bool plan = command == "plan", recover = command == "recover",
             undo = command == "--undo" || command == "--drop-backup";
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name, std::string& out) {
      const std::string eq = std::string(name) + "=";
      if (a.rfind(eq, 0) == 0) {
        out = a.substr(eq.size());
        return true;
      }
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--home" || a.rfind("--home=", 0) == 0) {
      if (!value("--home", o.home)) return false;
    } else if (a == "--drive" || a.rfind("--drive=", 0) == 0) {
      std::string mapping;
      if (!value("--drive", mapping)) return false;
      if (mapping.find(';') != std::string::npos || !ParseDriveSpec(mapping, error)) {
        if (error.empty()) error = "bad drive mapping \"" + mapping + "\": give one drive per --drive, as C=/dir";
        return false;
      }
    } else if ((plan || command == "check") && a == "--json") {
      o.json = true;
    } else if ((plan || command == "check") && a == "--verbose") {
      o.verbose = true;
    } else if (command == "check" && a == "--strict") {
      o.strict = true;
    } else if (recover && a == "--put-back") {
      o.putBack = true;
    } else if (recover && a == "--finish") {
      o.finish = true;
    } else if (undo && a == "--yes") {
      o.yes = true;
    } else if (plan && a == "--dry-run") {
      o.dryRun = true;
    } else if (plan && a == "--yes") {
      o.yes = true;
    } else if (plan && a == "--remove-files") {
      o.removeFiles = true;
    } else if (plan && a == "--keep-files") {
      o.keepFiles = true;
    } else if (plan && a == "--again") {
      o.again = true;
    } else if (plan && (a == "--databases" || a.rfind("--databases=", 0) == 0)) {
      std::string n;
      if (!value("--databases", n)) return false;
      char* end = nullptr;
      const long v = std::strtol(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0' || v < 1 || v > MaxDatabasesAtOnce) {
        error = "--databases needs a number from 1 to " + std::to_string(MaxDatabasesAtOnce) + ", not \"" + n + "\"";
        return false;
      }
      o.databases = int(v);
    } else if (plan && o.file.empty() && (a == "-" || a.rfind("-", 0) != 0)) {
      o.file = a;
    } else {
      error = "unknown argument \"" + a + "\" (see arvolen " + command + " --help)";
      return false;
    }
  }
  if (recover && !o.help && o.putBack == o.finish) {
    error = "give one of --put-back and --finish (see arvolen recover --help)";
    return false;
  }
  if (plan && !o.help && o.file.empty()) {
    error = "no plan file given (see arvolen plan --help)";
    return false;
  }
  if (o.removeFiles && o.keepFiles) {
    error = "--remove-files and --keep-files exclude each other";
    return false;
  }
  return true;
}

bool ReadPlanText(const std::string& file, std::string& text, std::string& error) {
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  FileInfo st;
  if (SystemFiles().Stat(file, true, st) == 0 && st.IsDirectory()) {
    error = "the plan " + file + " is a directory: give the plan's file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read the plan " + file + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) {
    error = "cannot read the plan " + file;
    return false;
  }
  text = all.str();
  return true;
}

// Why FILEAREA.DAT cannot give the area list, checked before it is loaded
// (the loader would show the error in a window and wait for a key); empty
// when it can.
std::string FileAreaProblem() {
  const std::string path = ResolveHostPath(HomePath + "FILEAREA.DAT");
  FileInfo st;
  if (SystemFiles().Stat(path, true, st) != 0 || !st.IsRegular()) return path + " is missing";
  const int64_t size = st.size;
  const int64_t count = MakewildRecord.FileAreaCount();
  if (size % FileAreaFormat::RecordSize != 0 || size / FileAreaFormat::RecordSize != count)
    return path + " holds " + std::to_string(size) + " bytes, MAKEWILD.DAT counts " + std::to_string(count) +
           " areas of " + std::to_string(FileAreaFormat::RecordSize) + " bytes (see arvolen check)";
  return {};
}

// The record of the last plan that changed the host (ARVOLEN.PLN in the
// home directory): the plan's digest, the digest of FILEAREA.DAT as the
// run left it, and when it ran, on one line.
std::string LastPlanPath() { return ResolveHostPath(HomePath + "ARVOLEN.PLN"); }

// True when plan is the last plan that changed the host and FILEAREA.DAT
// is as it left it; when receives the time it ran.
bool LastPlanMatches(const std::string& plan, const std::string& fileArea, std::string& when) {
  std::string line;
  if (ReadWholeFile(RunFiles(), LastPlanPath(), line) != 0) return false;
  std::istringstream in(line);
  std::string word, planHex, areaHex;
  if (!(in >> word >> planHex >> areaHex) || word != "PLAN") return false;
  std::getline(in, when);
  when = TrimBlanks(when);
  if (!when.empty() && when.back() == '\r') when.pop_back();
  return planHex == HexDigest(plan) && areaHex == HexDigest(fileArea);
}

// Notes a plan that changed the host, with FILEAREA.DAT as it is now. A
// failure to write it is told: the next run of the same plan is then not
// recognised.
void RememberPlan(const std::string& plan) {
  std::string fileArea, reason;
  if (ReadWholeFile(RunFiles(), ResolveHostPath(HomePath + "FILEAREA.DAT"), fileArea) != 0) return;
  const std::string line = "PLAN " + HexDigest(plan) + " " + HexDigest(fileArea) + " " + LocalTimeText() + "\r\n";
  if (!ReplaceFileDurably(RunFiles(), LastPlanPath(), line, reason))
    Say(reason + ": the plan is not noted as run");
}

// A yes/no answer from the terminal; false (no) at the end of input.
bool AskTerminal(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Prints what a fatal error left on the (invisible) screen.
int FatalEnd(int code) {
  const std::string screen = ScreenTranscript();
  std::cerr << (screen.empty() ? std::string("arvolen: fatal error\n") : screen);
  if (!FatalErrorHint().empty()) std::cerr << FatalErrorHint() << "\n";
  return code;
}

// The removal answer of a real run; false with the exit status set when
// none can be had.
bool RemovalAnswer(const Options& o, const RunPreview& p, bool& remove, int& status) {
  if (o.removeFiles || o.keepFiles || (p.deleted.empty() && p.cleared.empty())) {
    remove = o.removeFiles;
    return true;
  }
  if (o.yes || o.file == "-" || !::isatty(0)) {
    status = Bad("areas are deleted or cleared: give --remove-files or --keep-files");
    return false;
  }
  remove = AskTerminal("Remove the files of the deleted records from disk as well?");
  return true;
}

// The host lock for the length of a plan's run.
class HostLockHold {
 public:
  HostLockHold() = default;
  HostLockHold(const HostLockHold&) = delete;
  HostLockHold& operator=(const HostLockHold&) = delete;
  ~HostLockHold() {
    if (held_) ReleaseHostLock();
  }
  bool Take(std::string& message) { return held_ = TakeHostLock(HomePath, message); }

 private:
  bool held_ = false;
};

// The phases of a plan's run. Each answers an exit status when the command
// ends there, nothing when it goes on.
using Ending = std::optional<int>;

// The host, ready for a plan: its home directory in use, no interrupted
// run (which leaves the host half old and half new until the screen's
// start has put it back or finished it, asking which), a sound FILEAREA.DAT
// and the area list loaded.
Ending PrepareHostForPlan(const Options& o) {
  std::string error;
  bool noAccess = false;
  if (!UseHomeDirectory(o.home, !o.dryRun, error, noAccess)) {
    if (!noAccess) return Bad(error);
    Say(error);
    return ExitFatal;
  }
  if (DosFileExists(RunRecordPath())) {
    std::cerr << ShowControlBytes(InterruptedRunMessage()) << "\n";
    return ExitFatal;
  }
  if (const std::string problem = FileAreaProblem(); !problem.empty()) {
    Say(problem);
    return ExitFatal;
  }
  LoadAreaList();
  return std::nullopt;
}

// The plan read from text against this host: its host line, the names it
// gives areas, and whether it is the plan that last changed it. fileArea
// receives FILEAREA.DAT as it is.
Ending ParsePlanForHost(const Options& o, const std::string& text, Plan& plan, std::string& fileArea) {
  PlanProblem problem;
  if (!ParsePlan(text, AreaListLength(), plan, problem))
    return Bad(o.file == "-" ? problem.Message() : problem.Message(o.file));
  if (ReadWholeFile(RunFiles(), ResolveHostPath(HomePath + "FILEAREA.DAT"), fileArea) != 0) fileArea.clear();
  std::vector<std::string> names;
  for (size_t at = 0; at + FileAreaFormat::RecordSize <= fileArea.size(); at += FileAreaFormat::RecordSize)
    names.push_back(FileAreaFormat::Name(reinterpret_cast<const uint8_t*>(fileArea.data()) + at));
  if (!CheckPlanAgainstHost(plan, AreaListLength(), fileArea, names, problem))
    return Bad(o.file == "-" ? problem.Message() : problem.Message(o.file));
  if (std::string when; !o.again && LastPlanMatches(text, fileArea, when))
    return Bad("this plan last changed this host (" + when +
               "), and FILEAREA.DAT is as it left it: given again, its area numbers would name other areas. "
               "Give --again to run it once more");
  return std::nullopt;
}

// The questions before a run, each after the report it is about: a run
// that would create ALLFILES, the removal of the files on disk, the run
// itself. remove receives the answer on the files.
Ending ConfirmPlanRun(const Options& o, const RunPreview& preview, bool& remove) {
  if (std::string dir; CreatesAllFiles(preview, dir) && !o.yes)
    return Bad("ALLFILES.DAT is not in " + dir + " (is the database path of MAKEWILD.DAT right?): the run would "
               "create every database there, empty; give --yes to go on");
  int status = ExitDone;
  if (!o.yes) std::cerr << PreviewText(preview, o.verbose);
  if (!RemovalAnswer(o, preview, remove, status)) return status;
  if (!o.yes) {
    if (o.file == "-" || !::isatty(0)) return Bad("give --yes to run without a question");
    if (!AskTerminal("Process these changes?")) {
      std::cerr << "arvolen: nothing was changed\n";
      return ExitNothingToDo;
    }
  }
  return std::nullopt;
}

// The run under the host lock, as the screen's run holds it, with the
// console as its operator. What was refused before this point (a bad plan
// or argument, a dry run, nothing to do) wrote nothing, not even the lock
// file; a list loaded before another run changed FILEAREA.DAT is refused
// by the processing.
int RunPlanOnConsole(const Options& o, const std::string& text, const RunPreview& preview, bool remove) {
  std::string error;
  HostLockHold hold;
  if (!hold.Take(error)) {
    Say(error);
    return ExitFatal;
  }
  std::map<std::string, int64_t> records;
  for (const PreviewDatabase& d : preview.databases) records[d.name] = d.records;
  // --verbose: a plain line at the start and the end of every step.
  ConsoleOperator console(remove, ::isatty(2) != 0 && !o.verbose, records);
  console.SetWindows(&ScreenRunOperator());
  SetOperator(&console);
  InitEngine(MakewildRecord.NetworkType(), 0x40000000, 0);
  RunOptions options;
  options.databasesAtOnce = o.databases;
  const RunEnd end = ProcessChanges(options);
  if (end.stopSignal != 0) EndAfterStop(end);
  if (EngineStarted()) ExitEngine();
  SetOperator(nullptr);
  if (end.completed) RememberPlan(text);
  if (o.json) std::cout << RunJson(preview, RunResult{console.errors() == 0, console.errors(), remove}) << std::flush;
  return console.errors() == 0 ? ExitDone : ExitFatal;
}

int RunPlan(const Options& o) {
  std::string text, error;
  if (!ReadPlanText(o.file, text, error)) return Bad(error);
  if (Ending end = PrepareHostForPlan(o)) return *end;
  Plan plan;
  std::string fileArea;
  if (Ending end = ParsePlanForHost(o, text, plan, fileArea)) return *end;
  ApplyPlan(plan, nullptr,
            PlanSortsByGroup(plan) ? ReadAreaGroups(HomePath, AreaListLength()) : std::vector<std::string>());
  if (!AnyChanges()) {
    std::cerr << "arvolen: nothing to do: the plan leaves every area as it is\n";
    return ExitNothingToDo;
  }
  RunPreview preview;
  if (!ComputeRunPreview(preview, error)) {
    Say(error);
    return ExitFatal;
  }
  if (o.dryRun) {
    // The host line binds a plan to this host, as it is now.
    const std::string host = PlanHostLine(AreaListLength(), fileArea);
    if (o.json)
      std::cout << "{\"host\":\"" << host << "\"," << PreviewJson(preview).substr(1) << std::flush;
    else
      std::cout << "Host: " << host << "\n" << PreviewText(preview, o.verbose) << std::flush;
    return ExitDone;
  }
  bool remove = false;
  if (Ending end = ConfirmPlanRun(o, preview, remove)) return *end;
  return RunPlanOnConsole(o, text, preview, remove);
}

// The operator of `arvolen recover` and of an undo without the screen:
// progress and errors as a plan's run prints them, the recovery question
// answered as the command line asked, what the screen would tell printed.
class RecoveryConsole : public ConsoleOperator {
 public:
  explicit RecoveryConsole(bool putBack) : ConsoleOperator(false, ::isatty(2) != 0), putBack_(putBack) {}
  bool AskInput(const std::vector<std::string>&, const std::string& prompt, char, bool) override {
    return prompt == "Put the host back?" && putBack_;
  }
  void Tell(const std::vector<std::string>& lines) override {
    std::string text;
    for (const std::string& l : lines) {
      const std::string t = TrimBlanks(l);
      if (!t.empty()) text += (text.empty() ? "" : " ") + t;
    }
    if (!text.empty()) Say(text);
  }

 private:
  bool putBack_;
};

// Takes the host's lock and the engine for a recovery or an undo; false
// with the status when the host cannot be had.
bool HoldHost(const Options& o, HostLockHold& hold, int& status) {
  std::string error;
  bool noAccess = false;
  if (!UseHomeDirectory(o.home, true, error, noAccess)) {
    status = noAccess ? ExitFatal : Bad(error);
    if (noAccess) Say(error);
    return false;
  }
  if (!hold.Take(error)) {
    Say(error);
    status = ExitFatal;
    return false;
  }
  InitEngine(MakewildRecord.NetworkType(), 0x40000000, 0);
  return true;
}

int RunRecover(const Options& o) {
  HostLockHold hold;
  int status = ExitFatal;
  if (!HoldHost(o, hold, status)) return status;
  if (!DosFileExists(RunRecordPath())) {
    std::cerr << "arvolen: there is no interrupted run on this host (no ARVOLEN.RUN)\n";
    return ExitNothingToDo;
  }
  RecoveryConsole console(o.putBack);
  SetOperator(&console);
  RecoverInterruptedRun();
  SetOperator(nullptr);
  return console.errors() == 0 ? ExitDone : ExitFatal;
}

// The start of an undo or a drop of the backup: the operator's yes (asked
// on a terminal unless --yes was given; without one --yes is needed), the
// host's lock, and no interrupted run. False with the status otherwise.
bool AskedAndHeld(const Options& o, const char* what, const char* question, const char* declined,
                  HostLockHold& hold, int& status) {
  if (!o.yes) {
    if (!::isatty(0)) {
      status = Bad(std::string("give --yes to ") + what + " without a question");
      return false;
    }
    if (!AskTerminal(question)) {
      Say(declined);
      status = ExitNothingToDo;
      return false;
    }
  }
  status = ExitFatal;
  if (!HoldHost(o, hold, status)) return false;
  if (DosFileExists(RunRecordPath())) {
    std::cerr << ShowControlBytes(InterruptedRunMessage()) << "\n";
    status = ExitFatal;
    return false;
  }
  return true;
}

int RunUndo(const Options& o) {
  HostLockHold hold;
  int status = ExitFatal;
  if (!AskedAndHeld(o, "undo", "Put the host back as it was before the last run?", "nothing was undone", hold, status))
    return status;
  RecoveryConsole console(true);
  SetOperator(&console);
  std::string message;
  const int code = UndoLastRun(message);
  SetOperator(nullptr);
  (code == 0 ? std::cout : std::cerr) << (code == 0 ? "" : "arvolen: ") << message << "\n";
  return code;
}

int RunDropBackup(const Options& o) {
  HostLockHold hold;
  int status = ExitFatal;
  if (!AskedAndHeld(o, "drop the backup",
                    "Drop the last run's backup and the files it erased? --undo cannot undo that run then",
                    "the backup stays", hold, status))
    return status;
  if (FileSizeAt(RunFiles(), BackupDirectory()) < 0 && FileSizeAt(RunFiles(), PreviousBackupDirectory()) < 0) {
    std::cerr << "arvolen: there is no backup to drop\n";
    return ExitNothingToDo;
  }
  int64_t files = 0;
  const int64_t bytes = ErasedBytesKept(files);
  std::string reason;
  if (!DropBackup(reason)) {
    Say(reason);
    return ExitFatal;
  }
  AppendActionLogLines({"Backup dropped at " + LocalTimeText() + ": " + std::to_string(files) + " erased files removed"});
  std::cout << "The backup of the last run is gone, with the " << files << " files it erased (" << (bytes + 1023) / 1024
            << " KB): --undo has nothing to undo now.\n";
  return ExitDone;
}

int RunCheck(const Options& o) {
  std::string error;
  bool noAccess = false;
  if (!UseHomeDirectory(o.home, false, error, noAccess)) {
    Say(error);
    return noAccess ? 1 : ExitBadPlan;
  }
  const HostCheckReport report = CheckHost();
  std::cout << (o.json ? HostCheckJson(report) : HostCheckText(report, o.verbose)) << std::flush;
  return HostCheckStatus(report, o.strict);
}

}  // namespace

namespace {

// --undo runs without the screen when the command line names the host or
// the answer, or when there is no terminal to show the screen on.
bool ScreenlessUndo(const std::vector<std::string>& args) {
  bool undo = false, given = false;
  for (const std::string& a : args) {
    undo = undo || a == "--undo";
    given = given || a == "--yes" || a == "--home" || a.rfind("--home=", 0) == 0;
  }
  return undo && (given || !::isatty(0) || !::isatty(1));
}

bool DropBackupWanted(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--drop-backup") != args.end();
}

}  // namespace

std::string InterruptedRunMessage() {
  return "arvolen: an interrupted run left ARVOLEN.RUN: end it first, with arvolen recover --put-back or "
         "arvolen recover --finish (or by starting arvolen on the host, which asks)";
}

bool IsCommandLineRun(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "plan" || args[0] == "check" || args[0] == "recover" || ScreenlessUndo(args) ||
                            DropBackupWanted(args));
}

int RunCommandLine(const std::vector<std::string>& given) {
  // An undo's or a drop's words may come in any order: the command goes first.
  std::vector<std::string> args = given;
  if (args[0] != "plan" && args[0] != "check" && args[0] != "recover") {
    const std::string command = DropBackupWanted(args) ? "--drop-backup" : "--undo";
    args.erase(std::find(args.begin(), args.end(), command));
    args.insert(args.begin(), command);
  }
  const std::string& command = args[0];
  Options o;
  std::string error;
  if (!ParseOptions(args, o, error)) return Bad(error);
  if (o.help) {
    std::cout << (command == "plan"      ? PlanUsage
                  : command == "check"   ? CheckUsage
                  : command == "recover" ? RecoverUsage
                  : command == "--undo"  ? UndoUsage
                                         : DropUsage);
    return ExitDone;
  }
  int code = ExitFatal;
  try {
    InitFileHelpers();
    code = command == "plan"      ? RunPlan(o)
           : command == "check"   ? RunCheck(o)
           : command == "recover" ? RunRecover(o)
           : command == "--undo"  ? RunUndo(o)
                                  : RunDropBackup(o);
  } catch (const ProgramExit& e) {
    SetOperator(nullptr);
    code = FatalEnd(e.code == 0 ? ExitFatal : e.code);
  } catch (const std::exception& e) {
    // Nothing here waits for a key; should a window still ask for one,
    // the run ends with the reason rather than hang.
    SetOperator(nullptr);
    Say(e.what());
    code = ExitFatal;
  }
  if (EngineStarted()) ExitEngine();
  FreeAreaList();
  return code;
}
