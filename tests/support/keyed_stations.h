// Fixtures for the shared-use tests of the keyed engine: other stations as
// forked processes, talking to the test through two pipes, and a canonical
// text of a keyed file's logical contents to compare states with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace keyedtest {

// A station in a child process. The body runs in the child with the engine
// stopped (restart it with the method wanted) and its answer becomes the
// exit code; the child never runs the parent's exit steps. Fork only while
// the parent holds no keyed file open: a child shares the parent's open
// files, and with them their locks.
class Station {
 public:
  explicit Station(const std::function<int(Station&)>& body);
  ~Station();  // kills a child still running
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Parent and child alike: send one line, or wait (at most 60 s) for one.
  // Receive answers "" when the other side is gone or silent.
  void Send(const std::string& line);
  std::string Receive();
  // Parent: the child's exit code (-1 when it died of a signal).
  int Wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  int in_ = -1, out_ = -1;
  std::string buffered_;
  bool waited_ = false;
  int status_ = 0;
};

// The logical contents of a keyed file read from disk: data header, the
// records in use, the free chains, and every tree page by page in key
// order. Two keyed files with equal snapshots hold the same records, keys
// and tree shapes. Answers "unreadable: ..." when the file cannot be read.
std::string KeyedSnapshot(const std::string& name);
// "" when two snapshots are equal, else their first differing lines.
std::string SnapshotDiff(const std::string& got, const std::string& want);

}  // namespace keyedtest

namespace keyedtest {

// Counts the engine's writes (and truncations) while it lives, and can
// make the Nth one fail or end the process with SIGKILL just before it.
class ScopedWriteCounter {
 public:
  ScopedWriteCounter();
  ~ScopedWriteCounter();
  ScopedWriteCounter(const ScopedWriteCounter&) = delete;
  ScopedWriteCounter& operator=(const ScopedWriteCounter&) = delete;
  int64_t writes() const;
  void FailAt(int64_t n);  // 0: none
  void KillAt(int64_t n);  // 0: none
};

}  // namespace keyedtest
