// How the terminal backend shows cells where the terminal is not a UTF-8
// colour terminal: the line-drawing set, ASCII stand-ins, monochrome looks
// and NO_COLOR (no terminal needed).
#include <gtest/gtest.h>

#include "terminal/terminal.h"

namespace {

const TerminalCaps kAscii{false, 16};
// A count of 0 colours selects the reverse, bold, dim and blink looks; UTF-8 stays on, so glyphs
// are kept.
const TerminalCaps kMono{true, 0};

TEST(TerminalLook, FramesAndBlocksUseTheLineDrawingSet) {
  struct Case {
    const char* name;
    uint8_t cp437;
    // The set has single lines only, so double and single glyphs share a letter: 0xCD and 0xC4 are
    // both 'q'.
    char letter;
  } cases[] = {
      {"window corner top left", 0xD5, 'l'},   {"window corner top right", 0xB8, 'k'},
      {"window corner bottom left", 0xD4, 'm'}, {"window corner bottom right", 0xBE, 'j'},
      {"double horizontal", 0xCD, 'q'},        {"single vertical", 0xB3, 'x'},
      {"single horizontal", 0xC4, 'q'},        {"double vertical", 0xBA, 'x'},
      {"single corner", 0xDA, 'l'},            {"double corner", 0xBC, 'j'},
      {"tee right", 0xC3, 't'},                {"tee left", 0xB9, 'u'},
      {"tee down", 0xD1, 'w'},                 {"tee up", 0xCA, 'v'},
      {"cross", 0xC5, 'n'},                    {"medium shade backdrop", 0xB1, 'a'},
      {"light shade", 0xB0, 'h'},              {"full block", 0xDB, '0'},
      {"lower half block", 0xDC, '0'},         {"up arrow of the more note", 0x18, '-'},
      {"down arrow of the more note", 0x19, '.'}, {"degree", 0xF8, 'f'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcsLetterOfCp437(c.cp437), c.letter) << c.name;
    // 0x1F has different colours, 15 on 1; equal ones would turn the cell into a blank.
    CellLook look = LookOfCell(Cell{c.cp437, 0x1F}, kAscii);
    EXPECT_EQ(look.acs, c.letter) << c.name;
    // The character drawn where even the line-drawing set is missing.
    EXPECT_GE(look.ch, U' ') << c.name;
    EXPECT_LE(look.ch, U'~') << c.name;
  }
  // Every box-drawing and block glyph of the code page goes through the set.
  for (int ch = 0xB0; ch <= 0xDF; ++ch) EXPECT_NE(AcsLetterOfCp437(uint8_t(ch)), 0) << ch;
  for (uint8_t ch : {uint8_t('A'), uint8_t(0x82), uint8_t(0xE1)}) EXPECT_EQ(AcsLetterOfCp437(ch), 0);
}

TEST(TerminalLook, EveryOtherGlyphHasAReadableAsciiStandIn) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int ch = 0; ch < 256; ++ch) {
    char s = AsciiStandInOfCp437(uint8_t(ch));
    EXPECT_GE(s, ' ') << ch;
    EXPECT_LE(s, '~') << ch;
    // Only the question marks themselves read as one.
    if (ch != '?' && ch != 0xA8) {
      EXPECT_NE(s, '?') << ch;
    }
    if (ch >= 0x20 && ch < 0x7F) {
      EXPECT_EQ(s, char(ch)) << ch;
    }
  }
  struct Case {
    uint8_t cp437;
    char ascii;
  } cases[] = {{0x82, 'e'}, {0x80, 'C'}, {0x9A, 'U'}, {0xA4, 'n'}, {0xE1, 'B'}, {0xCD, '='},
               {0xB3, '|'}, {0xC4, '-'}, {0xD5, '+'}, {0xB1, '#'}, {0x10, '>'}, {0xF1, '+'}};
  for (const Case& c : cases) EXPECT_EQ(AsciiStandInOfCp437(c.cp437), c.ascii) << int(c.cp437);
  EXPECT_EQ(LookOfCell(Cell{0x82, 0x1F}, kAscii).ch, U'e');
  EXPECT_EQ(LookOfCell(Cell{0x82, 0x1F}, kAscii).acs, 0);
  // In a UTF-8 locale the glyphs stay what they are.
  EXPECT_EQ(LookOfCell(Cell{0x82, 0x1F}, TerminalCaps{}).ch, U'é');
  EXPECT_EQ(LookOfCell(Cell{0xCD, 0x1F}, TerminalCaps{}).ch, U'═');
  // 0xCD has the letter 'q', but in UTF-8 the look carries 0 and the glyph itself is drawn.
  EXPECT_EQ(LookOfCell(Cell{0xCD, 0x1F}, TerminalCaps{}).acs, 0);
}

