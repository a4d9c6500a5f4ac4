// What the layers below the screen show the operator, without knowing the
// screen.
//
// The file helpers, the database layer and the processing steps report a
// fatal error, a lock wait and the last line of a stopped run through the
// functions here. The window kit puts its painter in force (NoticeSink) as
// soon as it is linked into a program, so that what appears on the screen,
// and when, is exactly what the operator has always seen; a program without
// the kit (the keyed-file tool, the fuzz targets) shows nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exit.h"

// Paints the notices on whatever presents the program.
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  // Clears the full screen in attribute 0x07 and writes line (and a line
  // end) on its first row.
  virtual void EndScreen(const std::string& line) = 0;
  // Writes line and a line end at the cursor.
  virtual void Line(const std::string& line) = 0;
  // Writes s at column 65 of the first row of the current text window,
  // keeping the cursor where it was.
  virtual void Corner(const std::string& s) = 0;
  // Names the file a lock wait is for in the banner bar; ClearLockWait
  // blanks it again.
  virtual void LockWait(const std::string& file) = 0;
  virtual void ClearLockWait() = 0;
};

// Puts sink in force (null: nothing is shown) and answers the one it
// replaces. The caller keeps it alive.
NoticeSink* SetNoticeSink(NoticeSink* sink);

// Never returns: shows "Fatal Error - " + message + " Code - " + code on a
// cleared screen and throws FatalErrorExit (exit code 1).
[[noreturn]] void RaiseFatalError(const std::string& message, int16_t code);

void ShowEndScreen(const std::string& line);
void ShowNoticeLine(const std::string& line);
void ShowCornerStatus(const std::string& s);
void ShowLockWait(const std::string& file);
void ClearLockWait();
