// The cell grid, the backend in force and the console operations.
//
// The grid is the whole truth of what the program shows: 25 rows of 80
// cells (or the size of a larger terminal) plus a cursor. Console writes go through the current text window
// (the interior of the top shown window, or the whole screen) in the
// manner of the CRT unit: they wrap at the window's right edge, and a line
// end on its bottom row scrolls the window up by one row.
#include <algorithm>

#include "platform/notices.h"
#include "screen/kit.h"
#include "screen/kit_internal.h"
#include "screen/scripted.h"

namespace {

ScreenState gScreen;
uint8_t gOneShotFill = ' ';
Backend* gBackend = nullptr;

// Blanks one row of a rectangle in an attribute.
void BlankRow(const kit::Rect& r, int row, uint8_t ch, uint8_t attr) {
  if (r.left > r.right) return;
  std::fill(&gScreen.cells[row - 1][r.left - 1], &gScreen.cells[row - 1][r.right - 1] + 1, Cell{ch, attr});
}

// Moves the rows of a rectangle up by one and blanks its bottom row.
void ScrollUp(const kit::Rect& r) {
  for (int row = r.top; row < r.bottom; ++row)
    std::copy(gScreen.cells[row].begin() + (r.left - 1), gScreen.cells[row].begin() + r.right,
              gScreen.cells[row - 1].begin() + (r.left - 1));
  BlankRow(r, r.bottom, ' ', gScreen.textAttr);
}

// Starts a new line at the cursor, scrolling at the window's bottom.
void LineFeed(const kit::Rect& r) {
  if (gScreen.cursorRow >= r.bottom)
    ScrollUp(r);
  else
    ++gScreen.cursorRow;
}

// Puts the cursor back inside the text window when it lies outside.
void KeepCursorIn(const kit::Rect& r) {
  if (gScreen.cursorRow < r.top || gScreen.cursorRow > r.bottom || gScreen.cursorCol < r.left ||
      gScreen.cursorCol > r.right) {
    gScreen.cursorRow = r.top;
    gScreen.cursorCol = r.left;
  }
}

}  // namespace

ScreenState& TheScreen() { return gScreen; }

int ScreenRows() { return gScreen.rows; }
int ScreenCols() { return gScreen.cols; }

void SetScreenSize(int rows, int cols) {
  rows = std::clamp(rows, MinScreenRows, MaxScreenRows);
  cols = std::clamp(cols, MinScreenCols, MaxScreenCols);
  gScreen.rows = rows;
  gScreen.cols = cols;
  gScreen.cells.assign(size_t(rows), std::vector<Cell>(size_t(cols)));
  gScreen.cursorRow = gScreen.cursorCol = 1;
}

Backend& CurrentBackend() {
  static ScriptedBackend idle;
  return gBackend ? *gBackend : idle;
}

void SetBackend(Backend* b) { gBackend = b; }

void Refresh() { CurrentBackend().Present(gScreen); }

KeyCode WaitKey() {
  Refresh();
  return CurrentBackend().ReadKey();
}

void ClearWindowArea() {
  kit::Rect r = kit::TextWindow();
  for (int row = r.top; row <= r.bottom; ++row) BlankRow(r, row, gOneShotFill, gScreen.textAttr);
  gOneShotFill = ' ';
  gScreen.cursorRow = r.top;
  gScreen.cursorCol = r.left;
}

void SetOneShotFill(uint8_t ch) { gOneShotFill = ch; }
void SetTextAttr(uint8_t attr) { gScreen.textAttr = attr; }
uint8_t TextAttr() { return gScreen.textAttr; }
void BlackForeground() { gScreen.textAttr &= 0xF0; }

void GotoXY(int col, int row) {
  kit::Rect r = kit::TextWindow();
  // As in the CRT unit, a position outside the window leaves the cursor.
  if (col < 1 || row < 1 || col > r.width() || row > r.height()) return;
  gScreen.cursorCol = r.left + col - 1;
  gScreen.cursorRow = r.top + row - 1;
}

void ClearToLineEnd() {
  kit::Rect r = kit::TextWindow();
  KeepCursorIn(r);
  for (int c = gScreen.cursorCol; c <= r.right; ++c)
    gScreen.cells[gScreen.cursorRow - 1][c - 1] = Cell{' ', gScreen.textAttr};
}

void ConsoleWrite(const std::string& text) {
  kit::Rect r = kit::TextWindow();
  KeepCursorIn(r);
  for (unsigned char ch : text) {
    switch (ch) {
      case '\r':
        gScreen.cursorCol = r.left;
        break;
      case '\n':
        gScreen.cursorCol = r.left;
        LineFeed(r);
        break;
      case '\a':
        break;
      case '\b':
        if (gScreen.cursorCol > r.left) --gScreen.cursorCol;
        break;
      default:
        gScreen.cells[gScreen.cursorRow - 1][gScreen.cursorCol - 1] = Cell{ch, gScreen.textAttr};
        if (++gScreen.cursorCol > r.right) {
          gScreen.cursorCol = r.left;
          LineFeed(r);
        }
    }
  }
}

void HideCursor() { gScreen.cursorVisible = false; }
void NormalCursor() { gScreen.cursorVisible = true; }

void kit::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > ScreenRows() || col < 1 || col > ScreenCols()) return;
  gScreen.cells[row - 1][col - 1] = Cell{ch, attr};
}