TEST(TerminalLook, MonochromeKeepsTheProgramsColoursApart) {
  struct Case {
    const char* name;
    // Bits 0 to 3 are the foreground, 4 to 6 the background and bit 7 is blink. 0x9C is therefore
    // 12 on 1, blinking: the bright foreground gives bold, and background 1 gives no reverse.
    // Backgrounds 3 and 7 do reverse, and 0x08 on black is dim, not bold, although its foreground
    // is above 7.
    uint8_t attr;
    bool reverse, bold, dim, blink;
  } cases[] = {
      {"list item", 0x1F, false, true, false, false},
      {"highlighted item", 0x70, true, false, false, false},
      {"backdrop", 0x17, false, false, false, false},
      {"shadow", 0x08, false, false, true, false},
      {"banner", 0x30, true, false, false, false},
      {"key bar key", 0x74, true, false, false, false},
      {"key bar ESC", 0x7E, true, true, false, false},
      {"error window", 0x4E, false, true, false, false},
      {"yes/no prompt", 0x4F, false, true, false, false},
      {"home-path warning", 0x9C, false, true, false, true},
  };
  for (const Case& c : cases) {
    CellLook look = LookOfCell(Cell{'X', c.attr}, kMono);
    EXPECT_EQ(look.reverse, c.reverse) << c.name;
    EXPECT_EQ(look.bold, c.bold) << c.name;
    EXPECT_EQ(look.dim, c.dim) << c.name;
    EXPECT_EQ(look.blink, c.blink) << c.name;
    EXPECT_EQ(look.ch, U'X') << c.name;
  }
  // A character in its background's colour is a blank in either mode.
  EXPECT_EQ(LookOfCell(Cell{'X', 0x11}, kMono).ch, U' ');
  EXPECT_EQ(LookOfCell(Cell{'X', 0x77}, TerminalCaps{}).ch, U' ');
}

TEST(TerminalLook, ColoursOnEightAndSixteenColourTerminals) {
  // Foreground 15 does not fit eight colours, so it becomes 15 - 8 = 7 with bold. The numbers stay
  // in DOS order: background 1 is blue, which curses numbers 4.
  CellLook eight = LookOfCell(Cell{'X', 0x1F}, TerminalCaps{true, 8});
  EXPECT_EQ(eight.fg, 7);
  EXPECT_EQ(eight.bg, 1);
  EXPECT_TRUE(eight.bold);
  EXPECT_FALSE(eight.reverse);
  // 0x9F is 0x1F with bit 7 set, which comes out as blink and not as background 9.
  CellLook sixteen = LookOfCell(Cell{'X', 0x9F}, TerminalCaps{true, 16});
  EXPECT_EQ(sixteen.fg, 15);
  EXPECT_EQ(sixteen.bg, 1);
  EXPECT_FALSE(sixteen.bold);
  EXPECT_TRUE(sixteen.blink);
}

TEST(TerminalLook, NoColorAndTerminalsWithoutColours) {
  struct Case {
    const char* name;
    bool hasColours;
    // 64 pairs cover 8 foregrounds on 8 backgrounds, while 16 on 8 would take 128, so the case
    // with few pairs falls back to 8. Terminals with more than 16 colours are held to 16.
    int colours, pairs;
    const char* noColor;
    int expected;
  } cases[] = {
      {"256 colours", true, 256, 65536, nullptr, 16},
      {"16 colours", true, 16, 256, nullptr, 16},
      {"16 colours, few pairs", true, 16, 64, nullptr, 8},
      {"8 colours (Linux console)", true, 8, 64, nullptr, 8},
      {"no colours", false, 0, 0, nullptr, 0},
      {"NO_COLOR set", true, 256, 65536, "1", 0},
      {"NO_COLOR set to any text", true, 256, 65536, "no", 0},
      {"NO_COLOR empty counts as unset", true, 256, 65536, "", 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ColoursToUse(c.hasColours, c.colours, c.pairs, c.noColor), c.expected) << c.name;
}

}  // namespace
