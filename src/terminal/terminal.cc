// The terminal backend: the cell grid on a curses screen, keys as DOS codes.
//
// The grid takes the terminal's size at start (main asks DisplaySize); a
// terminal made larger later shows it at its top left, one made smaller
// than the grid a one-line notice instead until it is made larger again.
// Colours: a DOS foreground (16 colours) and background (8 colours, bit 7
// being blink) become one colour pair; on terminals with fewer than 16
// colours a bright foreground is drawn bold. A character in the colour of
// its background is drawn as a blank, which looks the same and needs no
// black-on-black pair. Without colours (or with NO_COLOR set) reverse, bold
// and dim stand in for them, and outside a UTF-8 locale the frames use the
// terminal's line-drawing set (LookOfCell decides both).
//
// Whatever way the program ends, the terminal is put back: Shutdown, the
// destructor, an atexit step, and handlers for SIGINT, SIGTERM and SIGHUP
// that restore it and then end the process with the signal's default
// action. All curses names stay inside this file.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "platform/cp437.h"
#include "platform/stopnote.h"
#include "terminal/terminal.h"

namespace {

constexpr int EscDelayMs = 75;  // a lone ESC is ESC after this long
constexpr int AltFollowMs = 20;  // how long the letter of ESC+letter may lag

class TerminalBackend;
TerminalBackend* gActive = nullptr;  // the backend owning the terminal

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RestoreOnSignal(int sig);

class TerminalBackend : public Backend {
 public:
  bool Start(FILE* in, FILE* out);
  ~TerminalBackend() override { Shutdown(); }
  void Present(const ScreenState& s) override;
  KeyCode ReadKey() override;
  void Shutdown() override;
  bool DisplaySize(int& rows, int& cols) const override;
  // Start failed because the terminal cannot move the cursor.
  bool LacksCursorAddressing() const { return noCursorAddressing_; }
  // Restores the terminal from a signal handler or at exit.
  void Restore();

 private:
  void SetUpColours();
  void DrawCell(int row, int col, const Cell& c);
  void Draw();
  // The terminal is smaller than the grid it shows.
  bool TooSmall() const { return LINES < last_.rows || COLS < last_.cols; }
  KeyCode TranslateKeyCode(wint_t code);
  KeyCode AfterEscape();
  KeyCode ReadOneKey();
  KeyCode MouseKey();

  // The terminal's input is gone: SIGHUP is raised, and KeyLost is all
  // that reads give from then on.
  KeyCode InputLost();

