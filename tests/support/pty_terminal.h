// A pseudo-terminal of 80x25 for tests that run the real terminal backend:
// the test writes what a terminal would send (keys, mouse reports) and
// reads everything the backend drew.
//
// A thread drains the terminal's output all the time, so the backend never
// blocks on a full pty. The object also arms an alarm as a guard: a test
// whose input the backend never consumes is killed after a while instead
// of hanging.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen/kit.h"

class PtyTerminal {
 public:
  // Opens the pty; throws std::runtime_error when it cannot.
  PtyTerminal();
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Starts the terminal backend on the pty (TERM and the locale as set in
  // the environment); null when it cannot start.
  std::unique_ptr<Backend> StartBackend();
  // Sends bytes as the terminal would (typed keys, mouse reports).
  void Send(const std::string& bytes);
  // Everything drawn so far.
  std::string Output();

 private:
  void Drain();

  int master_ = -1, slave_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::thread drain_;
  bool stop_ = false;
  std::mutex mutex_;
  std::string output_;
};

// A backend that keeps the screen as it was before each key it reads, and
// passes everything else on to another backend.
class RecordingBackend : public Backend {
 public:
  explicit RecordingBackend(Backend& inner) : inner_(inner) {}
  void Present(const ScreenState& s) override { inner_.Present(s); }
  KeyCode ReadKey() override;
  void Shutdown() override { inner_.Shutdown(); }
  std::vector<ScreenState> shots;
  std::vector<KeyCode> keys;

 private:
  Backend& inner_;
};
