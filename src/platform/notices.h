// What the layers below the screen show the operator, without knowing the
// screen.
//
// The file helpers, the database layer and the processing steps report a
// fatal error, a lock wait and the last line of a stopped run through the
// functions here. They say what there is to show; the sink in force
// decides where and how it appears. The program puts the screen's sink in
// force (screen/screen_notices.h) when it starts; with none in force (the
// keyed-file tool, the fuzz targets, a test that reads no notices) nothing
// is shown.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exit.h"

// Shows the notices on whatever presents the program.
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  // The program is ending: line is all that stays shown of the full
  // screen, and what follows comes after it.
  virtual void EndScreen(const std::string& line) = 0;
  // One more line below the end screen's.
  virtual void Line(const std::string& line) = 0;
  // A short status of a wait in progress (a lock retry count, or blanks
  // as wide as the last one to take it back), shown without disturbing
  // what the operator is typing or reading.
  virtual void Corner(const std::string& s) = 0;
  // A lock wait is going on for the file named; ClearLockWait says it is
  // over.
  virtual void LockWait(const std::string& file) = 0;
  virtual void ClearLockWait() = 0;
};

// Puts sink in force (null: nothing is shown) and answers the one it
// replaces. The caller keeps it alive.
NoticeSink* SetNoticeSink(NoticeSink* sink);

// Never returns: shows "Fatal Error - " + message + " Code - " + code as
// the end screen and throws FatalErrorExit (exit code 1).
[[noreturn]] void RaiseFatalError(const std::string& message, int16_t code);

void ShowEndScreen(const std::string& line);
void ShowNoticeLine(const std::string& line);
void ShowCornerStatus(const std::string& s);
void ShowLockWait(const std::string& file);
void ClearLockWait();
