// The real program on a pseudo-terminal of 80x25, as an operator starts it:
// keys are typed, the screen is read until a text shows, and then the
// terminal is closed (a dropped link) or a signal sent. Every wait is
// bounded: a program that never gets there, or never ends, is a failure of
// the test, not a hang.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

class PtyProgram {
 public:
  // Starts the program (a program of the build) in directory cwd with
  // TERM=xterm and WCHOME=home; throws std::runtime_error without a pty.
  PtyProgram(const std::string& program, const std::string& home, const std::string& cwd);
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
};
