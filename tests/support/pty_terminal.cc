// The test pseudo-terminal and the recording backend.
#include "support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "terminal/terminal.h"

namespace {
constexpr unsigned GuardSeconds = 60;  // far beyond any test's need
}

PtyTerminal::PtyTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The slave side can be opened only after grantpt and unlockpt have succeeded.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  const char* name = ::ptsname(master_);
  slave_ = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
  struct winsize ws {};
  ws.ws_row = MinScreenRows;
  ws.ws_col = MinScreenCols;
  ::ioctl(slave_, TIOCSWINSZ, &ws);
  // Each stream gets a duplicate of its own, because fclose closes the descriptor under it.
  // Closing one stream therefore leaves the other and slave_ usable.
  in_ = ::fdopen(::dup(slave_), "r");
  out_ = ::fdopen(::dup(slave_), "w");
  if (!in_ || !out_) throw std::runtime_error("cannot open the pseudo-terminal as a stream");
  // Started only after the last check that throws: destroying a thread that is still joinable
  // would end the whole process.
  drain_ = std::thread([this] { Drain(); });
  ::alarm(GuardSeconds);
}

PtyTerminal::~PtyTerminal() {
  ::alarm(0);
  {
    // The lock must be released before the join, since Drain() takes it to look at stop_. The
    // descriptors are closed after the join, so the thread never polls a closed one.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  drain_.join();
  if (in_) std::fclose(in_);
  if (out_) std::fclose(out_);
  ::close(slave_);
  ::close(master_);
}

void PtyTerminal::Drain() {
  char buf[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    struct pollfd p {master_, POLLIN, 0};
    // The 20 ms limit lets the thread look at stop_ again even when nothing is drawn.
    if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buf, size_t(n));
  }
}

std::unique_ptr<Backend> PtyTerminal::StartBackend() { return StartTerminalBackendOn(in_, out_); }

void PtyTerminal::Send(const std::string& bytes) {
  size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where the last one ended.
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
    done += size_t(n);
  }
}

std::string PtyTerminal::Output() {
  // Let the drain catch up with what was written so far.
  std::fflush(out_);
  ::tcdrain(slave_);
  // Waits at most 50 rounds of 2 ms, about 100 ms, and stops as soon as the master has nothing
  // unread.
  for (int i = 0; i < 50; ++i) {
    struct pollfd p {master_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    ::usleep(2000);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

KeyCode RecordingBackend::ReadKey() {
  // The screen is kept before the wait, so shots[i] is what keys[i] answered. If the inner backend
  // throws, shots holds one entry more than keys.
  shots.push_back(TheScreen());
  KeyCode k = inner_.ReadKey();
  keys.push_back(k);
  return k;
}
