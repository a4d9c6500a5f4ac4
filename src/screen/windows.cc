// Framed windows over the screen and the stack of shown windows.
//
// A window remembers the cells beneath it (its own area and, when it casts
// one, its shadow: two columns to the right and one row below), the cursor
// and the text attribute of the moment it was shown, and puts them back
// exactly when it is closed. Only the top window can be closed; its
// interior is the current text window until it closes. Windows belong to
// their screen's registry until freed, so a run that ends from deep inside
// (ProgramExit) leaves nothing unreachable behind.
#include <algorithm>
#include <memory>
#include <vector>

#include "screen/kit.h"
#include "screen/kit_internal.h"

// The shadow's look: the character stays, the colour becomes dark grey on
// black, as the usual DOS window kits draw it.
constexpr uint8_t ShadowAttr = 0x08;

namespace {

// Copies the cells of a rectangle out of the grid.
std::vector<Cell> SaveCells(const kit::Rect& r) {
  std::vector<Cell> out;
  const int width = r.right - r.left + 1;
  if (width <= 0 || r.bottom < r.top) return out;
  out.reserve(size_t(width * (r.bottom - r.top + 1)));
  ScreenState& s = TheScreen();
  for (int row = r.top; row <= r.bottom; ++row) {
    const Cell* first = &s.cells[row - 1][r.left - 1];
    out.insert(out.end(), first, first + width);
  }
  return out;
}

// Puts cells saved by SaveCells back.
void RestoreCells(const kit::Rect& r, const std::vector<Cell>& cells) {
  const int width = r.right - r.left + 1;
  if (width <= 0) return;
  ScreenState& s = TheScreen();
  size_t i = 0;
  for (int row = r.top; row <= r.bottom; ++row, i += size_t(width))
    std::copy(cells.begin() + long(i), cells.begin() + long(i) + width, &s.cells[row - 1][r.left - 1]);
}

// Whether a window's shadow fits on the screen.
bool ShadowFits(const kit::Rect& o) { return o.right + 2 <= ScreenCols() && o.bottom + 1 <= ScreenRows(); }

// Darkens the cells right of and below a window.
void DrawShadow(const kit::Rect& o) {
  ScreenState& s = TheScreen();
  for (int row = o.top + 1; row <= o.bottom + 1; ++row)
    for (int col = o.right + 1; col <= o.right + 2; ++col) s.cells[row - 1][col - 1].attr = ShadowAttr;
  for (int col = o.left + 2; col <= o.right; ++col) s.cells[o.bottom][col - 1].attr = ShadowAttr;
}

// Draws the frame ╒═╕ │ ╘═╛ and the header centred in the top edge.
void DrawFrame(const Window& w) {
  const kit::Rect& o = w.outer;
  uint8_t a = w.frameAttr;
  kit::PutCell(o.top, o.left, 0xD5, a);
  kit::PutCell(o.top, o.right, 0xB8, a);
  kit::PutCell(o.bottom, o.left, 0xD4, a);
  kit::PutCell(o.bottom, o.right, 0xBE, a);
  for (int col = o.left + 1; col < o.right; ++col) {
    kit::PutCell(o.top, col, 0xCD, a);
    kit::PutCell(o.bottom, col, 0xCD, a);
  }
  for (int row = o.top + 1; row < o.bottom; ++row) {
    kit::PutCell(row, o.left, 0xB3, a);
    kit::PutCell(row, o.right, 0xB3, a);
  }
  if (w.header.empty()) return;
  int l = o.left + 1, r = o.right - 1;
  long start = (l + r - 1) / 2 - long(w.header.size() / 2) + 1;
  std::string h = w.header;
  if (start < l) {
    h = h.substr(size_t(l - start));
    start = l;
  }
  kit::PutClipped(h, o.top, int(start), w.headerAttr, l, r);
}

// Fills a rectangle with blanks in an attribute, as far as it lies on the
// screen.
void Blank(const kit::Rect& r, uint8_t attr) {
  const int top = std::max(r.top, 1), bottom = std::min(r.bottom, ScreenRows());
  const int left = std::max(r.left, 1), right = std::min(r.right, ScreenCols());
  if (left > right) return;
  ScreenState& s = TheScreen();
  for (int row = top; row <= bottom; ++row)
    std::fill(&s.cells[row - 1][left - 1], &s.cells[row - 1][right - 1] + 1, Cell{' ', attr});
}

}  // namespace

