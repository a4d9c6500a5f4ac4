// The main sequence: start screen, home path, area list, list screen,
// closing message.
//
// Every end of the program passes through here: the normal end after the
// list screen returns, the early ends (ESC in the home-path window, the list
// screen's ends without changes) and the fatal errors of the file helpers
// all arrive as a return or as a ProgramExit, so the engine is always
// stopped and the area list always released before the code goes back to
// main().
#include "app/flow.h"

#include <algorithm>

#include "app/areaload.h"
#include "app/closing.h"
#include "app/home.h"
#include "db/recordfile.h"
#include "db/strings.h"
#include "editor/listscreen.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostlock.h"
#include "editor/screen_operator.h"
#include "processing/operator.h"
#include "processing/processing.h"
#include "screen/dialogs.h"
#include "keyed/engine.h"
#include "platform/cp437.h"
#include "platform/environ.h"
#include "platform/exit.h"
#include "processing/operator.h"
#include "processing/processing.h"
#include "processing/recovery.h"
#include "screen/dialogs.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t BackgroundFill = 0xB1;  // '▒'
constexpr uint8_t BackgroundAttr = 0x17;
constexpr uint8_t BannerAttr = 0x36;

// The key bar, as two attribute-switched pieces at columns 1 and 61.
// Switch 1 pushes 0x70 and pops it again; 2 and 3 push on top.
const char KeyBarFirst[] =
    " SPACE\x01 Tag\x01   Alt+I\x01 Insert\x01   Alt+C\x01 Clear\x01   Alt+D\x01 Delete\x01   F10";
const char KeyBarSecond[] = "\x01 Process\x02   ESC\x03 Exit ";
constexpr uint8_t KeyBarAttrs[4] = {0x74, 0x70, 0x7E, 0x70};

// The keys a wider terminal has room for right of the 80 columns, most
// wanted first; each is shown whole or not at all.
struct KeyBarKey {
  const char* key;
  const char* label;
};
constexpr KeyBarKey WideKeyBar[] = {
    {"F1", "Keys"}, {"F2", "Preview"}, {"/", "Find"}, {"Alt+S/G", "Sort"}, {"Alt+N", "Go to"},
};

// Row 25 right of the 80 columns: the keys that fit, then the bar's grey.
void WriteWideKeyBar() {
  const int row = ScreenRows();
  int col = MinScreenCols + 1;
  for (const KeyBarKey& k : WideKeyBar) {
    const std::string piece = std::string("   ") + k.key + "\x01 " + k.label + "\x01";
    if (col + int(piece.size()) - 2 - 1 > ScreenCols()) break;
    WriteSwitched(piece, row, col, KeyBarAttrs);
    col += int(piece.size()) - 2;
  }
  if (col <= ScreenCols()) WriteAt(std::string(size_t(ScreenCols() - col + 1), ' '), row, col, KeyBarAttrs[1]);
}

// Writes the "/D" lines at the cursor.
void WriteMemoryReport(long long startMemory) {
  ConsoleWrite("Starting memory: " + std::to_string(startMemory) + "\r\n");
  ConsoleWrite("  Ending memory: " + std::to_string(FreeMemoryBytes()) + "\r\n");
  // What the engine's caches may take, set once from the free memory.
  const EngineCacheBudgets b = EngineCacheBudget();
  ConsoleWrite("   Cache budget: " + std::to_string(b.Total()) + " (file blocks " +
               std::to_string(b.fileBlocks) + ", index pages " + std::to_string(b.indexPages) +
               ")\r\n");
}

// One run per host: a second copy says who holds the host and leaves
// before it has read or written anything of it (exit code 1).
void TakeHostOrLeave() {
  std::string message;
  if (TakeHostLock(HomePath, message)) return;
  ShowError(message);
  ShowClosingMessage();
  ConsoleWrite(message + "\r\n");
  throw ProgramExit{1};
}

bool UndoWanted(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--undo") != args.end();
}

// --undo: puts the host back as before the last run, then the closing
// message with the outcome below it.
int UndoAndClose() {
  std::string message;
  const int code = UndoLastRun(message);
  ShowClosingMessage();
  ConsoleWrite(message + "\r\n");
  return code;
}

// Asks before a run that would create every database empty in dir, where
// ALLFILES.DAT is missing; true to go on.
bool AskCreateDatabases(const std::string& dir) {
  constexpr size_t Width = 47;
  const std::string shown = dir.size() > Width ? "..." + dir.substr(dir.size() - (Width - 3)) : dir;
  return Operator().AskInput({PadRight("ALLFILES.DAT is not in the database directory", Width), PadRight(shown, Width),
                              PadRight("Is the database path of MAKEWILD.DAT right? The", Width),
                              PadRight("run would create every database there, empty.", Width)},
                             "Go on and create them?", 'N', false);
}

}  // namespace

