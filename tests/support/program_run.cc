// fork/exec of the built programs with three pipes.
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

// Runs a program as a child process and collects its exit status and both outputs. RunBuilt
// resolves a relative name through BuiltProgram, where the environment variable wins over the
// compiled-in directory, then forks and serves all three pipes from one poll loop. Feeding and
// reading together keeps parent and child from blocking each other on full pipes.
std::string BuiltProgram(const std::string& name) {
  const char* build = std::getenv("ARVOLEN_BUILD_DIR");
  return std::string(build ? build : ARVOLEN_BUILD_DIR) + "/" + name;
}

ProgramRun RunBuilt(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& input) {
  ProgramRun r;
  // A program that stops reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec removes the original pipe ends from the child, while the dup2 copies survive. A
  // child that kept in[1] would never see the end of its own input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
  const std::string path = !program.empty() && program[0] == '/' ? program : BuiltProgram(program);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The caller sees 126 for a failed chdir and 127 for a failed exec.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  size_t fed = 0;
  if (input.empty()) ::close(in[1]);
  bool inOpen = !input.empty(), outOpen = true, errOpen = true;
  char buf[8192];
  while (outOpen || errOpen) {
    // A descriptor of -1 makes poll skip the entry once the input is done.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inOpen ? in[1] : -1, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) break;
    if (inOpen && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in[1], input.data() + fed, input.size() - fed);
      if (n > 0) fed += size_t(n);
      // A failed write, as when the child has closed its input, ends the feeding but not the
      // reading.
      if (n <= 0 || fed == input.size()) {
        ::close(in[1]);
        inOpen = false;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, size_t(n));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  // The child may close both outputs with input still unread; it needs this end of file before the
  // wait below.
  if (inOpen) ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
