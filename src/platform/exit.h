// The one way the program ends from deep inside a call chain.
//
// Paths that end the program (ESC in the home-path window, the list screen's
// early ends, fatal errors) throw ProgramExit with the exit code; main()
// catches it, so clean-up runs the normal way and tests can observe the end.
#pragma once

#include <cstdint>
#include <string>

struct ProgramExit {
  int code = 0;
};

// A fatal error of the file helpers or the database layer (exit code 1):
// raised where it happens, with the message and the DOS, run-time or engine
// code it names.
struct FatalErrorExit : ProgramExit {
  std::string message;
  int16_t errorCode = 0;
  // The line of the fatal-error screen.
  std::string Line() const { return "Fatal Error - " + message + " Code - " + std::to_string(errorCode); }
};
