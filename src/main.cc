// Arvolen: reorganises the file areas of a WildCat 4.1x host.
//
// main() handles the options of the command line, runs the program on the
// terminal and, once the full screen is gone, prints what the screen held
// (the closing message, the "/D" report or the fatal-error line) to
// standard output, so that it stays visible in the terminal.
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "app/flow.h"
#include "db/fatal.h"
#include "processing/runstop.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "screen/kit.h"
#include "screen/screen_notices.h"
#include "terminal/terminal.h"

namespace {

const std::string kUsage =
    "Usage: arvolen [/D] [--drive C=/dir]...\n"
    "       arvolen plan FILE [--home DIR] [--drive C=/dir]...\n"
    "                    [--remove-files|--keep-files] [--dry-run] [--json] [--verbose] [--yes]\n"
    "       arvolen check [--home DIR] [--drive C=/dir]... [--json] [--verbose] [--strict]\n"
    "       arvolen --undo [--home DIR] [--yes]\n"
    "       arvolen recover [--home DIR] --put-back|--finish\n"
    "       arvolen --drop-backup [--home DIR] [--yes]\n"
    "Reorders, deletes and clears the file areas of a WildCat 4.1x host and\n"
    "rewrites every host file that numbers them. Runs full-screen in a terminal\n"
    "of at least 80x25; in the list F1 shows every key.\n"
    "\n"
    "Commands:\n"
    "  plan FILE        apply the edits of a plan file without the screen\n"
    "                   (--dry-run: report what it would do, write nothing)\n"
    "  check            check the host's files, change nothing\n"
    "  --undo           put the host back as it was before the last run\n"
    "                   (without the screen with --home or --yes)\n"
    "  recover          end an interrupted run without the screen\n"
    "  --drop-backup    remove the last run's backup and the files it erased,\n"
    "                   which it keeps for --undo until the next run\n"
    "\n"
    "Options:\n"
    "  /D               report free memory at the end\n"
    "  --undo           put the host back as it was before the last run\n"
    "                   (from the backup that run kept in ARVOLEN.BAK)\n"
    "  --drive C=/dir   map DOS drive C: of paths in the host files to a local\n"
    "                   directory (repeatable; also --drive=C=/dir)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Environment:\n"
    "  WCHOME           the host's home directory (a local path, or a DOS path\n"
    "                   through the drive map); otherwise the directory of\n"
    "                   WILDCAT.EXE on the search path is proposed\n"
    "  ARVOLEN_DRIVES   drive map, e.g. C=/srv/bbs/c;D=/mnt/cdrom\n"
    "  NO_COLOR         when set, draw the screen without colours\n"
    "\n"
    "An unmapped drive is inferred: the nearest directory above the home\n"
    "directory under which the rest of the DOS path exists. See man arvolen.\n";

int BadDrive(const std::string& message) {
  std::cerr << "arvolen: " << message << "\n";
  return 2;
}

// One --drive option at argv[i] (its mapping in the next argument, or after
// "--drive="), put in the drive map; i moves past what it took. An exit
// status when the mapping is missing or wrong.
std::optional<int> TakeDriveOption(int argc, char** argv, int& i) {
  const std::string arg = argv[i];
  std::string mapping;
  if (arg == "--drive") {
    if (i + 1 >= argc) return BadDrive("--drive needs a mapping such as C=/srv/bbs/c");
    mapping = argv[++i];
  } else {
    mapping = arg.substr(8);
  }
  std::string error;
  if (mapping.find(';') != std::string::npos || !ParseDriveSpec(mapping, error))
    return BadDrive(error.empty() ? "Bad drive mapping \"" + mapping +
                                        "\": give one drive per --drive, as C=/absolute/directory"
                                  : error);
  return std::nullopt;
}

// The options of the full-screen program: those handled here are taken
// out, and what is left goes to args for the program, whose first argument
// may be "/D" and whose others are ignored. An exit status when the
// command line ends here (--help, --version, a mistake).
std::optional<int> TakeOptions(int argc, char** argv, std::vector<std::string>& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << ProgramVersion << "\n";
      return 0;
    }
    if (arg == "--drive" || arg.rfind("--drive=", 0) == 0) {
      if (const std::optional<int> end = TakeDriveOption(argc, argv, i)) return end;
      continue;
    }
    // An option the program does not know is a mistake, not something to
    // start the full screen over.
    if (arg.size() > 1 && arg[0] == '-' && arg != "--undo" && arg != "--drop-backup") {
      std::cerr << "arvolen: unknown option \"" << arg << "\"\n" << kUsage.substr(0, kUsage.find("Reorders"));
      return 2;
    }
    args.push_back(arg);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's one screen. The terminal presents it once the full
  // screen starts; the command line's runs draw on it unseen, and print
  // what a fatal error left on it.
  Screen screen;
  const ScreenInForce useScreen(screen);
  // What the layers below the screen show appears on it.
  const ScreenNotices notices;
  // The area list's load and the processing steps talk to the operator
  // through the screen's windows.
  UseScreenWindows();
  std::string error;
  if (!LoadDriveMapFromEnvironment(error)) return BadDrive("ARVOLEN_DRIVES: " + error);
  // "arvolen plan ..." and "arvolen check ..." run without the screen.
  if (const std::vector<std::string> all(argv + 1, argv + argc); IsCommandLineRun(all)) return RunCommandLine(all);

  std::vector<std::string> args;
  if (const std::optional<int> end = TakeOptions(argc, argv, args)) return *end;

  std::unique_ptr<Backend> terminal = StartTerminalBackend();
  if (!terminal) {
    std::cerr << "arvolen: without the screen, a plan file makes the same edits: "
                 "arvolen plan FILE --home DIR (see arvolen --help)\n";
    return 1;
  }
  screen.SetBackend(terminal.get());
  // The list takes every row and column the terminal has.
  if (int rows = 0, cols = 0; terminal->DisplaySize(rows, cols)) SetScreenSize(rows, cols);
  int code = 1;
  try {
    code = RunProgram(args);
  } catch (const ProgramExit& e) {
    code = e.code;
  } catch (const std::exception& e) {
    terminal->Shutdown();
    screen.SetBackend(nullptr);
    std::cerr << "arvolen: " << e.what() << "\n";
    return 1;
  }
  terminal->Shutdown();
  screen.SetBackend(nullptr);
  std::cout << ScreenTranscript() << (FatalErrorHint().empty() ? "" : FatalErrorHint() + "\n") << std::flush;
  // A run stopped by a signal ends with that signal, now the host is
  // consistent and the terminal restored.
  if (const int sig = RunStopSignal()) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return code;
}
