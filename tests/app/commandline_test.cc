// arvolen plan and arvolen check through the real program on generated
// hosts: a table of plans whose dry run announces what the real run then
// does, and whose real run leaves the host exactly as the same edits made
// by keys on the list screen; every bad plan line refused with its message
// and the host untouched; check on a sound host and on copies damaged one
// way each.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/flow.h"
#include "app/plan.h"
#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "db/strings.h"
#include "editor/listcommands.h"
#include "editor/listscreen.h"
#include "host/arealist.h"
#include "host/areasort.h"
#include "host/host.h"
#include "host/hostlock.h"
#include "host/hostrecords.h"
#include "keyed/engine.h"
#include "platform/bytes.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_kinds.h"
#include "support/host_presets.h"
#include "support/json_check.h"
#include "support/program_run.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "support/tree_digest.h"

namespace {

// The figure 12 is also written out in the plans, the expected orders and the messages below, such
// as "the host has 12" and "order misses area 12", so a change here means changing those texts
// too.
constexpr int Areas = 12;

std::vector<std::string> Databases(const DemoHostDir& host) {
  std::vector<std::string> dbs{"ALLFILES"};
  for (const std::string& g : host.summary().groupNames) dbs.push_back(g);
  return dbs;
}

// The records of every database as the dump tool lists them: database and
// reference to the area number.
std::map<std::pair<std::string, int>, int> RecordAreas(const DemoHostDir& host) {
  // The key pairs the database with the reference because the same reference number may turn up in
  // several databases.
  std::map<std::pair<std::string, int>, int> out;
  const std::regex line(R"(^#(\d+) area (\d+) )");
  for (const std::string& db : Databases(host)) {
    const ProgramRun r = RunBuilt("arvolen-keyed", {"dump", host.path() + "FILEDB/" + db});
    EXPECT_EQ(r.code, 0) << r.err;
    size_t at = 0;
    // Walks the output line by line, and a last line without a newline is still read: end is then
    // npos, substr takes the rest, and at jumps to the end of the text. Lines that do not look
    // like "#17 area 4 " are passed over.
    while (at < r.out.size()) {
      const size_t end = r.out.find('\n', at);
      const std::string l = r.out.substr(at, end - at);
      std::smatch m;
      if (std::regex_search(l, m, line)) out[{db, std::stoi(m[1])}] = std::stoi(m[2]);
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
  }
  return out;
}

// Returns the digits after the first "name": in the text. A missing field gives -1, which no count
// taken from a host can equal, so the comparison fails instead of passing on a default.
int64_t JsonNumber(const std::string& json, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + name + "\":(\\d+)"))) return -1;
  return std::stoll(m[1]);
}

// The keys an operator presses for the edits: Home, Right to the item,
// the command; then F10, Y to the question and keys for the windows.
std::vector<KeyCode> KeysFor(const std::vector<PlanEdit>& edits) {
  std::vector<KeyCode> keys;
  for (const PlanEdit& e : edits) {
    keys.push_back(KeyHome);
    for (int i = 1; i < e.position; ++i) keys.push_back(KeyRight);
    switch (e.key) {
      case PlanEdit::Key::Tag: keys.push_back(KeySpace); break;
      case PlanEdit::Key::Insert: keys.push_back(KeyAltI); break;
      case PlanEdit::Key::Clear: keys.push_back(KeyAltC); break;
      case PlanEdit::Key::Delete: keys.push_back(KeyAltD); break;
      case PlanEdit::Key::SortByName: keys.push_back(KeyAltS); break;
      case PlanEdit::Key::SortByGroup: keys.push_back(KeyAltG); break;
    }
  }
  keys.insert(keys.end(), {KeyF10, KeyCode('Y')});
  for (int i = 0; i < 6; ++i) keys.push_back(KeyEnter);
  return keys;
}

// Runs the plan's edits as keys on the list screen of host, in-process,
// with the log written into logDir.
// text with every occurrence of the host directory home shown as "HOST/".
std::string WithHostAs(std::string text, std::string home) {
  // The closing slash keeps a directory such as /tmp/a from matching inside /tmp/ab, and makes the
  // replaced part end where "HOST/" ends.
  if (home.empty() || home.back() != '/') home += '/';
  // The search goes on 5 characters further, the length of "HOST/", so the text just put in is not
  // scanned again.
  for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 5))
    text.replace(at, home.size(), "HOST/");
  return text;
}

void RunByKeys(const DemoHostDir& host, const std::string& planText, const std::string& logDir) {
  ScopedEngine engine;
  ScopedHostState state;
  ClearDriveMap();
  ScopedCwd here(logDir);
  HomePath = host.path();
  const std::string makewild = host.dir().Read("MAKEWILD.DAT");
  std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
  std::vector<PlanEdit> edits;
  {
    ScriptedScreen quiet;
    LoadAreaList();
    Plan plan;
    PlanProblem problem;
    ASSERT_TRUE(ParsePlan(planText, AreaListLength(), plan, problem)) << problem.Message();
    ApplyPlan(plan, &edits,
              PlanSortsByGroup(plan) ? ReadAreaGroups(HomePath, AreaListLength()) : std::vector<std::string>());
    FreeAreaList();
  }
  ScriptedScreen screen(KeysFor(edits));
  AddListScreenKeys();
  LoadAreaList();
  EditAreaList();
}

