// A run that is killed, fails or is stopped never leaves the host half
// renumbered: the next start puts it back or finishes it, and --undo takes
// a completed run back. The host, the edit and the ways a run is ended are
// the fixture's (support/whole_run_recovery.h): every file of the host (the
// databases, the erased files, NODEINFO.DAT, the host files) must equal its
// state before the run or after a complete one, as a whole.
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "host/arealist.h"
#include "app/flow.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "host/host.h"
#include "db/filedatabase.h"
#include "keyed/engine.h"
#include "keyed/filecache.h"
#include "support/file_faults.h"
#include "platform/hostpath.h"
#include "processing/power_loss_model.h"
#include "processing/processing.h"
#include "processing/runguard.h"
#include "processing/steps.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/cleandb_host.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_kinds.h"
#include "support/keyed_stations.h"
#include "support/lock_holder.h"
#include "support/processing_run.h"
#include "support/program_run.h"
#include "support/pty_program.h"
#include "support/scoped_env.h"
#include "support/tree_digest.h"
#include "support/whole_host.h"
#include "support/whole_run_recovery.h"

namespace {

using namespace whole_run;

// A run killed before operations spread over the whole run, and a power
// cut there (only what was flushed is on the disk, or that and a random
// part of the rest), on each kind of host: on a network host the
// databases are under DOS region locks, with their station tables; in
// save mode every change of a database is journaled in its DIA file first.
// Each sweep runs in batches (see Batch).
constexpr int KillBatches = 7;
constexpr int PowerLossBatches = 15;

// One sweep on one kind of host: the kills and cuts it makes (a network
// host has fewer operations: its writes go out a batch at a time; a save
// host more, its journal's), and the cores it cleans databases on.
struct Sweep {
  HostKind kind;
  size_t kills;
  int64_t cuts;
  int databasesAtOnce = 4;
};

const Sweep Sweeps[] = {
    {{"Local", 0, false}, 200, 1000},
    {{"LocalOneDatabaseAtATime", 0, false}, 120, 200, 1},
    {{"NetworkLocking1", 1, false}, 120, 400},
    {{"NetworkLocking2", 2, false}, 120, 400},
    {{"Save", 0, true}, 120, 400},
    {{"NetworkWithSave", 2, true}, 80, 400},
};

void PrintTo(const Sweep& sweep, std::ostream* os) { *os << sweep.kind.name; }

class SweptHost : public WholeRunRecovery, public ::testing::WithParamInterface<std::tuple<Sweep, int>> {
 protected:
  const Sweep& ThisSweep() const { return std::get<0>(GetParam()); }
  int BatchIndex() const { return std::get<1>(GetParam()); }
  // The host of the sweep; the test suite's own for a local one.
  std::string HostPath() {
    const HostKind& kind = ThisSweep().kind;
    run_options_.databasesAtOnce = ThisSweep().databasesAtOnce;
    if (kind.networkType == 0 && !kind.save) return master_->path();
    host_ = std::make_unique<DemoHostDir>(HostPreset::RecoveryHost(kind.networkType, kind.save));
    return host_->path();
  }
  bool StationTables() const { return ThisSweep().kind.networkType != 0; }

 private:
  std::unique_ptr<DemoHostDir> host_;
};
class KilledAnywhere : public SweptHost {};
class PowerLostAnywhere : public SweptHost {};

TEST_P(KilledAnywhere, TheNextStartPutsTheHostBackOrFinishesIt) {
  const std::string host = HostPath();
  // Two databases of a network host have no DIA yet: the run makes one
  // when it opens them, and putting the host back removes it again.
  if (ThisSweep().kind.networkType == 2 && !ThisSweep().kind.save)
    for (const char* db : {"GAMES", "GRAPHICS"}) std::remove((host + "FILEDB/" + db + ".DIA").c_str());
  KillAnywhere(host, ThisSweep().kills, StationTables(), {BatchIndex(), KillBatches});
}

TEST_P(PowerLostAnywhere, TheNextStartPutsTheHostBackOrFinishesIt) {
  PowerLossAnywhere(HostPath(), ThisSweep().cuts, StationTables(), {BatchIndex(), PowerLossBatches});
}

// Named by the host and the batch: Batch/KilledAnywhere.../NetworkLocking2_3.
std::string SweepName(const ::testing::TestParamInfo<std::tuple<Sweep, int>>& info) {
  return std::string(std::get<0>(info.param).kind.name) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Batch, KilledAnywhere,
                         ::testing::Combine(::testing::ValuesIn(Sweeps), ::testing::Range(0, KillBatches)),
                         SweepName);
INSTANTIATE_TEST_SUITE_P(Batch, PowerLostAnywhere,
                         ::testing::Combine(::testing::ValuesIn(Sweeps), ::testing::Range(0, PowerLossBatches)),
                         SweepName);

// The terminal lost (a dropped link), or SIGTERM, while the recovery
// question waits: that is no answer, and the host goes back, the way that
// needs no choice; the program ends by that signal with its lock free.
TEST_F(WholeRunRecovery, LostTerminalAtTheRecoveryQuestionPutsTheHostBack) {
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    DemoHostDir host(HostPreset::RecoveryHost(kind.networkType, kind.save));
    std::vector<std::string> kinds;
    CompleteRun(kinds, host.path());
    std::vector<int> writes;
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == "database write") writes.push_back(int(i + 1));
    ASSERT_FALSE(writes.empty());
    const auto before = WithoutStationTables(TreeSnapshot(host.path()));
    for (const int sig : {0, SIGTERM}) {
      SCOPED_TRACE(sig ? "SIGTERM" : "terminal closed");
      TempDir copy, work;
      CopyTree(host.path(), copy.path());
      ASSERT_TRUE(RunKilled(copy.path(), writes[writes.size() / 2]));
      PtyProgram pty(BuiltProgram("arvolen"), copy.path(), work.path());
      pty.Type("\r");  // the home directory as proposed
      ASSERT_TRUE(pty.WaitFor("Put the host back?")) << pty.drawn();
      if (sig)
        pty.Signal(sig);
      else
        pty.Close();
      const int status = pty.Wait();
      ASSERT_NE(status, -1) << "the program did not end";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (sig ? sig : SIGHUP)) << status;
      EXPECT_EQ(TreeDifferences(before, WithoutStationTables(TreeSnapshot(copy.path()))), std::vector<std::string>{});
      EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
      EXPECT_TRUE(HostLockIsFree(copy.path()));
    }
  }
}

// A file moved aside whose new name cannot be flushed (its directory
// refuses) takes its name back and counts as kept: after the run it is
// still there, and nothing hidden is left beside it.
TEST_F(WholeRunRecovery, AnEraseWhoseDirectoryCannotBeFlushedKeepsTheFile) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  std::string shown;
  EXPECT_EQ(RunInChild(copy.path(),
                       [] {
                         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
                           return op == ProcessingFileOp::Flush && path.find("/FILES/AREA003/") != std::string::npos
                                      ? 29
                                      : 0;
                         });
                       },
                       shown),
            0);
  const auto now = TreeSnapshot(copy.path());
  int kept = 0;
  for (const auto& [path, bytes] : before_) {
    if (path.rfind("FILES/AREA003/", 0) != 0) continue;
    EXPECT_TRUE(now.count(path)) << path << " is gone";
    kept += after.count(path) == 0;  // the complete run erases it
  }
  EXPECT_GT(kept, 0);
  // Nothing hidden is left beside the kept files (the files erased
  // elsewhere are kept hidden for an undo).
  for (const auto& [path, bytes] : now) {
    EXPECT_FALSE(path.rfind("FILES/AREA003/", 0) == 0 && path.find(".era") != std::string::npos) << path;
  }
  // Every other file is as the complete run leaves it.
  for (const auto& [path, bytes] : after)
    if (path.rfind("FILES/AREA003/", 0) != 0) {
      EXPECT_TRUE(now.count(path) && now.at(path) == bytes) << path;
    }
}

