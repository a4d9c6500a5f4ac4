// Whole hosts on disk for the tests of the run's backup and recovery: a
// demo host with file databases, copied per case, compared file by file,
// and the program started on it as an operator would, on a screen that
// answers by what it shows.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "screen/kit.h"

// Copies the directory tree from into to (both ending in '/').
void CopyTree(const std::string& from, const std::string& to);
// Every regular file under dir by its relative path, with its bytes;
// the action log, the lock file and the backup directory are left out.
std::map<std::string, std::string> TreeSnapshot(const std::string& dir);
// The relative paths of the files in which two snapshots differ.
std::vector<std::string> TreeDifferences(const std::map<std::string, std::string>& a,
                                         const std::map<std::string, std::string>& b);

// A backend that answers each key wait by what the screen shows: the
// recovery question gets `answer`, the list screen ESC, every other
// window Enter. It gives up (ScriptExhausted) after 60 keys.
class AnsweringBackend : public Backend {
 public:
  explicit AnsweringBackend(KeyCode answer) : answer_(answer) {}
  void Present(const ScreenState&) override {}
  KeyCode ReadKey() override;
  bool askedRecovery() const { return askedRecovery_; }
  const std::vector<std::string>& screens() const { return screens_; }
  // The screen of the recovery question, as it was asked.
  const std::string& question() const { return question_; }

 private:
  KeyCode answer_;
  int keys_ = 0;
  bool askedRecovery_ = false;
  std::vector<std::string> screens_;
  std::string question_;
};

// Starts the program (RunProgram with args) on the host in dir, on an
// AnsweringBackend, in a child process; answers the child's exit status
// and fills `transcript` with what it printed (the screen transcript) and
// whether it asked the recovery question.
// With killAt > 0 the child is killed before its killAt-th file operation
// of the run's own (ProcessingFileHook); setUp runs in the child first.
int RunProgramInChild(const std::string& dir, KeyCode answer, const std::vector<std::string>& args,
                      std::string& transcript, bool& askedRecovery, int killAt = 0,
                      const std::function<void()>& setUp = nullptr, std::string* question = nullptr);

// True when nobody holds the program's lock on the host in home (a second
// copy could start): ARVOLEN.LCK takes a lock, or is not there.
bool HostLockIsFree(const std::string& home);