// One accepted plan and the list it must lead to. The length of order doubles as the expected
// "areas_after" of the dry run.
struct PlanCase {
  const char* name;
  const char* plan;
  // The old numbers in their new order; negative: cleared.
  std::vector<int> order;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanRuns : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanRuns, DryRunAnnouncesTheRealRunWhichEqualsTheSameKeys) {
  const PlanCase& c = GetParam();
  DemoHostDir byPlan(HostPreset::TwoGroupHost(Areas, 2)), byKeys(HostPreset::TwoGroupHost(Areas, 2));
  TempDir planLog, keysLog;
  planLog.Write("plan.txt", c.plan);
  const std::vector<std::string> names = FileAreaNames(byPlan);
  const auto tree = TreeContents(byPlan.path());
  const auto recordsBefore = RecordAreas(byPlan);

  const ProgramRun dry = RunBuilt("arvolen", {"plan", planLog.File("plan.txt"), "--home", byPlan.path(), "--dry-run",
                                              "--json"},
                                  planLog.path());
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(TreeContents(byPlan.path()), tree) << "the dry run wrote into the host";
  EXPECT_FALSE(planLog.Exists("arvolen4.log")) << "the dry run wrote the log";

  const ProgramRun real = RunBuilt("arvolen", {"plan", planLog.File("plan.txt"), "--home", byPlan.path(), "--yes",
                                               "--remove-files"},
                                   planLog.path());
  ASSERT_EQ(real.code, 0) << real.err;

  // What the dry run said, against what happened.
  const auto recordsAfter = RecordAreas(byPlan);
  int64_t removed = 0, renumbered = 0;
  for (const auto& [ref, area] : recordsBefore) {
    auto it = recordsAfter.find(ref);
    if (it == recordsAfter.end())
      ++removed;
    else
      renumbered += it->second != area;
  }
  EXPECT_EQ(JsonNumber(dry.out, "records_to_delete"), removed);
  EXPECT_EQ(JsonNumber(dry.out, "records_to_renumber"), renumbered);
  const auto treeAfter = TreeContents(byPlan.path());
  int64_t erased = 0;
  for (const auto& [rel, what] : tree)
    if (!treeAfter.count(rel)) ++erased;
  EXPECT_EQ(JsonNumber(dry.out, "count"), erased);
  EXPECT_EQ(JsonNumber(dry.out, "areas_after"), int64_t(c.order.size()));

  // The new order, by the names of FILEAREA.DAT.
  std::vector<std::string> expected;
  for (int n : c.order) expected.push_back(n < 0 ? "Area CLEARED by Arvolen4" : names[size_t(n - 1)]);
  EXPECT_EQ(FileAreaNames(byPlan), expected);

  // The same edits by keys on the screen leave the same host and log.
  RunByKeys(byKeys, c.plan, keysLog.path());
  // (The plan's run holds the host through its lock file, and notes the
  // plan that changed it; the keys run here goes straight to the list
  // screen. The record of the last run, kept for an undo, names its host's
  // directory.)
  auto planTree = treeAfter, keysTree = TreeContents(byKeys.path());
  EXPECT_EQ(planTree.erase(HostLockName), 1u);
  EXPECT_EQ(planTree.erase("ARVOLEN.PLN"), 1u);
  keysTree.erase(HostLockName);
  EXPECT_EQ(planTree.erase("ARVOLEN.BAK/LASTRUN"), 1u);
  EXPECT_EQ(keysTree.erase("ARVOLEN.BAK/LASTRUN"), 1u);
  // So does the list of the erased files, which are kept for an undo.
  EXPECT_EQ(planTree.erase("ARVOLEN.BAK/ERASED.LST"), keysTree.erase("ARVOLEN.BAK/ERASED.LST"));
  EXPECT_EQ(keysTree, planTree);
  // The logs name the erased files by their paths, under each host's own directory.
  EXPECT_EQ(WithHostAs(keysLog.Read("arvolen4.log"), byKeys.path()),
            WithHostAs(planLog.Read("arvolen4.log"), byPlan.path()));
  const ProgramRun check = RunBuilt("arvolen", {"check", "--home", byPlan.path()});
  EXPECT_EQ(check.code, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanRuns,
    ::testing::Values(
        PlanCase{"DeleteAndClear", "delete 3 5-6\nclear 7\n", {1, 2, 4, -7, 8, 9, 10, 11, 12}},
        PlanCase{"MoveInTagOrder", "move 5 2 9 after 7\n", {1, 3, 4, 6, 7, 5, 2, 9, 8, 10, 11, 12}},
        PlanCase{"MoveBeforeTheFirst", "move 12 11 before 1\n", {12, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        PlanCase{"MoveOntoTheNextArea", "move 3 after 4\n", {1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
        PlanCase{"WholeOrder", "order 12 1-5 11 6-10\n", {12, 1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 10}},
        PlanCase{"CommentsCaseAndBlankLines", "# tidy up\nDELETE 2   # old\n\nMove 10-11 After 4\nclear 1\n",
                 {-1, 3, 4, 10, 11, 5, 6, 7, 8, 9, 12}},
        PlanCase{"ClearedAreaMovedAndOthersDeleted", "clear 8\nmove 8 before 2\ndelete 11-12\n",
                 {1, -8, 2, 3, 4, 5, 6, 7, 9, 10}},
        // The host's names and groups: 1 Utilities - General (PROGRAMS),
        // 2 Utilities - Disk & File (GAMES), 3 Archivers & Compression (P),
        // 4 Communications & Terminal Prgs (G), 5 BBS Doors - Games (G),
        // 6 BBS Doors - Utilities (P), 7 WildCat! Add-Ons (G), 8 QWK Readers
        // & Doors (P), 9 Games - Arcade (G), 10 Games - Adventure (P),
        // 11 Games - Strategy (G), 12 Games - Puzzles (no group).
        PlanCase{"SortAllByName", "sort by name\n", {3, 5, 6, 4, 10, 9, 12, 11, 8, 2, 1, 7}},
        PlanCase{"SortAllByGroupThenName", "SORT 1-12 BY GROUP\n", {12, 5, 4, 9, 11, 2, 7, 3, 6, 10, 8, 1}},
        PlanCase{"SortSomeWhereTheFirstStands", "sort 9 3 - 5 by name\n", {1, 2, 3, 5, 4, 9, 6, 7, 8, 10, 11, 12}},
        PlanCase{"SortThenDelete", "sort 1-4 by name\r\ndelete 3\r\n", {4, 2, 1, 5, 6, 7, 8, 9, 10, 11, 12}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// A plan that must be refused. The message is searched for as a part of standard error, so a case
// may give just the beginning of a longer text.
struct BadPlan {
  const char* name;
  const char* plan;
  const char* message;  // what standard error must hold
};

void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.name; }

class BadPlans : public ::testing::TestWithParam<BadPlan> {
 protected:
  static void SetUpTestSuite() { host_ = new DemoHostDir(HostPreset::TwoGroupHost(Areas, 2)); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static DemoHostDir* host_;
};
DemoHostDir* BadPlans::host_ = nullptr;

TEST_P(BadPlans, AreRefusedWithTheLineAndLeaveTheHostAlone) {
  const BadPlan& c = GetParam();
  TempDir work;
  work.Write("plan.txt", c.plan);
  const auto tree = TreeContents(host_->path());
  for (const char* mode : {"--dry-run", "--yes"}) {
    const ProgramRun r =
        RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", host_->path(), mode, "--keep-files"}, work.path());
    EXPECT_EQ(r.code, 2) << mode << ": " << r.err;
    // "LINE N: ..." as editors read it: "FILE:N: ...".
    const std::string message = work.File("plan.txt") + ":" + std::string(c.message).substr(5);
    EXPECT_NE(r.err.find(message), std::string::npos) << mode << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(TreeContents(host_->path()), tree);
  EXPECT_FALSE(work.Exists("arvolen4.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadPlans,
    ::testing::Values(
        BadPlan{"UnknownCommand", "remove 3\n", "LINE 1: remove 3: unknown command \"remove\""},
        BadPlan{"UnknownArea", "delete 4 13\n", "LINE 1: delete 4 13: no area 13 (the host has 12)"},
        BadPlan{"AreaZero", "clear 0\n", "LINE 1: clear 0: no area 0"},
        BadPlan{"NotANumber", "clear x7\n", "LINE 1: clear x7: \"x7\" is not an area number"},
        BadPlan{"RangeOutOfOrder", "delete 7-5\n", "LINE 1: delete 7-5: the range 7-5 runs backwards"},
        BadPlan{"MovedThenDeleted", "move 2 after 5\ndelete 2\n", "LINE 2: delete 2: area 2 is both moved (line 1) and deleted"},
        BadPlan{"DeletedThenMoved", "delete 2\nmove 2 after 5\n", "LINE 2: move 2 after 5: area 2 is both moved and deleted"},
        BadPlan{"NamedTwiceInOneCommand", "delete 3 1-4\n", "LINE 1: delete 3 1-4: area 3 is named twice"},
        BadPlan{"OrderMissesAnArea", "order 1-11\n", "LINE 1: order 1-11: the order misses area 12"},
        BadPlan{"OrderRepeatsAnArea", "order 1-12 3\n", "LINE 1: order 1-12 3: area 3 is named twice"},
        BadPlan{"OrderWithMove", "move 2 after 5\norder 1-12\n", "LINE 2: order 1-12: an order cannot be combined with a move"},
        BadPlan{"MoveRelativeToItsOwnArea", "move 2-4 after 3\n", "LINE 1: move 2-4 after 3: area 3 is moved relative to itself"},
        BadPlan{"MoveRelativeToADeletedArea", "delete 5\nmove 2 after 5\n", "LINE 2: move 2 after 5: area 5 is deleted"},
        BadPlan{"DeleteTheAnchorLater", "move 2 after 5\ndelete 5\n", "LINE 2: delete 5: area 5 is deleted, yet a move"},
        BadPlan{"MoveWithoutItsAnchor", "move 2 after\n", "LINE 1: move 2 after: expected"},
        BadPlan{"LineNumbersCountCommentsAndBlanks", "# first\n\ndelete 99 # gone\n", "LINE 3: delete 99: no area 99"},
        BadPlan{"RangeWithoutItsStart", "delete -3\n", "LINE 1: delete -3: the range \"-3\" lacks its first area"},
        BadPlan{"RangeWithoutItsEnd", "delete 3 -\n", "LINE 1: delete 3 -: the range \"3-\" lacks its last area"},
        BadPlan{"SortByAnUnknownKey", "sort 1-3 by size\n", "LINE 1: sort 1-3 by size: a sort is by name or by group, not by \"size\""},
        BadPlan{"SortWithoutItsKey", "sort 1-3\n", "LINE 1: sort 1-3: expected \"sort [AREAS] by name\""},
        BadPlan{"SortWithOrder", "order 1-12\nsort by name\n", "LINE 2: sort by name: a sort cannot be combined with an order"},
                BadPlan{"ControlBytesAreNotEchoed", "clear\t\x1b[2J\r\n", "LINE 1: clear ?[2J: \"?[2J\" is not an area number"}),
    [](const ::testing::TestParamInfo<BadPlan>& info) { return std::string(info.param.name); });

TEST(PlanArguments, NothingToDoRemovalAnswerAndBadOptionsChangeNothing) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  TempDir work;
  const auto tree = TreeContents(host.path());
  struct Case {
    const char* plan;
    std::vector<std::string> options;
    int code;
    const char* message;
  } cases[] = {
      {"", {"--yes"}, 3, "nothing to do"},
      {"# only a comment\n", {"--dry-run"}, 3, "nothing to do"},
      {"move 4 after 3\norder 1-12\n", {"--yes"}, 2, "combined"},
      {"order 1-12\n", {"--yes"}, 3, "nothing to do"},
      {"move 4 after 3\n", {"--dry-run"}, 3, "nothing to do"},
      {"delete 3\n", {"--yes"}, 2, "give --remove-files or --keep-files"},
      {"clear 3\n", {"--yes", "--remove-files", "--keep-files"}, 2, "exclude each other"},
      {"clear 3\n", {"--yes", "--frobnicate"}, 2, "unknown argument \"--frobnicate\""},
      {"clear 3\n", {"--keep-files"}, 2, "give --yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    work.Write("plan.txt", c.plan);
    std::vector<std::string> args{"plan", work.File("plan.txt"), "--home", host.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = RunBuilt("arvolen", args, work.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const ProgramRun noHome = RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", work.path(), "--dry-run"});
  EXPECT_EQ(noHome.code, 2);
  EXPECT_NE(noHome.err.find("MAKEWILD.DAT"), std::string::npos) << noHome.err;
  const ProgramRun noFile = RunBuilt("arvolen", {"plan", work.File("missing.txt"), "--home", host.path()});
  EXPECT_EQ(noFile.code, 2);
  EXPECT_EQ(TreeContents(host.path()), tree);
  EXPECT_FALSE(work.Exists("arvolen4.log"));
}

TEST(PlanArguments, AnAreaFileThatDisagreesWithTheCountEndsTheRunWithItsReason) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  host.dir().Write("FILEAREA.DAT", host.dir().Read("FILEAREA.DAT").substr(FileAreaFormat::RecordSize));
  TempDir work;
  const auto tree = TreeContents(host.path());
  for (const char* mode : {"--dry-run", "--yes"}) {
    const ProgramRun r = RunBuilt("arvolen", {"plan", "-", "--home", host.path(), mode, "--keep-files"}, work.path(),
                                  "delete 2\n");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("FILEAREA.DAT holds 1309 bytes, MAKEWILD.DAT counts 12 areas"), std::string::npos) << r.err;
  }
  EXPECT_EQ(TreeContents(host.path()), tree);
}

TEST(PlanArguments, APlanFromStandardInputAndAPlainReport) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  const ProgramRun r =
      RunBuilt("arvolen", {"plan", "-", "--home", host.path(), "--dry-run", "--verbose"}, "", "delete 2\nmove 12 before 1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Dry run: nothing was written."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Areas: 12 -> 11"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Deleted areas: 1\n      2  " + host.summary().areaNames[1]), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     12 ->     1  " + host.summary().areaNames[11]), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Files to erase with --remove-files: "), std::string::npos) << r.out;
}

// A plan's run takes the host's lock as the screen's run does: while
// another copy holds it (here this test process, through the same lock
// file), the run is refused and writes nothing; a dry run still reports.
TEST(PlanRealRun, IsRefusedWhileAnotherCopyHoldsTheHost) {
  for (const HostKind& kind : AllHostKinds) {
    SCOPED_TRACE(kind.name);
    DemoHostOptions options = HostPreset::TwoGroupHost(Areas, 2);
    options.networkType = kind.networkType;
    options.save = kind.save;
    DemoHostDir host(options);
    TempDir work;
    work.Write("plan.txt", "delete 3\nmove 12 before 1\n");
    std::string message;
    ASSERT_TRUE(TakeHostLock(host.path(), message)) << message;
    const auto tree = TreeContents(host.path());
    const ProgramRun refused =
        RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", host.path(), "--yes", "--remove-files"},
                 work.path());
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_NE(refused.err.find("arvolen: Arvolen runs on this host: process " + std::to_string(::getpid())),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(TreeContents(host.path()), tree);
    EXPECT_FALSE(work.Exists("arvolen4.log"));
    const ProgramRun dry =
        RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", host.path(), "--dry-run"}, work.path());
    EXPECT_EQ(dry.code, 0) << dry.err;
    ReleaseHostLock();
    const ProgramRun real =
        RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", host.path(), "--yes", "--remove-files"},
                 work.path());
    EXPECT_EQ(real.code, 0) << real.err;
  }
}

// A host that an interrupted run left half renumbered is neither reported
// nor changed by a plan: the screen's start puts it back or finishes it.
TEST(PlanRealRun, IsRefusedOnAHostThatAnInterruptedRunLeft) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  TempDir work;
  work.Write("plan.txt", "delete 3\n");
  WriteWholeFile(host.path() + "ARVOLEN.RUN", "ARVOLEN.RUN\n");
  const auto tree = TreeContents(host.path());
  for (const char* mode : {"--dry-run", "--yes"}) {
    SCOPED_TRACE(mode);
    const ProgramRun r = RunBuilt(
        "arvolen", {"plan", work.File("plan.txt"), "--home", host.path(), mode, "--keep-files"}, work.path());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("an interrupted run left ARVOLEN.RUN"), std::string::npos) << r.err;
    EXPECT_EQ(TreeContents(host.path()), tree);
  }
  EXPECT_FALSE(work.Exists("arvolen4.log"));
}

TEST(PlanArguments, ADirectoryGivenAsThePlanIsNamedAsSuch) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  TempDir work;
  const ProgramRun r = RunBuilt("arvolen", {"plan", work.path(), "--home", host.path(), "--dry-run"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("basic_filebuf"), std::string::npos) << r.err;
}

// A real run with --json reports as JSON on standard output how it went;
// --verbose gives a plain line at the start and the end of every step.
TEST(PlanRealRun, JsonIsValidAndVerboseReportsEachStep) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  TempDir work;
  work.Write("plan.txt", "delete 2\nmove 5 after 9\n");
  const ProgramRun r = RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", host.path(), "--yes",
                                            "--remove-files", "--json", "--verbose"},
                                work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  size_t fault = 0;
  EXPECT_TRUE(IsJson(r.out, &fault)) << "at " << fault << ": " << r.out;
  EXPECT_EQ(r.out.rfind("{\"dry_run\":false,\"done\":true,\"errors\":0,\"remove_files\":true", 0), 0u) << r.out;
  EXPECT_EQ(JsonNumber(r.out, "areas_after"), Areas - 1);
  for (const char* step : {"Creating: FILEAREA.DA$", "Creating: FILEAREA.UX$", "Creating: FILEAREA.IX$",
                           "Renaming temporary files", "Logging all actions taken"}) {
    EXPECT_NE(r.err.find(std::string(step)), std::string::npos) << step << "\n" << r.err;
    const size_t done = r.err.find(": done\n", r.err.find(step));
    EXPECT_NE(done, std::string::npos) << step << "\n" << r.err;
  }
  for (const std::string& db : Databases(host)) EXPECT_NE(r.err.find(db + ".DAT: done\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\r"), std::string::npos) << "no line redrawn in place";

  // The dry run's JSON is valid too, with the same counts.
  DemoHostDir again(HostPreset::TwoGroupHost(Areas, 2));
  const ProgramRun dry = RunBuilt("arvolen", {"plan", work.File("plan.txt"), "--home", again.path(), "--dry-run",
                                              "--json"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(IsJson(dry.out)) << dry.out;
  EXPECT_EQ(JsonNumber(dry.out, "records_to_delete"), JsonNumber(r.out, "records_to_delete"));
}

TEST(JsonCheck, TellsWellFormedFromBroken) {
  for (const char* good : {"{}", "[]", " {\"a\":[1,-2.5e3,true,false,null,\"x\\n\\u00e9\"]} ", "0", "\"\""})
    EXPECT_TRUE(IsJson(good)) << good;
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "01", "\"a\nb\"", "{} {}", "[1] x", "tru"})
    EXPECT_FALSE(IsJson(bad)) << bad;
}

TEST(CommandHelp, ListsEveryOptionAndThePlanGrammar) {
  const ProgramRun plan = RunBuilt("arvolen", {"plan", "--help"});
  EXPECT_EQ(plan.code, 0);
  for (const char* text : {"--home DIR", "--drive X=/dir", "--dry-run", "--json", "--verbose", "--remove-files",
                           "--keep-files", "--yes", "delete AREAS", "clear AREAS", "move AREAS after N",
                           "move AREAS before N", "order AREAS", "sort [AREAS] by name", "FILE:N: TEXT: REASON",
                           "3 nothing to do"})
    EXPECT_NE(plan.out.find(text), std::string::npos) << text;
  const ProgramRun check = RunBuilt("arvolen", {"check", "--help"});
  EXPECT_EQ(check.code, 0);
  for (const char* text : {"--home DIR", "--drive X=/dir", "--json", "--verbose"})
    EXPECT_NE(check.out.find(text), std::string::npos) << text;
  const ProgramRun keyed = RunBuilt("arvolen-keyed", {"--help"});
  EXPECT_EQ(keyed.code, 0);
  for (const char* text : {"rebuild [--long-descriptions] BASE", "check [--fixed] BASE", "dump BASE"})
    EXPECT_NE(keyed.out.find(text), std::string::npos) << text;
}

TEST(PlanRealRun, AnAccountThatMayNotWriteTheHostChangesNothingAndFails) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run the plan as another account";
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  TempDir work;
  // The other account may read the host, and write only its own directory.
  ASSERT_EQ(::chmod(host.path().c_str(), 0755), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(host.path()))
    ASSERT_EQ(::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644), 0);
  ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);
  work.Write("plan.txt", "delete 3\nmove 12 before 1\n");
  ASSERT_EQ(::chmod(work.File("plan.txt").c_str(), 0644), 0);
  const std::vector<std::string> other{"--reuid=65534", "--regid=65534", "--clear-groups", BuiltProgram("arvolen")};
  // Reading is all a check needs.
  std::vector<std::string> check = other;
  check.insert(check.end(), {"check", "--home", host.path()});
  const ProgramRun checked = RunBuilt("/usr/bin/setpriv", check, work.path());
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  // A run needs MAKEWILD.DAT for writing first of all.
  const auto tree = TreeContents(host.path());
  std::vector<std::string> plan = other;
  plan.insert(plan.end(), {"plan", work.File("plan.txt"), "--home", host.path(), "--yes", "--remove-files"});
  const ProgramRun refused = RunBuilt("/usr/bin/setpriv", plan, work.path());
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_NE(refused.err.find("MAKEWILD.DAT cannot be opened for reading and writing"), std::string::npos) << refused.err;
  EXPECT_EQ(TreeContents(host.path()), tree);
  // With MAKEWILD.DAT and FILEAREA.DAT its own, the check before the run
  // stops it at the first database it may not write.
  for (const char* own : {"MAKEWILD.DAT", "FILEAREA.DAT"}) ASSERT_EQ(::chmod((host.path() + own).c_str(), 0666), 0);
  const auto tree2 = TreeContents(host.path());
  const ProgramRun r = RunBuilt("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups", BuiltProgram("arvolen"), "plan",
                                 work.File("plan.txt"), "--home", host.path(), "--yes", "--remove-files"},
                                work.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("arvolen: Database ALLFILES: ALLFILES.DAT cannot be opened (access denied)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(TreeContents(host.path()), tree2);
  EXPECT_FALSE(work.Exists("arvolen4.log"));
}

// ---------------------------------------------------------------------------
// check

TEST(HostCheck, ASoundHostHasNothingToReportAndStaysAsItIs) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  const auto tree = TreeContents(host.path());
  const ProgramRun r = RunBuilt("arvolen", {"check", "--home", host.path()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No damage found (3 file databases, 300 records)."), std::string::npos) << r.out;
  const ProgramRun json = RunBuilt("arvolen", {"check", "--home", host.path(), "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"problems\":[]"), std::string::npos) << json.out;
  EXPECT_EQ(TreeContents(host.path()), tree);
}

// Gives the format helpers, which work on bytes, direct access to the string's buffer. The pointer
// holds only until the string is resized or destroyed.
uint8_t* U(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Gives one record of ALLFILES the area of a group's database.
void MoveRecordToAnotherGroup(const DemoHostDir& host) {
  uint16_t area = 0;
  // Ends with the last area that belongs to a group. Area numbers count from 1, hence i + 1, and 0
  // remains as the sign that no such area was found.
  for (size_t i = 0; i < host.summary().areaGroups.size(); ++i)
    if (!host.summary().areaGroups[i].empty()) area = uint16_t(i + 1);
  ASSERT_NE(area, 0);
  ScopedEngine engine;
  FileDatabase db;
  FileDatabaseOptions o;
  o.nodeInfoFile = host.path() + "NODEINFO.DAT";
  ASSERT_TRUE(db.Init(host.path() + "FILEDB/ALLFILES", o));
  int32_t ref = 0;
  std::string key;
  // Puts key 2 back to its start, so that NextEntry delivers its first entry; which record that is
  // does not matter to the test.
  db.ClearKey(2);
  ASSERT_TRUE(db.NextEntry(2, ref, key));
  FileDbRecord rec, moved;
  db.GetRec(ref, &rec);
  // Modify takes the record as it was and as it shall be, so the original is kept beside the
  // changed copy.
  moved = rec;
  moved.SetAreaNumber(area);
  ASSERT_TRUE(db.Modify(&rec, &moved));
  db.Done();
}

struct Damage {
  const char* name;
  // Gets a host of its own, fresh for each case, and may alter it freely; an ASSERT that fails
  // inside ends the damaging but not the test.
  std::function<void(const DemoHostDir&)> apply;
  std::vector<std::string> expected;  // texts the report must hold
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedHosts : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedHosts, NameTheDamageAndExitWithOne) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  GetParam().apply(host);
  const auto tree = TreeContents(host.path());
  const ProgramRun r = RunBuilt("arvolen", {"check", "--home", host.path(), "--verbose"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  for (const std::string& text : GetParam().expected) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  EXPECT_NE(r.out.find("(mend: "), std::string::npos) << r.out;
  // Without --verbose no two lines tell the same kind of finding in one
  // file (the same text but for its numbers).
  const ProgramRun grouped = RunBuilt("arvolen", {"check", "--home", host.path()});
  EXPECT_EQ(grouped.code, 1);
  std::set<std::string> kinds;
  std::istringstream lines(grouped.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(kinds.insert(std::regex_replace(line, std::regex("[0-9]+"), "N")).second) << line << "\n" << grouped.out;
  const ProgramRun json = RunBuilt("arvolen", {"check", "--home", host.path(), "--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_NE(json.out.find("\"mend\":"), std::string::npos) << json.out;
  EXPECT_EQ(TreeContents(host.path()), tree) << "check wrote into the host";
}

INSTANTIATE_TEST_SUITE_P(
    OneWayEach, DamagedHosts,
    ::testing::Values(
        Damage{"AreaCountMismatch",
               [](const DemoHostDir& h) {
                 h.dir().Write("FILEAREA.DAT", h.dir().Read("FILEAREA.DAT") + std::string(FileAreaFormat::RecordSize, '\0'));
               },
               {"MAKEWILD.DAT: counts 12 file areas, FILEAREA.DAT holds 13"}},
        Damage{"ShortSecurityLevels",
               [](const DemoHostDir& h) {
                 std::string s = h.dir().Read("SECLEVEL.DAT");
                 s.pop_back();
                 h.dir().Write("SECLEVEL.DAT", s);
               },
               {"SECLEVEL.DAT: is ", "not a whole number of"}},
        Damage{"RecordOfAnotherGroupsArea", MoveRecordToAnotherGroup, {"ALLFILES.DAT: record ", ", whose group is \""}},
        Damage{"BrokenIndexPage",
               [](const DemoHostDir& h) {
                 // Page 1 of key 1 lies behind the group of headers.
                 std::string ix = h.dir().Read("FILEDB/ALLFILES.IX");
                 const size_t group = 1494 + 1494 + 1246 + 2424;
                 ASSERT_GE(ix.size(), 2 * group);
                 std::fill(ix.begin() + group, ix.begin() + group + 1494, '\xFF');
                 h.dir().Write("FILEDB/ALLFILES.IX", ix);
               },
               {"ALLFILES.DAT: ", "(mend: arvolen-keyed rebuild "}},
        Damage{"NodeInfoOffByOne",
               [](const DemoHostDir& h) {
                 std::string n = h.dir().Read("NODEINFO.DAT");
                 PutI32(U(n) + NodeInfoFormat::TotalFilesOffset, GetI32(U(n) + NodeInfoFormat::TotalFilesOffset) + 1);
                 h.dir().Write("NODEINFO.DAT", n);
               },
               {"NODEINFO.DAT: counts 301 files, the file databases hold 300"}},
        Damage{"TemporaryFileLeftOver", [](const DemoHostDir& h) { h.dir().Write("GROUPS.DA$", "x"); },
               {"GROUPS.DA$: is a temporary file of a run"}},
        Damage{"PendingJournalAndInterruptedRebuild",
               [](const DemoHostDir& h) {
                 h.dir().Write("FILEDB/GAMES.DIA", std::string("\0\x01\0\x07\0\0\0", 7));
                 h.dir().Write("FILEDB/GAMES_RB.IX", "");
               },
               {"GAMES.DIA: holds a pending before-image journal", "GAMES_RB.IX: is left by an interrupted index rebuild"}},
        Damage{"NameIndexOfAnotherArea",
               [](const DemoHostDir& h) {
                 std::string ux = h.dir().Read("FILEAREA.UX");
                 AreaIndexFormat::SetNumber(U(ux), 40);
                 h.dir().Write("FILEAREA.UX", ux);
               },
               {"FILEAREA.UX: entry 1 names area 40, the host has 12", "FILEAREA.UX: has no entry for area 1"}},
        Damage{"TruncatedIndex",
               [](const DemoHostDir& h) {
                 const std::string ix = h.dir().Read("FILEDB/ALLFILES.IX");
                 h.dir().Write("FILEDB/ALLFILES.IX", ix.substr(0, ix.size() / 2));
               },
               {"ALLFILES.DAT: cannot be opened: it is cut short, ending before a record or index page it needs "
                "(engine error 10070)"}},
        Damage{"IndexKeysThatAreNotTheirRecords",
               // A record's area changed behind its indexes' back.
               [](const DemoHostDir& h) { ChangeARecordBehindItsIndexes(h.path() + "FILEDB/ALLFILES"); },
               {"ALLFILES.DAT: index 1 holds a key of record ", ") that is not the record's",
                "ALLFILES.DAT: index 2 holds a key of record "}},
        Damage{"NetworkTypeOutOfRange",
               [](const DemoHostDir& h) {
                 std::string m = h.dir().Read("MAKEWILD.DAT");
                 m[687] = 7;  // NetworkType
                 h.dir().Write("MAKEWILD.DAT", m);
               },
               {"MAKEWILD.DAT: network type 7 is none of 0 (none), 1 and 2"}},
        Damage{"AreaFieldLengthsPastTheRecord",
               [](const DemoHostDir& h) {
                 std::string a = h.dir().Read("FILEAREA.DAT");
                 a[FileAreaFormat::RecordSize + FileAreaFormat::PathOffset] = char(0xFF);
                 a[2 * FileAreaFormat::RecordSize + FileAreaFormat::GroupOffset] = char(0xFF);
                 h.dir().Write("FILEAREA.DAT", a);
               },
               {"FILEAREA.DAT: area 2: the path's length 255 runs past its field of 67 characters",
                "FILEAREA.DAT: area 3: the group's length 255 runs past its field of 19 characters"}},
        Damage{"GroupBoundsBesideTheBitmap",
               [](const DemoHostDir& h) {
                 std::string g = h.dir().Read("GROUPS.DAT");
                 PutU16(U(g) + GroupFormat::HighOffset, uint16_t(GetU16(U(g) + GroupFormat::HighOffset) + 1));
                 h.dir().Write("GROUPS.DAT", g);
               },
               {"GROUPS.DAT: group 1 keeps areas ", " as its lowest and highest, its bitmap says "}},
        Damage{"KeywordIndexThatIsADirectoryOrALinkToNothing",
               [](const DemoHostDir& h) {
                 const std::string db = h.path() + "FILEDB/" + h.summary().groupNames.at(0);
                 ASSERT_EQ(::unlink((db + ".QX").c_str()), 0);
                 ASSERT_EQ(::mkdir((db + ".QX").c_str(), 0755), 0);
                 ASSERT_EQ(::unlink((h.path() + "FILEDB/ALLFILES.QX").c_str()), 0);
                 ASSERT_EQ(::symlink("/nonexistent/ALLFILES.QX", (h.path() + "FILEDB/ALLFILES.QX").c_str()), 0);
               },
               {".QX: is a directory, not a keyword index", "ALLFILES.QX: is a link to nothing"}}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Removes the first n files the records name from the disk.
void RemoveFiles(const DemoHostDir& h, size_t n) {
  std::set<std::string> files;
  for (const auto& [rel, what] : TreeContents(h.path()))
    if (rel.rfind("FILES/", 0) == 0 && what.find("<dir>") == std::string::npos) files.insert(rel);
  ASSERT_GE(files.size(), n);
  for (auto it = files.begin(); n-- > 0; ++it) ASSERT_EQ(::unlink((h.path() + *it).c_str()), 0);
}

// Files a sysop removed by hand and an index that keeps its names in upper
// case are notes: shown, and a failure only under --strict.
TEST(HostCheck, MissingFilesAndCaseOnlyIndexNamesAreNotesNotDamage) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  RemoveFiles(host, 3);
  std::string ix = host.dir().Read("FILEAREA.IX");
  for (size_t at = 0; at + AreaIndexFormat::RecordSize <= ix.size(); at += AreaIndexFormat::RecordSize)
    AreaIndexFormat::SetName(U(ix) + at, UpperString(AreaIndexFormat::Name(U(ix) + at)));
  host.dir().Write("FILEAREA.IX", ix);
  const auto tree = TreeContents(host.path());

  const ProgramRun r = RunBuilt("arvolen", {"check", "--home", host.path()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("note: file databases: 3 records name files that no disk holds"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note: FILEAREA.IX: entry 1 gives area "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("more of this kind"), std::string::npos) << "the index's notes in one line: " << r.out;
  EXPECT_NE(r.out.find("No damage found; " + std::to_string(1 + Areas) + " notes"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("missing: "), std::string::npos) << r.out;

  const ProgramRun strict = RunBuilt("arvolen", {"check", "--home", host.path(), "--strict"});
  EXPECT_EQ(strict.code, 1) << strict.out;
  const ProgramRun verbose = RunBuilt("arvolen", {"check", "--home", host.path(), "--verbose"});
  EXPECT_EQ(verbose.code, 0);
  EXPECT_EQ(std::count(verbose.out.begin(), verbose.out.end(), '\n'),
            std::count(r.out.begin(), r.out.end(), '\n') + (Areas - 1) + 3)
      << "every index note and every missing file on a line of its own: " << verbose.out;
  const ProgramRun json = RunBuilt("arvolen", {"check", "--home", host.path(), "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_TRUE(IsJson(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"damage\":0,\"notes\":" + std::to_string(1 + Areas)), std::string::npos) << json.out;
  EXPECT_EQ(TreeContents(host.path()), tree);
}

// A drive map that leads elsewhere shows up as files missing there: the
// mend names the map before any backup.
TEST(HostCheck, AWrongDriveMapIsNamedAsTheLikelyCause) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  TempDir elsewhere;
  std::filesystem::copy(host.path() + "FILEDB", elsewhere.path() + "FILEDB", std::filesystem::copy_options::recursive);
  const ProgramRun r = RunBuilt("arvolen", {"check", "--home", host.path(), "--drive", "C=" + elsewhere.path()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::regex nodeInfo("NODEINFO\\.DAT: is missing \\(mend: check the drive map .*MAKEWILD\\.DAT puts NODEINFO\\.DAT in "
                            "C:\\\\, which the map makes " + elsewhere.path() + "; if that is right, restore");
  EXPECT_TRUE(std::regex_search(r.out, nodeInfo)) << r.out;
}

// A damaged index gives many findings of few kinds: one line for each
// kind, with its count; --verbose lists them all.
TEST(HostCheck, ManyFindingsOfOneKindMakeOneLine) {
  DemoHostDir host(HostPreset::TwoGroupHost(Areas, 2));
  const std::string ix = host.dir().Read("FILEDB/ALLFILES.IX");
  host.dir().Write("FILEDB/ALLFILES.IX", ix.substr(0, ix.size() / 2));
  const ProgramRun r = RunBuilt("arvolen", {"check", "--home", host.path()});
  const ProgramRun verbose = RunBuilt("arvolen", {"check", "--home", host.path(), "--verbose"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(verbose.code, 1);
  const auto lines = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n'); };
  EXPECT_LE(lines(r.out), 10) << r.out;
  EXPECT_GT(lines(verbose.out), 3 * lines(r.out)) << verbose.out;
  const std::regex grouped(R"(ALLFILES\.DAT: record \d+ is in use but no chain reaches it, and (\d+) more of this kind)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, grouped)) << r.out;
  const std::regex each(R"(ALLFILES\.DAT: record \d+ is in use but no chain reaches it \(mend)");
  const auto listed = std::distance(std::sregex_iterator(verbose.out.begin(), verbose.out.end(), each), std::sregex_iterator());
  EXPECT_EQ(listed, std::stoi(m[1]) + 1) << verbose.out;
  // The summary counts every finding, with the right number.
  EXPECT_NE(r.out.find("Damage found: " + std::to_string(lines(verbose.out) - 1) + " problems"), std::string::npos)
      << r.out;
}

}  // namespace