  SCREEN* screen_ = nullptr;
  bool active_ = false;
  bool lost_ = false;
  bool utf8_ = true;
  int colours_ = 0;     // 0: none, 8 or 16
  bool pairPlusOne_ = false;
  ScreenState last_;
  bool noCursorAddressing_ = false;  // why Start failed, when it did
  // The handlers of kSignals before this backend took the terminal, given
  // back when it lets go of it.
  struct sigaction previous_[3] = {};
};

bool TerminalBackend::Start(FILE* in, FILE* out) {
  std::setlocale(LC_ALL, "");
  utf8_ = MB_CUR_MAX > 1;
  screen_ = newterm(nullptr, out, in);
  if (!screen_) return false;
  set_term(screen_);
  active_ = true;
  // A terminal that cannot put the cursor anywhere (TERM=dumb, a printing
  // terminal) would show the screen as a stream of garbage.
  const char* address = tigetstr(const_cast<char*>("cup"));
  if (address == nullptr || address == reinterpret_cast<char*>(-1)) {
    Shutdown();
    noCursorAddressing_ = true;
    return false;
  }
  set_escdelay(EscDelayMs);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  SetUpColours();
  // Clicks and the wheel, where the terminal reports them; presses only,
  // with no wait for a release, so that a click acts at once.
  mousemask(BUTTON1_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
  mouseinterval(0);

  gActive = this;
  static bool atexitDone = false;
  if (!atexitDone) {
    std::atexit([] {
      if (gActive) gActive->Restore();
    });
    atexitDone = true;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = RestoreOnSignal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &previous_[i]);
  return true;
}

void TerminalBackend::SetUpColours() {
  // NO_COLOR asks for the monochrome screen even where colours exist.
  if (ColoursToUse(true, 16, 128, std::getenv("NO_COLOR")) == 0) return;
  if (!has_colors() || start_color() == ERR) return;
  colours_ = ColoursToUse(true, COLORS, COLOR_PAIRS, nullptr);
  if (colours_ == 0) return;
  int needed = 8 * colours_;  // backgrounds x foregrounds
  pairPlusOne_ = COLOR_PAIRS > needed;
  // Pair 0 is white on black so that the pair-0 case (black on black, always
  // drawn as a blank) shows black.
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < colours_; ++fg) {
      int pair = bg * colours_ + fg + (pairPlusOne_ ? 1 : 0);
      if (pair == 0 || pair >= COLOR_PAIRS) continue;
      int f = CursesColourOfDos(fg) + (fg >= 8 ? 8 : 0);
      init_pair(short(pair), short(f), short(CursesColourOfDos(bg)));
    }
}

void TerminalBackend::DrawCell(int row, int col, const Cell& c) {
  const CellLook look = LookOfCell(c, TerminalCaps{utf8_, colours_});
  attr_t a = A_NORMAL;
  if (look.blink) a |= A_BLINK;
  if (look.bold) a |= A_BOLD;
  if (look.reverse) a |= A_REVERSE;
  if (look.dim) a |= A_DIM;
  short pair = 0;
  if (colours_ > 0) pair = short(look.bg * colours_ + look.fg + (pairPlusOne_ ? 1 : 0));
  if (look.acs) {
    // The terminal's own line-drawing character (ncurses falls back to
    // ASCII where the terminal has none).
    mvaddch(row, col, NCURSES_ACS(look.acs) | a | COLOR_PAIR(pair));
    return;
  }
  wchar_t wc[2] = {wchar_t(look.ch), 0};
  cchar_t cc;
  setcchar(&cc, wc, a, pair, nullptr);
  mvadd_wch(row, col, &cc);
}

void TerminalBackend::Draw() {
  if (TooSmall()) {
    erase();
    std::string note = "Please make the terminal at least " + std::to_string(last_.cols) + "x" +
                       std::to_string(last_.rows) + " (now " + std::to_string(COLS) + "x" +
                       std::to_string(LINES) + ").";
    mvaddnstr(0, 0, note.c_str(), COLS);
    curs_set(0);
    refresh();
    return;
  }
  for (int row = 0; row < last_.rows; ++row)
    for (int col = 0; col < last_.cols; ++col) DrawCell(row, col, last_.cells[size_t(row)][size_t(col)]);
  move(last_.cursorRow - 1, last_.cursorCol - 1);
  curs_set(last_.cursorVisible ? 1 : 0);
  refresh();
}

bool TerminalBackend::DisplaySize(int& rows, int& cols) const {
  if (!active_) return false;
  rows = LINES;
  cols = COLS;
  return true;
}

void TerminalBackend::Present(const ScreenState& s) {
  if (!active_) return;
  last_ = s;
  Draw();
}

KeyCode TerminalBackend::TranslateKeyCode(wint_t code) {
  if (code >= wint_t(KEY_F(1)) && code <= wint_t(KEY_F(10)))
    return KeyCode((0x3B + (code - KEY_F(1))) << 8);
  switch (code) {
    case KEY_F(11): return 0x8500;
    case KEY_F(12): return 0x8600;
    case KEY_UP: return KeyUp;
    case KEY_DOWN: return KeyDown;
    case KEY_LEFT: return KeyLeft;
    case KEY_RIGHT: return KeyRight;
    case KEY_PPAGE: return KeyPgUp;
    case KEY_NPAGE: return KeyPgDn;
    case KEY_HOME: case KEY_FIND: case KEY_BEG: case KEY_A1: return KeyHome;
    case KEY_END: case KEY_SELECT: case KEY_C1: return KeyEnd;
    case KEY_A3: return KeyPgUp;
    case KEY_C3: return KeyPgDn;
    case KEY_IC: return KeyInsert;
    case KEY_DC: return KeyDelete;
    case KEY_BACKSPACE: return KeyBackspace;
    case KEY_ENTER: return KeyEnter;
    case KEY_BTAB: return 0x0F00;
    default: return 0;
  }
}

// Reads what follows an ESC: a letter makes Alt+letter, nothing in time a
// lone ESC. "[" or "O" starts a sequence the terminal description did not
// know; it is read whole and translated, or dropped (answer 0), so that its
// bytes never arrive as an ESC and stray characters. Anything else is kept
// for the next read.
KeyCode TerminalBackend::AfterEscape() {
  wint_t next;
  timeout(AltFollowMs);
  int r = get_wch(&next);
  KeyCode key = KeyEsc;
  if (r == OK && (next == '[' || next == 'O')) {
    std::string seq(1, char(next));
    // Parameters and intermediates (0x20-0x3F), then one final byte.
    while (seq.size() < 16 && get_wch(&next) == OK && next < 0x80) {
      seq += char(next);
      if (next >= 0x40 && next <= 0x7E && seq.size() > 1) break;
    }
    // A lone "O" was Alt+O.
    key = seq == "O" ? AltKeyOfFollower('O') : KeyOfEscapeSequence(seq);
  } else if (r == OK) {
    if (KeyCode alt = AltKeyOfFollower(next))
      key = alt;
    else
      unget_wch(wchar_t(next));
  } else if (r == KEY_CODE_YES) {
    // A key of its own right after ESC: deliver ESC, keep the key.
    ungetch(int(next));
  }
  timeout(-1);
  return key;
}

// Keys typed while the terminal is too small to show the screen are
// dropped: the operator cannot see what they would do.
KeyCode TerminalBackend::ReadKey() {
  if (!active_) return KeyEsc;
  if (lost_ || NotedStopSignal() != 0) return KeyLost;
  for (;;) {
    KeyCode k = ReadOneKey();
    if (k != 0 && !TooSmall()) return k;
  }
}

// One key from the terminal; 0 for input that is no key (or a resize).
KeyCode TerminalBackend::ReadOneKey() {
  wint_t ch;
  errno = 0;
  int r = get_wch(&ch);
  // A read that waits for a key ends without one only when a signal came
  // or when the terminal is gone: end of input, or an error such as EIO
  // once the other end of a pseudo-terminal has closed. A signal the run
  // noted to stop at its next safe point cancels the question that waits.
  if (r == ERR && errno == EINTR) return NotedStopSignal() != 0 ? KeyLost : 0;
  if (r == ERR) return InputLost();
  if (r == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) {
      clear();
      Draw();
      return 0;
    }
    if (ch == KEY_MOUSE) return MouseKey();
    return TranslateKeyCode(ch);
  }
  if (ch == 0x1B) return AfterEscape();
  // A meta byte (8-bit terminals) is Alt with the character below it.
  if (!utf8_ && ch >= 0x80 && ch <= 0xFF)
    if (KeyCode alt = AltKeyOfFollower(ch & 0x7F)) return alt;
  return KeyOfCharacter(char32_t(ch));
}

