// The scripted backend and the screen inspectors used by tests.
#include "screen/scripted.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"
#include "screen/kit_internal.h"

// The key stays queued while onKey runs, so the hook sees remaining() still counting it and
// keysRead() not yet; if the hook throws, the key is not consumed.
KeyCode ScriptedBackend::ReadKey() {
  if (keys_.empty()) throw ScriptExhausted();
  KeyCode k = keys_.front();
  // A mouse key queued through Push brings no position: it takes the next one waiting, or leaves
  // the last position unchanged when none is.
  if ((k == KeyMouseClick || k == KeyWheelUp || k == KeyWheelDown) && !mice_.empty()) {
    SetLastMousePosition(mice_.front().row, mice_.front().col);
    mice_.pop_front();
  }
  if (onKey) onKey(k);
  keys_.pop_front();
  ++read_;
  return k;
}

void ScriptedBackend::Type(const std::string& text) {
  // Unsigned, so that bytes from 0x80 up are not sign-extended into other key codes.
  for (unsigned char c : text) keys_.push_back(KeyCode(c));
}

void ScriptedBackend::Mouse(KeyCode key, int row, int col) {
  keys_.push_back(key);
  mice_.push_back(MousePosition{row, col});
}

// The base gets the backend's address before the backend is made; it
// only keeps it until the screen is used.
ScriptedScreen::ScriptedScreen(std::vector<KeyCode> keys)
    : Screen(&backend_), backend_(std::move(keys)), inForce_(*this) {}

std::string RowText(int row) {
  if (row < 1 || row > ScreenRows()) return "";
  return Cp437ToUtf8(CellsText(row, 1, ScreenCols()));
}

// Glyphs outside ASCII take several bytes, so a byte offset here is not a column.
std::string ScreenText() {
  std::string out;
  for (int row = 1; row <= ScreenRows(); ++row) {
    out += RowText(row);
    out += '\n';
  }
  return out;
}

std::string CellsText(int row, int col1, int col2) {
  std::string out;
  if (row < 1 || row > ScreenRows()) return out;
  // Clipped to the screen: columns 79 to 85 of 80 yield two bytes.
  for (int col = std::max(col1, 1); col <= std::min(col2, ScreenCols()); ++col)
    out += char(TheScreen().cells[row - 1][col - 1].ch);
  return out;
}

uint8_t AttrAt(int row, int col) {
  // Off the screen gives 0, which a real cell may also hold.
  if (row < 1 || row > ScreenRows() || col < 1 || col > ScreenCols()) return 0;
  return TheScreen().cells[row - 1][col - 1].attr;
}

uint8_t CharAt(int row, int col) {
  if (row < 1 || row > ScreenRows() || col < 1 || col > ScreenCols()) return 0;
  return TheScreen().cells[row - 1][col - 1].ch;
}

std::string ScreenAttrs() {
  std::string out;
  char hex[3];
  for (int row = 1; row <= ScreenRows(); ++row) {
    for (int col = 1; col <= ScreenCols(); ++col) {
      std::snprintf(hex, sizeof hex, "%02X", AttrAt(row, col));
      out += hex;
    }
    // With 80 columns a line takes 161 bytes, so row 2, column 3 starts at offset 165.
    out += '\n';
  }
  return out;
}
