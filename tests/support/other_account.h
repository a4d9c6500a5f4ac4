// Running a piece of a test under another account, in a forked child.
//
// Permission faults only show for real when the program does not run as
// root: root opens a file of mode 444 for writing. RunAsNobody forks, drops
// the child to the unprivileged account 65534 (no supplementary groups) and
// runs the function there; the child's answer comes back as its exit
// status. The parent's state (the host, the area list) is the child's
// start, and nothing the child changes in memory comes back.
#pragma once

#include <functional>
#include <string>

constexpr unsigned NobodyId = 65534;

struct ChildOutcome {
  bool ran = false;     // false: the account could not be taken (why says why)
  int status = -1;      // the function's answer, or 128 + signal
  std::string why;
};

// Runs fn in a child as uid and gid 65534. fn answers 0..125.
ChildOutcome RunAsNobody(const std::function<int()>& fn);

// Gives path (and, when recursive, everything below it) to owner:group.
// False when that is not possible (not root).
bool GiveTo(const std::string& path, unsigned owner, unsigned group, bool recursive = true);