KeyCode TerminalBackend::InputLost() {
  if (!lost_) {
    lost_ = true;
    // As a hang-up does: outside a run the handler puts the terminal's
    // modes back and ends the program; in a run the run's handler notes it.
    std::raise(SIGHUP);
  }
  return KeyLost;
}

// The key of the mouse event ncurses has read, its position recorded; 0
// for events this program does not use.
KeyCode TerminalBackend::MouseKey() {
  MEVENT ev;
  if (getmouse(&ev) != OK) return 0;
  KeyCode key = 0;
  if (ev.bstate & BUTTON1_PRESSED)
    key = KeyMouseClick;
  else if (ev.bstate & BUTTON4_PRESSED)
    key = KeyWheelUp;
  else if (ev.bstate & BUTTON5_PRESSED)
    key = KeyWheelDown;
  if (key) SetLastMousePosition(ev.y + 1, ev.x + 1);
  return key;
}

void TerminalBackend::Restore() {
  if (!active_) return;
  active_ = false;
  curs_set(1);
  endwin();
  std::fflush(stdout);
}

void TerminalBackend::Shutdown() {
  Restore();
  if (gActive == this) {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    gActive = nullptr;
  }
  if (screen_) {
    delscreen(screen_);
    screen_ = nullptr;
  }
}

void RestoreOnSignal(int sig) {
  if (gActive) gActive->Restore();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

std::unique_ptr<Backend> StartTerminalBackend() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "arvolen: standard input and output must be a terminal\n");
    return nullptr;
  }
  std::string why;
  auto b = StartTerminalBackendOn(stdin, stdout, &why);
  if (!b) std::fprintf(stderr, "arvolen: %s\n", why.c_str());
  return b;
}

std::unique_ptr<Backend> StartTerminalBackendOn(FILE* in, FILE* out, std::string* why) {
  auto b = std::make_unique<TerminalBackend>();
  if (b->Start(in, out)) return b;
  if (why) {
    const char* term = std::getenv("TERM");
    const std::string name = term && *term ? term : "unset";
    *why = b->LacksCursorAddressing()
               ? "the area list needs a full-screen terminal of at least 80x25; this one (TERM=" + name +
                     ") cannot move the cursor"
               : "cannot start the terminal (TERM=" + name + ")";
  }
  return nullptr;
}
