// The program on a pseudo-terminal.
#include "support/pty_program.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Long enough for a sanitised build on a busy machine; only a program that
// is stuck ever waits it out.
constexpr auto Bound = std::chrono::seconds(120);

}  // namespace

PtyProgram::PtyProgram(const std::string& program, const std::string& home, const std::string& cwd)
    : PtyProgram(program, home, cwd, PtyShape{}) {}

PtyProgram::PtyProgram(const std::string& program, const std::string& home, const std::string& cwd,
                       const PtyShape& shape)
    : screen_(shape.rows, shape.cols) {
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(shape.rows);
  size.ws_col = static_cast<unsigned short>(shape.cols);
  // The argument list borrows the strings of program and shape.args, so both must stay alive until
  // execv has run. It is built before the fork, which leaves the child little to do, and execv
  // needs the closing null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : shape.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child gets the terminal as its controlling terminal and standard streams, with the size
  // already set, so its first size query sees shape's rows and columns.
  child_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (child_ < 0) throw std::runtime_error("no pseudo-terminal here");
  if (child_ == 0) {
    ::setenv("TERM", shape.term.c_str(), 1);
    ::setenv("WCHOME", home.c_str(), 1);
    // A child that never became the program ends with 126 (no such directory) or 127 (execv
    // failed), which Wait() hands on in the wait status. _exit keeps it from running the test
    // process's exit handlers.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  Close();
  // Wait() sets child_ to -1 once it has reaped the program, so a process number that may since
  // belong to another process is not killed here.
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
}

void PtyProgram::Type(const std::string& keys) {
  // After Close() keys are dropped without an error. On an open terminal a partial write counts as
  // a failure too, since the rest is not sent again.
  if (master_ >= 0 && ::write(master_, keys.data(), keys.size()) != ssize_t(keys.size()))
    throw std::runtime_error("the terminal took no keys");
}

bool PtyProgram::WaitFor(const std::string& text) {
  return WaitUntil([&] { return drawn_.find(text) != std::string::npos; });
}

bool PtyProgram::WaitUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + Bound;
  // done() is asked before anything is read, so WaitFor() answers at once for a text drawn
  // earlier: it searches all of drawn_, not just the new bytes.
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    char buf[4096];
    const ssize_t n = master_ >= 0 ? ::read(master_, buf, sizeof buf) : -1;
    if (n > 0) {
      drawn_.append(buf, size_t(n));
      screen_.Feed(std::string(buf, size_t(n)));
    }
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Asked once more, because the last read may have brought the text just as the time ran out.
  return done();
}

bool PtyProgram::WaitForScreen(const std::string& text) {
  return WaitUntil([&] { return screen_.Shows(text); });
}

void PtyProgram::Close() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PtyProgram::Signal(int sig) { ::kill(child_, sig); }

int PtyProgram::Wait() {
  const auto giveUp = std::chrono::steady_clock::now() + Bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < giveUp) {
    // The terminal is drained meanwhile, so that the program never blocks
    // on a full one.
    char buf[4096];
    for (ssize_t n; master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0;) {
      drawn_.append(buf, size_t(n));
      screen_.Feed(std::string(buf, size_t(n)));
    }
    // WNOHANG answers 0 while the program still runs, so the loop goes back to draining instead of
    // blocking here.
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = -1;
  return -1;
}
