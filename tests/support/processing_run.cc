// Running the processing in tests.
#include "support/processing_run.h"

#include <optional>

#include "processing/processing.h"

// Runs the processing while a key callback reads the screen at each wait, when the window's text
// is there to read. The title in row 8 decides whether the text goes to errors or to completion.
ProcessingRunView RunProcessingScripted(int failWindow, int keys, const RunOptions& options) {
  ProcessingRunView view;
  // The screen comes first: the window hook below is the screen's.
  ScriptedScreen screen(std::vector<KeyCode>(size_t(keys), KeyEnter));
  // Declared after the screen, so its hook is removed before the screen goes.
  std::optional<FailNthWindow> fail;
  if (failWindow > 0) fail.emplace(failWindow);
  screen.backend().onKey = [&](KeyCode) {
    const std::string top = CellsText(8, 1, 80);
    if (top.find(" ERROR! ") != std::string::npos) {
      std::string row = CellsText(10, 1, 80);
      size_t first = row.find_first_not_of(' ');
      size_t last = row.find_last_not_of(' ');
      // Strip the frame bars (0xB3) and the margins around the message.
      std::string inner = first == std::string::npos ? "" : row.substr(first, last - first + 1);
      // The cast matters where char is signed: 0xB3 would be negative and never match.
      if (!inner.empty() && uint8_t(inner.front()) == 0xB3) inner.erase(0, 1);
      if (!inner.empty() && uint8_t(inner.back()) == 0xB3) inner.pop_back();
      size_t a = inner.find_first_not_of(' '), b = inner.find_last_not_of(' ');
      view.errors.push_back(a == std::string::npos ? "" : inner.substr(a, b - a + 1));
    } else {
      // Each wait without an error overwrites this, so the last one stays.
      view.completion = CellsText(13, 16, 64);
    }
  };
  const RunEnd end = ProcessChanges(options);
  if (end.stopSignal != 0) EndAfterStop(end);
  return view;
}

// For n = 2 the hook answers true, false, then true again: just one window fails.
FailNthWindow::FailNthWindow(int n) {
  SetWindowCreateHook([this, n] { return ++count_ != n; });
}

FailNthWindow::~FailNthWindow() { SetWindowCreateHook(nullptr); }
