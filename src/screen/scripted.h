// The scripted backend: a list of keys in, cells out.
//
// The basis of the user-interface tests and of end-to-end runs. When the
// keys run out, ReadKey throws ScriptExhausted, so a test that expects more
// input than it gave fails at once instead of hanging.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/kit.h"

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("scripted keys exhausted") {}
};

class ScriptedBackend : public Backend {
 public:
  ScriptedBackend() = default;
  explicit ScriptedBackend(std::vector<KeyCode> keys) : keys_(keys.begin(), keys.end()) {}
  void Present(const ScreenState&) override { ++presents_; }
  KeyCode ReadKey() override;
  void Push(KeyCode k) { keys_.push_back(k); }
  void Push(const std::vector<KeyCode>& ks) { keys_.insert(keys_.end(), ks.begin(), ks.end()); }
  // Pushes the characters of a text as keys.
  void Type(const std::string& text);
  // Pushes a mouse key (KeyMouseClick, KeyWheelUp, KeyWheelDown) that
  // happened at a screen position.
  void Mouse(KeyCode key, int row, int col);
  size_t remaining() const { return keys_.size(); }
  int keysRead() const { return read_; }
  // Called before each key is delivered (tests may inspect the screen).
  std::function<void(KeyCode)> onKey;

 private:
  std::deque<KeyCode> keys_;
  std::deque<MousePosition> mice_;  // positions of the mouse keys, in order
  int read_ = 0;
  int presents_ = 0;
};

// Installs a ScriptedBackend and a fresh screen for the lifetime of the
// object, and restores the previous backend afterwards.
class ScopedScriptedScreen {
 public:
  explicit ScopedScriptedScreen(std::vector<KeyCode> keys = {});
  ~ScopedScriptedScreen();
  ScriptedBackend& backend() { return backend_; }

 private:
  ScriptedBackend backend_;
  Backend* previous_;
};

// Resets the grid, the cursor, the console state, the window stack and
// the options to their start values (tests).
void ResetScreenForTest();

// The screen as text: 25 lines of 80 characters, UTF-8 (CP437 glyphs).
std::string ScreenText();
// One row as UTF-8 text (1-based).
std::string RowText(int row);
// Columns col1..col2 of a row as CP437 bytes (1-based, inclusive).
std::string CellsText(int row, int col1, int col2);
// The attribute of a cell.
uint8_t AttrAt(int row, int col);
// The character of a cell.
uint8_t CharAt(int row, int col);
// The screen's attributes as 25 lines of 80 hex digit pairs.
std::string ScreenAttrs();