// Another program holds the databases while the next start recovers an
// interrupted run (either answer): the databases cannot be put back in
// place under it. The program says why, ends with status 1 and keeps the
// record; once the lock is gone, the start after puts the host back.
TEST_F(WholeRunRecovery, ALockHeldThroughARecoveryEndsWithTheReasonAndStatusOneAndTheNextStartPutsBack) {
  // Locks are a network host's: locking 1, 2, and 2 with Save.
  for (const HostKind& kind : AllHostKinds)
    if (kind.networkType != 0) {
      SCOPED_TRACE(kind.name);
      LockHeldThroughARecovery(kind);
    }
}

}  // namespace

// A member of the fixture that only the tests of this file use.
namespace whole_run {

void WholeRunRecovery::LockHeldThroughARecovery(const HostKind& kind) {
  DemoHostDir network(HostPreset::RecoveryHost(kind.networkType, kind.save));
  std::vector<std::string> kinds;
  CompleteRun(kinds, network.path());
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  ASSERT_FALSE(writes.empty());
  const auto before = WithoutStationTables(TreeSnapshot(network.path()));
  for (const KeyCode answer : {KeyCode('N'), KeyCode('Y')}) {
    SCOPED_TRACE(std::string("answered ") + char(answer));
    TempDir copy;
    CopyTree(network.path(), copy.path());
    ASSERT_TRUE(RunKilled(copy.path(), writes[writes.size() / 2]));
    LockHolder holder(copy.path() + "FILEDB/");
    ASSERT_GT(holder.held(), 0);
    std::string transcript;
    bool asked = false;
    const int code = RunProgramInChild(copy.path(), answer, {}, transcript, asked, 0, [] {
      static TestClock instant;  // the retries without their pauses
      SetClock(&instant);
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(code, 1) << transcript;
    EXPECT_NE(transcript.find("cannot be put back: another station keeps it locked"), std::string::npos)
        << transcript;
    EXPECT_TRUE(copy.Exists("ARVOLEN.RUN"));
    holder.Release();
    transcript.clear();
    EXPECT_EQ(RunProgramInChild(copy.path(), KeyCode('Y'), {}, transcript, asked), 0) << transcript;
    EXPECT_TRUE(asked);
    EXPECT_EQ(TreeDifferences(before, WithoutStationTables(TreeSnapshot(copy.path()))), std::vector<std::string>{});
    EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
  }
}

}  // namespace whole_run

namespace {

// The order of durability: the list of erased files is on the disk, name
// and all, before the first file is moved aside; the record says the run
// is complete only once every file the run changed is flushed, and the
// directories of the names it replaced. A flush that fails leaves the
// record in the commit, and the next start ends the run either way.
TEST_F(WholeRunRecovery, TheRecordSaysCompleteOnlyOnceTheNewHostIsOnTheDisk) {
  const auto after = [&] {
    std::vector<std::string> kinds;
    return CompleteRun(kinds);
  }();
  // Every flush working; then a database's last flush failing, once for
  // each answer of the next start.
  for (const KeyCode answer : {KeyCode(0), KeyCode('N'), KeyCode('Y')}) {
    const bool failFlush = answer != 0;
    SCOPED_TRACE(failFlush ? std::string("a database's last flush fails, then ") + char(answer)
                           : std::string("every flush works"));
    TempDir copy, out;
    CopyTree(master_->path(), copy.path());
    const std::string ops = out.File("ops");
    std::string shown;
    const int code = RunInChild(
        copy.path(),
        [ops, failFlush] {
          SetProcessingFileHook([ops, failFlush](ProcessingFileOp op, const std::string& path) {
            const std::string games = "/FILEDB/GAMES.DAT";
            const bool target = op == ProcessingFileOp::Flush && path.size() > games.size() &&
                                path.compare(path.size() - games.size(), games.size(), games) == 0;
            std::string line = std::to_string(int(op)) + "\t" + path + "\n";
            FILE* f = std::fopen(ops.c_str(), "a");
            if (f) {
              std::fputs(line.c_str(), f);
              std::fclose(f);
            }
            return failFlush && target ? 29 : 0;  // a write fault
          });
        },
        shown);
    EXPECT_EQ(code, 0) << shown;
    std::vector<std::pair<int, std::string>> seen;
    {
      const std::string text = ReadWholeFile(ops);
      for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        const size_t tab = line.find('\t');
        seen.emplace_back(std::stoi(line.substr(0, tab)), line.substr(tab + 1));
      }
    }
    const auto flushedAt = [&](const std::string& tail) {
      for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i].first == int(ProcessingFileOp::Flush) && seen[i].second.size() >= tail.size() &&
            seen[i].second.compare(seen[i].second.size() - tail.size(), tail.size(), tail) == 0 &&
            seen[i].second.find("ARVOLEN.BAK") == std::string::npos)
          return int(i);
      return -1;
    };
    if (failFlush) {
      EXPECT_NE(shown.find("not all on the disk"), std::string::npos) << shown;
      ASSERT_TRUE(copy.Exists("ARVOLEN.RUN")) << "the run was taken for complete";
      // The next start ends the run either way, as after a kill in the commit.
      std::string transcript;
      bool asked = false;
      EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
      EXPECT_TRUE(asked);
      EXPECT_EQ(TreeDifferences(answer == KeyCode('Y') ? before_ : after, TreeSnapshot(copy.path())),
                std::vector<std::string>{});
      continue;
    }
    // The list of erased files has its name on the disk before the first
    // file leaves its own.
    int listed = -1, firstAside = -1, listDir = -1;
    for (size_t i = 0; i < seen.size(); ++i) {
      const auto& [op, path] = seen[i];
      if (listed < 0 && op == int(ProcessingFileOp::Write) && path.find("ERASED.LST") != std::string::npos)
        listed = int(i);
      if (listed >= 0 && listDir < 0 && op == int(ProcessingFileOp::Flush) &&
          path.size() > 12 && path.compare(path.size() - 12, 12, "ARVOLEN.BAK/") == 0)
        listDir = int(i);
      if (firstAside < 0 && op == int(ProcessingFileOp::Rename) && path.find("/FILES/") != std::string::npos)
        firstAside = int(i);
    }
    ASSERT_GE(listed, 0);
    ASSERT_GE(firstAside, 0);
    EXPECT_GE(listDir, 0);
    EXPECT_LT(listDir, firstAside) << "a file was moved aside before the list's name was on the disk";
    // The last save of the record, the one that says "complete".
    int complete = -1;
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i].second.find("ARVOLEN.RUN.new") != std::string::npos) complete = int(i);
    ASSERT_GE(complete, 0);
    for (const char* file : {"FILEDB/PROGRAMS.DAT", "FILEDB/PROGRAMS.IX", "FILEDB/PROGRAMS.QX", "FILEDB/GAMES.DAT",
                             "FILEDB/GRAPHICS.DAT", "MAKEWILD.DAT", "NODEINFO.DAT", "FILEAREA.DAT", "FILEDB/", "/"}) {
      SCOPED_TRACE(file);
      const int at = flushedAt(file);
      EXPECT_GE(at, 0) << "never flushed";
      EXPECT_LT(at, complete) << "flushed only after the record said complete";
    }
  }
}

FileDatabaseOptions OptionsFor(const std::string& dir) {
  FileDatabaseOptions o;
  o.nodeInfoFile = dir + "NODEINFO.DAT";
  return o;
}

