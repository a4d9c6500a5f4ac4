// Forked children under the unprivileged account.
#include "support/other_account.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The child's exit status when it could not become the other account.
constexpr int CannotDrop = 126;

}  // namespace

// Runs fn in a child and reports its exit code as status. When the account cannot be taken, ran is
// not set and why tells the reason. fn must not answer 126, which would read as a failed drop.
ChildOutcome RunAsNobody(const std::function<int()>& fn) {
  ChildOutcome out;
  if (::geteuid() != 0) {
    out.why = "the tests do not run as root, so no other account can be taken";
    return out;
  }
  // Output still buffered would be copied by fork and printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    out.why = "fork failed";
    return out;
  }
  if (pid == 0) {
    // Groups go before the user, because after setuid the process lacks the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0 ||
        ::geteuid() != NobodyId)
      ::_exit(CannotDrop);
    int code = CannotDrop - 1;
    try {
      code = fn();
    } catch (...) {
      code = 125;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDrop) {
    out.why = "the child could not drop to uid 65534";
    return out;
  }
  out.ran = true;
  // A death by signal 9 gives 137.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

bool GiveTo(const std::string& path, unsigned owner, unsigned group, bool recursive) {
  // lchown changes a symbolic link itself, not its target.
  if (::lchown(path.c_str(), owner, group) != 0) return false;
  struct stat st;
  if (!recursive || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The call stands before ok, so one failure does not keep the remaining entries from being
    // changed.
    ok = GiveTo(path + (path.back() == '/' ? "" : "/") + n, owner, group, true) && ok;
  }
  ::closedir(d);
  return ok;
}
