// The list screen's keys for a long list: type-ahead, "/" search and the F1
// window over 2,000 areas, run on the scripted screen; and the mouse on the
// list through the real terminal backend's input parser.
#include "editor/listkeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <thread>

#include "host/arealist.h"
#include "host/host.h"
#include "app/flow.h"
#include "editor/listscreen.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "screen/scripted.h"
#include "terminal/terminal.h"
#include "support/arealist_fixture.h"
#include "support/pty_terminal.h"
#include "support/scoped_env.h"

namespace {

constexpr int AreaCount = 2000;
constexpr uint8_t HighlightAttr = 0x70;
const char* const kWords[] = {"Games", "Utilities", "Graphics", "Music", "Business", "Uploads",
                              "Text files"};

// Area k is named after word (k - 1) mod 7 and its number: "Games 1",
// "Utilities 2", "Graphics 3", ..., "Games 8", ...
std::string NameOf(int k) { return std::string(kWords[(k - 1) % 7]) + " " + std::to_string(k); }

void NameAreas() {
  int k = 0;
  for (AreaNode* n = AreaList; n; n = n->Next) n->Name = NameOf(++k);
}

// The list position shown in the highlighted cell of a screen, 0 when no
// cell is highlighted. The cell reads "(  ) NNNN. Name".
int HighlightedItem(const ScreenState& s) {
  for (int row = 3; row <= 23; ++row)
    for (int col : {2, 41})
      if (s.cells[row - 1][col - 1].attr == HighlightAttr) {
        std::string text;
        for (int c = col + 5; c < col + 9; ++c) text += char(s.cells[row - 1][c - 1].ch);
        return std::atoi(text.c_str());
      }
  return 0;
}

bool Shows(const ScreenState& s, const std::string& text) {
  for (int row = 0; row < ScreenRows(); ++row) {
    std::string line;
    for (int col = 0; col < ScreenCols(); ++col) line += char(s.cells[row][col].ch);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool SameCells(const ScreenState& a, const ScreenState& b) {
  for (int row = 0; row < ScreenRows(); ++row)
    for (int col = 0; col < ScreenCols(); ++col)
      if (a.cells[row][col].ch != b.cells[row][col].ch || a.cells[row][col].attr != b.cells[row][col].attr)
        return false;
  return true;
}

// Keys as an operator types them: characters, "|" for a pause longer than
// the type-ahead's, "~" for Enter, "!" for ESC, "\x02" for End, "\x01" for F1.
struct Typing {
  std::vector<KeyCode> keys;
  std::vector<bool> pauseBefore;
};
Typing Script(const std::string& s) {
  Typing t;
  bool pause = false;
  for (char c : s) {
    if (c == '|') {
      pause = true;
      continue;
    }
    KeyCode k = KeyCode(c);
    if (c == '~') k = KeyEnter;
    if (c == '!') k = KeyEsc;
    if (c == '\x02') k = KeyEnd;
    if (c == '\x01') k = KeyF1;
    t.keys.push_back(k);
    t.pauseBefore.push_back(pause);
    pause = false;
  }
  return t;
}

// The list screen over 2,000 named areas on the scripted screen, with a
// test clock: 300 ms pass before every key, 1.5 s before a paused one.
// shots[i] is the screen before key i; the script ends with ESC.
class LongList : public ::testing::Test {
 protected:
  void SetUp() override {
    HomePath = "/nonexistent/";
    BuildAreaList(AreaCount);
    NameAreas();
  }
  void TearDown() override {
    ProgramHost().Reset();
  }
  std::vector<ScreenState> Run(const std::string& script) {
    Typing t = Script(script + "!");
    ScriptedScreen screen(t.keys);
    AddListScreenKeys();
    ScopedTestClock clock;
    std::vector<ScreenState> shots;
    size_t index = 0;
    screen.backend().onKey = [&](KeyCode) {
      clock.clock().Advance(t.pauseBefore[index++] ? 1500 : 300);
      shots.push_back(TheScreen());
    };
    try {
      EditAreaList();
    } catch (const ProgramExit&) {
    }
    // The closing sequence freed the list; build it again for the next run.
    BuildAreaList(AreaCount);
    NameAreas();
    return shots;
  }
  // The highlighted item once the script has run (before the final ESC).
  int LandsOn(const std::string& script) { return HighlightedItem(Run(script).back()); }
};

TEST_F(LongList, TypeAheadJumpsToTheNextNameStartingWithTheLetters) {
  struct Case {
    const char* name;
    const char* keys;
    int item;
  } cases[] = {
      {"one letter looks past the highlight", "g", 3},
      {"letters typed together narrow the prefix", "ga", 8},
      {"either case", "GA", 8},
      {"a longer prefix", "text", 7},
      {"the same letter after a pause finds the next", "g|g", 8},
      {"a pause starts a new prefix", "ga|u", 9},
      {"no name starts so: the highlight stays", "x", 1},
      {"a prefix that stops matching keeps the last match", "gaz", 8},
      {"from the last area the search goes on at the top", "\x02|u", 2},
      {"wrapping finds the first of its kind", "\x02|t", 7},
      {"a long run of one letter", "gggggggggggggggggggggggggggggggggggggggg", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(LandsOn(c.keys), c.item) << c.name;
}

TEST_F(LongList, SlashFindsTheNextNameContainingTheTextAndWraps) {
  struct Case {
    const char* name;
    const char* keys;
    int item;
  } cases[] = {
      {"part of a name", "/sic 1~", 11},
      {"again with the offered text", "/sic 1~/~", 18},
      {"either case", "/GRAPHICS 199~", 199},
      {"near the end", "/files 1995~", 1995},
      {"past the end back to the top", "\x02/games 1~", 1},
      {"no name contains it", "/zzz~~", 1},
      {"ESC leaves the prompt", "/games 8!", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LandsOn(c.keys), c.item) << c.name;
}

TEST_F(LongList, SearchWindowAsksAndTellsWhenNothingMatches) {
  std::vector<ScreenState> shots = Run("/zzz~~");
  // Before '/', while typing, at the note, and after the window closed.
  ASSERT_EQ(shots.size(), 7u);
  EXPECT_TRUE(Shows(shots[1], " Find an area "));
  EXPECT_TRUE(Shows(shots[1], "Name contains: "));
  EXPECT_TRUE(Shows(shots[5], "No area name contains that text."));
  EXPECT_TRUE(SameCells(shots[0], shots[6]));
}

TEST_F(LongList, F1ShowsEveryKeyAndAnyKeyReturnsToTheSameScreen) {
  std::vector<ScreenState> shots = Run("\x01x");
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(Shows(shots[1], " Keys of the area list "));
  for (int i = 0; ListKeyHelp[i]; ++i) EXPECT_TRUE(Shows(shots[1], ListKeyHelp[i])) << ListKeyHelp[i];
  for (const char* key : {"Space", "Alt+I", "Alt+C", "Alt+D", "F10", "ESC", "PgUp", "Home", "/",
                          "Letters", "Mouse", "F1"})
    EXPECT_TRUE(Shows(shots[1], key)) << key;
  // The key that closed the window did nothing else: same screen as before.
  EXPECT_TRUE(SameCells(shots[0], shots[2]));
}

TEST_F(LongList, FindingKeysChangeNoMarkAndNoOrder) {
  Run("gu|b/games~\x01x");
  int k = 0;
  for (const AreaNode* n = AreaList; n; n = n->Next) {
    ++k;
    EXPECT_EQ(n->Number, k);
    EXPECT_EQ(n->Flags, 0);
  }
  EXPECT_EQ(k, AreaCount);
  EXPECT_FALSE(ChangesMade);
}

TEST_F(LongList, WindowsThatCannotBeMadeLeaveTheListAsItIs) {
  // Memory short: F1, "/" and F2 open no window, read no key of their own
  // and change nothing; the list goes on (x and ESC reach it).
  Typing t = Script("\x01/x!");
  t.keys.insert(t.keys.begin() + 2, KeyF2);
  ScriptedScreen screen(t.keys);
  AddListScreenKeys();
  std::vector<ScreenState> shots;
  screen.backend().onKey = [&](KeyCode) { shots.push_back(TheScreen()); };
  // The list window is made; every window after it is refused.
  int made = 0;
  SetWindowCreateHook([&] { return made++ == 0; });
  try {
    EditAreaList();
  } catch (const ProgramExit&) {
  }
  SetWindowCreateHook(nullptr);
  BuildAreaList(AreaCount);
  NameAreas();
  ASSERT_EQ(shots.size(), 5u);
  for (size_t i = 1; i < shots.size(); ++i) EXPECT_TRUE(SameCells(shots[0], shots[i])) << i;
  EXPECT_EQ(screen.backend().remaining(), 0u);
}

// The mouse on the list screen, as the terminal reports it: the bytes go
// through the real backend's input parser on a pseudo-terminal.
TEST(ListScreenMouse, ClickHighlightsAndWheelScrollsThroughTheTerminal) {
  if (std::system("infocmp xterm-256color >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no terminal description for xterm-256color";
  ScopedEnv term("TERM", "xterm-256color");
  ScopedEnv locale("LC_ALL", "C");
  PtyTerminal pty;
  std::unique_ptr<Backend> terminal = pty.StartBackend();
  ASSERT_TRUE(terminal);
  RecordingBackend recording(*terminal);
  Screen screen(&recording);
  const ScreenInForce useScreen(screen);
  HomePath = "/nonexistent/";
  BuildAreaList(AreaCount);
  NameAreas();
  AddListScreenKeys();
  // Click the right cell of the third list row (item 6), tag it with Space
  // (the highlight moves on to 7), wheel down twice (the view moves six
  // rows and takes the highlight along), click the top left cell, ESC,
  // and Y to the quit question (the tag is a change), typed once ESC has
  // been read as a key of its own.
  pty.Send("\x1b[<0;50;5M\x1b[<0;50;5m"
           " "
           "\x1b[<65;10;10M\x1b[<65;10;10M"
           "\x1b[<0;3;3M\x1b[<0;3;3m"
           "\x1b");
  std::thread answer([&pty] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pty.Send("y");
  });
  std::optional<int> exitCode;
  try {
    EditAreaList();
  } catch (const ProgramExit& e) {
    exitCode = e.code;
  }
  answer.join();
  terminal->Shutdown();
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(exitCode, std::nullopt);
  ASSERT_EQ(recording.keys, (std::vector<KeyCode>{KeyMouseClick, KeySpace, KeyWheelDown,
                                                  KeyWheelDown, KeyMouseClick, KeyEsc, 'y'}));
  EXPECT_EQ(HighlightedItem(recording.shots[1]), 6);
  EXPECT_EQ(HighlightedItem(recording.shots[2]), 7);
  EXPECT_TRUE(Shows(recording.shots[2], "( 1)    6. Uploads 6"));
  EXPECT_EQ(HighlightedItem(recording.shots[4]), 13);  // item 7's row left the view
  EXPECT_TRUE(Shows(recording.shots[4], "(  )   13. Uploads 13"));
  EXPECT_EQ(HighlightedItem(recording.shots[5]), 13);  // the first cell of the view
  ProgramHost().Reset();
}

}  // namespace
