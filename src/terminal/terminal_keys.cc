// Key and colour translation for the terminal backend, free of curses.
#include "platform/cp437.h"
#include "terminal/terminal.h"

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

KeyCode KeyOfEscapeSequence(const std::string& seq) {
  if (seq.size() < 2 || (seq[0] != '[' && seq[0] != 'O')) return 0;
  char final = seq.back();
  std::string params = seq.substr(1, seq.size() - 2);
  // Modifiers ("1;5A") do not change the key here.
  std::string first = params.substr(0, params.find(';'));
  switch (final) {
    case 'A': return KeyUp;
    case 'B': return KeyDown;
    case 'C': return KeyRight;
    case 'D': return KeyLeft;
    case 'H': return KeyHome;
    case 'F': return KeyEnd;
    case 'M': return seq[0] == 'O' ? KeyEnter : 0;  // keypad Enter
    case 'P': return 0x3B00;  // F1-F4
    case 'Q': return 0x3C00;
    case 'R': return 0x3D00;
    case 'S': return 0x3E00;
    case '~': break;
    default: return 0;
  }
  if (first.empty() || first.size() > 2) return 0;
  int n = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  switch (n) {
    case 1: case 7: return KeyHome;
    case 2: return KeyInsert;
    case 3: return KeyDelete;
    case 4: case 8: return KeyEnd;
    case 5: return KeyPgUp;
    case 6: return KeyPgDn;
    case 11: return 0x3B00;
    case 12: return 0x3C00;
    case 13: return 0x3D00;
    case 14: return 0x3E00;
    case 15: return 0x3F00;
    case 17: return 0x4000;
    case 18: return 0x4100;
    case 19: return 0x4200;
    case 20: return 0x4300;
    case 21: return KeyF10;
    case 23: return 0x8500;
    case 24: return 0x8600;
    default: return 0;
  }
}
