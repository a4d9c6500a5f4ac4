// A small terminal emulator for reading back what curses drew.
#include "support/vt_screen.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The VT100 line-drawing set, as the Unicode glyphs the terminal shows.
char32_t LineDrawing(char c) {
  // Only these letters have a glyph here; any other character comes back unchanged.
  switch (c) {
    case 'q': return U'─';
    case 'x': return U'│';
    case 'l': return U'┌';
    case 'k': return U'┐';
    case 'm': return U'└';
    case 'j': return U'┘';
    case 'a': return U'▒';
    default: return char32_t(static_cast<unsigned char>(c));
  }
}

// Splits the parameters of a control sequence at the semicolons. The added semicolon closes the
// last one, so "12;40" gives {12, 40} and "" gives {-1}. An omitted number is -1, which tells it
// from a written 0.
std::vector<int> Params(const std::string& text) {
  std::vector<int> out;
  std::string cur;
  for (char c : text + ";") {
    if (c == ';') {
      out.push_back(cur.empty() ? -1 : std::atoi(cur.c_str()));
      cur.clear();
    } else if (c >= '0' && c <= '9') {
      cur += c;
    }
  }
  return out;
}

// Writes one to four bytes by the size of the character. U+2500, for example, becomes E2 94 80.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

VtScreen::VtScreen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(size_t(rows), std::vector<char32_t>(size_t(cols), U' ')), bottom_(rows - 1) {}

// Brings the cursor back onto the screen after a move, and drops a pending wrap, because the next
// character belongs where the cursor was put.
void VtScreen::Clamp() {
  row_ = std::clamp(row_, 0, rows_ - 1);
  col_ = std::clamp(col_, 0, cols_ - 1);
  wrapPending_ = false;
}

// Rows are 0-based and bottom is inclusive. Erasing the top row shifts all rows below it up by
// one, so the blank row inserted at index bottom ends the region and puts the rows beneath back in
// place. The number of rows stays the same.
void VtScreen::ScrollUp(int top, int bottom, int n) {
  for (int i = 0; i < n; ++i) {
    cells_.erase(cells_.begin() + top);
    cells_.insert(cells_.begin() + bottom, std::vector<char32_t>(size_t(cols_), U' '));
  }
}

void VtScreen::ScrollDown(int top, int bottom, int n) {
  for (int i = 0; i < n; ++i) {
    cells_.erase(cells_.begin() + bottom);
    cells_.insert(cells_.begin() + top, std::vector<char32_t>(size_t(cols_), U' '));
  }
}

// At the bottom of the region the text scrolls and the cursor stays. Below the region the cursor
// moves down until the last row and scrolls nothing.
void VtScreen::LineFeed() {
  if (row_ == bottom_)
    ScrollUp(top_, bottom_, 1);
  else if (row_ < rows_ - 1)
    ++row_;
}

void VtScreen::Put(char32_t ch) {
  // Wrapping waits for the next character. On 80 columns the 80th character leaves col_ at 79 with
  // the wrap pending, and the 81st goes to column 0 of the next row. Without the delay, filling
  // the bottom right corner would scroll the screen.
  if (wrapPending_) {
    col_ = 0;
    LineFeed();
    wrapPending_ = false;
  }
  if (lineDrawing_ && ch < 0x80) ch = LineDrawing(char(ch));
  cells_[size_t(row_)][size_t(col_)] = ch;
  // Kept after translation, so a repeat ('b') puts the same line glyph again: glyphs lie above
  // 0x80 and are not translated twice.
  last_ = ch;
  if (col_ == cols_ - 1)
    wrapPending_ = true;
  else
    ++col_;
}