// Adds, as another node would, a copy of the database's first record
// under the name given, in area `area`; in a child, with its own engine.
// False when the database would not take it (the one a killed run left
// half changed may refuse).
bool AddRecordAsAnotherNode(const std::string& dir, const std::string& db, const std::string& name, uint16_t area) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      ScopedEngine engine;
      const auto records = ReadDatabaseRecords(dir + "FILEDB/" + db, OptionsFor(dir));
      if (records.empty()) ::_exit(2);
      FileDbRecord rec;
      std::memset(rec.bytes, 0, sizeof rec.bytes);
      std::copy(records.begin()->second.begin(), records.begin()->second.end(), rec.bytes);
      rec.SetFileName(name);
      rec.SetAreaNumber(area);
      FileDatabase d;
      if (!d.Init(dir + "FILEDB/" + db, OptionsFor(dir))) ::_exit(3);
      int32_t ref = 0;
      code = d.Add(ref, &rec) ? 0 : 4;
      d.Done();
    } catch (...) {
      code = 5;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The area numbers of the records of db named `name`.
std::vector<uint16_t> AreasOfName(const std::string& dir, const std::string& db, const std::string& name) {
  std::vector<uint16_t> areas;
  ScopedEngine engine;
  for (const auto& [ref, bytes] : ReadDatabaseRecords(dir + "FILEDB/" + db, OptionsFor(dir))) {
    FileDbRecord rec;
    std::memset(rec.bytes, 0, sizeof rec.bytes);
    std::copy(bytes.begin(), bytes.end(), rec.bytes);
    if (rec.FileName() == name) areas.push_back(rec.AreaNumber());
  }
  return areas;
}

TEST_F(WholeRunRecovery, UndoPutsTheHostBackAndASecondUndoHasNothingToUndo) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  ASSERT_FALSE(RunKilled(copy.path(), 0));
  ASSERT_EQ(TreeSnapshot(copy.path()), after);
  std::string transcript;
  bool asked = false;
  EXPECT_EQ(RunProgramInChild(copy.path(), KeyEnter, {"--undo"}, transcript, asked), 0);
  EXPECT_FALSE(asked);
  EXPECT_NE(transcript.find("The host is back as it was before the run of "), std::string::npos) << transcript;
  // Every file is as before the run, byte for byte, the files the run
  // erased among them: they were kept, hidden, for the undo.
  ASSERT_NE(TreeDifferences(before_, after), std::vector<std::string>{});
  const auto now = TreeSnapshot(copy.path());
  EXPECT_EQ(TreeDifferences(before_, now), std::vector<std::string>{});
  EXPECT_FALSE(copy.Exists("ARVOLEN.BAK"));
  EXPECT_NE(copy.Read("arvolen4.log").find("Undo at "), std::string::npos);

  EXPECT_EQ(RunProgramInChild(copy.path(), KeyEnter, {"--undo"}, transcript, asked), 3);
  EXPECT_NE(transcript.find("There is nothing to undo."), std::string::npos) << transcript;
  EXPECT_EQ(TreeSnapshot(copy.path()), now);
}

// The files a completed run erased are kept, hidden beside their names,
// for its undo; the next run's completion lets them go (keeping its own),
// and --drop-backup frees them at once.
TEST_F(WholeRunRecovery, ErasedFilesStayForTheUndoUntilTheNextRunOrADrop) {
  const auto hidden = [](const std::map<std::string, std::string>& tree) {
    std::set<std::string> out;
    for (const auto& [path, bytes] : tree)
      if (path.find("/.arvolen-") != std::string::npos) out.insert(path);
    return out;
  };
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  ASSERT_FALSE(RunKilled(copy.path(), 0));
  const auto first = hidden(TreeSnapshot(copy.path()));
  ASSERT_FALSE(first.empty());
  // A second run, deleting area 2 of the eight left, with its files.
  std::vector<std::pair<uint16_t, uint8_t>> edit;
  for (uint16_t a = 1; a <= 8; ++a) edit.push_back({a, a == 2 ? AreaDeleted : uint8_t(0)});
  std::string shown;
  ASSERT_EQ(RunInChild(copy.path(), [] {}, shown, edit), 0) << shown;
  const auto second = hidden(TreeSnapshot(copy.path()));
  ASSERT_FALSE(second.empty());
  for (const std::string& f : first) EXPECT_FALSE(second.count(f)) << f << " outlived the next run";
  EXPECT_TRUE(copy.Exists("ARVOLEN.BAK/ERASED.LST"));
  EXPECT_FALSE(copy.Exists("ARVOLEN.OLD"));

  const ProgramRun drop = RunBuilt("arvolen", {"--drop-backup", "--home", copy.path(), "--yes"});
  EXPECT_EQ(drop.code, 0) << drop.err;
  EXPECT_NE(drop.out.find("The backup of the last run is gone, with the " + std::to_string(second.size()) +
                          " files it erased"),
            std::string::npos)
      << drop.out;
  EXPECT_EQ(hidden(TreeSnapshot(copy.path())), std::set<std::string>{});
  EXPECT_FALSE(copy.Exists("ARVOLEN.BAK"));
  EXPECT_EQ(RunBuilt("arvolen", {"--undo", "--home", copy.path(), "--yes"}).code, 3);
  EXPECT_EQ(RunBuilt("arvolen", {"--drop-backup", "--home", copy.path(), "--yes"}).code, 3);
}

TEST_F(WholeRunRecovery, UndoRefusesWhenAnotherNodeAddedARecordSinceTheRun) {
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  ASSERT_FALSE(RunKilled(copy.path(), 0));
  // Two databases changed since the run: the refusal names both.
  const std::string db = master_->summary().groupNames.at(0), db2 = master_->summary().groupNames.at(1);
  ASSERT_TRUE(AddRecordAsAnotherNode(copy.path(), db, "NEWFILE.ZIP", 1));
  ASSERT_TRUE(AddRecordAsAnotherNode(copy.path(), db2, "NEWFILE.ZIP", 1));
  const auto before = TreeSnapshot(copy.path());
  std::string transcript;
  bool asked = false;
  EXPECT_EQ(RunProgramInChild(copy.path(), KeyEnter, {"--undo"}, transcript, asked), 1);
  // The message may wrap on the screen: compare it without line ends.
  std::string flat;
  for (char c : transcript) flat += c == '\n' ? ' ' : c;
  for (const std::string& name : {db, db2})
    EXPECT_NE(flat.find(name + ".DAT holds 1 records added or changed since the run"), std::string::npos)
        << transcript;
  EXPECT_NE(flat.find("Nothing was undone: "), std::string::npos) << transcript;
  EXPECT_EQ(TreeSnapshot(copy.path()), before);
  EXPECT_TRUE(copy.Exists("ARVOLEN.BAK/LASTRUN"));
}

// A node adds records to every database after the run was killed half way
// through the databases; whichever way the recovery goes, they stay (in
// the numbering of the host files they were written under: the old one).
TEST_F(WholeRunRecovery, RecordsAnotherNodeAddsBeforeTheRecoveryAreKept) {
  // One database at a time: the others are then done or not begun.
  run_options_.databasesAtOnce = 1;
  std::vector<std::string> kinds;
  CompleteRun(kinds);
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  ASSERT_FALSE(writes.empty());
  const int middle = writes[writes.size() / 2];
  for (const KeyCode answer : {KeyCode('Y'), KeyCode('N')}) {
    SCOPED_TRACE(std::string("recovery answer ") + char(answer));
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    ASSERT_TRUE(RunKilled(copy.path(), middle));
    // The databases done and those not begun take the record; the one
    // the run was killed in may not.
    std::vector<std::string> added;
    for (const std::string& db : master_->summary().groupNames)
      if (AddRecordAsAnotherNode(copy.path(), db, "NODE2.ZIP", 1)) added.push_back(db);
    ASSERT_GE(added.size(), 2u);
    std::string transcript;
    bool asked = false;
    EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
    EXPECT_TRUE(asked);
    // Area 1 is the third area after the run.
    const uint16_t area = answer == KeyCode('Y') ? 1 : 3;
    for (const std::string& db : added)
      EXPECT_EQ(AreasOfName(copy.path(), db, "NODE2.ZIP"), std::vector<uint16_t>{area}) << db;
    EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
    EXPECT_NE(copy.Read("arvolen4.log").find("records another node wrote kept"), std::string::npos);
  }
}

