// The line editor and the yes/no prompt.
//
// The editor shows a field of `maximum` columns after its prompt. The text
// may be longer than the field (up to maxLength characters); the field then
// scrolls sideways to keep the cursor in view, and shows '<' in its first
// column while text lies left of the view and '>' in its last while text
// lies right of it. The markers are drawn in the control attribute; the
// text and the rest of the field in the text attribute. The text the
// caller gives is a proposal: typing replaces it, editing keys keep it.
#include <algorithm>

#include "screen/kit.h"
#include "screen/kit_internal.h"

namespace {

constexpr uint8_t LeftMarker = '<';
constexpr uint8_t RightMarker = '>';

// The editing state of one field.
struct Field {
  int row, col, width;
  std::string text;
  size_t pos = 0;     // cursor, 0..text.size()
  size_t offset = 0;  // first text character in view

  bool markers() const { return width >= 3; }
  bool hiddenRight(size_t off) const { return text.size() > off + size_t(width); }

  // Scrolls so that the cursor stands in view and off the markers.
  void Scroll() {
    size_t w = size_t(width);
    // No blank run at the right while text is hidden at the left.
    if (text.size() + 1 < offset + w) offset = text.size() + 1 > w ? text.size() + 1 - w : 0;
    size_t lo = offset + (markers() && offset > 0 ? 1 : 0);
    if (pos < lo) offset = markers() && pos > 0 ? pos - 1 : pos;
    size_t hi = offset + w - 1 - (markers() && hiddenRight(offset) ? 1 : 0);
    if (pos > hi) {
      offset = pos + 1 - w;
      if (markers() && hiddenRight(offset)) ++offset;
    }
  }

  void Draw(uint8_t textAttr, uint8_t controlAttr) const {
    for (int i = 0; i < width; ++i) {
      size_t at = offset + size_t(i);
      uint8_t ch = at < text.size() ? uint8_t(text[at]) : ' ';
      uint8_t attr = textAttr;
      if (markers() && i == 0 && offset > 0) {
        ch = LeftMarker;
        attr = controlAttr;
      } else if (markers() && i == width - 1 && hiddenRight(offset)) {
        ch = RightMarker;
        attr = controlAttr;
      }
      kit::PutCell(row, col + i, ch, attr);
    }
    ScreenState& s = TheScreen();
    s.cursorRow = row;
    s.cursorCol = std::min(col + int(pos - offset), ScreenCols());
  }
};

// Whether a key is a character to insert.
bool Printable(KeyCode k) { return (k & 0xFF00) == 0 && k >= 0x20 && k != 0x7F && k <= 0xFF; }

}  // namespace

void EditLine(const std::string& prompt, int row, int col, int maximum, uint8_t promptAttr,
              uint8_t textAttr, uint8_t controlAttr, bool& escaped, std::string& text,
              int maxLength) {
  escaped = false;
  maxLength = std::clamp(maxLength, 0, 255);
  if (WindowRelative) {
    kit::Rect in = kit::TextWindow();
    row += in.top - 1;
    col += in.left - 1;
  }
  WriteAt(prompt, row, col, promptAttr);
  if (text.size() > size_t(maxLength)) text.resize(size_t(maxLength));

  Field f{row, col + int(prompt.size()), 0, text};
  f.width = std::clamp(std::min(maximum, ScreenCols() - f.col + 1), 1, ScreenCols());
  f.pos = f.text.size();
  ScreenState& s = TheScreen();
  bool wasVisible = s.cursorVisible;
  s.cursorVisible = true;
  // A text given to edit is a proposal: the first character typed replaces
  // it, as in a dialog; an editing or cursor key first keeps it.
  bool proposed = !f.text.empty();

  for (;;) {
    f.Scroll();
    f.Draw(textAttr, controlAttr);
    KeyCode k = WaitKey();
    if (k == KeyEnter) {
      text = f.text;
      break;
    }
    if (k == KeyEsc || k == KeyLost) {
      escaped = true;
      break;
    }
    if (Printable(k) && proposed) {
      f.text.clear();
      f.pos = f.offset = 0;
    }
    proposed = false;
    if (Printable(k)) {
      if (f.text.size() < size_t(maxLength)) f.text.insert(f.pos++, 1, char(k));
    } else if (k == KeyBackspace) {
      if (f.pos > 0) f.text.erase(--f.pos, 1);
    } else if (k == KeyDelete) {
      if (f.pos < f.text.size()) f.text.erase(f.pos, 1);
    } else if (k == KeyLeft) {
      if (f.pos > 0) --f.pos;
    } else if (k == KeyRight) {
      if (f.pos < f.text.size()) ++f.pos;
    } else if (k == KeyHome) {
      f.pos = 0;
    } else if (k == KeyEnd) {
      f.pos = f.text.size();
    }
  }
  // The field shows its text from the start once editing is over.
  f.pos = 0;
  f.offset = 0;
  if (!escaped) f.text = text;
  f.Scroll();
  f.Draw(textAttr, controlAttr);
  s.cursorVisible = wasVisible;
}

namespace {

YesNoAnswer AskYesNoKeys(const std::string& prompt, int row, int col, uint8_t attr, char defaultAnswer,
                         bool escapes) {
  std::string shown = prompt + " [" + defaultAnswer + "] ";
  WriteAt(shown, row, col, attr);
  ScreenState& s = TheScreen();
  int answerCol = std::min(col + int(shown.size()), ScreenCols());
  s.cursorRow = row;
  s.cursorCol = answerCol;
  bool wasVisible = s.cursorVisible;
  s.cursorVisible = true;
  YesNoAnswer answer = YesNoAnswer::No;
  for (;;) {
    KeyCode k = WaitKey();
    if (k == 'Y' || k == 'y') {
      answer = YesNoAnswer::Yes;
      break;
    }
    if (k == 'N' || k == 'n' || k == KeyLost) break;
    if (k == KeyEsc && escapes) {
      s.cursorVisible = wasVisible;
      return YesNoAnswer::Escape;
    }
    if (k == KeyEnter) {
      answer = defaultAnswer == 'Y' || defaultAnswer == 'y' ? YesNoAnswer::Yes : YesNoAnswer::No;
      break;
    }
  }
  // The answer is echoed after the prompt.
  kit::PutCell(row, answerCol, answer == YesNoAnswer::Yes ? 'Y' : 'N', attr);
  s.cursorVisible = wasVisible;
  return answer;
}

}  // namespace

bool AskYesNo(const std::string& prompt, int row, int col, uint8_t attr, char defaultAnswer) {
  return AskYesNoKeys(prompt, row, col, attr, defaultAnswer, false) == YesNoAnswer::Yes;
}

YesNoAnswer AskYesNoOrEscape(const std::string& prompt, int row, int col, uint8_t attr, char defaultAnswer) {
  return AskYesNoKeys(prompt, row, col, attr, defaultAnswer, true);
}
