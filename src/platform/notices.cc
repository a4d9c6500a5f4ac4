// The notices of the lower layers, forwarded to the sink in force.
#include "platform/notices.h"

namespace {
// Passes each notice to the one sink in force and drops it when there is none; the sink is
// borrowed and never deleted here.
NoticeSink* sink = nullptr;
}  // namespace

NoticeSink* SetNoticeSink(NoticeSink* s) {
  NoticeSink* before = sink;
  sink = s;
  return before;
}

void RaiseFatalError(const std::string& message, int16_t code) {
  FatalErrorExit e;
  e.code = 1;
  e.message = message;
  e.errorCode = code;
  // Shown before the throw, so the line is out before unwinding runs any clean-up.
  ShowEndScreen(e.Line());
  throw e;
}

void ShowEndScreen(const std::string& line) {
  if (sink) sink->EndScreen(line);
}

void ShowNoticeLine(const std::string& line) {
  if (sink) sink->Line(line);
}

void ShowCornerStatus(const std::string& s) {
  if (sink) sink->Corner(s);
}

void ShowLockWait(const std::string& file) {
  if (sink) sink->LockWait(file);
}

void ClearLockWait() {
  if (sink) sink->ClearLockWait();
}
