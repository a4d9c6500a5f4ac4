// The real terminal backend on a pseudo-terminal: what it draws outside a
// UTF-8 locale and with NO_COLOR, and the mouse reports and keys its input
// parser turns into key codes.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <regex>
#include <cstdio>
#include <cstdlib>

#include "screen/kit.h"
#include "screen/scripted.h"
#include "terminal/terminal.h"
#include "support/pty_terminal.h"
#include "support/scoped_env.h"

namespace {

bool HasTerminfo(const char* term) {
  std::string cmd = std::string("infocmp ") + term + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A terminal of one type and locale, with the backend started on it.
class OnPty : public ::testing::Test {
 protected:
  void Start(const char* term, const char* locale, std::optional<std::string> noColor = std::nullopt) {
    if (!HasTerminfo(term)) GTEST_SKIP() << "no terminal description for " << term;
    term_ = std::make_unique<ScopedEnv>("TERM", term);
    lcAll_ = std::make_unique<ScopedEnv>("LC_ALL", locale);
    noColor_ = std::make_unique<ScopedEnv>("NO_COLOR", noColor);
    pty_ = std::make_unique<PtyTerminal>();
    backend_ = pty_->StartBackend();
    ASSERT_TRUE(backend_) << "the backend did not start on " << term;
  }
  void TearDown() override {
    if (backend_) backend_->Shutdown();
    backend_.reset();
    pty_.reset();
    std::setlocale(LC_ALL, "C");
  }
  // Draws the list screen's look: the framed full-width window with a
  // highlighted cell, a shaded backdrop row and a framed window over it.
  void DrawSample() {
    Window* list = nullptr;
    ASSERT_TRUE(WindowCreate(list, 1, 2, 80, 24, true, true, false, 0x1F, 0x1F, 0x1F, ""));
    ASSERT_TRUE(WindowShow(list));
    for (int col = 1; col <= 80; ++col) WriteAt("\xB1", 1, col, 0x17);
    WriteAt("(  ) 1. Area one", 3, 2, 0x70);
    WriteAt("(*D) 2. Area two", 3, 41, 0x1F);
    WindowShadow = true;
    Window* box = nullptr;
    ASSERT_TRUE(WindowCreate(box, 15, 10, 65, 14, true, true, false, 0x4E, 0x4E, 0x4E, " ERROR! "));
    ASSERT_TRUE(WindowShow(box));
    backend_->Present(TheScreen());
    WindowFree(box);
    WindowFree(list);
  }
  ScriptedScreen screen_;  // what the test draws, for the backend to present
  std::unique_ptr<ScopedEnv> term_, lcAll_, noColor_;
  std::unique_ptr<PtyTerminal> pty_;
  std::unique_ptr<Backend> backend_;
};

// The output without its control sequences: what lands in the cells (with
// the line-drawing letters as letters).
std::string Visible(const std::string& out) {
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b') {
      if (out[i] >= ' ') text += out[i];
      continue;
    }
    if (i + 1 >= out.size()) break;
    char kind = out[++i];
    if (kind == '[') {  // CSI: parameters, then one final byte
      while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7E)) ++i;
      ++i;
    } else if (kind == '(' || kind == ')' || kind == '#') {
      ++i;  // character set designation
    } else if (kind == ']') {  // OSC up to BEL or ST
      while (i + 1 < out.size() && out[i + 1] != '\a' && out[i + 1] != '\x1b') ++i;
    }
  }
  return text;
}

// Colour settings of the SGR sequences in a terminal's output.
bool SetsColours(const std::string& out) {
  return std::regex_search(out, std::regex("\x1b\\[([0-9;]*;)?(3[0-7]|4[0-7]|9[0-7]|38;5;[0-9]+)(;[0-9;]*)?m"));
}
bool SetsReverse(const std::string& out) {
  return std::regex_search(out, std::regex("\x1b\\[([0-9;]*;)?7(;[0-9;]*)?m"));
}

TEST_F(OnPty, OutsideUtf8TheFramesUseTheLineDrawingSet) {
  Start("xterm-256color", "C");
  DrawSample();
  const std::string out = pty_->Output();
  // The alternate character set is switched on and draws the corners and
  // lines; nothing became a question mark, and no byte above ASCII was sent.
  const std::string text = Visible(out);
  EXPECT_NE(out.find("\x1b(0"), std::string::npos);
  EXPECT_NE(text.find("lq"), std::string::npos) << text;  // top left corner, line
  EXPECT_NE(text.find("qk"), std::string::npos) << text;  // line, top right corner
  EXPECT_NE(text.find("aa"), std::string::npos) << text;  // the shaded backdrop
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
  for (unsigned char c : out) EXPECT_LT(c, 0x80) << int(c);
  EXPECT_NE(text.find("Area one"), std::string::npos);
  EXPECT_TRUE(SetsColours(out));
}

