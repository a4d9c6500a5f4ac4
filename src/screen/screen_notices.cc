// The notices of the layers below the screen, painted on the cells.
#include "screen/screen_notices.h"

#include "screen/kit.h"
#include "screen/kit_internal.h"

namespace {

constexpr int CornerCol = 65;
constexpr int WaitFirstCol = 20, WaitLastCol = 64;
constexpr uint8_t WaitAttr = 0x30, BannerBarAttr = 0x36;

}  // namespace

ScreenNotices::ScreenNotices() : previous_(SetNoticeSink(this)) {}

ScreenNotices::~ScreenNotices() { SetNoticeSink(previous_); }

void ScreenNotices::EndScreen(const std::string& line) {
  ResetTextWindow();
  SetTextAttr(0x07);
  ClearWindowArea();
  GotoXY(1, 1);
  ConsoleWrite(line + "\r\n");
}

void ScreenNotices::Line(const std::string& line) { ConsoleWrite(line + "\r\n"); }

void ScreenNotices::Corner(const std::string& s) {
  // The corner of the current text window when the column lies inside it;
  // a status window is narrower, and the text then goes to the top right
  // corner of the screen instead of wherever the cursor happens to be.
  if (CornerCol <= kit::TextWindow().width())
    WriteInWindow(s, 1, CornerCol, TextAttr());
  else
    WriteAt(s, 1, CornerCol, TextAttr());
  // Shown now: the caller is about to pause, and a wait the terminal does
  // not show looks like a hang.
  Refresh();
}

void ScreenNotices::LockWait(const std::string& file) {
  const size_t width = size_t(WaitLastCol - WaitFirstCol + 1);
  std::string text = "Waiting for " + file;
  if (text.size() > width) text = "Waiting for ..." + file.substr(file.size() - (width - 15));
  WriteAt(std::string(width - text.size(), ' '), 1, WaitFirstCol, BannerBarAttr);
  WriteAt(text, 1, WaitFirstCol + int(width - text.size()), WaitAttr);
  Refresh();
}

void ScreenNotices::ClearLockWait() {
  WriteAt(std::string(size_t(WaitLastCol - WaitFirstCol + 1), ' '), 1, WaitFirstCol, BannerBarAttr);
  Refresh();
}