void VtScreen::Csi(const std::string& text, char final, bool privateMode) {
  if (privateMode) return;  // modes (cursor, mouse, alternate screen)
  const std::vector<int> p = Params(text);
  // An omitted parameter and a 0 both give the fallback.
  auto arg = [&](size_t i, int fallback) { return i < p.size() && p[i] > 0 ? p[i] : fallback; };
  // Only for the cases that edit the cursor's own row. Those that move the cursor or scroll must
  // not use it afterwards, since it would then point at the wrong row or be invalid.
  auto row = cells_.begin() + row_;
  switch (final) {
    case 'H': case 'f':
      // Positions arrive 1-based: "5;10" sets row_ 4 and col_ 9, and no parameters mean the top
      // left corner.
      row_ = arg(0, 1) - 1;
      col_ = arg(1, 1) - 1;
      Clamp();
      break;
    case 'A': row_ -= arg(0, 1); Clamp(); break;
    case 'B': row_ += arg(0, 1); Clamp(); break;
    case 'C': col_ += arg(0, 1); Clamp(); break;
    case 'D': col_ -= arg(0, 1); Clamp(); break;
    case 'G': case '`': col_ = arg(0, 1) - 1; Clamp(); break;
    case 'd': row_ = arg(0, 1) - 1; Clamp(); break;
    case 'K': {
      const int mode = p.empty() || p[0] < 0 ? 0 : p[0];
      // With the cursor at column 10 of 80, mode 0 blanks 10 to 79, mode 1 blanks 0 to 10, and
      // other modes blank the whole row.
      const int from = mode == 0 ? col_ : 0, to = mode == 1 ? col_ : cols_ - 1;
      std::fill(row->begin() + from, row->begin() + to + 1, U' ');
      break;
    }
    case 'J': {
      const int mode = p.empty() || p[0] < 0 ? 0 : p[0];
      if (mode == 0) {
        std::fill(row->begin() + col_, row->end(), U' ');
        for (int r = row_ + 1; r < rows_; ++r) std::fill(cells_[size_t(r)].begin(), cells_[size_t(r)].end(), U' ');
      } else if (mode == 1) {
        for (int r = 0; r < row_; ++r) std::fill(cells_[size_t(r)].begin(), cells_[size_t(r)].end(), U' ');
        std::fill(row->begin(), row->begin() + col_ + 1, U' ');
      } else {
        for (auto& r : cells_) std::fill(r.begin(), r.end(), U' ');
      }
      break;
    }
    case 'X': {
      // Limited to what is left of the row: at column 78 of 80, a count of 5 blanks two cells.
      const int n = std::min(arg(0, 1), cols_ - col_);
      std::fill(row->begin() + col_, row->begin() + col_ + n, U' ');
      break;
    }
    case '@': {
      const int n = std::min(arg(0, 1), cols_ - col_);
      row->insert(row->begin() + col_, size_t(n), U' ');
      // Cuts off what was pushed past the right edge; each row must stay exactly cols_ wide, as
      // Put() indexes it unchecked.
      row->resize(size_t(cols_));
      break;
    }
    case 'P': {
      const int n = std::min(arg(0, 1), cols_ - col_);
      row->erase(row->begin() + col_, row->begin() + col_ + n);
      row->resize(size_t(cols_), U' ');
      break;
    }
    // Inserting and deleting lines scroll just the part from the cursor's row to the region's
    // bottom, and do nothing when the cursor is outside the region.
    case 'L': if (row_ >= top_ && row_ <= bottom_) ScrollDown(row_, bottom_, arg(0, 1)); break;
    case 'M': if (row_ >= top_ && row_ <= bottom_) ScrollUp(row_, bottom_, arg(0, 1)); break;
    case 'S': ScrollUp(top_, bottom_, arg(0, 1)); break;
    case 'T': ScrollDown(top_, bottom_, arg(0, 1)); break;
    case 'r':
      top_ = arg(0, 1) - 1;
      bottom_ = arg(1, rows_) - 1;
      // A region that is empty, a single row or too tall falls back to the full screen. "5;20"
      // gives rows 4 to 19.
      if (top_ >= bottom_ || bottom_ >= rows_) top_ = 0, bottom_ = rows_ - 1;
      row_ = col_ = 0;
      wrapPending_ = false;
      break;
    case 'b':
      for (int i = arg(0, 1); i > 0; --i) Put(last_);
      break;
    default:
      break;  // colours and the rest change no character
  }
}

void VtScreen::Feed(const std::string& bytes) {
  // Bytes are parsed from pending_, and i moves on only past complete pieces. A break leaves i at
  // the start of an unfinished one, so "ESC [ 5" followed by "A" in the next call is read again as
  // a whole.
  pending_ += bytes;
  size_t i = 0;
  const std::string& s = pending_;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) {
      if (i + 1 >= s.size()) break;  // wait for the rest
      const char kind = s[i + 1];
      if (kind == '[') {
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        if (j >= s.size()) break;
        const std::string params = s.substr(i + 2, j - i - 2);
        Csi(params, s[j], !params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '='));
        i = j + 1;
      } else if (kind == ']') {  // an operating system command, to BEL or ST
        size_t j = s.find_first_of("\x07\x1b", i + 2);
        if (j == std::string::npos) break;
        i = s[j] == '\x07' ? j + 1 : j + 2;
      } else if (kind == '(' || kind == ')') {
        if (i + 2 >= s.size()) break;
        // Only the G0 set is followed; a choice for G1 is skipped over, all three bytes of it.
        if (kind == '(') lineDrawing_ = s[i + 2] == '0';
        i += 3;
      } else {
        if (kind == '7') savedRow_ = row_, savedCol_ = col_;
        if (kind == '8') row_ = savedRow_, col_ = savedCol_, Clamp();
        if (kind == 'M') {
          // Reverse line feed: at the top of the region the text moves down instead of the cursor
          // moving up.
          if (row_ == top_) ScrollDown(top_, bottom_, 1); else if (row_ > 0) --row_;
        }
        if (kind == 'D') LineFeed();
        if (kind == 'E') col_ = 0, LineFeed();
        i += 2;
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      if (c == '\r') col_ = 0, wrapPending_ = false;
      if (c == '\n') LineFeed(), wrapPending_ = false;
      if (c == '\b' && col_ > 0) --col_, wrapPending_ = false;
      // Tab stops are every 8 columns: column 3 goes to 8, and 8 to 16, but never past the last
      // column.
      if (c == '\t') col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      if (c == 0x0E) lineDrawing_ = true;
      if (c == 0x0F) lineDrawing_ = false;
      ++i;
      continue;
    }
    if (c < 0x80) {
      Put(char32_t(c));
      ++i;
      continue;
    }
    // UTF-8: a lead byte and its continuation bytes.
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > s.size()) break;
    // The mask keeps the lead byte's payload: five bits for two bytes, four for three, three for
    // four. E2 94 80 starts as 2 and ends as U+2500. A stray continuation byte is put as its own
    // value.
    char32_t ch = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) ch = (ch << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    Put(ch);
    i += n;
  }
  pending_.erase(0, i);
}

std::string VtScreen::Row(int r) const {
  std::string out;
  if (r < 1 || r > rows_) return out;
  for (char32_t c : cells_[size_t(r - 1)]) AppendUtf8(out, c);
  return out;
}

std::string VtScreen::Text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) out += Row(r) + "\n";
  return out;
}

bool VtScreen::Shows(const std::string& text) const {
  // Rows are searched one at a time, so a text that wraps onto the next row is not found.
  for (int r = 1; r <= rows_; ++r)
    if (Row(r).find(text) != std::string::npos) return true;
  return false;
}