// A node of a network host in a child process: it opens every group
// database of the host as a station and keeps them open until told to
// quit; "add NAME AREA" adds to each a copy of the database's first record
// (read when it started) under that name and area, through the open
// handles, and answers one letter per database, y when it was added.
std::unique_ptr<keyedtest::Station> StartStation(const std::string& dir, const std::vector<std::string>& dbs,
                                                 int networkType, bool save) {
  return std::make_unique<keyedtest::Station>([dir, dbs, networkType, save](keyedtest::Station& self) {
    ScopedEngine engine(uint8_t(networkType & 0xFF));
    FileDatabaseOptions o = OptionsFor(dir);
    o.net = true;
    o.save = save;
    std::vector<FileDbRecord> templates(dbs.size());
    std::vector<std::unique_ptr<FileDatabase>> open;
    for (size_t i = 0; i < dbs.size(); ++i) {
      const auto records = ReadDatabaseRecords(dir + "FILEDB/" + dbs[i], o);
      if (records.empty()) return 2;
      std::memset(templates[i].bytes, 0, sizeof templates[i].bytes);
      std::copy(records.begin()->second.begin(), records.begin()->second.end(), templates[i].bytes);
      open.push_back(std::make_unique<FileDatabase>());
      try {
        if (!open.back()->Init(dir + "FILEDB/" + dbs[i], o)) return 3;
      } catch (const ProgramExit&) {
        return 3;
      }
    }
    self.Send("open");
    for (;;) {
      const std::string line = self.Receive();
      if (line.rfind("add ", 0) != 0) break;
      char name[64] = {};
      unsigned area = 0;
      if (std::sscanf(line.c_str(), "add %63s %u", name, &area) != 2) return 4;
      std::string answer;
      for (size_t i = 0; i < dbs.size(); ++i) {
        FileDbRecord rec = templates[i];
        rec.SetFileName(name);
        rec.SetAreaNumber(uint16_t(area));
        int32_t ref = 0;
        bool added = false;
        try {
          added = open[i]->Add(ref, &rec);
        } catch (const ProgramExit&) {
        }
        answer += added ? 'y' : 'n';
      }
      self.Send(answer);
    }
    for (auto& db : open) db->Done();
    return 0;
  });
}

// The live host: a node keeps every database open as a station through the
// recovery of a killed run (either answer) and through an undo, adding
// records through its open handles before the program starts and after it
// ended. Every record it added is there at the end, once, and each
// database reads whole.
TEST_F(WholeRunRecovery, AStationHoldingTheDatabasesOpenThroughRecoveryAndUndoKeepsEveryRecordItAdds) {
  // Network locking 2 and 1, and 2 with Save mode.
  for (const auto& [networkType, save] : {std::pair{2, false}, std::pair{1, false}, std::pair{2, true}}) {
    SCOPED_TRACE("network locking " + std::to_string(networkType) + (save ? " with Save" : ""));
    StationThroughRecovery(networkType, save);
  }
}

}  // namespace

// A member of the fixture that only the tests of this file use.
namespace whole_run {

void WholeRunRecovery::StationThroughRecovery(int networkType, bool save) {
  DemoHostDir network(HostPreset::RecoveryHost(networkType, save));
  const std::vector<std::string> dbs = network.summary().groupNames;
  std::vector<std::string> kinds;
  CompleteRun(kinds, network.path());
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  ASSERT_FALSE(writes.empty());
  const auto countOf = [&](const std::string& dir, const std::string& db) {
    ScopedEngine engine;
    return ReadDatabaseRecords(dir + "FILEDB/" + db, OptionsFor(dir)).size();
  };
  std::map<std::string, size_t> before;
  for (const std::string& db : dbs) before[db] = countOf(network.path(), db);
  struct Case {
    const char* label;
    KeyCode answer;
    bool undo;
  } cases[] = {{"recovery, Y", KeyCode('Y'), false}, {"recovery, N", KeyCode('N'), false}, {"undo", KeyEnter, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir copy;
    CopyTree(network.path(), copy.path());
    // The station opens the databases before the run, which is killed half
    // way through them, or completes.
    auto station = StartStation(copy.path(), dbs, networkType, save);
    ASSERT_EQ(station->Receive(), "open");
    ASSERT_EQ(RunKilled(copy.path(), c.undo ? 0 : writes[writes.size() / 2]), !c.undo);
    // Before the program starts again (an undo refuses any, so none).
    std::string early;
    if (!c.undo) {
      station->Send("add EARLY.ZIP 1");
      early = station->Receive();
      ASSERT_EQ(early.size(), dbs.size());
      EXPECT_GE(std::count(early.begin(), early.end(), 'y'), 2) << early;
    }
    std::string transcript;
    bool asked = false;
    EXPECT_EQ(RunProgramInChild(copy.path(), c.answer, c.undo ? std::vector<std::string>{"--undo"}
                                                              : std::vector<std::string>{},
                                transcript, asked),
              0)
        << transcript;
    EXPECT_EQ(asked, !c.undo);
    EXPECT_NE(transcript.find("The host is back as it was before the run"), c.answer == KeyCode('N'))
        << transcript;
    station->Send("add LATE.ZIP 2");
    EXPECT_EQ(station->Receive(), std::string(dbs.size(), 'y'));
    station->Send("quit");
    EXPECT_EQ(station->Wait(), 0);
    EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
    for (size_t i = 0; i < dbs.size(); ++i) {
      SCOPED_TRACE(dbs[i]);
      const bool earlyAdded = !early.empty() && early[i] == 'y';
      EXPECT_EQ(AreasOfName(copy.path(), dbs[i], "EARLY.ZIP").size(), earlyAdded ? 1u : 0u);
      // Area 2 is the fourth after the run: a station that kept the old
      // numbering's files writes 2 either way.
      EXPECT_EQ(AreasOfName(copy.path(), dbs[i], "LATE.ZIP"), std::vector<uint16_t>{2});
      // Put back, the database holds what it held before the run and the
      // station's records.
      if (c.answer != KeyCode('N')) {
        EXPECT_EQ(countOf(copy.path(), dbs[i]), before.at(dbs[i]) + (earlyAdded ? 1 : 0) + 1);
      }
      EXPECT_EQ(keyedtest::KeyedSnapshot(copy.path() + "FILEDB/" + dbs[i]).rfind("unreadable", 0), std::string::npos);
    }
  }
}

}  // namespace whole_run

namespace {

// Without the screen: `arvolen recover` ends an interrupted run either
// way, and `arvolen --undo --home DIR --yes` undoes a completed one, with
// no terminal at all; a plan on an interrupted host names the commands.
TEST_F(WholeRunRecovery, RecoverAndUndoWorkWithoutATerminal) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  ASSERT_FALSE(writes.empty());
  for (const char* way : {"--put-back", "--finish"}) {
    SCOPED_TRACE(way);
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    ASSERT_TRUE(RunKilled(copy.path(), writes[writes.size() / 2]));
    const ProgramRun plan = RunBuilt("arvolen", {"plan", "-", "--home", copy.path(), "--dry-run"}, "", "move 2 after 5\n");
    EXPECT_EQ(plan.code, 1);
    EXPECT_NE(plan.err.find("arvolen recover --put-back"), std::string::npos) << plan.err;
    const ProgramRun run = RunBuilt("arvolen", {"recover", "--home", copy.path(), way});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(TreeDifferences(std::string(way) == "--finish" ? after : before_, TreeSnapshot(copy.path())),
              std::vector<std::string>{})
        << run.err;
    EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
    const ProgramRun again = RunBuilt("arvolen", {"recover", "--home", copy.path(), way});
    EXPECT_EQ(again.code, 3) << again.err;
  }
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  ASSERT_FALSE(RunKilled(copy.path(), 0));
  const ProgramRun unasked = RunBuilt("arvolen", {"--undo", "--home", copy.path()});
  EXPECT_EQ(unasked.code, 2) << unasked.err;
  EXPECT_EQ(TreeSnapshot(copy.path()), after);
  const ProgramRun undo = RunBuilt("arvolen", {"--home", copy.path(), "--undo", "--yes"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_NE(undo.out.find("The host is back as it was before the run of "), std::string::npos) << undo.out;
  // Every file as before the run, those it erased among them.
  EXPECT_EQ(TreeDifferences(before_, TreeSnapshot(copy.path())), std::vector<std::string>{});
  EXPECT_EQ(RunBuilt("arvolen", {"--undo", "--home", copy.path(), "--yes"}).code, 3);
}

TEST_F(WholeRunRecovery, FailuresAfterTheDatabasesBeganLeaveTheHostAsBefore) {
  std::vector<std::string> kinds;
  CompleteRun(kinds);
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  const int lateWrite = int(writes.size() * 3 / 4);
  const std::string lastDb = master_->summary().groupNames.back();
  struct Case {
    const char* label;
    std::function<void()> hooks;
    int status;
    std::string shown;
  } cases[] = {
      // The engine cannot write (a full disk) late in the databases.
      {"EngineWriteFails",
       [lateWrite] {
         static int left;
         left = lateWrite;
         keyed::SetDosWriteHook([] { return --left != 0; });
       },
       1, "Nothing was changed, the host is as it was before the run"},
      // No room for the copy of the third database changed (the last
      // group's), after two were changed.
      {"BackupOfTheLastDatabaseDiskFull",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           return op == ProcessingFileOp::Write && path.find("ARVOLEN.BAK/DB3.") != std::string::npos
                      ? HookShortWrite
                      : 0;
         });
       },
       0, "Nothing was changed: Backup: " + lastDb + ".DAT cannot be copied (disk full)"},
      // Its copy is written, but cannot be flushed to the disk (the file
      // system reports the full disk only then).
      {"BackupOfTheLastDatabaseCannotBeFlushed",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           return op == ProcessingFileOp::Flush && path.find("ARVOLEN.BAK/DB3.IX") != std::string::npos
                      ? HookShortWrite
                      : 0;
         });
       },
       0, "Nothing was changed: Backup: " + lastDb + ".IX cannot be copied (disk full)"},
      // SIGTERM arrives while a database is being changed.
      {"TerminatedDuringTheDatabases",
       [lateWrite] {
         static int left;
         left = lateWrite;
         keyed::SetDosWriteHook([] {
           if (--left == 0) ::raise(SIGTERM);
           return true;
         });
       },
       128 + SIGTERM, "Nothing was changed: the run was stopped by SIGTERM"},
      {"InterruptedDuringTheDatabases",
       [lateWrite] {
         static int left;
         left = lateWrite / 2;
         keyed::SetDosWriteHook([] {
           if (--left == 0) ::raise(SIGINT);
           return true;
         });
       },
       128 + SIGINT, "Nothing was changed: the run was stopped by SIGINT"},
      // The connection drops while the run makes its backup.
      {"HangUpDuringTheBackup",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           if (op == ProcessingFileOp::Flush && path.find("ARVOLEN.BAK/DB2.") != std::string::npos) ::raise(SIGHUP);
           return 0;
         });
       },
       128 + SIGHUP, "Nothing was changed: the run was stopped by SIGHUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    std::string shown;
    EXPECT_EQ(RunInChild(copy.path(), c.hooks, shown), c.status) << shown;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << "[" << shown << "]";
    EXPECT_EQ(TreeDifferences(before_, TreeSnapshot(copy.path())), std::vector<std::string>{});
    EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
    EXPECT_FALSE(copy.Exists("ARVOLEN.BAK"));
  }
}