void EditAreaList() {
  Window* list = nullptr;
  for (bool again = false;; again = true) {
    const ListChoice choice = RunListScreen(list, again);
    if (choice == ListChoice::NoWindow) return;
    if (choice == ListChoice::Leave) {
      CloseListScreen(list);
      return;
    }
    if (choice != ListChoice::Process || !AnyChanges()) break;  // ESC, or nothing to process
    // A run that a signal stopped ends the program with that signal, its
    // end screen over the list. One refused or cancelled before anything
    // changed brings the list back as it was.
    if (std::string dir; RunCreatesAllFiles(dir) && !AskCreateDatabases(dir)) {
      CloseListScreen(list);
      continue;
    }
    const RunEnd end = ProcessChanges(RunOptions{});
    if (end.stopSignal != 0) EndAfterStop(end);
    CloseListScreen(list);
    if (!end.notBegun) return;
  }
  CloseListScreen(list);
  ShowClosingMessage();
  throw ProgramExit{0};
}

bool MemoryReportWanted(const std::vector<std::string>& args) {
  return !args.empty() && UpperString(args[0]) == "/D";
}

void ShowStartScreen() {
  // The heap mark of the DOS program has no counterpart: the area list is
  // released as a whole by the closing sequence, windows by the kit.
  NoteStartAttr(TextAttr());
  ResetTextWindow();
  SetOneShotFill(BackgroundFill);
  SetTextAttr(BackgroundAttr);
  ClearWindowArea();
  SetTextAttr(BannerAttr);
  GotoXY(1, 1);
  ClearToLineEnd();
  BlackForeground();
  GotoXY(1, 1);
  ConsoleWrite(ProgramBanner);

  SelectHomePath();

  InitEngine(MakewildRecord.NetworkType(), 0x40000000, 0);
  HideCursor();
  WriteSwitched(KeyBarFirst, ScreenRows(), 1, KeyBarAttrs);
  WriteSwitched(KeyBarSecond, ScreenRows(), 61, KeyBarAttrs);
  WriteWideKeyBar();
  for (const ListCommand& c : ListCommands) PickListAddKey(c.command, 1, c.key, 0);
}

void UseScreenWindows() {
  SetDefaultOperator(&ScreenRunOperator());
  SetAreaLoadView(&ScreenAreaLoad());
}

int RunProgram(const std::vector<std::string>& args) {
  try {
    InitFileHelpers();
    // Free memory at start, for the "/D" report.
    const long long startMemory = MemoryReportWanted(args) ? FreeMemoryBytes() : 0;
    ShowStartScreen();
    // The lock covers the recovery of an interrupted run and an undo too.
    TakeHostOrLeave();
    RecoverInterruptedRun();
    if (UndoWanted(args)) {
      const int code = UndoAndClose();
      ReleaseHostLock();
      return code;
    }
    LoadAreaList();
    EditAreaList();
    ShowClosingMessage();
    ReleaseHostLock();
    if (MemoryReportWanted(args)) WriteMemoryReport(startMemory);
    return 0;
  } catch (const ProgramExit& e) {
    // The early ends have run the closing sequence already; a fatal error
    // has not, and its screen must stay as it is. Either way the keyed
    // files still open are closed and the list is released.
    if (EngineStarted()) ExitEngine();
    FreeAreaList();
    ReleaseHostLock();
    NormalCursor();
    return e.code;
  }
}

std::string ScreenTranscript() {
  const ScreenState& s = TheScreen();
  auto rowBytes = [&](int row) {
    std::string bytes;
    for (int col = 1; col <= ScreenCols(); ++col) bytes += char(s.cells[row - 1][col - 1].ch);
    return bytes;
  };
  auto trimmed = [](std::string bytes) {
    size_t end = bytes.find_last_not_of(' ');
    bytes.resize(end == std::string::npos ? 0 : end + 1);
    return bytes;
  };
  // A row filled to its last column was most likely wrapped there by the
  // console write (a long path in a fatal message): it goes on in the next
  // row without a line end, so the line reads whole in a wider terminal.
  std::string out, line;
  const int last = std::min(std::max(s.cursorRow, 1), ScreenRows());
  for (int row = 1; row <= last; ++row) {
    std::string bytes = rowBytes(row);
    if (row < last && bytes.back() != ' ') {
      line += bytes;
      continue;
    }
    line += trimmed(bytes);
    if (row < last || !line.empty()) out += Cp437ToUtf8(line) + "\n";
    line.clear();
  }
  return out;
}
