// The pick list: items of a caller's text function laid out in columns
// inside a window, one highlighted, with a view that scrolls by rows.
//
// Item i (1-based) stands in row (i - 1) div columns of the list and in
// column (i - 1) mod columns. The view shows as many list rows as the
// window's interior has; `firstShown` is always the first item of a list
// row. A list longer than the view marks its bottom frame with
// " || for more ", whose bars turn into arrows while items lie above or
// below the view.
#include <algorithm>
#include <vector>

#include "screen/kit.h"
#include "screen/kit_internal.h"

namespace {

constexpr size_t MaxAddedKeys = 32;
constexpr int WheelRows = 3;  // rows one step of the mouse wheel scrolls

constexpr char MoreNote[] = " || for more ";
constexpr int MoreNoteLength = int(sizeof MoreNote - 1);

// The geometry of one list in one window.
struct Layout {
  kit::Rect in;
  int columns, cellWidth, rows, count;
  int totalRows() const { return (count + columns - 1) / columns; }
  int lastFirstRow() const { return std::max(0, totalRows() - rows); }
  int rowOf(int item) const { return (item - 1) / columns; }
};

Layout MakeLayout(Window* w, int count) {
  Layout l;
  l.in = kit::Interior(w);
  l.columns = std::max(1, std::min(kit::Parts().columns, l.in.width()));
  l.cellWidth = l.in.width() / l.columns;
  l.rows = l.in.height();
  l.count = std::max(0, count);
  return l;
}

// Brings the highlight into 1..count and the view onto a row start that
// shows it.
void Normalise(const Layout& l, int& highlighted, int& firstShown) {
  if (highlighted < 1 || highlighted > l.count) {
    highlighted = 1;
    firstShown = 1;
  }
  if (l.count == 0) {
    firstShown = 1;
    return;
  }
  int first = std::clamp(l.rowOf(std::max(firstShown, 1)), 0, l.lastFirstRow());
  int hl = l.rowOf(highlighted);
  if (hl < first) first = hl;
  if (hl >= first + l.rows) first = hl - l.rows + 1;
  firstShown = first * l.columns + 1;
}

// Draws one cell of the view: the item's text padded or cut to the cell.
void DrawCell(const Layout& l, const ItemTextFn& text, int item, int firstShown, uint8_t attr) {
  int index = item - firstShown;
  int row = l.in.top + index / l.columns;
  int col = l.in.left + (index % l.columns) * l.cellWidth;
  std::string s = item >= 1 && item <= l.count ? text(item) : std::string();
  s.resize(size_t(l.cellWidth), ' ');
  kit::PutClipped(s, row, col, attr, l.in.left, l.in.right);
}

// Marks the bottom frame when the list is longer than the view, and puts
// the plain frame back when it is not.
void DrawMoreNote(Window* w, const Layout& l, const PickAttrs& attrs, int firstShown) {
  if (!kit::IsFramed(w)) return;
  kit::Rect o = kit::Outer(w);
  int start = o.right - MoreNoteLength;
  if (start <= o.left) return;
  bool tooLong = l.totalRows() > l.rows;
  if (!tooLong) {
    for (int i = 0; i < MoreNoteLength; ++i)
      kit::PutCell(o.bottom, start + i, 0xCD, kit::FrameAttr(w));
    return;
  }
  std::string note = MoreNote;
  if (firstShown > 1) note[1] = 0x18;
  if (firstShown + l.rows * l.columns <= l.count) note[2] = 0x19;
  kit::PutClipped(note, o.bottom, start, attrs.a[2], 1, ScreenCols());
}

// Draws every cell of the view, the highlighted item in attrs[3].
void DrawAll(Window* w, const Layout& l, const ItemTextFn& text, const PickAttrs& attrs,
             int highlighted, int firstShown) {
  // The columns right of the last cell, when the width does not divide.
  int used = l.cellWidth * l.columns;
  for (int row = l.in.top; row <= l.in.bottom; ++row)
    for (int col = l.in.left + used; col <= l.in.right; ++col) kit::PutCell(row, col, ' ', attrs.a[0]);
  int shown = l.rows * l.columns;
  for (int item = firstShown; item < firstShown + shown; ++item)
    DrawCell(l, text, item, firstShown, item == highlighted && l.count > 0 ? attrs.a[3] : attrs.a[0]);
  DrawMoreNote(w, l, attrs, firstShown);
}

// Moves the highlight for a navigation key; false when the key is none.
bool Navigate(const Layout& l, KeyCode key, int& highlighted, int& firstShown) {
  int page = l.rows * l.columns;
  int firstRow = l.rowOf(firstShown);
  switch (key) {
    case KeyLeft:
      if (highlighted > 1) --highlighted;
      break;
    case KeyRight:
      if (highlighted < l.count) ++highlighted;
      break;
    case KeyUp:
      if (highlighted > l.columns) highlighted -= l.columns;
      break;
    case KeyDown:
      // Into a shorter last row the highlight goes to the last item.
      if (l.rowOf(highlighted) + 1 < l.totalRows())
        highlighted = std::min(highlighted + l.columns, l.count);
      break;
    case KeyPgDn:
      highlighted = std::min(highlighted + page, l.count);
      firstRow = std::min(firstRow + l.rows, l.lastFirstRow());
      break;
    case KeyPgUp:
      highlighted = std::max(highlighted - page, 1);
      firstRow = std::max(firstRow - l.rows, 0);
      break;
    case KeyHome:
      highlighted = 1;
      firstRow = 0;
      break;
    case KeyEnd:
      highlighted = l.count;
      firstRow = l.lastFirstRow();
      break;
    default:
      return false;
  }
  if (l.count == 0) {
    highlighted = 1;
    firstShown = 1;
    return true;
  }
  firstShown = firstRow * l.columns + 1;
  Normalise(l, highlighted, firstShown);
  return true;
}

// Highlights the item under a mouse click; false when the click missed
// every item of the view.
bool Click(const Layout& l, MousePosition at, int& highlighted, int firstShown) {
  if (at.row < l.in.top || at.row > l.in.bottom || at.col < l.in.left ||
      at.col >= l.in.left + l.cellWidth * l.columns)
    return false;
  const int item = firstShown + (at.row - l.in.top) * l.columns + (at.col - l.in.left) / l.cellWidth;
  if (item < 1 || item > l.count) return false;
  highlighted = item;
  return true;
}

// Scrolls the view by up to WheelRows rows (negative: up), taking the
// highlight along by rows where it would leave the view.
void Wheel(const Layout& l, int delta, int& highlighted, int& firstShown) {
  const int firstRow = l.rowOf(firstShown);
  const int newFirst = std::clamp(firstRow + delta, 0, l.lastFirstRow());
  if (l.count == 0 || newFirst == firstRow) return;
  const int row = l.rowOf(highlighted);
  int newRow = std::clamp(row, newFirst, newFirst + l.rows - 1);
  highlighted = std::clamp(highlighted + (newRow - row) * l.columns, 1, l.count);
  firstShown = newFirst * l.columns + 1;
}

// The command of an added key, or 0. A two-key entry reads its second key.
int AddedCommand(KeyCode key, bool& readSecond, KeyCode& second) {
  for (const kit::AddedKey& k : kit::Parts().keys) {
    if (k.key != key) continue;
    if (k.keyCount < 2) return k.command;
    if (!readSecond) {
      second = CurrentBackend().ReadKey();
      readSecond = true;
    }
    if (second == k.second) return k.command;
  }
  return 0;
}

}  // namespace