// A database that cannot be opened half way through, and a NODEINFO.DAT
// cut short (read when the first database closes): the fatal error is
// followed by a line that names the database, and the host is put back.
// A fatal error half way through the databases (NODEINFO.DAT, which each
// database's closing writes, cut short) names its database, and the host
// is put back. A damaged database itself is refused before anything is
// written, naming it and the mend.
TEST_F(WholeRunRecovery, FatalErrorNamesItsDatabaseAndTheHostIsPutBack) {
  const std::vector<std::string>& groups = master_->summary().groupNames;
  struct Case {
    const char* label;
    std::string file;
    std::function<std::string(std::string)> damage;
    int status;
    std::string shown;
  } cases[] = {
      {"IndexHeaderDamaged", "FILEDB/" + groups.back() + ".IX",
       [](std::string bytes) {
         for (size_t i = 0; i < 64 && i < bytes.size(); ++i) bytes[i] = char(0xEE);
         return bytes;
       },
       0, "Database " + groups.back() + " is damaged (" + groups.back() + ".IX: "},
      {"NodeInfoCutShort", "NODEINFO.DAT", [](std::string bytes) { return bytes.substr(0, 10); }, 1,
       groups.front() + ".DAT: Nothing was changed, the host is as it was before the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    copy.Write(c.file, c.damage(copy.Read(c.file)));
    const auto damaged = TreeSnapshot(copy.path());
    std::string shown;
    EXPECT_EQ(RunInChild(copy.path(), [] {}, shown), c.status);
    EXPECT_EQ(shown.find("Fatal Error - ") != std::string::npos, c.status != 0) << shown;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(TreeDifferences(damaged, TreeSnapshot(copy.path())), std::vector<std::string>{});
    EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
  }
}

TEST_F(WholeRunRecovery, TheClosingWindowTellsOfTheUndo) {
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  std::string shown;
  EXPECT_EQ(RunInChild(copy.path(), [] {}, shown), 0);
  EXPECT_NE(shown.find("Process is complete!  Press any key"), std::string::npos);
  // The files the run erased are kept for the undo, and their room is told.
  EXPECT_NE(shown.find("(arvolen --undo puts the host back, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" KB kept)"), std::string::npos) << shown;
}

// A run record that cannot be trusted: the program says so and ends,
// leaving every file (the record too) as it is.
TEST_F(WholeRunRecovery, DamagedRunRecordEndsTheProgramAndChangesNothing) {
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  copy.Write("ARVOLEN.RUN", "ARVOLEN.RUN\t1\nphase\t1\n");
  const auto before = TreeSnapshot(copy.path());
  std::string transcript;
  bool asked = false;
  EXPECT_EQ(RunProgramInChild(copy.path(), KeyCode('Y'), {}, transcript, asked), 1);
  EXPECT_NE(transcript.find("ARVOLEN.RUN is damaged"), std::string::npos) << transcript;
  EXPECT_EQ(TreeSnapshot(copy.path()), before);
}

// An undo killed half way is completed at the next start.
TEST_F(WholeRunRecovery, UndoKilledHalfWayIsCompletedAtTheNextStart) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  // The files the run erased come back too.
  const auto& expected = before_;
  int completed = 0;
  for (int killAt : {2, 6, 11, 16, 24, 32, 40, 48}) {
    SCOPED_TRACE("undo killed before operation " + std::to_string(killAt));
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    ASSERT_FALSE(RunKilled(copy.path(), 0));
    std::string transcript;
    bool asked = false;
    ASSERT_EQ(RunProgramInChild(copy.path(), KeyEnter, {"--undo"}, transcript, asked, killAt), 128 + SIGKILL);
    EXPECT_EQ(RunProgramInChild(copy.path(), KeyEnter, {}, transcript, asked), 0) << transcript;
    // Killed before its own record was written, the undo had not begun:
    // the host is as the run left it, and the undo can be asked again.
    if (TreeSnapshot(copy.path()) == after) {
      EXPECT_TRUE(copy.Exists("ARVOLEN.BAK/LASTRUN"));
      EXPECT_EQ(RunProgramInChild(copy.path(), KeyEnter, {"--undo"}, transcript, asked), 0) << transcript;
    } else {
      ++completed;
    }
    EXPECT_EQ(TreeDifferences(expected, TreeSnapshot(copy.path())), std::vector<std::string>{});
    EXPECT_FALSE(copy.Exists("ARVOLEN.BAK"));
  }
  EXPECT_GT(completed, 0);
}

// A tmpfs of the size given, mounted on a directory of its own for one
// test and unmounted after it (mounted() tells whether it could be).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount(at_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return at_.path(); }
  bool Exists(const std::string& name) const { return at_.Exists(name); }

 private:
  TempDir at_;  // outlives the mount
  bool mounted_ = false;
};

