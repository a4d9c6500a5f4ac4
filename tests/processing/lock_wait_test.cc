// A lock another program holds on a database (a classic POSIX record lock,
// as DOS emulators take for a DOS program, held by a real second process)
// is waited for by the retry rule: the terminal is shown "Lock retry #"
// counting and which file the wait is for; a lock let go in time lets the
// run finish as if it had never been there, one held for good stops the
// run with the rule's message after its fifty retries, before anything is
// written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "app/flow.h"
#include "db/filedatabase.h"
#include "platform/exit.h"
#include "support/db_fixtures.h"
#include "platform/clock.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/scoped_env.h"
#include "support/lock_holder.h"
#include "support/tree_digest.h"
#include "screen/screen_notices.h"

namespace {

// What the terminal was shown of the lock wait, each distinct row once.
class WatchingBackend : public ScriptedBackend {
 public:
  explicit WatchingBackend(std::vector<KeyCode> keys) : ScriptedBackend(std::move(keys)) {}
  void Present(const ScreenState& s) override {
    for (int r = 0; r < ScreenRows(); ++r) {
      std::string row;
      for (int col = 0; col < ScreenCols(); ++col) row += char(s.cells[size_t(r)][size_t(col)].ch);
      if (r == 0 || row.find("Lock retry") != std::string::npos) rows.insert(row);
    }
  }
  // Row 1 (the banner bar) and every row showing the corner's count.
  std::set<std::string> rows;
};

// A clock that runs a callback at every pause.
class WatchingClock : public TestClock {
 public:
  void SleepMs(int64_t ms) override {
    TestClock::SleepMs(ms);
    ++count;
    if (callback) callback();
  }
  int count = 0;
  std::function<void()> callback;
};

// True when some row of the screen shows text.
bool OnScreen(const std::string& text) {
  for (int row = 1; row <= ScreenRows(); ++row)
    if (CellsText(row, 1, ScreenCols()).find(text) != std::string::npos) return true;
  return false;
}

// Runs the program on host with the edit "Space, Right, Alt+I, F10";
// transcript receives what it leaves for the terminal.
int RunEdit(const DemoHostDir& host, WatchingBackend& backend, std::string* transcript = nullptr) {
  ScopedEnv wchome("WCHOME", host.path());
  ScopedCwd cwd(host.path());
  Screen screen(&backend);
  const ScreenInForce useScreen(screen);
  const ScreenNotices notices;  // as main() puts them in force
  const int code = RunProgram({});
  if (transcript) *transcript = ScreenTranscript();
  return code;
}

const std::vector<KeyCode> Edit = {KeyEnter, KeySpace, KeyRight, KeyAltI, KeyF10, KeyEnter, KeyEnter,
                                   KeyEnter, KeyEnter};

bool Shown(const std::set<std::string>& rows, const std::string& text) {
  for (const std::string& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// A DIA's station table depends on the station number drawn; everything
// else of the host must come out the same.
std::set<std::string> StationTables(const DemoHostDir& host) {
  std::set<std::string> dias;
  for (const auto& [name, line] : DigestTree(host.path()))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".DIA") dias.insert(name);
  return dias;
}

TEST(LockWait, ALockLetGoInTimeIsWaitedForAndTheRunEndsAsWithoutIt) {
  DemoHostDir plain(HostPreset::NetworkHost()), locked(HostPreset::NetworkHost());
  {
    ScopedTestClock clock;
    WatchingBackend backend(Edit);
    ASSERT_EQ(RunEdit(plain, backend), 0);
    EXPECT_FALSE(Shown(backend.rows, "Lock retry #"));
  }
  LockHolder holder(locked.path() + "FILEDB/");
  ASSERT_GT(holder.held(), 0);
  WatchingClock clock;
  SetClock(&clock);
  // In the third retry the other program lets go.
  bool released = false;
  clock.callback = [&] {
    if (released || !OnScreen("Lock retry #2")) return;
    released = true;
    holder.Release();
  };
  WatchingBackend backend(Edit);
  const int code = RunEdit(locked, backend);
  SetClock(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(released) << "the run never waited";
  EXPECT_TRUE(Shown(backend.rows, "Lock retry #0"));
  EXPECT_TRUE(Shown(backend.rows, "Lock retry #2"));
  EXPECT_FALSE(Shown(backend.rows, "Lock retry #3"));
  EXPECT_TRUE(Shown(backend.rows, ".DIA")) << "the wait does not name its file";
  bool named = false;
  for (const std::string& r : backend.rows) named = named || r.find("Waiting for ") != std::string::npos;
  EXPECT_TRUE(named);

  // (The record of the last run names its host's directory.)
  std::set<std::string> ignore = StationTables(locked);
  ignore.insert("ARVOLEN.BAK/LASTRUN");
  TreeDigest a = DigestTree(plain.path(), ignore), b = DigestTree(locked.path(), ignore);
  EXPECT_EQ(a, b);
}

TEST(LockWait, ALockHeldForGoodStopsTheRunWithTheRulesMessageBeforeAnythingIsWritten) {
  DemoHostDir host(HostPreset::NetworkHost());
  LockHolder holder(host.path() + "FILEDB/");
  ASSERT_GT(holder.held(), 0);
  const TreeDigest before = DigestTree(host.path());
  ScopedTestClock clock;
  // The list comes back after the refusal; ESC and Y leave it.
  std::vector<KeyCode> keys = Edit;
  keys.insert(keys.end(), {KeyEsc, 'Y'});
  WatchingBackend backend(keys);
  std::vector<std::string> errors;
  backend.onKey = [&](KeyCode) {
    if (CellsText(8, 1, 80).find(" ERROR! ") != std::string::npos) errors.push_back(CellsText(10, 1, 80));
  };
  EXPECT_EQ(RunEdit(host, backend), 0);
  EXPECT_TRUE(Shown(backend.rows, "Lock retry #49"));
  EXPECT_FALSE(Shown(backend.rows, "Lock retry #50"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(".DIA: Unable lock database after 50 retries!"), std::string::npos) << errors[0];
  // Nothing was written: no temporary file, no log; only the run's own
  // lock file is new (and empty).
  TreeDigest after = DigestTree(host.path());
  ASSERT_EQ(after.count("ARVOLEN.LCK"), 1u);
  after.erase("ARVOLEN.LCK");
  EXPECT_EQ(after, before);
}

// A lock taken after the check before the run: the opening itself waits,
// shows it, and ends the program with the rule's message, its files kept.
TEST(LockWait, TheOpeningOfADatabaseWaitsVisiblyAndEndsWithTheRulesMessage) {
  TempDir dir;
  ScopedEngine engine(2);
  ScopedFreeKeywordLocks locks;
  dir.Write("NODEINFO.DAT", std::string(241, '\0'));
  FileDatabaseOptions options;
  options.net = true;
  options.nodeInfoFile = dir.File("NODEINFO.DAT");
  {
    FileDatabase db;
    ASSERT_TRUE(db.Init(dir.File("GAMES"), options));
    db.Done();
  }
  LockHolder holder(dir.path());
  ASSERT_EQ(holder.held(), 1);
  const TreeDigest before = DigestTree(dir.path());
  ScopedTestClock clock;
  WatchingBackend backend({});
  Screen screen(&backend);
  const ScreenInForce useScreen(screen);
  const ScreenNotices notices;  // the wait and the fatal error show on it
  FileDatabase db;
  bool ended = false;
  try {
    db.Init(dir.File("GAMES"), options);
  } catch (const ProgramExit&) {
    ended = true;
  }
  const std::string fatal = CellsText(1, 1, 80);
  EXPECT_TRUE(ended);
  EXPECT_NE(fatal.find("Unable lock database after 50 retries!"), std::string::npos) << fatal;
  EXPECT_TRUE(Shown(backend.rows, "Waiting for GAMES.DIA"));
  EXPECT_TRUE(Shown(backend.rows, "Lock retry #0"));
  EXPECT_TRUE(Shown(backend.rows, "Lock retry #49"));
  EXPECT_EQ(DigestTree(dir.path()), before);
}

}  // namespace
