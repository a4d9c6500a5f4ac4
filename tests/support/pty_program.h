// The real program on a pseudo-terminal (80x25 unless told), as an operator starts it:
// keys are typed, the screen is read until a text shows, and then the
// terminal is closed (a dropped link) or a signal sent. Every wait is
// bounded: a program that never gets there, or never ends, is a failure of
// the test, not a hang.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/vt_screen.h"

// The terminal a program starts on.
struct PtyShape {
  int rows = 25, cols = 80;
  std::string term = "xterm";
  std::vector<std::string> args;  // the program's arguments
};

class PtyProgram {
 public:
  // Starts the program (a program of the build) in directory cwd with
  // TERM=xterm and WCHOME=home; throws std::runtime_error without a pty.
  PtyProgram(const std::string& program, const std::string& home, const std::string& cwd);
  // The same on a terminal of another size or type, with arguments.
  PtyProgram(const std::string& program, const std::string& home, const std::string& cwd, const PtyShape& shape);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  void Type(const std::string& keys);
  // Reads what the program draws until text is there; false when it never
  // came (drawn() then holds everything read).
  bool WaitFor(const std::string& text);
  // Reads what the program draws until done() answers true, or the program
  // ended; false when it never did.
  bool WaitUntil(const std::function<bool()>& done);
  const std::string& drawn() const { return drawn_; }
  // The terminal's screen as of everything read so far.
  const VtScreen& screen() const { return screen_; }
  // Reads until text shows on the screen (not merely in the bytes drawn).
  bool WaitForScreen(const std::string& text);
  // Closes the terminal's side of the test.
  void Close();
  void Signal(int sig);
  // Waits for the program to end: its wait status, or -1 when it did not
  // end in time (it is then killed).
  int Wait();

 private:
  pid_t child_ = -1;
  int master_ = -1;
  std::string drawn_;
  VtScreen screen_{25, 80};
};
