// Status and error windows shared by every step, and the spinner that shows
// a status window's step is alive.
//
// Every window here is opened with the shadow option on and closed by the
// step that opened it; when one cannot be made (memory short) the caller is
// told and shows nothing.
#include "screen/dialogs.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "screen/kit_internal.h"

namespace {

constexpr uint8_t SpinnerBar = 0xB3;  // '│' in code page 437
constexpr uint8_t StatusAttr = 0x1F;
constexpr uint8_t ErrorAttr = 0x4E;
// The widest message whose window (two columns of margin and the frame on
// each side) still fits the 80 columns.
constexpr size_t ErrorTextMax = MinScreenCols - 6;

// A framed, cleared window with one attribute for window, frame and header.
Window* OpenFramed(int left, int top, int right, int bottom, uint8_t attr, const std::string& header) {
  return OpenFramedWindow(left, top, right, bottom, {attr, attr, attr}, header);
}

}  // namespace

Window* OpenFramedWindow(int left, int top, int right, int bottom, FrameAttrs attrs,
                         const std::string& header, bool clear) {
  WindowShadow = true;
  Window* w = nullptr;
  if (!WindowCreate(w, left, top, right, bottom, true, clear, false, attrs.window, attrs.frame, attrs.header,
                    header))
    return nullptr;
  if (!WindowShow(w)) {
    WindowFree(w);
    return nullptr;
  }
  return w;
}

void CloseFramedWindow(Window*& w) {
  if (!w) return;
  WindowCloseTop();
  WindowFree(w);
}

static_assert(ScreenVariables{}.spinner == SpinnerBar, "a screen's spinner starts as the bar");

void AdvanceSpinner() {
  uint8_t& spinner = CurrentScreen().variables().spinner;
  switch (spinner) {
    case '/': spinner = '-'; break;
    case '-': spinner = '\\'; break;
    case '\\': spinner = SpinnerBar; break;
    case SpinnerBar: spinner = '/'; break;
    default: break;  // a character outside the cycle stays
  }
}

bool OpenStatusWindow(Window*& w, int bottom) {
  w = OpenFramed(15, 10, 65, bottom, StatusAttr, " Status ");
  return w != nullptr;
}

void CloseStatusWindow(Window*& w) { CloseFramedWindow(w); }

void ShowSpinner() {
  AdvanceSpinner();
  WriteCentred(std::string("(") + char(Spinner) + ")", 3, StatusAttr);
  // The cells change at every unit of work; the terminal is shown the new
  // state at most every 40 ms, which looks the same to the eye and keeps a
  // step over 65,535 areas from spending its time redrawing.
  kit::ScreenParts& p = kit::Parts();
  const int64_t now = Clock().NowMs();
  if (!p.spinnerShown || now - p.spinnerShownAt >= 40 || now < p.spinnerShownAt) {
    p.spinnerShown = true;
    p.spinnerShownAt = now;
    Refresh();
  }
}

// A window of the error's colours on rows top..top+4 centred on the 80
// columns with text on its middle row; null when it cannot be made.
Window* OpenErrorBox(const std::string& text, int top, const std::string& header) {
  const int length = int(text.size());
  const int left = (MinScreenCols - length) / 2;
  const int right = left + length;
  Window* w = OpenFramed(left - 2, top, right + 2, top + 4, ErrorAttr, header);
  if (w) WriteInWindow(text, 2, 2, ErrorAttr);
  return w;
}

void ShowError(const std::string& message, const std::string& reason) {
  // A message too wide for the screen is cut rather than lost: a window
  // that does not fit could not be shown at all.
  auto cut = [](const std::string& s) { return s.size() > ErrorTextMax ? s.substr(0, ErrorTextMax) : s; };
  HideCursor();
  Window* w = OpenErrorBox(cut(message), 8, " ERROR! ");
  if (!w) return;
  // The reason stands in a window of its own below, clear of the first
  // one's shadow, so that the message keeps its place.
  Window* why = reason.empty() ? nullptr : OpenErrorBox(cut(reason), 14, " Why ");
  WaitKey();
  NormalCursor();
  CloseFramedWindow(why);
  CloseFramedWindow(w);
}
