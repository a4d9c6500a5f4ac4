// Key and colour translation for the terminal backend, free of curses.
#include "platform/cp437.h"
#include "screen/terminal.h"

KeyCode KeyOfCharacter(char32_t ch) {
  if (ch == '\r' || ch == '\n') return KeyEnter;
  if (ch == 0x7F || ch == 0x08) return KeyBackspace;
  if (ch == 0x1B) return KeyEsc;
  if (ch == '\t') return KeyTab;
  if (ch > 0 && ch < 0x20) return KeyCode(ch);  // control characters as DOS gives them
  return KeyCode(UnicodeToCp437(ch));
}

KeyCode AltKeyOfFollower(char32_t ch) {
  if (ch < 0x80) {
    if (KeyCode k = AltKey(char(ch))) return k;
  }
  if (ch >= '1' && ch <= '9') return KeyCode((0x78 + (ch - '1')) << 8);
  if (ch == '0') return 0x8100;
  if (ch == '-') return 0x8200;
  if (ch == '=') return 0x8300;
  return 0;
}

int CursesColourOfDos(int dosColour) {
  // DOS: black, blue, green, cyan, red, magenta, brown, light grey.
  // curses: black, red, green, yellow, blue, magenta, cyan, white.
  static const int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[dosColour & 7];
}
