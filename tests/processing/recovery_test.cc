// A run that is killed, fails or is stopped never leaves the host half
// renumbered: the next start puts it back or finishes it, and --undo takes
// a completed run back.
//
// The host is a demo host with three group databases (every area in a group), files
// on disk, and an edit that deletes and clears areas (with their files)
// and renumbers areas of every database. Each case works on its own copy
// of that host; the state before the run and the state after a complete
// run are taken once, and every file of the host (the databases, the
// erased files, NODEINFO.DAT, the host files) must equal one of them as a
// whole.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/arealist.h"
#include "app/host.h"
#include "db/filedatabase.h"
#include "keyed/seams.h"
#include "platform/hostpath.h"
#include "processing/steps.h"
#include "support/arealist_fixture.h"
#include "support/cleandb_host.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/processing_run.h"
#include "support/scoped_env.h"
#include "support/whole_host.h"

namespace {

// The edit: areas 9 and 10 to the front, 3 and 7 deleted, 5 cleared.
const std::vector<std::pair<uint16_t, uint8_t>> Edit = {
    {9, 0}, {10, 0}, {1, 0}, {2, 0}, {3, AreaDeleted}, {4, 0}, {5, AreaCleared}, {6, 0}, {7, AreaDeleted}, {8, 0}};

DemoHostOptions SmallHost() {
  DemoHostOptions o;
  o.areas = 10;
  o.groups = 3;
  o.filesPerArea = 3;
  o.fileRecords = 90;
  o.seed = 12;
  return o;
}

void Arrange(const std::vector<std::pair<uint16_t, uint8_t>>& order) {
  std::vector<AreaNode*> byNumber;
  for (AreaNode* n = AreaList; n; n = n->Next) byNumber.push_back(n);
  std::sort(byNumber.begin(), byNumber.end(), [](const AreaNode* a, const AreaNode* b) { return a->Number < b->Number; });
  AreaNode* last = nullptr;
  for (const auto& [number, flags] : order) {
    AreaNode* n = byNumber.at(size_t(number - 1));
    n->Flags = flags;
    n->Next = nullptr;
    (last ? last->Next : AreaList) = n;
    last = n;
  }
}

// The counting of the run's file operations in a child: the run's own
// (temporary files, backup, run record, erasures, commit) and the engine's
// writes to the databases, one sequence.
int op_count = 0;
int op_target = 0;
std::vector<std::string>* op_kinds = nullptr;

void CountOp(const char* kind) {
  ++op_count;
  if (op_kinds) op_kinds->push_back(kind);
  if (op_count == op_target) ::raise(SIGKILL);
}

bool CountEngineWrite() {
  CountOp("database write");
  return true;
}

const char* KindOf(ProcessingFileOp op, const std::string& path) {
  if (path.find("ARVOLEN.BAK") != std::string::npos) return "backup";
  if (path.find("ARVOLEN.RUN") != std::string::npos) return "run record";
  if (op == ProcessingFileOp::Erase || op == ProcessingFileOp::Rename) {
    if (!path.empty() && path.back() == '$') return "commit";
    return "erase";
  }
  return "temporary file";
}

class WholeRunRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Hundreds of copies of the host are made and flushed: a memory file
    // system keeps that quick where there is one.
    if (::access("/dev/shm", W_OK) == 0) tmpdir_ = new ScopedEnv("TMPDIR", std::string("/dev/shm"));
    master_ = new DemoHostDir(SmallHost());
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
  }
  void TearDown() override {
    keyed::SetCommitEnabled(true);
    keyed::SetDosWriteHook(nullptr);
    SetProcessingFileHook(nullptr);
  }

  // Points the program at the host in dir with the edit made.
  void Load(const std::string& dir) {
    HomePath = dir;
    const std::string makewild = ReadWholeFile(dir + "MAKEWILD.DAT");
    std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
    LoadAreaList();
    Arrange(Edit);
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
      RunProcessingScripted();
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

  // The host after a complete run, and the kind of each of its operations.
  std::map<std::string, std::string> CompleteRun(std::vector<std::string>& kinds) {
    TempDir copy, out;
    CopyTree(master_->path(), copy.path());
    EXPECT_FALSE(RunKilled(copy.path(), 0, out.File("kinds")));
    const std::string text = ReadWholeFile(out.File("kinds"));
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      kinds.push_back(text.substr(at, nl - at));
    return TreeSnapshot(copy.path());
  }

  static DemoHostDir* master_;
  static ScopedEnv* tmpdir_;
  std::map<std::string, std::string> before_;
};

