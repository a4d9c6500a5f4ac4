// The cell grid, the backend and the console operations of the screen in
// force.
//
// The grid is the whole truth of what the program shows: 25 rows of 80
// cells (or the size of a larger terminal) plus a cursor. Console writes
// go through the current text window (the interior of the top shown
// window, or the whole screen) in the manner of the CRT unit: they wrap at
// the window's right edge, and a line end on its bottom row scrolls the
// window up by one row.
#include <algorithm>

#include "screen/kit.h"
#include "screen/kit_internal.h"

namespace {

// Blanks one row of a rectangle in an attribute.
void BlankRow(const kit::Rect& r, int row, uint8_t ch, uint8_t attr) {
  ScreenState& grid = kit::Grid();
  if (r.left > r.right) return;
  std::fill(&grid.cells[row - 1][r.left - 1], &grid.cells[row - 1][r.right - 1] + 1, Cell{ch, attr});
}

// Moves the rows of a rectangle up by one and blanks its bottom row.
void ScrollUp(const kit::Rect& r) {
  ScreenState& grid = kit::Grid();
  for (int row = r.top; row < r.bottom; ++row)
    std::copy(grid.cells[row].begin() + (r.left - 1), grid.cells[row].begin() + r.right,
              grid.cells[row - 1].begin() + (r.left - 1));
  BlankRow(r, r.bottom, ' ', grid.textAttr);
}

// Starts a new line at the cursor, scrolling at the window's bottom.
void LineFeed(const kit::Rect& r) {
  ScreenState& grid = kit::Grid();
  if (grid.cursorRow >= r.bottom)
    ScrollUp(r);
  else
    ++grid.cursorRow;
}

// Puts the cursor back inside the text window when it lies outside.
void KeepCursorIn(const kit::Rect& r) {
  ScreenState& grid = kit::Grid();
  if (grid.cursorRow < r.top || grid.cursorRow > r.bottom || grid.cursorCol < r.left ||
      grid.cursorCol > r.right) {
    grid.cursorRow = r.top;
    grid.cursorCol = r.left;
  }
}

}  // namespace

ScreenState& TheScreen() { return kit::Grid(); }

int ScreenRows() { return kit::Grid().rows; }
int ScreenCols() { return kit::Grid().cols; }

void SetScreenSize(int rows, int cols) {
  ScreenState& grid = kit::Grid();
  rows = std::clamp(rows, MinScreenRows, MaxScreenRows);
  cols = std::clamp(cols, MinScreenCols, MaxScreenCols);
  grid.rows = rows;
  grid.cols = cols;
  grid.cells.assign(size_t(rows), std::vector<Cell>(size_t(cols)));
  grid.cursorRow = grid.cursorCol = 1;
}

Backend& CurrentBackend() { return CurrentScreen().backend(); }

void SetBackend(Backend* b) { CurrentScreen().SetBackend(b); }

void Refresh() { CurrentBackend().Present(kit::Grid()); }

KeyCode WaitKey() {
  Refresh();
  return CurrentBackend().ReadKey();
}

void ClearWindowArea() {
  ScreenState& grid = kit::Grid();
  kit::Rect r = kit::TextWindow();
  for (int row = r.top; row <= r.bottom; ++row) BlankRow(r, row, kit::Parts().oneShotFill, grid.textAttr);
  kit::Parts().oneShotFill = ' ';
  grid.cursorRow = r.top;
  grid.cursorCol = r.left;
}

void SetOneShotFill(uint8_t ch) { kit::Parts().oneShotFill = ch; }
void SetTextAttr(uint8_t attr) { kit::Grid().textAttr = attr; }
uint8_t TextAttr() { return kit::Grid().textAttr; }
void BlackForeground() { kit::Grid().textAttr &= 0xF0; }

void GotoXY(int col, int row) {
  ScreenState& grid = kit::Grid();
  kit::Rect r = kit::TextWindow();
  // As in the CRT unit, a position outside the window leaves the cursor.
  if (col < 1 || row < 1 || col > r.width() || row > r.height()) return;
  grid.cursorCol = r.left + col - 1;
  grid.cursorRow = r.top + row - 1;
}

void ClearToLineEnd() {
  ScreenState& grid = kit::Grid();
  kit::Rect r = kit::TextWindow();
  KeepCursorIn(r);
  for (int c = grid.cursorCol; c <= r.right; ++c)
    grid.cells[grid.cursorRow - 1][c - 1] = Cell{' ', grid.textAttr};
}

void ConsoleWrite(const std::string& text) {
  ScreenState& grid = kit::Grid();
  kit::Rect r = kit::TextWindow();
  KeepCursorIn(r);
  for (unsigned char ch : text) {
    switch (ch) {
      case '\r':
        grid.cursorCol = r.left;
        break;
      case '\n':
        grid.cursorCol = r.left;
        LineFeed(r);
        break;
      case '\a':
        break;
      case '\b':
        if (grid.cursorCol > r.left) --grid.cursorCol;
        break;
      default:
        grid.cells[grid.cursorRow - 1][grid.cursorCol - 1] = Cell{ch, grid.textAttr};
        if (++grid.cursorCol > r.right) {
          grid.cursorCol = r.left;
          LineFeed(r);
        }
    }
  }
}

void HideCursor() { kit::Grid().cursorVisible = false; }
void NormalCursor() { kit::Grid().cursorVisible = true; }

void kit::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  ScreenState& grid = kit::Grid();
  if (row < 1 || row > ScreenRows() || col < 1 || col > ScreenCols()) return;
  grid.cells[row - 1][col - 1] = Cell{ch, attr};
}

void kit::PutClipped(const std::string& text, int row, int col, uint8_t attr, int first,
                     int last) {
  ScreenState& grid = kit::Grid();
  first = std::max(first, 1);
  last = std::min(last, ScreenCols());
  if (row < 1 || row > ScreenRows()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    long c = long(col) + long(i);
    if (c > last) break;
    if (c >= first) grid.cells[row - 1][c - 1] = Cell{uint8_t(text[i]), attr};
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

MousePosition LastMousePosition() { return kit::Parts().mouse; }

void SetLastMousePosition(int row, int col) { kit::Parts().mouse = MousePosition{row, col}; }

