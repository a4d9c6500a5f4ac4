// What the kit's modules share among themselves: the current text window
// and raw cell access. Not for callers outside src/screen.
#pragma once

#include <string>

#include "screen/kit.h"

namespace kit {

// A rectangle of screen cells, 1-based and inclusive.
struct Rect {
  int left = 1, top = 1, right = MinScreenCols, bottom = MinScreenRows;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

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

// Resets the pick list's columns and added keys, and the window stack
// (windows stay allocated for their owners to free).
void ResetPickList();
void ResetWindows();
void ResetConsole();

}  // namespace kit
