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

// A fresh screen on a script of keys, in force while it lives; the screen
// in force before comes back afterwards. What a test shows and asks goes
// to it, and nothing of it is left for the next test.
class ScriptedScreen : public Screen {
 public:
  explicit ScriptedScreen(std::vector<KeyCode> keys = {});
  // Its own script (the backend presenting it unless SetBackend put
  // another in its place).
  ScriptedBackend& backend() { return backend_; }

 private:
  ScriptedBackend backend_;
  ScreenInForce inForce_;
};

// The screen in force as text: 25 lines of 80 characters, UTF-8 (CP437 glyphs).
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