void PickListSetColumns(int columns) { kit::Parts().columns = std::max(1, columns); }

bool PickListAddKey(int command, int keyCount, KeyCode key, KeyCode second) {
  std::vector<kit::AddedKey>& keys = kit::Parts().keys;
  if (keys.size() >= MaxAddedKeys) return false;
  keys.push_back(kit::AddedKey{command, keyCount, key, second});
  return true;
}

void PickListResetKeys() { kit::Parts().keys.clear(); }

void PickListSetKeyHandler(PickKeyHandler handler) { kit::Parts().keyHandler = std::move(handler); }

void PickListShow(Window* w, const ItemTextFn& text, int count, const PickAttrs& attrs,
                  int& highlighted, int& firstShown) {
  if (!w) return;
  Layout l = MakeLayout(w, count);
  Normalise(l, highlighted, firstShown);
  DrawAll(w, l, text, attrs, highlighted, firstShown);
}

int PickListRun(Window* w, const ItemTextFn& text, int count, const PickAttrs& attrs, bool redraw,
                int& highlighted, int& firstShown) {
  if (!w) return PickEsc;
  Layout l = MakeLayout(w, count);
  Normalise(l, highlighted, firstShown);
  int command = 0;
  while (command == 0) {
    DrawAll(w, l, text, attrs, highlighted, firstShown);
    KeyCode key = WaitKey();
    bool readSecond = false;
    KeyCode second = 0;
    command = AddedCommand(key, readSecond, second);
    if (command != 0) break;
    if (key == KeyEsc || key == KeyLost) {
      command = PickEsc;
    } else if (key == KeyEnter) {
      command = PickEnter;
    } else if (key == KeyMouseClick) {
      Click(l, LastMousePosition(), highlighted, firstShown);
    } else if (key == KeyWheelUp || key == KeyWheelDown) {
      Wheel(l, key == KeyWheelUp ? -WheelRows : WheelRows, highlighted, firstShown);
    } else if (!Navigate(l, key, highlighted, firstShown) && kit::Parts().keyHandler) {
      // The handler may be replaced while it runs; call a copy.
      PickKeyHandler handler = kit::Parts().keyHandler;
      if (handler(key, highlighted)) Normalise(l, highlighted, firstShown);
    }
  }
  if (redraw && l.count > 0) DrawCell(l, text, highlighted, firstShown, attrs.a[0]);
  return command;
}
