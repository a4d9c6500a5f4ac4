// One run per host at a time, between real processes: a second copy is
// told who holds the host and leaves without writing, a killed holder never
// blocks the next run, and a list loaded before FILEAREA.DAT changed is
// refused at F10.
#include "host/hostlock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "host/arealist.h"
#include "app/flow.h"
#include "host/host.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/demohost_fixture.h"
#include "support/processing_host.h"
#include "support/processing_run.h"
#include "support/scoped_env.h"
#include "support/tree_digest.h"

namespace {

// A pipe between the test and one child, one byte a message.
struct Signal {
  Signal() {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~Signal() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void Send() const {
    const char c = 1;
    if (::write(fds[1], &c, 1) != 1) ::_exit(99);
  }
  // False when the other side went away without a word.
  bool Wait() const {
    char c = 0;
    return ::read(fds[0], &c, 1) == 1;
  }
  int fds[2];
};

// Forks a child that runs fn and exits with its answer.
pid_t Spawn(const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 100;
    try {
      code = fn();
    } catch (...) {
      code = 101;
    }
    ::_exit(code);
  }
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The message line of the error window, when one is up.
std::string ErrorWindowText() {
  if (CellsText(8, 1, 80).find(" ERROR! ") == std::string::npos) return {};
  return CellsText(10, 1, 80);
}

class TwoCopies : public ::testing::TestWithParam<int> {};

TEST_P(TwoCopies, TheSecondIsToldWhoHoldsTheHostAndWritesNothing) {
  DemoHostOptions options;
  options.areas = 12;
  options.filesPerArea = 1;
  options.fileRecords = 60;
  options.networkType = GetParam();
  DemoHostDir host(options);
  ScopedEnv wchome("WCHOME", host.path());
  ScopedCwd cwd(host.path());  // the log goes here
  Signal holding, proceed;

  // The first copy: the edit "Space on area 1, Right, Alt+I, F10"; it
  // waits in the list until the second copy has tried.
  const pid_t first = Spawn([&] {
    ScriptedScreen screen({KeyEnter, KeySpace, KeyRight, KeyAltI, KeyF10, KeyEnter, KeyEnter,
                                 KeyEnter, KeyEnter});
    bool told = false;
    screen.backend().onKey = [&](KeyCode k) {
      if (told || k != KeySpace) return;
      told = true;
      holding.Send();
      if (!proceed.Wait()) ::_exit(98);
    };
    return RunProgram({});
  });
  ASSERT_GT(first, 0);
  ASSERT_TRUE(holding.Wait()) << "the first copy ended before its list";
  const TreeDigest before = DigestTree(host.path());

  // The second copy, the same edit a moment later.
  const pid_t second = Spawn([&] {
    ScriptedScreen screen({KeyEnter, KeyEnter, KeySpace, KeyRight, KeyAltI, KeyF10, KeyEnter});
    std::string shown;
    screen.backend().onKey = [&](KeyCode) {
      if (shown.empty()) shown = ErrorWindowText();
    };
    const int code = RunProgram({});
    const std::string expected = "Arvolen runs on this host: process " + std::to_string(first) + " since ";
    if (shown.find(expected) == std::string::npos || shown.find(" UTC") == std::string::npos) return 2;
    if (ScreenTranscript().find(expected) == std::string::npos) return 3;
    return code == 1 ? 0 : 4;
  });
  EXPECT_EQ(ExitStatus(second), 0) << "2: no error window naming the holder, 3: not in the closing text, 4: exit code";
  EXPECT_EQ(DigestTree(host.path()), before);

  proceed.Send();
  EXPECT_EQ(ExitStatus(first), 0);
  // The edit was made once: one block in the log.
  const std::string log = ReadWholeFile(host.path() + "arvolen4.log");
  EXPECT_EQ(log.find("Arvolen4.10 Log"), log.rfind("Arvolen4.10 Log")) << log;
  EXPECT_NE(log.find("Arvolen4.10 Log"), std::string::npos) << log;
  // The lock file stays, emptied: the next run takes it at once.
  EXPECT_EQ(ReadWholeFile(host.path() + HostLockName), "");
  std::string message;
  EXPECT_TRUE(TakeHostLock(host.path(), message)) << message;
  ReleaseHostLock();
}

INSTANTIATE_TEST_SUITE_P(HostLock, TwoCopies, ::testing::Values(0, 2),
                         [](const auto& info) { return info.param == 0 ? "NoNetwork" : "DosRegionLocks"; });

TEST(HostLock, AHolderKilledMidRunNeverBlocksTheNextRun) {
  TempDir home;
  Signal holding;
  const pid_t holder = Spawn([&] {
    std::string message;
    if (!TakeHostLock(home.path(), message)) return 1;
    holding.Send();
    for (;;) ::pause();
  });
  ASSERT_TRUE(holding.Wait());
  std::string message;
  EXPECT_FALSE(TakeHostLock(home.path(), message));
  EXPECT_TRUE(std::regex_search(message, std::regex("^Arvolen runs on this host: process " +
                                                    std::to_string(holder) +
                                                    " since 20[0-9-]{8} [0-9:]{8} UTC$")))
      << message;
  ::kill(holder, SIGKILL);
  EXPECT_EQ(ExitStatus(holder), 128 + SIGKILL);
  // Its line is still there, but its lock went with it.
  EXPECT_NE(home.Read(HostLockName).find("process " + std::to_string(holder)), std::string::npos);
  EXPECT_TRUE(TakeHostLock(home.path(), message)) << message;
  EXPECT_NE(home.Read(HostLockName).find("process " + std::to_string(::getpid())), std::string::npos);
  ReleaseHostLock();
}

TEST(HostLock, AHomeWhereNoLockFileCanBeMadeIsRefused) {
  std::string message;
  EXPECT_FALSE(TakeHostLock("/nonexistent/arvolen/home/", message));
  EXPECT_EQ(message, "ARVOLEN.LCK cannot be made in the home directory (No such file or directory)");
}

// Another run (here: another program) changed FILEAREA.DAT after the list
// was loaded: its numbers may name other areas now.
TEST(HostLock, AListLoadedBeforeFileAreaChangedIsRefusedAtF10) {
  ProcessingHost host;
  {
    ScriptedScreen screen;
    LoadAreaList();  // as the program loads it
  }
  ASSERT_EQ(AreaListLength(), 3);
  std::string areas = host.Read("FILEAREA.DAT");
  areas[1] ^= 0x20;  // another area name
  host.Write("FILEAREA.DAT", areas);
  NodeAt(2)->Flags = AreaDeleted;
  const TreeDigest before = DigestTree(host.dir().path());
  const ProcessingRunView view = RunProcessingScripted();
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0], "FILEAREA.DAT was changed since the list was loaded: start again");
  EXPECT_EQ(DigestTree(host.dir().path()), before);
}

}  // namespace
