// The whole-run recovery's fixture: a small host with three group
// databases (every area in a group), files on disk and an edit that
// deletes and clears areas (with their files) and renumbers areas of every
// database; runs of the processing in a child that is killed before a
// chosen file operation, or that loses the power there; and the two
// sweeps over a whole run: killed anywhere, and the power lost anywhere.
// Each case works on its own copy of the host; every file of the host
// must end equal to its state before the run or after a complete one, as
// a whole.
//
// The sweeps go in batches: batch i of n takes every n-th point of the
// sweep, starting at the i-th, so that the batches spread over the cores
// and each still meets every part of the run.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/flow.h"
#include "host/arealist.h"
#include "host/host.h"
#include "keyed/engine.h"
#include "support/file_faults.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "processing/power_loss_model.h"
#include "processing/processing.h"
#include "processing/runguard.h"
#include "processing/steps.h"
#include "screen/screen_notices.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_kinds.h"
#include "support/host_presets.h"
#include "support/memory_tmpdir.h"
#include "support/processing_run.h"
#include "support/program_run.h"
#include "support/scoped_env.h"
#include "support/tree_digest.h"
#include "support/whole_host.h"

namespace whole_run {

// The edit: areas 9 and 10 to the front, 3 and 7 deleted, 5 cleared.
extern const std::vector<std::pair<uint16_t, uint8_t>> Edit;

// The counting of the run's file operations in a child: the run's own
// (temporary files, backup, run record, erasures, commit) and the engine's
// writes to the databases, one sequence. The child kills itself before
// operation op_target; with op_kinds it notes the kind of each.
extern int op_count;
extern int op_target;
extern std::vector<std::string>* op_kinds;
// Called in the child just before it kills itself (tests that look at the
// process's state at that moment).
extern void (*op_at_kill)();
// Set: a database write made while records of a file database wait in the
// cache is counted as "database write, records waiting".
extern bool (*op_records_waiting)();

void CountOp(const char* kind);
bool CountEngineWrite();
// The kind of one of the run's own file operations.
const char* KindOf(ProcessingFileOp op, const std::string& path);

// Kill points: every kind of operation gets its share, spread over its
// operations, and the rest is spread over the whole run.
std::vector<int> KillPoints(const std::vector<std::string>& kinds, size_t wanted);

// One batch of a sweep: the index-th of count.
struct Batch {
  int index = 0;
  int count = 1;
  bool Takes(size_t point) const { return int(point % size_t(count)) == index; }
};

class WholeRunRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Hundreds of copies of the host are made and flushed.
    tmpdir_ = new MemoryTempDirs(MemoryTempDirs::SmallHosts);
    master_ = new DemoHostDir(HostPreset::RecoveryHost());
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
    delete tmpdir_;
    tmpdir_ = nullptr;
  }

  void SetUp() override {
    ClearDriveMap();
    keyed::SetCommitEnabled(false);
    before_ = TreeSnapshot(master_->path());
    // The databases side by side, whatever the machine's cores: a run
    // killed or cut then has several half done.
    run_options_.databasesAtOnce = 4;
  }

  // The databases the run record in dir names as being changed.
  static std::vector<std::string> DatabasesInProgress(const std::string& dir) {
    std::vector<std::string> names;
    if (::access((dir + "ARVOLEN.RUN").c_str(), F_OK) != 0) return names;
    const std::string text = ReadWholeFile(dir + "ARVOLEN.RUN");
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      if (text.compare(at, 8, "current\t") == 0) names.push_back(text.substr(at + 8, nl - at - 8));
    return names;
  }
  void TearDown() override {
    keyed::SetCommitEnabled(true);
    keyed::SetDosWriteHook(nullptr);
    SetProcessingFileHook(nullptr);
  }

  // The options of the runs RunKilled makes.
  RunOptions run_options_;

  // A station holding every database open through the recovery and the
  // undo of a run on a network host of this kind.
  void StationThroughRecovery(int networkType, bool save);
  // Another program holding the databases' DIA files through a recovery.
  void LockHeldThroughARecovery(const HostKind& kind);

  // Points the program at the host in dir with the edit made.
  // The engine runs with the host's locking method, as the program starts it.
  void Load(const std::string& dir, const std::vector<std::pair<uint16_t, uint8_t>>& edit = Edit) {
    HomePath = dir;
    const std::string makewild = ReadWholeFile(dir + "MAKEWILD.DAT");
    std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
    LoadAreaList();
    ArrangeLoadedList(edit);
    if (EngineStarted()) ExitEngine();
    InitEngine(MakewildRecord.NetworkType(), 0x40000000, 0);
  }

  // Runs the processing on dir in a child, killed before its target-th
  // file operation (never for 0); answers true when it was killed. With
  // kinds the child writes the kind of each operation, one a line.
  bool RunKilled(const std::string& dir, int target, const std::string& kindsFile = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(3);
      ScopedEngine engine;
      Load(dir);
      std::vector<std::string> kinds;
      op_target = target;
      op_kinds = kindsFile.empty() ? nullptr : &kinds;
      keyed::SetDosWriteHook(CountEngineWrite);
      SetProcessingFileHook([](ProcessingFileOp op, const std::string& path) {
        CountOp(KindOf(op, path));
        return 0;
      });
      try {
        RunProcessingScripted(0, 8, run_options_);
      } catch (const ProgramExit& e) {
        ::_exit(e.code == 0 ? 5 : e.code);
      } catch (...) {
        ::_exit(6);
      }
      if (op_kinds) {
        std::string text;
        for (const std::string& k : kinds) text += k + "\n";
        WriteWholeFile(kindsFile, text);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Runs the processing on dir in a child after setUp (hooks), writing the
  // error windows and the screen transcript to a file; answers the exit
  // status (128 + the signal when one ended it).
  int RunInChild(const std::string& dir, const std::function<void()>& setUp, std::string& shown,
                 const std::vector<std::pair<uint16_t, uint8_t>>& edit = Edit) {
    TempDir out;
    const std::string file = out.File("shown");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(3);
      ScopedEngine engine;
      Load(dir, edit);
      setUp();
      int code = 0;
      std::string text;
      {
        // Every screen that waited for a key, and what stays on the screen
        // when the run ends the program.
        ScriptedScreen screen(std::vector<KeyCode>(8, KeyEnter));
        const ScreenNotices notices;  // a fatal error and the run's last line show on it
        screen.backend().onKey = [&](KeyCode) { text += ::ScreenText(1, 25); };
        try {
          ProcessChanges();
        } catch (const ProgramExit& e) {
          code = e.code;
          text += ScreenTranscript();
        } catch (...) {
          code = 7;
        }
      }
      WriteWholeFile(file, text);
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed on purpose wrote nothing.
    shown = out.Exists("shown") ? ReadWholeFile(file) : std::string();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The host after a complete run on a copy of source (the master host
  // when empty), and the kind of each of its operations.
  std::map<std::string, std::string> CompleteRun(std::vector<std::string>& kinds, const std::string& source = "") {
    TempDir copy, out;
    CopyTree(source.empty() ? master_->path() : source, copy.path());
    EXPECT_FALSE(RunKilled(copy.path(), 0, out.File("kinds")));
    const std::string text = ReadWholeFile(out.File("kinds"));
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      kinds.push_back(text.substr(at, nl - at));
    return TreeSnapshot(copy.path());
  }

  // Kills a run on a copy of the host in source before each of `wanted`
  // of its file operations (every kind of operation gets its share), then
  // lets the next start recover it, answering Y and N in turn: every file
  // of the host must then equal its state before the run or after a
  // complete one, as a whole.
  //
  // With stationTables (a network host) the DIA files are the stations'
  // table of news, which the run, as one of the stations, writes to: only
  // whether each is there is compared, and each must be a sound table or
  // an empty journal, never a journal of the run's.
  void KillAnywhere(const std::string& source, size_t wanted, bool stationTables = false, Batch batch = {}) {
    const auto snapshot = [&](const std::string& dir) {
      auto files = TreeSnapshot(dir);
      if (!stationTables) return files;
      for (auto it = files.begin(); it != files.end();) {
        const bool dia = it->first.size() > 4 && it->first.substr(it->first.size() - 4) == ".DIA";
        if (dia) {
          const std::string& b = it->second;
          const bool table = b.size() >= 3 && uint8_t(b[1]) == 2000 % 256 && uint8_t(b[2]) == 2000 / 256;
          EXPECT_TRUE(b.size() == 1 || table) << it->first << " holds a journal (" << b.size() << " bytes)";
        }
        if (dia) it->second.clear();
        ++it;
      }
      return files;
    };
    std::vector<std::string> kinds;
    CompleteRun(kinds, source);
    std::map<std::string, std::string> after;
    {
      // The complete run again, for its files without the tables.
      TempDir copy;
      CopyTree(source, copy.path());
      EXPECT_FALSE(RunKilled(copy.path(), 0));
      after = snapshot(copy.path());
    }
    const auto before = snapshot(source);
    // The edit changes every database and erases files.
    int databasesChanged = 0;
    for (const auto& [path, bytes] : after)
      if (path.rfind("FILEDB/", 0) == 0 && path.size() > 4 && path.substr(path.size() - 4) == ".DAT" &&
          before.at(path) != bytes)
        ++databasesChanged;
    EXPECT_GE(databasesChanged, 3);
    int erased = 0;
    for (const auto& [path, bytes] : before)
      if (path.rfind("FILES/", 0) == 0 && !after.count(path)) ++erased;
    EXPECT_GT(erased, 0);
    const std::set<std::string> kindSet(kinds.begin(), kinds.end());
    for (const char* k : {"temporary file", "backup", "database backup", "run record", "database write", "erase", "commit"})
      EXPECT_TRUE(kindSet.count(k)) << "no operation of kind " << k;

    std::vector<int> points = KillPoints(kinds, wanted);
    ASSERT_GE(points.size(), wanted);
    std::map<std::string, int> outcomes;
    // Every kind of operation is among the points of the sweep; each batch
    // kills at its own.
    std::set<std::string> killedIn;
    for (int n : points) killedIn.insert(kinds[size_t(n - 1)]);
    int i = 0, severalInProgress = 0;
    for (int n : points) {
      const KeyCode answer = KeyCode(i % 2 ? 'N' : 'Y');
      if (!batch.Takes(size_t(i++))) continue;
      SCOPED_TRACE("killed before operation " + std::to_string(n) + " (" + kinds[size_t(n - 1)] +
                   "), recovery answer " + char(answer));
      TempDir copy;
      CopyTree(source, copy.path());
      ASSERT_TRUE(RunKilled(copy.path(), n)) << "the run was not killed";
      const std::vector<std::string> inProgress = DatabasesInProgress(copy.path());
      std::string transcript, question;
      bool asked = false;
      EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked, 0, nullptr, &question), 0) << transcript;
      // The question names every database the run was changing.
      if (inProgress.size() >= 2) {
        ++severalInProgress;
        for (const std::string& db : inProgress) EXPECT_NE(question.find(db), std::string::npos) << db << question;
      }
      const auto now = snapshot(copy.path());
      const bool isBefore = now == before, isAfter = now == after;
      if (!isBefore && !isAfter) {
        std::string diff;
        for (const std::string& p : TreeDifferences(before, now)) diff += " " + p;
        std::string diffAfter;
        for (const std::string& p : TreeDifferences(after, now)) diffAfter += " " + p;
        ADD_FAILURE() << "neither before nor after; differs from before in" << diff << "; from after in" << diffAfter;
      }
      ++outcomes[isBefore ? "before" : isAfter ? "after" : "mixed"];
      if (asked && isAfter) ++outcomes["finished"];
      if (asked && isBefore) ++outcomes["put back"];
    }
    if (run_options_.databasesAtOnce > 1) {
      EXPECT_GT(severalInProgress, 0) << "no kill with databases side by side";
    }
    EXPECT_EQ(killedIn.size(), kindSet.size());
    EXPECT_GT(outcomes["put back"], 0);
    EXPECT_GT(outcomes["finished"], 0);
    EXPECT_EQ(outcomes["mixed"], 0);
  }

  // Runs the processing on dir in a child with the power-loss model armed
  // over dir: the power goes before operation loseAt (never for 0). Answers
  // the child's exit status; the operations counted go to countFile.
  int RunPowerLost(const std::string& dir, int64_t loseAt, uint64_t seed, const std::string& countFile = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(3);
      ScopedEngine engine;
      Load(dir);
      // Every flush the engine makes counts here.
      keyed::SetCommitEnabled(true);
      ArmPowerLoss(dir, loseAt, seed);
      try {
        RunProcessingScripted(0, 8, run_options_);
      } catch (const ProgramExit& e) {
        ::_exit(e.code == 0 ? 5 : e.code);
      } catch (...) {
        ::_exit(6);
      }
      if (!countFile.empty()) {
        const std::string n = std::to_string(PowerLossOperations());
        FILE* f = std::fopen(countFile.c_str(), "w");
        if (f) {
          std::fputs(n.c_str(), f);
          std::fclose(f);
        }
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The power goes before every operation of a whole run on a copy of the
  // host in source, both with only what was flushed kept and with a random
  // part of the rest; the next start recovers, answering Y after one of the
  // two and N after the other, in turn (make soak: both answers after
  // both). Every file must end as before the run or as after a complete one.
  //
  // cutsWanted bounds the cuts of make test: the operations are then taken
  // at an even stride; make soak cuts at every one.
  void PowerLossAnywhere(const std::string& source, int64_t cutsWanted, bool stationTables = false,
                         Batch batch = {}) {
    const auto snapshot = [&](const std::string& dir) {
      return stationTables ? WithoutStationTables(TreeSnapshot(dir)) : TreeSnapshot(dir);
    };
    const auto before = snapshot(source);
    std::map<std::string, std::string> after;
    int64_t total = 0;
    {
      TempDir copy, out;
      CopyTree(source, copy.path());
      ASSERT_EQ(RunPowerLost(copy.path(), 0, 0, out.File("count")), 0);
      after = snapshot(copy.path());
      total = std::stoll(ReadWholeFile(out.File("count")));
    }
    ASSERT_GT(total, 100);
    std::map<std::string, int> outcomes;
    const bool soak = std::getenv("ARVOLEN_SOAK_SEEDS") != nullptr, bothAnswers = soak;
    const int64_t stride = soak ? 1 : std::max<int64_t>(1, 2 * total / cutsWanted);
    int64_t cuts = 0;
    size_t cutIndex = 0;
    int severalInProgress = 0;  // cuts whose record names two databases or more
    // ARVOLEN_POWER_CUT=N tries the cut before operation N alone (to look
    // into one that failed).
    const char* only = std::getenv("ARVOLEN_POWER_CUT");
    for (int64_t n = only ? std::atoll(only) : 1; n <= total; n += only ? total : stride) {
      for (const uint64_t seed : {uint64_t(0), uint64_t(n)})
      for (const KeyCode answer : {KeyCode('Y'), KeyCode('N')}) {
        if (!bothAnswers && (answer == KeyCode('Y')) != ((n + (seed != 0)) % 2 == 0)) continue;
        if (!only && !batch.Takes(cutIndex++)) continue;
        ++cuts;
        SCOPED_TRACE("power lost before operation " + std::to_string(n) + " of " + std::to_string(total) +
                     (seed ? ", some of the rest kept" : ", only what was flushed") + ", recovery answer " +
                     char(answer));
        TempDir copy;
        CopyTree(source, copy.path());
        ASSERT_EQ(RunPowerLost(copy.path(), n, seed), PowerLostExitCode);
        if (DatabasesInProgress(copy.path()).size() >= 2) ++severalInProgress;
        std::string transcript;
        bool asked = false;
        EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
        const auto now = snapshot(copy.path());
        const bool isBefore = now == before, isAfter = now == after;
        if (!isBefore && !isAfter) {
          std::string diff, diffAfter;
          for (const std::string& p : TreeDifferences(before, now)) diff += " " + p;
          for (const std::string& p : TreeDifferences(after, now)) diffAfter += " " + p;
          ADD_FAILURE() << "neither before nor after; differs from before in" << diff << "; from after in"
                        << diffAfter << "\n" << transcript << "\nLOG:" << copy.Read("arvolen4.log");
        }
        ++outcomes[isBefore ? "before" : isAfter ? "after" : "mixed"];
      }
    }
    EXPECT_GT(outcomes["before"], 0);
    EXPECT_GT(outcomes["after"], 0);
    EXPECT_EQ(outcomes["mixed"], 0);
    if (run_options_.databasesAtOnce > 1 && !only) {
      EXPECT_GT(severalInProgress, 0) << "no cut with databases side by side";
    }
    std::printf("%lld operations, %lld cuts: %d before, %d after, %d mixed\n", (long long)total, (long long)cuts,
                outcomes["before"], outcomes["after"], outcomes["mixed"]);
  }

  static DemoHostDir* master_;
  static MemoryTempDirs* tmpdir_;
  std::map<std::string, std::string> before_;
};

}  // namespace whole_run