void kit::PutClipped(const std::string& text, int row, int col, uint8_t attr, int first,
                     int last) {
  first = std::max(first, 1);
  last = std::min(last, ScreenCols());
  if (row < 1 || row > ScreenRows()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    long c = long(col) + long(i);
    if (c > last) break;
    if (c >= first) gScreen.cells[row - 1][c - 1] = Cell{uint8_t(text[i]), attr};
  }
}

void WriteAt(const std::string& text, int row, int col, uint8_t attr) {
  kit::PutClipped(text, row, col, attr, 1, ScreenCols());
}

void WriteInWindow(const std::string& text, int row, int col, uint8_t attr) {
  kit::Rect r = kit::TextWindow();
  if (row < 1 || row > r.height()) return;
  kit::PutClipped(text, r.top + row - 1, r.left + col - 1, attr, r.left, r.right);
}

void WriteCentred(const std::string& text, int row, uint8_t attr) {
  kit::Rect r = kit::TextWindow();
  if (row < 1 || row > r.height()) return;
  long start = (r.left + r.right - 1) / 2 - long(text.size() / 2) + 1;
  if (start < r.left) {
    // Wider than the interior: show its middle part, cut at both edges.
    size_t skip = size_t(r.left - start);
    kit::PutClipped(text.substr(std::min(skip, text.size())), r.top + row - 1, r.left, attr,
                    r.left, r.right);
    return;
  }
  kit::PutClipped(text, r.top + row - 1, int(start), attr, r.left, r.right);
}

void WriteSwitched(const std::string& text, int row, int col, const uint8_t attrs[4]) {
  // The stack holds the switch characters in force; the attribute is the
  // top one's (attrs[0] when empty).
  std::string stack;
  long c = col;
  for (unsigned char ch : text) {
    if (ch >= 1 && ch <= 3) {
      if (!stack.empty() && stack.back() == char(ch))
        stack.pop_back();
      else
        stack.push_back(char(ch));
      continue;
    }
    uint8_t attr = stack.empty() ? attrs[0] : attrs[uint8_t(stack.back())];
    if (c >= 1 && c <= ScreenCols()) kit::PutCell(row, int(c), ch, attr);
    ++c;
  }
}

KeyCode AltKey(char letter) {
  static const char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  char l = (letter >= 'A' && letter <= 'Z') ? char(letter - 'A' + 'a') : letter;
  if (l < 'a' || l > 'z') return 0;
  for (size_t i = 0; i < sizeof(kRows) - 1; ++i)
    if (kRows[i] == l) return KeyCode((0x10 + i) << 8);
  return 0;
}

namespace {
MousePosition gMouse;  // where the last mouse event happened
}  // namespace

MousePosition LastMousePosition() { return gMouse; }

void SetLastMousePosition(int row, int col) { gMouse = MousePosition{row, col}; }

std::string DirectoryPart(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) {
    // "C:NAME": the drive stays.
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
  }
  // A root keeps its separator: "\NAME", "/srv", "C:\NAME".
  if (sep == 0) return path.substr(0, 1);
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, sep);
}

// The console state of a fresh screen, for the test reset.
void kit::ResetConsole() {
  gScreen = ScreenState{};
  gOneShotFill = ' ';
  gMouse = MousePosition{};
}

// ---------------------------------------------------------------------------
// The notices of the layers below the screen (platform/notices.h), painted
// on the cells. In force whenever the kit is part of the program.

namespace {

constexpr int WaitFirstCol = 20, WaitLastCol = 64;
constexpr uint8_t WaitAttr = 0x30, BannerBarAttr = 0x36;

class ScreenNotices : public NoticeSink {
 public:
  ScreenNotices() { SetNoticeSink(this); }

  void EndScreen(const std::string& line) override {
    ResetTextWindow();
    SetTextAttr(0x07);
    ClearWindowArea();
    GotoXY(1, 1);
    ConsoleWrite(line + "\r\n");
  }

  void Line(const std::string& line) override { ConsoleWrite(line + "\r\n"); }

  void Corner(const std::string& s) override {
    // GotoXY leaves the cursor alone for a position outside the current text
    // window; a cursor row of 0 left behind tells that column 65 lies outside
    // it (a status window is narrower). The text then goes to the top right
    // corner of the screen instead of wherever the cursor happens to be.
    ScreenState& screen = TheScreen();
    const int row = screen.cursorRow, col = screen.cursorCol;
    screen.cursorRow = 0;
    GotoXY(65, 1);
    const bool fits = screen.cursorRow != 0;
    screen.cursorRow = row;
    screen.cursorCol = col;
    if (fits)
      WriteInWindow(s, 1, 65, TextAttr());
    else
      WriteAt(s, 1, 65, TextAttr());
    // Shown now: the caller is about to pause, and a wait the terminal does
    // not show looks like a hang.
    Refresh();
  }

  void LockWait(const std::string& file) override {
    const size_t width = size_t(WaitLastCol - WaitFirstCol + 1);
    std::string text = "Waiting for " + file;
    if (text.size() > width) text = "Waiting for ..." + file.substr(file.size() - (width - 15));
    WriteAt(std::string(width - text.size(), ' '), 1, WaitFirstCol, BannerBarAttr);
    WriteAt(text, 1, WaitFirstCol + int(width - text.size()), WaitAttr);
    Refresh();
  }

  void ClearLockWait() override {
    WriteAt(std::string(size_t(WaitLastCol - WaitFirstCol + 1), ' '), 1, WaitFirstCol, BannerBarAttr);
    Refresh();
  }
};

ScreenNotices screen_notices;

}  // namespace
