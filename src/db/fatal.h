// Fatal errors of the file helpers and the database layer.
#pragma once

#include <cstdint>
#include <string>

// Never returns: raises FatalErrorExit (exit code 1); the screen, cleared,
// shows "Fatal Error - " + message + " Code - " + code on its first line.
[[noreturn]] void FatalError(const std::string& message, int16_t code);
// What the operator can do about the fatal error about to be raised; the
// screen shows only the message, the program prints the hint below it once
// the full screen is gone. Empty for none.
void SetFatalErrorHint(const std::string& hint);
const std::string& FatalErrorHint();