// Bytes the host's files take on a file system of 4 KiB blocks.
int64_t BytesOnDisk(const std::map<std::string, std::string>& files) {
  int64_t used = 0;
  for (const auto& [path, bytes] : files) used += (int64_t(bytes.size()) + 4095) / 4096 * 4096;
  return used;
}

// Writes the file at path until its file system has no byte left, as
// another program taking the rest of the disk would.
void FillDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(65536, 'F');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  for (size_t n = 4096; fd >= 0 && n > 0; n /= 2)
    while (::write(fd, block.data(), n) > 0) {
    }
  if (fd >= 0) ::close(fd);
}

// A real small file system: the backup cannot fit, the operator is asked
// and (by default) nothing is written.
TEST_F(WholeRunRecovery, NoRoomForTheBackupOnARealFileSystemWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // Room for the host and its small temporary files, not for the copies.
  SmallFileSystem mountPoint(BytesOnDisk(before_) + 64 * 1024);
  if (!mountPoint.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string dir = mountPoint.path();
  CopyTree(master_->path(), dir);
  std::string shown;
  EXPECT_EQ(RunInChild(dir, [] {}, shown), 0);
  EXPECT_NE(shown.find("Nothing was changed: no room for the backup ("), std::string::npos) << shown;
  EXPECT_NE(shown.find("Go on without a backup?"), std::string::npos) << shown;
  EXPECT_EQ(TreeDifferences(before_, TreeSnapshot(dir)), std::vector<std::string>{});
  EXPECT_FALSE(mountPoint.Exists("ARVOLEN.BAK"));
}

// A real small file system that fills up once the run has passed its
// point of no return (another program takes the rest of the disk as soon
// as the run record is written, so the copy of the first database cannot
// be made): the run stops with the reason and puts the host back on the
// full disk, where the files it had not changed yet need no room.
TEST_F(WholeRunRecovery, DiskFullOnARealFileSystemInTheDatabaseStepPutsTheHostBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    DemoHostDir host(HostPreset::RecoveryHost(kind.networkType, kind.save));
    const auto before = WithoutStationTables(TreeSnapshot(host.path()));
    // Room for the host, its backup and its temporary files, with some to spare.
    SmallFileSystem mountPoint(3 * BytesOnDisk(before) + 1024 * 1024);
    if (!mountPoint.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string dir = mountPoint.path() + "HOST/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    CopyTree(host.path(), dir);
    const std::string filler = mountPoint.path() + "FILLER";
    const std::string runRecord = dir + "ARVOLEN.RUN";
    const auto fill = [filler, runRecord] {
      SetProcessingFileHook([filler, runRecord](ProcessingFileOp, const std::string&) {
        static bool filled = false;
        if (!filled && ::access(runRecord.c_str(), F_OK) == 0) {
          filled = true;
          FillDisk(filler);
        }
        return 0;
      });
    };
    std::string shown;
    EXPECT_EQ(RunInChild(dir, fill, shown), 0);
    EXPECT_EQ(::access(filler.c_str(), F_OK), 0) << "the disk was never filled";
    EXPECT_NE(shown.find("Nothing was changed: Backup: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("(disk full)"), std::string::npos) << shown;
    EXPECT_EQ(TreeDifferences(before, WithoutStationTables(TreeSnapshot(dir))), std::vector<std::string>{});
    EXPECT_NE(::access(runRecord.c_str(), F_OK), 0) << "the host was not put back at once";
    ::unlink(filler.c_str());
  }
}

// The same disk filling up at the first write into a database, while its
// records wait in the cache and its indexes are rebuilt: the run stops at
// the first step that needs room and puts the host back on the full disk.
std::string fill_path;  // the engine's write hook takes no capture

TEST_F(WholeRunRecovery, DiskFullOnARealFileSystemAtTheFirstDatabaseWritePutsTheHostBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    DemoHostDir host(HostPreset::RecoveryHost(kind.networkType, kind.save));
    const auto before = WithoutStationTables(TreeSnapshot(host.path()));
    SmallFileSystem mountPoint(3 * BytesOnDisk(before) + 1024 * 1024);
    if (!mountPoint.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string dir = mountPoint.path() + "HOST/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    CopyTree(host.path(), dir);
    fill_path = mountPoint.path() + "FILLER";
    const auto fill = [] {
      keyed::SetDosWriteHook([] {
        static bool filled = false;
        if (!filled) {
          filled = true;
          FillDisk(fill_path);
        }
        return true;
      });
    };
    std::string shown;
    const int code = RunInChild(dir, fill, shown);
    EXPECT_EQ(::access(fill_path.c_str(), F_OK), 0) << "the disk was never filled";
    EXPECT_LT(code, 128) << "ended by signal " << code - 128;
    EXPECT_NE(shown.find("(disk full)"), std::string::npos) << shown;
    EXPECT_EQ(TreeDifferences(before, WithoutStationTables(TreeSnapshot(dir))), std::vector<std::string>{}) << shown;
    EXPECT_NE(::access((dir + "ARVOLEN.RUN").c_str(), F_OK), 0) << "the host was not put back at once";
    ::unlink(fill_path.c_str());
  }
}

// A recovery killed while it puts the host back is taken up again at the
// next start, as often as it takes.
TEST_F(WholeRunRecovery, RecoveryKilledWhileItWorksIsTakenUpAgain) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  const int middle = writes[writes.size() / 2];
  for (const KeyCode answer : {KeyCode('Y'), KeyCode('N')}) {
    for (int killAt : {1, 3, 7, 12, 20}) {
      SCOPED_TRACE(std::string("answer ") + char(answer) + ", recovery killed before operation " +
                   std::to_string(killAt));
      TempDir copy;
      CopyTree(master_->path(), copy.path());
      ASSERT_TRUE(RunKilled(copy.path(), middle));
      std::string transcript;
      bool asked = false;
      ASSERT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked, killAt), 128 + SIGKILL);
      EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
      const auto now = TreeSnapshot(copy.path());
      EXPECT_TRUE(now == before_ || now == after) << "neither before nor after";
      EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
    }
  }
}

