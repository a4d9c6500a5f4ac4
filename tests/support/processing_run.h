// Running the processing in tests: the scripted screen, the error windows
// it shows, and window creation that fails on purpose.
#pragma once

#include <string>
#include <vector>

#include "processing/processing.h"
#include "screen/kit.h"
#include "screen/scripted.h"

// What one processing run showed while it waited for keys.
struct ProcessingRunView {
  // The text of row 10 at every key wait that showed an error window (the
  // message line of the " ERROR! " window).
  std::vector<std::string> errors;
  // Row 13 at the key wait of the log window.
  std::string completion;
};

// Runs ProcessChanges on a scripted screen that answers every key wait
// with Enter (up to `keys` of them). With failWindow n > 0 the n-th window
// the run tries to make cannot be made. The run ends the program as
// ProcessChanges() does when a signal stops it.
ProcessingRunView RunProcessingScripted(int failWindow = 0, int keys = 8, const RunOptions& options = {});

// Makes the n-th WindowCreate from now on fail (1-based); the hook is
// removed when the object goes out of scope.
class FailNthWindow {
 public:
  explicit FailNthWindow(int n);
  ~FailNthWindow();
  FailNthWindow(const FailNthWindow&) = delete;
  FailNthWindow& operator=(const FailNthWindow&) = delete;

 private:
  int count_ = 0;
};
