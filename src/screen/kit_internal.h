// What the kit's modules share among themselves: the parts of a screen
// (its grid, windows, pick list and backend), the current text window and
// raw cell access. Not for callers outside src/screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "screen/kit.h"
#include "screen/scripted.h"

namespace kit {

// A rectangle of screen cells, 1-based and inclusive.
struct Rect {
  int left = 1, top = 1, right = MinScreenCols, bottom = MinScreenRows;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

}  // namespace kit

// A window: its place and looks, and while shown what lies beneath it.
struct Window {
  kit::Rect outer;
  bool framed = true, clearWhenShown = true, keepContents = false;
  uint8_t windowAttr = 0x07, frameAttr = 0x07, headerAttr = 0x07;
  std::string header;

  bool shown = false;
  kit::Rect saved;          // the cells kept in `under`
  std::vector<Cell> under;  // what lay beneath while shown
  std::vector<Cell> own;    // the window's cells at its last close (keepContents)
  int cursorRow = 1, cursorCol = 1;
  uint8_t textAttr = 0x07;
};

namespace kit {

// A key added to the pick list: it ends a run with its command.
struct AddedKey {
  int command;
  int keyCount;
  KeyCode key, second;
};

// Everything one screen holds. Each module of the kit keeps its part here
// and nowhere else, so that a new screen starts from nothing.
struct ScreenParts {
  // The grid, the cursor and the console state (console.cc).
  ScreenState grid;
  uint8_t oneShotFill = ' ';
  MousePosition mouse;  // where the last mouse event happened
  // The backend that presents the grid; `idle` while none is set.
  Backend* backend = nullptr;
  ScriptedBackend idle;

  // The options and the spinner callers read and set by name.
  ScreenVariables variables;

  // The windows (windows.cc): those shown, top last, and every one made and
  // not yet freed, which the screen owns.
  std::vector<Window*> stack;
  std::unordered_map<Window*, std::unique_ptr<Window>> registry;
  std::function<bool()> createHook;
  bool wholeScreen = false;  // ResetTextWindow in force over the top window

  // The pick list (picklist.cc).
  int columns = 1;
  std::vector<AddedKey> keys;
  PickKeyHandler keyHandler;

  // When the spinner last had the terminal show it (dialogs.cc).
  bool spinnerShown = false;
  int64_t spinnerShownAt = 0;
};

// The parts of the screen in force.
inline ScreenParts& Parts() { return CurrentScreen().parts(); }
inline ScreenState& Grid() { return Parts().grid; }

// The current text window: the interior of the top shown window, or the
// whole screen.
Rect TextWindow();

// The interior of a window (its whole area when it has no frame).
Rect Interior(const Window* w);
// The outer edges of a window, frame included.
Rect Outer(const Window* w);
bool IsFramed(const Window* w);
uint8_t FrameAttr(const Window* w);

// Writes one cell if it lies on the screen.
void PutCell(int row, int col, uint8_t ch, uint8_t attr);
// Writes text from (row, col), clipped to the columns first..last.
void PutClipped(const std::string& text, int row, int col, uint8_t attr, int first, int last);

}  // namespace kit
