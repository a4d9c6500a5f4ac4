// Status, error and question windows shared by every step.
#pragma once

#include <cstdint>
#include <string>

#include "screen/kit.h"

// The three attributes of a framed window: interior, frame and header.
struct FrameAttrs {
  uint8_t window, frame, header;
};

// The framed window every window of the program is: shadow option on,
// created (cleared unless clear is false) and shown. Null, with nothing
// left behind, when it cannot be made (memory short).
Window* OpenFramedWindow(int left, int top, int right, int bottom, FrameAttrs attrs,
                         const std::string& header, bool clear = true);
// Closes the top window w and frees it; null does nothing.
void CloseFramedWindow(Window*& w);

// The progress character shared by every status window of the run, kept by
// the screen in force; starts as '│' (0xB3) and cycles '/', '-', '\', '│'.
inline constexpr ScreenVariable<uint8_t, &ScreenVariables::spinner> Spinner{};
void AdvanceSpinner();

// Opens the status window at columns 15-65, rows 10..bottom (14, or 15 for
// the log step), framed, cleared, attribute 0x1F, header " Status ", with
// the shadow option on. False (nothing shown) when it cannot be made.
bool OpenStatusWindow(Window*& w, int bottom = 14);
// Closes and frees it.
void CloseStatusWindow(Window*& w);
// Advances the spinner and writes "(" + Spinner + ")" centred on row 3 of
// the current window in 0x1F.
void ShowSpinner();

// Shows message in the red " ERROR! " window (rows 8-12, two columns of
// margin around the text) and waits for any key. A reason, when given,
// stands in a second red window (" Why ", rows 14-18) below the first.
void ShowError(const std::string& message, const std::string& reason = std::string());
