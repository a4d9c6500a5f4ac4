// The one way the program ends from deep inside a call chain.
//
// Paths that end the program (ESC in the home-path window, the list screen's
// early ends, fatal errors) throw ProgramExit with the exit code; main()
// catches it, so clean-up runs the normal way and tests can observe the end.
#pragma once

#include <string>

struct ProgramExit {
  int code = 0;
};