DemoHostDir* WholeRunRecovery::master_ = nullptr;
ScopedEnv* WholeRunRecovery::tmpdir_ = nullptr;

// Kill points: every kind of operation gets its share, spread over its
// operations, and the rest is spread over the whole run.
std::vector<int> KillPoints(const std::vector<std::string>& kinds, size_t wanted) {
  std::map<std::string, std::vector<int>> byKind;
  for (size_t i = 0; i < kinds.size(); ++i) byKind[kinds[i]].push_back(int(i + 1));
  std::set<int> points;
  for (const auto& [kind, ops] : byKind) {
    const size_t share = std::min<size_t>(ops.size(), 20);
    for (size_t k = 0; k < share; ++k) points.insert(ops[k * ops.size() / share]);
  }
  for (size_t k = 0; points.size() < wanted && k < kinds.size(); ++k)
    points.insert(int(1 + k * kinds.size() / wanted));
  for (int n = 1; points.size() < wanted && n <= int(kinds.size()); ++n) points.insert(n);
  return {points.begin(), points.end()};
}

TEST_F(WholeRunRecovery, KilledAnywhereTheNextStartPutsTheHostBackOrFinishesIt) {
  std::vector<std::string> kinds;
  const auto after = CompleteRun(kinds);
  // The edit changes every database and erases files.
  int databasesChanged = 0;
  for (const auto& [path, bytes] : after)
    if (path.rfind("FILEDB/", 0) == 0 && path.size() > 4 && path.substr(path.size() - 4) == ".DAT" &&
        before_.at(path) != bytes)
      ++databasesChanged;
  EXPECT_GE(databasesChanged, 3);
  int erased = 0;
  for (const auto& [path, bytes] : before_)
    if (path.rfind("FILES/", 0) == 0 && !after.count(path)) ++erased;
  EXPECT_GT(erased, 0);
  const std::set<std::string> kindSet(kinds.begin(), kinds.end());
  for (const char* k : {"temporary file", "backup", "run record", "database write", "erase", "commit"})
    EXPECT_TRUE(kindSet.count(k)) << "no operation of kind " << k;

  std::vector<int> points = KillPoints(kinds, 200);
  ASSERT_GE(points.size(), 200u);
  std::map<std::string, int> outcomes;
  std::set<std::string> killedIn;
  int i = 0;
  for (int n : points) {
    const KeyCode answer = KeyCode(i++ % 2 ? 'N' : 'Y');
    SCOPED_TRACE("killed before operation " + std::to_string(n) + " (" + kinds[size_t(n - 1)] +
                 "), recovery answer " + char(answer));
    TempDir copy;
    CopyTree(master_->path(), copy.path());
    ASSERT_TRUE(RunKilled(copy.path(), n));
    killedIn.insert(kinds[size_t(n - 1)]);
    std::string transcript;
    bool asked = false;
    EXPECT_EQ(RunProgramInChild(copy.path(), answer, {}, transcript, asked), 0) << transcript;
    const auto now = TreeSnapshot(copy.path());
    const bool isBefore = now == before_, isAfter = now == after;
    if (!isBefore && !isAfter) {
      std::string diff;
      for (const std::string& p : TreeDifferences(before_, now)) diff += " " + p;
      std::string diffAfter;
      for (const std::string& p : TreeDifferences(after, now)) diffAfter += " " + p;
      ADD_FAILURE() << "neither before nor after; differs from before in" << diff << "; from after in" << diffAfter;
    }
    ++outcomes[isBefore ? "before" : isAfter ? "after" : "mixed"];
    if (asked && isAfter) ++outcomes["finished"];
    if (asked && isBefore) ++outcomes["put back"];
  }
  EXPECT_EQ(killedIn.size(), kindSet.size());
  EXPECT_GT(outcomes["put back"], 0);
  EXPECT_GT(outcomes["finished"], 0);
  EXPECT_EQ(outcomes["mixed"], 0);
}

}  // namespace
