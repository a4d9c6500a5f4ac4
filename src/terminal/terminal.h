// The terminal backend on ncursesw.
//
// Presents the grid with the 16 DOS colours (bright backgrounds where the
// terminal has 16 colours), CP437 glyphs as Unicode and bit 7 as blink; it
// reports the terminal's size (the program gives the grid that size at
// start), draws at the top left of a terminal made larger since, and shows
// a short notice while the terminal is smaller than the grid. Where the terminal reports the
// mouse, a left click and the wheel arrive as KeyMouseClick, KeyWheelUp
// and KeyWheelDown with their position. Keys arrive as DOS key codes:
// Alt+letter as ESC followed by the letter (or a meta byte), a lone ESC
// after a short delay. The terminal is restored on every exit path,
// including SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "screen/kit.h"

// Starts full-screen mode; null with a message on stderr when standard
// input or output is not a terminal.
std::unique_ptr<Backend> StartTerminalBackend();
// The same on a given terminal (a pseudo-terminal in tests); null when it
// cannot be started, with the reason in why when given: no description for
// TERM, or a terminal that cannot move the cursor (TERM=dumb). TERM names
// its type.
std::unique_ptr<Backend> StartTerminalBackendOn(FILE* in, FILE* out, std::string* why = nullptr);

// Key and colour translation of the terminal backend, kept apart from the
// curses calls so that it can be tested without a terminal.

// The DOS key code of a character the terminal delivered (Unicode): Enter
// for CR and LF, Backspace for DEL and BS, the CP437 code of a printable
// character; 0 when it has none.
KeyCode KeyOfCharacter(char32_t ch);
// The DOS key code of ESC followed by ch: Alt with a letter, digit, '-' or
// '='; 0 when the pair is no Alt key.
KeyCode AltKeyOfFollower(char32_t ch);
// The curses colour number (0-7) of a DOS colour's dark form (0-7).
int CursesColourOfDos(int dosColour);
// The DOS key code of an escape sequence the terminal description did not
// know: seq is what followed ESC ("[1~", "OP", "[A", ...). 0 when it is no
// key this program knows; the sequence is then dropped.
KeyCode KeyOfEscapeSequence(const std::string& seq);

// ---------------------------------------------------------------------------
// How the terminal backend shows a cell, kept apart from the curses calls.

// What the terminal offers: a UTF-8 locale or not, and 0, 8 or 16 colours.
struct TerminalCaps {
  bool utf8 = true;
  int colours = 16;
};

// The colours to draw with: 0 when the terminal has none or when NO_COLOR
// is set and not empty (noColor is its value, null when unset); otherwise
// 16 when the terminal has 16 colours and room for their pairs, else 8.
int ColoursToUse(bool hasColours, int colours, int colourPairs, const char* noColor);

// One cell as the terminal draws it.
struct CellLook {
  char32_t ch = U' ';  // the character (plain ASCII outside a UTF-8 locale)
  char acs = 0;        // when set, the terminal's line-drawing character of
                       // this VT100 letter ('q' a horizontal line, ...) replaces ch
  int fg = 7, bg = 0;  // DOS colours (fg 0-15, or 0-7 with bold on 8 colours; bg 0-7)
  bool bold = false, reverse = false, dim = false, blink = false;
};

// The look of a cell. With colours: the DOS colours, bit 7 as blink, a
// bright foreground as bold on 8 colours, a character in the colour of its
// background as a blank. Without colours: a light background (green, cyan,
// brown, light grey) is reverse video, a bright foreground bold, dark grey
// dim, so that the highlight, the marks and the windows stay apart. Outside
// a UTF-8 locale the frame, block and arrow glyphs use the terminal's
// line-drawing set and every other glyph above ASCII an ASCII stand-in.
CellLook LookOfCell(const Cell& cell, const TerminalCaps& caps);

// The VT100 line-drawing letter standing in for a CP437 glyph; 0 for none.
char AcsLetterOfCp437(uint8_t ch);
// A readable printable ASCII character for a CP437 glyph (the glyph itself
// for printable ASCII).
char AsciiStandInOfCp437(uint8_t ch);
