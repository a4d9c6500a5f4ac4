// The real program stopped by a signal in the middle of a run, or by the
// loss of its terminal: started on a
// pseudo-terminal as an operator starts it, it is sent SIGTERM, SIGINT or
// SIGHUP once the run has passed its point of no return (the run record is
// on the disk and the databases are being changed). It must put the host
// back, leave the full screen, and end by that same signal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/host_kinds.h"
#include "support/program_run.h"
#include "support/pty_program.h"
#include "support/tempdir.h"
#include "support/whole_host.h"

namespace {

struct SignalCase {
  int signal;
  const char* name;
};

class SignalStop : public ::testing::TestWithParam<SignalCase> {};

// A host's files as a lost terminal's tests compare them: on a network
// host without the stations' tables.
std::map<std::string, std::string> WithoutTables(std::map<std::string, std::string> files, const HostKind& kind) {
  return kind.networkType == 0 ? files : WithoutStationTables(std::move(files));
}

// Everything the program wrote to its terminal until it closed it.
std::string DrainAll(int master) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;  // EIO once the program's side is closed
  }
}

TEST_P(SignalStop, InTheDatabasesPutsTheHostBackAndEndsByThatSignal) {
  static const DemoHostDir* demo = new DemoHostDir(HostPreset::OneFileEach(40, 3, 6000));
  TempDir host, work;
  CopyTree(demo->path(), host.path());
  const auto before = TreeSnapshot(host.path());
  const std::string program = BuiltProgram("arvolen");
  const std::string runRecord = host.path() + "ARVOLEN.RUN";

  int master = -1;
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(child, 0) << "no pseudo-terminal here";
  if (child == 0) {
    ::setenv("TERM", "xterm", 1);
    ::setenv("WCHOME", host.path().c_str(), 1);
    if (::chdir(work.path().c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The home path as proposed, area 1 marked for deletion (every other
  // area moves up one, so every record is renumbered), F10, and "no" to
  // the removal of the files.
  const std::string keys = "\r\x1b" "d\x1b[21~n";
  ASSERT_EQ(::write(master, keys.data(), keys.size()), ssize_t(keys.size()));
  std::string drawn;
  std::thread drain([&] { drawn = DrainAll(master); });
  // Waits, bounded, for the run record: written just before the first
  // database changes.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool started = false;
  int status = 0;
  pid_t ended = 0;
  while (!started && std::chrono::steady_clock::now() < give_up) {
    started = ::access(runRecord.c_str(), F_OK) == 0;
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (ended != child) {
    ::kill(child, started ? GetParam().signal : SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  drain.join();
  ::close(master);
  ASSERT_TRUE(started) << "the run never reached the databases:\n" << drawn;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_NE(drawn.find(std::string("the run was stopped by ") + GetParam().name), std::string::npos);
  EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
  EXPECT_NE(::access(runRecord.c_str(), F_OK), 0) << "the run record stayed";
}

// The terminal closed under the program, as a dropped SSH link does: at the
// list screen, and at the removal question of a run (the temporary files
// and the backup are written, no database has changed); and SIGTERM at that
// question. The program must end, leave the host wholly as it was, and
// free its lock; it never spins, and never waits for a key that will not
// come.
struct LostTerminalCase {
  const char* name;
  std::string keys;  // after the home path
  std::string shown;  // what is on the screen when the terminal goes
  int signal = 0;     // sent instead of closing the terminal (0: closed)
};

void PrintTo(const LostTerminalCase& c, std::ostream* os) { *os << c.name; }

class LostTerminal : public ::testing::TestWithParam<LostTerminalCase> {};

TEST_P(LostTerminal, EndsTheProgramWithTheHostAsBeforeAndTheLockFree) {
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    const DemoHostDir demo(HostPreset::OneFileEach(30, 2, 600, kind.networkType, kind.save));
    TempDir host, work;
    CopyTree(demo.path(), host.path());
    const auto before = TreeSnapshot(host.path());
    PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
    pty.Type("\r" + GetParam().keys);
    ASSERT_TRUE(pty.WaitFor(GetParam().shown)) << pty.drawn();
    const int expected = GetParam().signal != 0 ? GetParam().signal : SIGHUP;
    if (GetParam().signal != 0)
      pty.Signal(GetParam().signal);
    else
      pty.Close();
    const int status = pty.Wait();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == expected)
        << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(TreeDifferences(WithoutTables(before, kind), WithoutTables(TreeSnapshot(host.path()), kind)),
              std::vector<std::string>{});
    EXPECT_NE(::access((host.path() + "ARVOLEN.RUN").c_str(), F_OK), 0) << "the run record stayed";
    EXPECT_NE(::access((host.path() + "ARVOLEN.BAK").c_str(), F_OK), 0) << "the backup stayed";
    EXPECT_TRUE(HostLockIsFree(host.path())) << "ARVOLEN.LCK is still locked";
  }
}

// The terminal closed while the run changes the databases (its progress
// window up): the run stops at its next safe point and puts the host back.
TEST(LostTerminalInTheRun, InTheDatabasesPutsTheHostBackAndEndsByHangUp) {
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    const DemoHostDir demo(HostPreset::OneFileEach(40, 3, 6000, kind.networkType, kind.save));
    TempDir host, work;
    CopyTree(demo.path(), host.path());
    const auto before = TreeSnapshot(host.path());
    const std::string runRecord = host.path() + "ARVOLEN.RUN";
    PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
    // As above: area 1 deleted, F10, no removal of files.
    pty.Type("\r\x1b" "d\x1b[21~n");
    ASSERT_TRUE(pty.WaitUntil([&] { return ::access(runRecord.c_str(), F_OK) == 0; })) << pty.drawn();
    pty.Close();
    const int status = pty.Wait();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    EXPECT_EQ(TreeDifferences(WithoutTables(before, kind), WithoutTables(TreeSnapshot(host.path()), kind)),
              std::vector<std::string>{});
    EXPECT_NE(::access(runRecord.c_str(), F_OK), 0) << "the run record stayed";
    EXPECT_TRUE(HostLockIsFree(host.path()));
  }
}

// The terminal closed at the question whether to go on without a backup
// (the host's disk has no room for one): nothing has been written, and the
// program ends with its lock free.
TEST(LostTerminalInTheRun, AtTheBackupQuestionEndsWithNothingWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    const DemoHostDir demo(HostPreset::OneFileEach(30, 2, 600, kind.networkType, kind.save));
    // Room for the host and a little more, not for its backup.
    int64_t used = 0;
    for (const auto& [path, bytes] : TreeSnapshot(demo.path())) used += int64_t((bytes.size() + 4095) / 4096 * 4096);
    TempDir mnt, work;
    const std::string size = "size=" + std::to_string(used + 160 * 1024);
    if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
      std::string dir;
      ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{mnt.path()};
    CopyTree(demo.path(), mnt.path());
    const auto before = TreeSnapshot(mnt.path());
    PtyProgram pty(BuiltProgram("arvolen"), mnt.path(), work.path());
    pty.Type("\r\x1b" "d\x1b[21~");
    ASSERT_TRUE(pty.WaitFor("The backup of this run needs")) << pty.drawn();
    pty.Close();
    const int status = pty.Wait();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    EXPECT_EQ(TreeDifferences(before, TreeSnapshot(mnt.path())), std::vector<std::string>{});
    EXPECT_FALSE(mnt.Exists("ARVOLEN.RUN"));
    EXPECT_FALSE(mnt.Exists("ARVOLEN.BAK"));
    EXPECT_TRUE(HostLockIsFree(mnt.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Closed, LostTerminal,
    ::testing::Values(LostTerminalCase{"AtTheList", "\x1b" "d", "*D"},
                      LostTerminalCase{"AtTheRemovalQuestion", "\x1b" "d\x1b[21~", "physically remove"},
                      // A stop signal at a question does not wait for a key.
                      LostTerminalCase{"SigtermAtTheRemovalQuestion", "\x1b" "d\x1b[21~", "physically remove",
                                       SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Signals, SignalStop,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