TEST_F(OnPty, TheLinuxConsoleGetsItsOwnLineDrawingToo) {
  Start("linux", "C");
  DrawSample();
  const std::string out = pty_->Output();
  EXPECT_EQ(Visible(out).find('?'), std::string::npos) << Visible(out);
  for (unsigned char c : out) EXPECT_LT(c, 0x80) << int(c);
}

TEST_F(OnPty, NoColorDrawsInReverseAndBoldOnly) {
  Start("xterm-256color", "C", "1");
  DrawSample();
  const std::string out = pty_->Output();
  EXPECT_FALSE(SetsColours(out));
  EXPECT_TRUE(SetsReverse(out));
  EXPECT_NE(out.find("Area one"), std::string::npos);
}

TEST_F(OnPty, TerminalWithoutColoursLooksLikeNoColor) {
  Start("xterm-mono", "C");
  DrawSample();
  const std::string out = pty_->Output();
  EXPECT_FALSE(SetsColours(out));
  EXPECT_NE(out.find("Area one"), std::string::npos);
}

TEST_F(OnPty, MouseReportsAndKeysBecomeKeyCodes) {
  Start("xterm-256color", "C");
  // Mouse reporting is switched on for the run.
  EXPECT_NE(pty_->Output().find("1000h"), std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
    KeyCode key;
    int row, col;  // mouse position for mouse keys
  } cases[] = {
      {"left press", "\x1b[<0;11;5M", KeyMouseClick, 5, 11},
      {"left press at the right edge", "\x1b[<0;80;25M", KeyMouseClick, 25, 80},
      {"wheel up", "\x1b[<64;20;10M", KeyWheelUp, 10, 20},
      {"wheel down", "\x1b[<65;30;12M", KeyWheelDown, 12, 30},
      {"F1", "\x1bOP", KeyF1, 0, 0},
      {"F2", "\x1bOQ", KeyF2, 0, 0},
      {"slash", "/", KeyCode('/'), 0, 0},
      {"letter", "b", KeyCode('b'), 0, 0},
  };
  for (const Case& c : cases) {
    // A release and a right click are no keys and are skipped.
    pty_->Send(c.bytes + "\x1b[<0;11;5m\x1b[<2;3;3M\x1b[<2;3;3m");
    SetLastMousePosition(0, 0);
    EXPECT_EQ(backend_->ReadKey(), c.key) << c.name;
    if (c.row) {
      EXPECT_EQ(LastMousePosition().row, c.row) << c.name;
      EXPECT_EQ(LastMousePosition().col, c.col) << c.name;
    }
  }
  pty_->Send("z");
  EXPECT_EQ(backend_->ReadKey(), KeyCode('z'));
  backend_->Shutdown();
  EXPECT_NE(pty_->Output().find("1000l"), std::string::npos) << "mouse reporting left on";
}

// Mouse reports as terminals of the older encoding send them (screen,
// tmux): ESC [ M, then button, column and row, each plus 32.
std::string X10(int button, int col, int row) {
  return std::string("\x1b[M") + char(32 + button) + char(32 + col) + char(32 + row);
}

// Starts the backend on a fresh pty as `term` and reads the reports of a
// click and the wheel; answers what went wrong (empty when nothing did).
std::string ReadX10Reports(const char* term) {
  ScopedEnv termEnv("TERM", term);
  ScopedEnv lcAll("LC_ALL", "C");
  PtyTerminal pty;
  std::unique_ptr<Backend> backend = pty.StartBackend();
  if (!backend) return "the backend did not start";
  struct Case {
    const char* name;
    std::string bytes;
    KeyCode key;
    int row, col;
  } cases[] = {
      {"left press", X10(0, 11, 5), KeyMouseClick, 5, 11},
      {"wheel up", X10(64, 20, 10), KeyWheelUp, 10, 20},
      {"wheel down", X10(65, 30, 12), KeyWheelDown, 12, 30},
  };
  std::string problems;
  for (const Case& c : cases) {
    // A release is no key and is skipped.
    pty.Send(c.bytes + X10(3, 11, 5));
    SetLastMousePosition(0, 0);
    const KeyCode key = backend->ReadKey();
    const MousePosition at = LastMousePosition();
    if (key != c.key || at.row != c.row || at.col != c.col)
      problems += std::string(c.name) + ": key " + std::to_string(key) + " at " +
                  std::to_string(at.row) + "," + std::to_string(at.col) + "; ";
  }
  pty.Send("z");
  if (backend->ReadKey() != KeyCode('z')) problems += "the key after the reports was lost; ";
  backend->Shutdown();
  return problems;
}

// ncurses sets up this encoding once per process, as the program starts
// one terminal per run: each terminal type is tried in a process of its own.
TEST(MouseOnPty, ReportsOfScreenAndTmux) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* term : {"screen", "tmux-256color"}) {
    if (!HasTerminfo(term)) continue;
    EXPECT_EXIT(
        {
          const std::string problems = ReadX10Reports(term);
          std::fprintf(stderr, "%s", problems.c_str());
          std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << term;
  }
}

}  // namespace