// A later run that is stopped, fails or is put back keeps the backup of
// the last completed run, so that run can still be undone.
TEST_F(WholeRunRecovery, ALaterRunThatIsPutBackKeepsTheLastBackup) {
  const std::vector<std::pair<uint16_t, uint8_t>> swap = {{2, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}};
  struct Case {
    const char* label;
    std::function<void()> hooks;
    const char* shown;
  } cases[] = {
      {"RebuildFails",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           return op == ProcessingFileOp::Create && path.find("seclevel.da$") != std::string::npos ? 5 : 0;
         });
       },
       "Nothing was changed: SECLEVEL.DA$ cannot be created (access denied)"},
      {"EngineWriteFailsInTheDatabases",
       [] {
         static int left;
         left = 20;
         keyed::SetDosWriteHook([] { return --left != 0; });
       },
       "Nothing was changed, the host is as it was before the run"},
      // The backup fails while copies of the same names as the last run's
      // wait to be flushed: what it removes is its own, never the last run's.
      {"HostFileCopyFails",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           return op == ProcessingFileOp::Write && path.find("ARVOLEN.BAK/CONFDESC.DAT") != std::string::npos
                      ? HookShortWrite
                      : 0;
         });
       },
       "Nothing was changed: Backup: CONFDESC.DAT cannot be copied (disk full)"},
      {"HostFileCopyCannotBeFlushed",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           return op == ProcessingFileOp::Flush && path.find("ARVOLEN.BAK/MAKEWILD.DAT") != std::string::npos ? 29
                                                                                                            : 0;
         });
       },
       "Nothing was changed: Backup: MAKEWILD.DAT cannot be copied (write fault)"},
      {"BackupDirectoryCannotBeFlushed",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           const std::string dir = "/ARVOLEN.BAK/";
           return op == ProcessingFileOp::Flush && path.size() > dir.size() &&
                          path.compare(path.size() - dir.size(), dir.size(), dir) == 0
                      ? 29
                      : 0;
         });
       },
       "Nothing was changed: Backup: ARVOLEN.BAK cannot be flushed (write fault)"},
      {"DatabaseCopyCannotBeFlushed",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           return op == ProcessingFileOp::Flush && path.find("ARVOLEN.BAK/DB1.QX") != std::string::npos ? 29 : 0;
         });
       },
       ".QX cannot be copied (write fault)"},
      // A fatal error while the database's copies wait.
      {"DatabaseCannotBeOpenedWhileItsCopiesWait",
       [] {
         SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
           if (op == ProcessingFileOp::Write && path.find("ARVOLEN.BAK/DB1.QX") != std::string::npos)
             keyed::SetDosWriteHook([] { return false; });
           return 0;
         });
       },
       "the host is as it was before the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    ASSERT_FALSE(RunKilled(copy.path(), 0));
    const std::string last = copy.Read("ARVOLEN.BAK/LASTRUN");
    const auto afterFirst = TreeSnapshot(copy.path());
    const auto lastBackup = TreeSnapshot(copy.path() + "ARVOLEN.BAK/");
    std::string shown;
    RunInChild(copy.path(), c.hooks, shown, swap);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(TreeDifferences(afterFirst, TreeSnapshot(copy.path())), std::vector<std::string>{});
    EXPECT_EQ(TreeDifferences(lastBackup, TreeSnapshot(copy.path() + "ARVOLEN.BAK/")), std::vector<std::string>{});
    EXPECT_EQ(copy.Read("ARVOLEN.BAK/LASTRUN"), last);
    EXPECT_FALSE(copy.Exists("ARVOLEN.OLD"));
  }
  // Put back, but this run's backup directory cannot go (something made a
  // directory in it): the last run's backup cannot take its name again. It
  // stays under ARVOLEN.OLD, and the operator is told where it waits.
  {
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    ASSERT_FALSE(RunKilled(copy.path(), 0));
    const std::string last = copy.Read("ARVOLEN.BAK/LASTRUN");
    std::string shown;
    RunInChild(
        copy.path(),
        [dir = copy.path()] {
          static std::string held;
          static int left;
          held = dir + "ARVOLEN.BAK/held";
          left = 6;
          keyed::SetDosWriteHook([] {
            if (--left != 0) return true;
            ::mkdir(held.c_str(), 0755);
            return false;
          });
        },
        shown, swap);
    EXPECT_NE(shown.find("ARVOLEN.OLD cannot become ARVOLEN.BAK again"), std::string::npos) << shown;
    EXPECT_EQ(copy.Read("ARVOLEN.OLD/LASTRUN"), last);
  }
  // Killed in its databases and put back at the next start.
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  ASSERT_FALSE(RunKilled(copy.path(), 0));
  const std::string last = copy.Read("ARVOLEN.BAK/LASTRUN");
  std::string ignored;
  EXPECT_EQ(RunInChild(
                copy.path(),
                [] {
                  static int left;
                  left = 9;
                  keyed::SetDosWriteHook([] {
                    if (--left == 0) ::raise(SIGKILL);
                    return true;
                  });
                },
                ignored, swap),
            128 + SIGKILL);
  EXPECT_TRUE(copy.Exists("ARVOLEN.RUN"));
  EXPECT_TRUE(copy.Exists("ARVOLEN.OLD/LASTRUN"));
  std::string transcript;
  bool asked = false;
  EXPECT_EQ(RunProgramInChild(copy.path(), KeyCode('Y'), {}, transcript, asked), 0) << transcript;
  EXPECT_TRUE(asked);
  EXPECT_EQ(copy.Read("ARVOLEN.BAK/LASTRUN"), last);
  EXPECT_FALSE(copy.Exists("ARVOLEN.OLD"));
}

// Host files spelt in lower case: put back after a kill in the commit,
// each keeps its own spelling and no second spelling is left.
TEST_F(WholeRunRecovery, HostFilesSpeltInLowerCaseComeBackUnderTheirOwnNames) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  std::vector<int> commits;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "commit") commits.push_back(int(i + 1));
  ASSERT_FALSE(commits.empty());
  for (int n : {commits.front(), commits[commits.size() / 2], commits.back()}) {
    for (const KeyCode answer : {KeyCode('Y'), KeyCode('N')}) {
      SCOPED_TRACE("killed before operation " + std::to_string(n) + ", answer " + char(answer));
      TempDir copy;
      CopyTree(master_->path(), copy.path());
      for (const char* name : {"FILEAREA.DAT", "FILEAREA.IX", "FILEAREA.UX", "SECLEVEL.DAT", "CONFDESC.DAT",
                               "GROUPS.DAT"}) {
        std::string lower = name;
        for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
        ASSERT_EQ(std::rename(copy.File(name).c_str(), copy.File(lower).c_str()), 0);
      }
      const auto lowerBefore = TreeSnapshot(copy.path());
      ASSERT_TRUE(RunKilled(copy.path(), n));
      std::string transcript;
      bool asked = false;
      EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
      const auto now = TreeSnapshot(copy.path());
      if (answer == KeyCode('Y'))
        EXPECT_EQ(TreeDifferences(lowerBefore, now), std::vector<std::string>{});
      else
        EXPECT_EQ(TreeDifferences(after, now), std::vector<std::string>{});
    }
  }
}

// A host copied elsewhere with the record of an interrupted run: the
// record names the files of the first host, so the copy refuses to use it
// and neither host is touched.
TEST_F(WholeRunRecovery, RunRecordOfAnotherHostIsNotFollowed) {
  std::vector<std::string> kinds;
  CompleteRun(kinds);
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  TempDir first, second;
  CopyTree(master_->path(), first.path());
  ASSERT_TRUE(RunKilled(first.path(), writes[writes.size() / 2]));
  CopyTree(first.path(), second.path());
  const auto firstBefore = TreeSnapshot(first.path()), secondBefore = TreeSnapshot(second.path());
  std::string transcript;
  bool asked = false;
  EXPECT_EQ(RunProgramInChild(second.path(), KeyCode('Y'), {}, transcript, asked), 1);
  EXPECT_NE(transcript.find("ARVOLEN.RUN does not belong to this host"), std::string::npos) << transcript;
  EXPECT_FALSE(asked);
  EXPECT_EQ(TreeSnapshot(first.path()), firstBefore);
  EXPECT_EQ(TreeSnapshot(second.path()), secondBefore);

  // The same for the backup of a completed run.
  TempDir third, fourth;
  CopyTree(master_->path(), third.path());
  ASSERT_FALSE(RunKilled(third.path(), 0));
  CopyTree(third.path(), fourth.path());
  const auto thirdBefore = TreeSnapshot(third.path());
  EXPECT_EQ(RunProgramInChild(fourth.path(), KeyEnter, {"--undo"}, transcript, asked), 1);
  EXPECT_NE(transcript.find("Nothing was undone: the backup in ARVOLEN.BAK does not belong to this host."),
            std::string::npos)
      << transcript;
  EXPECT_EQ(TreeSnapshot(third.path()), thirdBefore);
  EXPECT_FALSE(fourth.Exists("ARVOLEN.RUN"));
}

