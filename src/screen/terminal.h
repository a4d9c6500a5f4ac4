// The terminal backend on ncursesw.
//
// Presents the grid with the 16 DOS colours (bright backgrounds where the
// terminal has 16 colours), CP437 glyphs as Unicode and bit 7 as blink; it
// draws at the top left of a larger terminal and shows a short notice
// while the terminal is smaller than 80x25. Keys arrive as DOS key codes:
// Alt+letter as ESC followed by the letter (or a meta byte), a lone ESC
// after a short delay. The terminal is restored on every exit path,
// including SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <memory>
#include <string>

#include "screen/kit.h"

// Starts full-screen mode; null with a message on stderr when standard
// input or output is not a terminal.
std::unique_ptr<Backend> StartTerminalBackend();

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