kit::Rect kit::Outer(const Window* w) { return w->outer; }
bool kit::IsFramed(const Window* w) { return w->framed; }
uint8_t kit::FrameAttr(const Window* w) { return w->frameAttr; }

kit::Rect kit::Interior(const Window* w) {
  kit::Rect r = w->outer;
  if (w->framed) {
    ++r.left;
    ++r.top;
    --r.right;
    --r.bottom;
  }
  return r;
}

kit::Rect kit::TextWindow() {
  const ScreenParts& p = Parts();
  if (p.stack.empty() || p.wholeScreen) return kit::Rect{1, 1, ScreenCols(), ScreenRows()};
  return Interior(p.stack.back());
}

void ResetTextWindow() { kit::Parts().wholeScreen = true; }

void SetWindowCreateHook(std::function<bool()> hook) { kit::Parts().createHook = std::move(hook); }

bool WindowCreate(Window*& w, int left, int top, int right, int bottom, bool framed,
                  bool clearWhenShown, bool keepContents, uint8_t windowAttr, uint8_t frameAttr,
                  uint8_t headerAttr, const std::string& header) {
  w = nullptr;
  kit::ScreenParts& p = kit::Parts();
  if (p.createHook && !p.createHook()) return false;
  // A window off the screen, or a frame with no room inside, cannot be made.
  int minSize = framed ? 3 : 1;
  if (left < 1 || top < 1 || right > ScreenCols() || bottom > ScreenRows() ||
      right - left + 1 < minSize || bottom - top + 1 < minSize)
    return false;
  auto win = std::make_unique<Window>();
  win->outer = kit::Rect{left, top, right, bottom};
  win->framed = framed;
  win->clearWhenShown = clearWhenShown;
  win->keepContents = keepContents;
  win->windowAttr = windowAttr;
  win->frameAttr = frameAttr;
  win->headerAttr = headerAttr;
  win->header = header;
  w = win.get();
  p.registry.emplace(w, std::move(win));
  return true;
}

bool WindowShow(Window* w) {
  kit::ScreenParts& p = kit::Parts();
  if (!w || w->shown || !p.registry.count(w)) return false;
  ScreenState& s = p.grid;
  const kit::Rect& o = w->outer;
  bool shadow = p.variables.windowShadow && ShadowFits(o);
  w->saved = o;
  if (shadow) {
    w->saved.right += 2;
    w->saved.bottom += 1;
  }
  w->under = SaveCells(w->saved);
  w->cursorRow = s.cursorRow;
  w->cursorCol = s.cursorCol;
  w->textAttr = s.textAttr;

  if (w->keepContents && !w->own.empty()) {
    RestoreCells(o, w->own);
  } else {
    if (w->framed) DrawFrame(*w);
    if (w->clearWhenShown) Blank(kit::Interior(w), w->windowAttr);
  }
  if (shadow) DrawShadow(o);

  w->shown = true;
  p.stack.push_back(w);
  p.wholeScreen = false;
  kit::Rect in = kit::Interior(w);
  s.cursorRow = in.top;
  s.cursorCol = in.left;
  s.textAttr = w->windowAttr;
  return true;
}

Window* WindowCloseTop() {
  kit::ScreenParts& p = kit::Parts();
  if (p.stack.empty()) return nullptr;
  Window* w = p.stack.back();
  p.stack.pop_back();
  if (w->keepContents) w->own = SaveCells(w->outer);
  RestoreCells(w->saved, w->under);
  w->under.clear();
  w->under.shrink_to_fit();
  w->shown = false;
  ScreenState& s = p.grid;
  s.cursorRow = w->cursorRow;
  s.cursorCol = w->cursorCol;
  s.textAttr = w->textAttr;
  p.wholeScreen = false;
  return w;
}

void WindowFree(Window*& w) {
  kit::ScreenParts& p = kit::Parts();
  if (w && p.registry.count(w)) {
    // A window still shown is closed first, with every window above it, so
    // that the screen and the stack never refer to freed memory.
    if (w->shown)
      while (!p.stack.empty() && WindowCloseTop() != w) {
      }
    p.registry.erase(w);
  }
  w = nullptr;
}
