// How the terminal backend shows a cell: colours or their monochrome
// stand-ins, and the glyphs a terminal outside a UTF-8 locale can show.
//
// Outside UTF-8 the frames and blocks go through the terminal's own
// line-drawing set (the VT100 letters of the alternate character set, which
// ncurses maps to what the terminal has, or to ASCII when it has none);
// every other glyph above ASCII gets one readable ASCII character.
#include "platform/cp437.h"
#include "terminal/terminal.h"

namespace {

struct AcsEntry {
  uint8_t cp437;
  char letter;
};

// Double and mixed lines fall back to the single lines of the set.
constexpr AcsEntry kAcs[] = {
    {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'},
    {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},
    {0xBF, 'k'}, {0xBB, 'k'}, {0xB8, 'k'}, {0xB7, 'k'},
    {0xC0, 'm'}, {0xC8, 'm'}, {0xD4, 'm'}, {0xD3, 'm'},
    {0xD9, 'j'}, {0xBC, 'j'}, {0xBE, 'j'}, {0xBD, 'j'},
    {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},
    {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},
    {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},
    {0xC5, 'n'}, {0xCE, 'n'}, {0xD8, 'n'}, {0xD7, 'n'},
    {0xB0, 'h'}, {0xB1, 'a'}, {0xB2, 'a'},                  // shades
    {0xDB, '0'}, {0xDC, '0'}, {0xDD, '0'}, {0xDE, '0'}, {0xDF, '0'}, {0xFE, '0'},  // blocks
    {0x18, '-'}, {0x1E, '-'}, {0x19, '.'}, {0x1F, '.'},    // up, down
    {0x1A, '+'}, {0x10, '+'}, {0x1B, ','}, {0x11, ','},    // right, left
    {0x04, '`'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'},
    {0xE3, '{'}, {0x9C, '}'}, {0xF9, '~'}, {0xFA, '~'}, {0x07, '~'},
};

// Stand-ins for 0x00-0x1F, then for 0x7F-0xFF.
constexpr char kLow[] = " oo*****#o#mfdd*><|!PS-|^v><L-^v";
constexpr char kHigh[] =
    "^"                  // 0x7F
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--%%!<>"   // 0xA0
    ":##|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#_||-"   // 0xD0
    "aBGpSsutFTOd8fen"   // 0xE0
    "=+><()/~o..vn2# ";  // 0xF0
static_assert(sizeof kLow == 0x20 + 1, "one stand-in per control glyph");
static_assert(sizeof kHigh == 0x81 + 1, "one stand-in per glyph from 0x7F");

// DOS backgrounds drawn in reverse video without colours.
bool LightBackground(int bg) { return bg == 2 || bg == 3 || bg == 6 || bg == 7; }

}  // namespace

int ColoursToUse(bool hasColours, int colours, int colourPairs, const char* noColor) {
  if (noColor && *noColor) return 0;
  if (!hasColours || colours < 8) return 0;
  return colours >= 16 && colourPairs >= 128 ? 16 : 8;
}

char AcsLetterOfCp437(uint8_t ch) {
  for (const AcsEntry& e : kAcs)
    if (e.cp437 == ch) return e.letter;
  return 0;
}

char AsciiStandInOfCp437(uint8_t ch) {
  if (ch < 0x20) return kLow[ch];
  if (ch < 0x7F) return char(ch);
  return kHigh[ch - 0x7F];
}

CellLook LookOfCell(const Cell& cell, const TerminalCaps& caps) {
  CellLook look;
  const int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 0x07;
  look.blink = (cell.attr & 0x80) != 0;
  look.bg = bg;
  bool blank = fg == bg || cell.ch == 0;
  if (caps.colours > 0) {
    look.fg = caps.colours == 8 ? fg & 7 : fg;
    look.bold = caps.colours == 8 && fg >= 8;
  } else {
    look.reverse = LightBackground(bg);
    look.bold = fg >= 9;
    look.dim = fg == 8 && !look.reverse;
    look.fg = 7;
    look.bg = 0;
  }
  if (blank) return look;
  if (caps.utf8) {
    look.ch = Cp437ToUnicode(cell.ch);
  } else if (char letter = AcsLetterOfCp437(cell.ch)) {
    look.acs = letter;
    look.ch = char32_t(AsciiStandInOfCp437(cell.ch));
  } else {
    look.ch = char32_t(AsciiStandInOfCp437(cell.ch));
  }
  return look;
}
