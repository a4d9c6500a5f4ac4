// The screen a terminal would show for what a program wrote to it: enough
// of an xterm-like terminal (cursor moves, erases, inserts and deletes,
// scrolling regions, repeats, UTF-8) to read back what curses drew, row by
// row. Attributes and colours are not kept: tests read the characters.
#pragma once

#include <string>
#include <vector>

class VtScreen {
 public:
  VtScreen(int rows, int cols);
  // Takes the next bytes the program wrote; sequences may be split
  // between calls.
  void Feed(const std::string& bytes);
  // Row r (1-based) as UTF-8, trailing blanks kept.
  std::string Row(int r) const;
  // Every row, one per line.
  std::string Text() const;
  // Whether any row holds text.
  bool Shows(const std::string& text) const;
  int rows() const { return rows_; }

 private:
  void Put(char32_t ch);
  void Csi(const std::string& params, char final, bool privateMode);
  void LineFeed();
  void ScrollUp(int top, int bottom, int n);
  void ScrollDown(int top, int bottom, int n);
  void Clamp();

  int rows_, cols_;
  std::vector<std::vector<char32_t>> cells_;
  int row_ = 0, col_ = 0;  // 0-based cursor
  int savedRow_ = 0, savedCol_ = 0;
  int top_ = 0, bottom_;   // scrolling region, inclusive
  bool wrapPending_ = false;
  bool lineDrawing_ = false;
  char32_t last_ = U' ';
  std::string pending_;    // an unfinished sequence or UTF-8 character
};