// Finishing an interrupted run repeats it on the host put back; when the
// repeat cannot even start, the host stays as before and no record of the
// old run is left to be taken up again. That is not what the operator
// chose: the program says so and ends with status 1.
TEST_F(WholeRunRecovery, FinishThatCannotStartLeavesTheHostAsBefore) {
  std::vector<std::string> kinds;
  CompleteRun(kinds);
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write") writes.push_back(int(i + 1));
  TempDir copy;
  CopyTree(master_->path(), copy.path());
  ASSERT_TRUE(RunKilled(copy.path(), writes[writes.size() / 3]));
  std::string transcript;
  bool asked = false;
  EXPECT_EQ(RunProgramInChild(copy.path(), KeyCode('N'), {}, transcript, asked, 0,
                              [] {
                                SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
                                  return op == ProcessingFileOp::Create &&
                                                 path.find("confdesc.da$") != std::string::npos
                                             ? 5
                                             : 0;
                                });
                              }),
            1)
      << transcript;
  EXPECT_NE(transcript.find("could not be finished"), std::string::npos) << transcript;
  EXPECT_TRUE(asked);
  EXPECT_EQ(TreeDifferences(before_, TreeSnapshot(copy.path())), std::vector<std::string>{});
  EXPECT_FALSE(copy.Exists("ARVOLEN.RUN"));
  EXPECT_FALSE(copy.Exists("ARVOLEN.BAK"));
}

// The same on a network host, whose databases are opened under DOS region
// locks: killed in the databases, put back or finished. The station
// tables (.DIA) belong to the stations, not to the run, and are left out.
TEST_F(WholeRunRecovery, NetworkHostKilledInTheDatabasesIsPutBackOrFinished) {
  DemoHostDir network(HostPreset::RecoveryHost(2));
  const auto withoutStations = [](std::map<std::string, std::string> files) {
    for (auto it = files.begin(); it != files.end();)
      it = it->first.size() > 4 && it->first.substr(it->first.size() - 4) == ".DIA" ? files.erase(it) : std::next(it);
    return files;
  };
  const auto before = withoutStations(TreeSnapshot(network.path()));
  TempDir complete, out;
  CopyTree(network.path(), complete.path());
  ASSERT_FALSE(RunKilled(complete.path(), 0, out.File("kinds")));
  const auto after = withoutStations(TreeSnapshot(complete.path()));
  ASSERT_NE(before, after);
  std::vector<int> writes;
  {
    const std::string text = ReadWholeFile(out.File("kinds"));
    int n = 0;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      if (++n, text.compare(at, nl - at, "database write") == 0) writes.push_back(n);
  }
  ASSERT_GE(writes.size(), 10u);
  int i = 0;
  for (size_t k = 1; k <= 8; ++k) {
    const int n = writes[k * writes.size() / 9];
    const KeyCode answer = KeyCode(i++ % 2 ? 'N' : 'Y');
    SCOPED_TRACE("killed before operation " + std::to_string(n) + ", answer " + char(answer));
    TempDir copy;
    CopyTree(network.path(), copy.path());
    ASSERT_TRUE(RunKilled(copy.path(), n));
    std::string transcript;
    bool asked = false;
    EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
    EXPECT_TRUE(asked);
    const auto now = withoutStations(TreeSnapshot(copy.path()));
    EXPECT_EQ(TreeDifferences(answer == KeyCode('Y') ? before : after, now), std::vector<std::string>{});
  }
}

// The blocks of the open data files of the databases (FILEDB/*.DAT)
// whose record writes wait in the cache, written to the file named by
// waiting_file: the state a kill leaves behind.
std::string waiting_file;

// The blocks of the file databases' data files that wait in the cache.
size_t WaitingRecordBlocks() {
  size_t waiting = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    const std::string path(link, size_t(n));
    if (path.find("/FILEDB/") != std::string::npos && path.size() > 4 && path.substr(path.size() - 4) == ".DAT")
      waiting += keyed::WaitingBlockCount(fd);
  }
  return waiting;
}

void NoteWaitingRecordBlocks() { WriteWholeFile(waiting_file, std::to_string(WaitingRecordBlocks())); }

// Killed in the middle of a database's changes, while its records wait in
// the cache and the data file on disk holds only part of them: the next
// start puts every file of the host back as it was (or finishes the run
// from the backup), whatever the data file held at the kill.
TEST_F(WholeRunRecovery, KilledWhileRecordWritesWaitTheNextStartPutsEveryFileBack) {
  // One database at a time, so that the kills chosen from the complete run
  // fall where records wait again (the run killed anywhere covers the
  // databases side by side).
  run_options_.databasesAtOnce = 1;
  std::vector<std::string> kinds;
  // The kills fall on database writes made while records wait.
  op_records_waiting = [] { return WaitingRecordBlocks() > 0; };
  const auto after = CompleteRun(kinds);
  op_records_waiting = nullptr;
  std::vector<int> writes;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "database write, records waiting") writes.push_back(int(i + 1));
  // Counted as they reach the files: the cache gathers a database's writes,
  // and a networked walk writes a batch at a time.
  ASSERT_GE(writes.size(), 6u);
  TempDir out;
  waiting_file = out.File("waiting");
  op_at_kill = NoteWaitingRecordBlocks;
  int withWaiting = 0;
  for (size_t k = 1; k <= 6; ++k) {
    const int n = writes[k * writes.size() / 7];
    const KeyCode answer = KeyCode(k % 2 ? 'Y' : 'N');
    SCOPED_TRACE("killed before operation " + std::to_string(n) + ", answer " + char(answer));
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    const std::set<std::string> ignore{"arvolen4.log", "ARVOLEN.LCK"};
    const TreeDigest before = DigestTree(copy.path(), ignore);
    std::remove(waiting_file.c_str());
    ASSERT_TRUE(RunKilled(copy.path(), n));
    ASSERT_TRUE(out.Exists("waiting"));
    if (std::stoul(ReadWholeFile(waiting_file)) > 0) ++withWaiting;
    std::string transcript;
    bool asked = false;
    EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
    EXPECT_TRUE(asked);
    if (answer == KeyCode('Y')) {
      EXPECT_EQ(DigestTree(copy.path(), ignore), before);
    } else {
      EXPECT_EQ(TreeDifferences(after, TreeSnapshot(copy.path())), std::vector<std::string>{});
    }
  }
  // The kills fell where record writes were waiting.
  EXPECT_GE(withWaiting, 5);

  // A run without a backup (the operator's choice when there is no room)
  // writes every record through: a rebuild of the indexes starts from them.
  run_options_.backup = false;
  std::vector<std::string> plainKinds;
  CompleteRun(plainKinds);
  std::vector<int> plainWrites;
  for (size_t i = 0; i < plainKinds.size(); ++i)
    if (plainKinds[i] == "database write") plainWrites.push_back(int(i + 1));
  ASSERT_GE(plainWrites.size(), 20u);
  for (size_t k = 1; k <= 6; ++k) {
    const int n = plainWrites[k * plainWrites.size() / 7];
    SCOPED_TRACE("without a backup, killed before operation " + std::to_string(n));
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    std::remove(waiting_file.c_str());
    ASSERT_TRUE(RunKilled(copy.path(), n));
    ASSERT_TRUE(out.Exists("waiting"));
    EXPECT_EQ(ReadWholeFile(waiting_file), "0");
  }
  run_options_.backup = true;
  op_at_kill = nullptr;
}

}  // namespace
