// The file-database step on small hosts: the walk's worked examples, the
// databases it opens and leaves alone, the removal of files from disk, and
// the walks that a table of 25 moved keys, a swap of two areas or a hostile
// file name would get wrong.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <functional>
#include <random>
#include <filesystem>
#include <set>

#include "host/arealist.h"
#include "host/host.h"
#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "keyed/engine.h"
#include "platform/exit.h"
#include "support/file_faults.h"
#include "processing/cleandb_database.h"
#include "processing/runstop.h"
#include "processing/steps.h"
#include "screen/scripted.h"
#include "support/cleandb_host.h"

namespace {

constexpr uint8_t D = AreaDeleted;
constexpr uint8_t C = AreaCleared;

// Runs the step on a scripted screen; keys answer the question.
ProcessingRun RunStep(std::vector<KeyCode> keys = {}) {
  ScriptedScreen screen(std::move(keys));
  ProcessingRun run;
  run.CleanFileDatabases();
  return run;
}

std::vector<CleanDbArea> Areas(int n, const std::string& group = "") {
  std::vector<CleanDbArea> a;
  for (int k = 1; k <= n; ++k) a.push_back({"Area " + std::to_string(k), group});
  return a;
}

// The area numbers of the records of one name, sorted.
std::multiset<uint16_t> AreasOf(const std::map<int32_t, std::string>& records, const std::string& name) {
  std::multiset<uint16_t> out;
  for (const auto& [ref, bytes] : records) {
    FileDbRecord r;
    std::copy(bytes.begin(), bytes.end(), r.bytes);
    if (r.FileName() == name) out.insert(AreaOf(bytes));
  }
  return out;
}

// Every record kept its reference and all bytes but the area, which is
// now expected(old area).
template <class Map>
void ExpectRenumbered(const std::map<int32_t, std::string>& before, const std::map<int32_t, std::string>& after,
                      Map expected) {
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [ref, bytes] : before) {
    ASSERT_TRUE(after.count(ref)) << "record " << ref << " is gone";
    EXPECT_EQ(WithoutArea(after.at(ref)), WithoutArea(bytes)) << "record " << ref;
    EXPECT_EQ(AreaOf(after.at(ref)), expected(AreaOf(bytes))) << "record " << ref << " of area " << AreaOf(bytes);
  }
}

TEST(CleanDbWalk, NameInAreasTwoAndThreeWithAreaFourMovedInFront) {
  CleanDbHost host(Areas(4), {});
  for (uint16_t a : {2, 3}) host.Add("ALLFILES", a, "SHARED.ZIP");
  host.Add("ALLFILES", 4, "SHARED.ZIP");  // the name in the area that moves too
  host.Add("ALLFILES", 4, "OTHER.ZIP");
  host.Add("ALLFILES", 1, "STAYS.ZIP");
  const auto before = host.Records("ALLFILES");
  const int32_t total = host.Total();
  // 1, 4, 2, 3: area 4 becomes 2, 2 becomes 3 and 3 becomes 4.
  host.Arrange({{1, 0}, {4, 0}, {2, 0}, {3, 0}});
  const ProcessingRun run = RunStep();
  const uint16_t to[] = {0, 1, 3, 4, 2};
  ExpectRenumbered(before, host.Records("ALLFILES"), [&](uint16_t a) { return to[a]; });
  EXPECT_EQ(host.Total(), total);
  EXPECT_TRUE(DatabaseProblems(host.Base("ALLFILES")).empty());
  EXPECT_TRUE(run.notDone.empty());
}

TEST(CleanDbWalk, AreaOneMovingToFiveAndARecordOfNoAreaLeftAlone) {
  CleanDbHost host(Areas(5), {});
  host.Add("ALLFILES", 1, "ALONE.ZIP");
  host.Add("ALLFILES", 0, "ALONE.ZIP", 0, "", true);  // area 0: no area carries it
  host.Add("ALLFILES", 9, "BEYOND.ZIP", 0, "", true);
  host.Add("ALLFILES", 3, "MIDDLE.ZIP");
  const auto before = host.Records("ALLFILES");
  host.Arrange({{2, 0}, {3, 0}, {4, 0}, {5, 0}, {1, 0}});
  RunStep();
  const uint16_t to[] = {0, 5, 1, 2, 3, 4, 6, 7, 8, 9};
  ExpectRenumbered(before, host.Records("ALLFILES"), [&](uint16_t a) { return to[a]; });
  EXPECT_TRUE(DatabaseProblems(host.Base("ALLFILES")).empty());
}

TEST(CleanDbWalk, ThirtyRecordsOfOneNameMovingUpAreEachRenumberedOnce) {
  // The name in every odd area of 60; moving area 60 to the front moves
  // each to the even area above it, which the walk meets later again.
  CleanDbHost host(Areas(60), {});
  for (uint16_t a = 1; a < 60; a += 2) host.Add("ALLFILES", a, "POPULAR.ZIP", 0, "", true);
  const auto before = host.Records("ALLFILES");
  std::vector<std::pair<uint16_t, uint8_t>> order{{60, 0}};
  for (uint16_t a = 1; a < 60; ++a) order.push_back({a, 0});
  host.Arrange(order);
  RunStep();
  ExpectRenumbered(before, host.Records("ALLFILES"), [](uint16_t a) { return uint16_t(a + 1); });
  EXPECT_TRUE(DatabaseProblems(host.Base("ALLFILES")).empty());
}

TEST(CleanDbWalk, ChainsAndRingsOfPostponedChangesAllArrive) {
  struct Case {
    const char* what;
    std::vector<uint16_t> order;  // old numbers in list order
    std::vector<uint16_t> holders;  // areas holding the name
  } cases[] = {
      {"two areas swap", {1, 3, 2, 4}, {2, 3}},
      {"three areas turn", {3, 1, 2, 4}, {1, 2, 3}},
      {"the last of six to the front", {6, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}},
      {"two swaps and a chain", {2, 1, 4, 3, 6, 5, 7}, {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CleanDbHost host(Areas(int(c.order.size())), {});
    for (uint16_t a : c.holders) host.Add("ALLFILES", a, "SAME.ZIP", 0, "", true);
    for (uint16_t a : c.holders) host.Add("ALLFILES", a, "same" + std::to_string(a) + ".zip", 0, "", true);
    const auto before = host.Records("ALLFILES");
    std::vector<std::pair<uint16_t, uint8_t>> order;
    std::map<uint16_t, uint16_t> to;
    for (size_t i = 0; i < c.order.size(); ++i) {
      order.push_back({c.order[i], 0});
      to[c.order[i]] = uint16_t(i + 1);
    }
    host.Arrange(order);
    const ProcessingRun run = RunStep();
    ExpectRenumbered(before, host.Records("ALLFILES"), [&](uint16_t a) { return to.at(a); });
    EXPECT_TRUE(DatabaseProblems(host.Base("ALLFILES")).empty());
    EXPECT_TRUE(run.notDone.empty());
  }
}

// A primary index that already holds a record's new key (a damaged
// database): that one change is refused and reported, the rest of the walk
// goes on, and the run does not end half-way through the database.
TEST(CleanDbWalk, AChangeThePrimaryIndexRefusesIsReportedAndTheWalkGoesOn) {
  CleanDbHost host(Areas(3), {});
  host.Add("ALLFILES", 3, "A.ZIP");
  const int32_t b = host.Add("ALLFILES", 3, "B.ZIP");
  FileDbRecord ghost;
  ghost.SetFileName("A.ZIP");
  ghost.SetAreaNumber(1);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, host.Base("ALLFILES"));
  ASSERT_TRUE(EngineOk);
  AddKey(kf, 1, b, FileDbKey(ghost, 1));
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf);
  // 3, 1, 2: area 3 becomes 1.
  host.Arrange({{3, 0}, {1, 0}, {2, 0}});
  const ProcessingRun run = RunStep();
  EXPECT_EQ(AreasOf(host.Records("ALLFILES"), "A.ZIP"), (std::multiset<uint16_t>{3}));
  EXPECT_EQ(AreasOf(host.Records("ALLFILES"), "B.ZIP"), (std::multiset<uint16_t>{1}));
  ASSERT_EQ(run.notDone.size(), 1u);
  EXPECT_NE(run.notDone[0].find("ALLFILES.DAT"), std::string::npos);
}

// Every database closed posts to NODEINFO.DAT: one that cannot be opened
// stops the step before any database has changed.
TEST(CleanDbDatabases, AMissingNodeInfoStopsTheStepBeforeAnyDatabaseChanges) {
  CleanDbHost host(Areas(3), {});
  host.Add("ALLFILES", 2, "GONE.ZIP");
  host.Add("ALLFILES", 3, "MOVES.ZIP");
  const std::string before = host.Files("ALLFILES");
  ASSERT_EQ(::unlink(host.dir().File("NODEINFO.DAT").c_str()), 0);
  host.Arrange({{1, 0}, {2, D}, {3, 0}});
  const ProcessingRun run = RunStep({'Y'});
  EXPECT_TRUE(run.stepFailed);
  EXPECT_NE(run.failure.find("NODEINFO.DAT"), std::string::npos) << run.failure;
  EXPECT_EQ(host.Files("ALLFILES"), before);
}

TEST(CleanDbDatabases, OnlyDatabasesOfChangedAreasAreOpened) {
  // Areas 1-2 in GAMES, 3-4 in UTILS, 5 without a group (ALLFILES).
  CleanDbHost host({{"A1", "GAMES"}, {"A2", "GAMES"}, {"A3", "UTILS"}, {"A4", "UTILS"}, {"A5", ""}},
                   {"GAMES", "UTILS"});
  host.Add("GAMES", 1, "G1.ZIP");
  host.Add("GAMES", 2, "G2.ZIP");
  host.Add("UTILS", 3, "U3.ZIP");
  host.Add("UTILS", 4, "U4.ZIP");
  host.Add("ALLFILES", 5, "A5.ZIP");
  // A record of a GAMES area filed under UTILS: UTILS is not opened for it.
  host.Add("UTILS", 2, "STRAY.ZIP");
  const std::string utils = host.Files("UTILS"), allfiles = host.Files("ALLFILES");
  const auto games = host.Records("GAMES");
  const int32_t total = host.Total();
  // GAMES' areas swap; nothing else changes.
  host.Arrange({{2, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 0}});
  RunStep();
  ExpectRenumbered(games, host.Records("GAMES"), [](uint16_t a) { return uint16_t(a == 1 ? 2 : 1); });
  EXPECT_EQ(host.Files("UTILS"), utils);
  EXPECT_EQ(host.Files("ALLFILES"), allfiles);
  EXPECT_EQ(host.Total(), total);
}

TEST(CleanDbDatabases, ABlankGroupOpensAllFilesAndOpenDatabasesHandleEveryRecord) {
  CleanDbHost host({{"A1", ""}, {"A2", "GAMES"}, {"A3", ""}}, {"GAMES"});
  host.Add("ALLFILES", 1, "ONE.ZIP");
  host.Add("ALLFILES", 2, "TWO.ZIP");  // a GAMES area's record in ALLFILES
  host.Add("ALLFILES", 3, "THREE.ZIP");
  host.Add("GAMES", 2, "TWO.ZIP");
  const std::string games = host.Files("GAMES");
  const auto before = host.Records("ALLFILES");
  host.Arrange({{3, 0}, {2, 0}, {1, 0}});  // 1 and 3 swap; 2 stays
  RunStep();
  ExpectRenumbered(before, host.Records("ALLFILES"), [](uint16_t a) { return uint16_t(4 - a); });
  EXPECT_EQ(host.Files("GAMES"), games);
}

TEST(CleanDbDatabases, ADatabaseListedTwiceIsCleanedOnce) {
  CleanDbHost host({{"A1", "GAMES"}, {"A2", "GAMES"}, {"A3", "GAMES"}}, {"GAMES", "games", "GAMES"});
  host.Add("GAMES", 1, "X.ZIP");
  host.Add("GAMES", 2, "Y.ZIP");
  const auto before = host.Records("GAMES");
  host.Arrange({{3, 0}, {1, 0}, {2, 0}});
  RunStep();
  ExpectRenumbered(before, host.Records("GAMES"), [](uint16_t a) { return uint16_t(a + 1); });
}

TEST(CleanDbDatabases, ADatabaseNameLeadingOutOfItsDirectoryStopsTheRunWithNothingChanged) {
  // Database names of GROUPS.DAT are joined to C:\FILEDB\; a ".." in them
  // would open, or create, a database anywhere.
  for (const char* name : {"..\\OUTSIDE", "../OUTSIDE", "SUB\\..\\..\\OUTSIDE"}) {
    SCOPED_TRACE(name);
    CleanDbHost host({{"A1", ""}, {"A2", name}, {"A3", ""}}, {"GAMES", name});
    host.Add("ALLFILES", 1, "ONE.ZIP");
    host.Add("ALLFILES", 3, "THREE.ZIP");
    const std::string allfiles = host.Files("ALLFILES");
    const int32_t total = host.Total();
    ProcessingRun run;
    host.Arrange({{2, 0}, {1, D}, {3, 0}});  // every area changes
    bool asked = false;
    {
      ScriptedScreen screen({'n'});
      screen.backend().onKey = [&](KeyCode) { asked = true; };
      run.CleanFileDatabases();
    }
    EXPECT_FALSE(asked) << "the removal question comes after the check";
    EXPECT_TRUE(run.stepFailed);
    EXPECT_NE(run.failure.find("GROUPS.DAT database " + std::string(name) + " leaves its directory"), std::string::npos)
        << run.failure;
    EXPECT_EQ(host.Files("ALLFILES"), allfiles);
    EXPECT_EQ(host.Total(), total);
    EXPECT_FALSE(host.dir().Exists("OUTSIDE.DAT"));
    EXPECT_FALSE(host.dir().Exists("OUTSIDE.QX"));
  }
}

class CleanDbRemoval : public ::testing::Test {
 protected:
  CleanDbRemoval() : host(Areas(3), {}) {}
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(host.dir().File(rel).c_str(), &st) == 0;
  }
  CleanDbHost host;
};

TEST_F(CleanDbRemoval, DeletedAndClearedAreasLoseRecordsAndOnYesTheirFiles) {
  host.Add("ALLFILES", 1, "KEEP.ZIP");
  host.Add("ALLFILES", 2, "GONE.ZIP");
  host.Add("ALLFILES", 2, "cdrom.zip", FileDbFormat::FlagCdRom);
  host.Add("ALLFILES", 2, "OFFLINE.ZIP", FileDbFormat::FlagOffline);
  host.Add("ALLFILES", 2, "OWN.ZIP", 0, "UPLOADS");
  host.Add("ALLFILES", 3, "CLEARED.ZIP");
  host.dir().Write(CleanDbHost::AreaDir(2) + "OWN.ZIP", "a second copy in the area directory");
  const int32_t total = host.Total();
  host.Arrange({{1, 0}, {2, D}, {3, C}});
  // The CD-ROM note is on the window's row 5 while the walk goes on: it is
  // seen at a write of the database.
  static std::string note;
  note.clear();
  keyed::SetDosWriteHook([] {
    const std::string row = CellsText(13, 16, 64);
    if (row.find("CD-Rom") != std::string::npos) note = row;
    return true;
  });
  RunStep({'Y'});
  keyed::SetDosWriteHook(nullptr);
  const auto after = host.Records("ALLFILES");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(AreaOf(after.begin()->second), 1);
  EXPECT_EQ(host.Total(), total - 5);
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(1) + "KEEP.ZIP"));
  EXPECT_FALSE(Exists(CleanDbHost::AreaDir(2) + "GONE.ZIP"));
  EXPECT_FALSE(Exists(CleanDbHost::AreaDir(3) + "CLEARED.ZIP"));
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(2) + "cdrom.zip"));
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(2) + "OFFLINE.ZIP"));
  // The record's own directory is where its file goes from.
  EXPECT_FALSE(Exists("UPLOADS/OWN.ZIP"));
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(2) + "OWN.ZIP"));
  // Centred in a field of 40, which is centred in the window's 49 columns.
  EXPECT_EQ(note, std::string(4 + 2, ' ') + "Actual file not deleted:  On CD-Rom" + std::string(3 + 5, ' '));
  EXPECT_TRUE(DatabaseProblems(host.Base("ALLFILES")).empty());
}

TEST_F(CleanDbRemoval, OnNoEveryFileStays) {
  host.Add("ALLFILES", 2, "GONE.ZIP");
  host.Add("ALLFILES", 3, "CLEARED.ZIP");
  host.Arrange({{1, 0}, {2, D | C}, {3, C}});
  RunStep({'N'});
  EXPECT_TRUE(host.Records("ALLFILES").empty());
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(2) + "GONE.ZIP"));
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(3) + "CLEARED.ZIP"));
}

TEST_F(CleanDbRemoval, NamesThatLeaveTheDirectoryAreNeverErased) {
  // Files outside the area directory that a crafted name could reach.
  host.dir().Write("FILES/x", "outside");
  host.dir().Write("outside.txt", "outside");
  host.dir().MakeDir(CleanDbHost::AreaDir(2) + "a");
  host.dir().Write(CleanDbHost::AreaDir(2) + "a/b", "inside a subdirectory");
  ASSERT_EQ(::symlink(host.dir().File("outside.txt").c_str(), host.dir().File(CleanDbHost::AreaDir(2) + "LINK.ZIP").c_str()), 0);
  for (const char* name : {"../x", "a/b", "..", ".", "..\\x", "C:x"}) host.Add("ALLFILES", 2, name, 0, "", true);
  host.Add("ALLFILES", 2, "LINK.ZIP", 0, "", true);
  host.Arrange({{1, 0}, {2, D}, {3, 0}});
  RunStep({'Y'});
  EXPECT_TRUE(host.Records("ALLFILES").empty());
  EXPECT_TRUE(Exists("FILES/x"));
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(2) + "a/b"));
  EXPECT_TRUE(Exists(CleanDbHost::AreaDir(2) + "LINK.ZIP"));
  EXPECT_EQ(host.dir().Read("outside.txt"), "outside");
}

TEST_F(CleanDbRemoval, NoChangeFileIsLeftInTheCurrentDirectory) {
  TempDir cwd;
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  for (uint16_t a : {1, 2, 3}) host.Add("ALLFILES", a, "SAME.ZIP", 0, "", true);
  host.Arrange({{3, 0}, {1, 0}, {2, 0}});
  RunStep();
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(AreasOf(host.Records("ALLFILES"), "SAME.ZIP"), (std::multiset<uint16_t>{1, 2, 3}));
}

TEST(CleanDbQuestion, AskedOnlyWhenAreasAreDeletedOrClearedAndWithItsTexts) {
  CleanDbHost host(Areas(3), {});
  host.Add("ALLFILES", 2, "GONE.ZIP");
  host.Arrange({{1, 0}, {3, 0}, {2, 0}});
  ProcessingRun run;
  {
    ScriptedScreen screen;  // no key: a question would throw
    run.CleanFileDatabases();
  }
  host.Arrange({{1, 0}, {2, C}, {3, 0}});
  ScriptedScreen screen({'n'});
  bool asked = false;
  screen.backend().onKey = [&](KeyCode) {
    asked = true;
    EXPECT_NE(CellsText(7, 15, 65).find(" Input? "), std::string::npos);
    EXPECT_EQ(AttrAt(7, 15), 0x4E);
    EXPECT_EQ(CellsText(9, 17, 63), "You have marked one or more areas to be DELETED");
    EXPECT_EQ(CellsText(11, 17, 63), "going to be removed from the databases!        ");
    EXPECT_EQ(CellsText(13, 17, 63), "Would you like to physically remove these files");
    EXPECT_EQ(AttrAt(13, 17), 0x4F);
    EXPECT_EQ(CellsText(14, 17, 28), "as well? [Y]");
  };
  run.CleanFileDatabases();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(host.dir().Exists(CleanDbHost::AreaDir(2) + "GONE.ZIP"));
}

// The finish of an interrupted run repeats the answer it was given: the
// run takes it from its options and asks nothing (a question would find no
// key and throw).
TEST(CleanDbQuestion, APresetAnswerIsTakenWithoutAsking) {
  for (const int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    CleanDbHost host(Areas(3), {});
    host.Add("ALLFILES", 2, "GONE.ZIP");
    host.Add("ALLFILES", 3, "CLEARED.ZIP");
    host.Arrange({{1, 0}, {2, D}, {3, C}});
    RunOptions options;
    options.presetRemoveAnswer = answer;
    ProcessingRun run(options);
    {
      ScriptedScreen screen;
      run.CleanFileDatabases();
    }
    EXPECT_FALSE(run.stepFailed) << run.failure;
    EXPECT_TRUE(host.Records("ALLFILES").empty());
    EXPECT_EQ(host.dir().Exists(CleanDbHost::AreaDir(2) + "GONE.ZIP"), answer == 0);
    EXPECT_EQ(host.dir().Exists(CleanDbHost::AreaDir(3) + "CLEARED.ZIP"), answer == 0);
  }
}

}  // namespace

namespace {

// One database cleaned on its own, with its records written back at the
// end (as under the run's backup) or through.
CleanResult CleanAllFiles(const CleanDbHost& host, bool writeBack) {
  ScriptedScreen screen(std::vector<KeyCode>{});
  const CleanPlan plan(ReadWholeFile(host.dir().path() + "FILEAREA.DAT"));
  CleanSettings settings;
  settings.options.recordWriteBack = writeBack;
  settings.options.nodeInfoFile = host.dir().path() + "NODEINFO.DAT";
  DirectoryTranslator dirs(HomePath);
  return CleanOneDatabase("ALLFILES", host.Base("ALLFILES"), plan, settings, dirs);
}

// Every index of a database in key order, as (key, record).
std::vector<std::vector<std::pair<std::string, int32_t>>> IndexEntries(const std::string& base) {
  std::vector<std::vector<std::pair<std::string, int32_t>>> out;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, {.readOnly = true});
  EXPECT_TRUE(EngineOk);
  if (!EngineOk) return out;
  for (uint16_t k = 1; k <= 4; ++k) {
    out.emplace_back();
    ClearKeyPosition(kf, k);
    int32_t ref = 0;
    std::string key;
    for (;;) {
      NextKey(kf, k, ref, key);
      if (!EngineOk) break;
      out.back().emplace_back(key, ref);
    }
  }
  CloseKeyedFile(kf);
  return out;
}

// What a clean left: the results, the records, the index entries, and the
// fatal error that ended it (if one did).
struct CleanOutcome {
  CleanResult result;
  std::map<int32_t, std::string> records;
  std::vector<std::vector<std::pair<std::string, int32_t>>> indexes;
  bool sound = false;
  std::string fatal;
};

using HostSetUp = std::function<void(CleanDbHost& host)>;

CleanOutcome CleanOnce(const HostSetUp& setUp, bool writeBack, int areas = 20) {
  CleanDbHost host(Areas(areas), {});
  setUp(host);
  CleanOutcome o;
  try {
    o.result = CleanAllFiles(host, writeBack);
  } catch (const FatalErrorExit& e) {
    o.fatal = e.Line();
  } catch (const ProgramExit& e) {
    o.fatal = "ended with " + std::to_string(e.code);
  }
  // A run ended by a fatal error leaves the database marked open: the
  // backup puts it back.
  if (!o.fatal.empty()) return o;
  o.records = host.Records("ALLFILES");
  o.indexes = IndexEntries(host.Base("ALLFILES"));
  o.sound = DatabaseProblems(host.Base("ALLFILES")).empty();
  return o;
}

// The two cleans ended alike: the same fatal error or none, the same
// counts, records and index entries.
void ExpectSameOutcome(const CleanOutcome& back, const CleanOutcome& through) {
  EXPECT_EQ(back.fatal, through.fatal);
  EXPECT_EQ(back.result.removed, through.result.removed);
  EXPECT_EQ(back.result.renumbered, through.result.renumbered);
  EXPECT_EQ(back.result.refused, through.result.refused);
  EXPECT_EQ(back.records, through.records);
  EXPECT_EQ(back.indexes, through.indexes);
}

// Records over 20 areas: names of their own, one name in every area and
// names in a few neighbouring areas, so that new numbers meet old ones.
void Fill(CleanDbHost& host) {
  for (uint16_t a = 1; a <= 20; ++a) {
    host.Add("ALLFILES", a, "EVERY.ZIP", 0, "", true);
    for (int i = 0; i < 6; ++i) host.Add("ALLFILES", a, "A" + std::to_string(a) + "F" + std::to_string(i) + ".ZIP", 0, "", true);
    for (uint16_t b = a; b < a + 3 && b <= 20; ++b) host.Add("ALLFILES", b, "NEAR" + std::to_string(a) + ".ZIP", 0, "", true);
  }
}

// Orders of the 20 areas (old numbers in list order, with their flags).
using AreaOrder = std::vector<std::pair<uint16_t, uint8_t>>;

// Areas 1..20 in the order of `numbers`, with flags(number).
AreaOrder OrderOf(const std::vector<uint16_t>& numbers, uint8_t (*flags)(uint16_t) = nullptr) {
  AreaOrder order;
  for (uint16_t a : numbers) order.push_back({a, flags ? flags(a) : uint8_t(0)});
  return order;
}

// first, first +- 1, ... last.
std::vector<uint16_t> Numbers(int first, int last) {
  std::vector<uint16_t> v;
  const int step = first <= last ? 1 : -1;
  for (int a = first; a != last + step; a += step) v.push_back(uint16_t(a));
  return v;
}

AreaOrder LastFirst() {
  std::vector<uint16_t> numbers{20};
  for (uint16_t a : Numbers(1, 19)) numbers.push_back(a);
  return OrderOf(numbers);
}

void ArrangeLastFirst(CleanDbHost& host) { host.Arrange(LastFirst()); }

// Changes index k of the database behind the program's back: the entry of
// the first record of area 5 goes (or, for 0, that record's area changes in
// the record alone).
void Damage(CleanDbHost& host, uint16_t k) {
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, host.Base("ALLFILES"));
  ASSERT_TRUE(EngineOk);
  for (const auto& [ref, bytes] : host.Records("ALLFILES")) {
    if (AreaOf(bytes) != 5) continue;
    FileDbRecord rec;
    std::copy(bytes.begin(), bytes.end(), rec.bytes);
    if (k == 0) {
      rec.SetAreaNumber(6);
      PutVariableRecord(kf, ref, rec.bytes, uint16_t(bytes.size()));
    } else {
      DeleteKey(kf, k, ref, FileDbKey(rec, k));
    }
    ASSERT_TRUE(EngineOk);
    break;
  }
  CloseKeyedFile(kf);
}

}  // namespace

// When most records change area under write-back, indexes 1 to 3 are
// built anew after the walk instead of changed key by key; the records,
// the results and every index's entries are what the key-by-key walk
// leaves. Few moves, or a database whose indexes and records disagree,
// take the key-by-key walk with its own checks.
TEST(CleanDbRebuild, RebuiltIndexesHoldWhatTheKeyByKeyWalkLeaves) {
  std::vector<uint16_t> swapped = Numbers(1, 18);
  swapped.insert(swapped.end(), {20, 19});
  struct Case {
    const char* what;
    AreaOrder order;
    int damage;  // the index Damage changes first (-1: none)
    bool rebuilt;
  } cases[] = {
      {"the last area to the front", LastFirst(), -1, true},
      {"every area in reverse", OrderOf(Numbers(20, 1)), -1, true},
      {"two areas deleted and one cleared",
       OrderOf(Numbers(1, 20), [](uint16_t a) { return uint8_t(a == 3 || a == 11 ? D : a == 7 ? C : 0); }), -1, true},
      {"two areas of twenty swap", OrderOf(swapped), -1, false},
      {"a record without its index-1 entry", LastFirst(), 1, false},
      {"a record without its index-2 entry", LastFirst(), 2, false},
      {"a record without its index-3 entry", LastFirst(), 3, false},
      {"a record whose area its keys do not show", LastFirst(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostSetUp setUp = [&](CleanDbHost& h) {
      Fill(h);
      if (c.damage >= 0) Damage(h, uint16_t(c.damage));
      h.Arrange(c.order);
    };
    const CleanOutcome through = CleanOnce(setUp, false);
    const CleanOutcome back = CleanOnce(setUp, true);
    EXPECT_FALSE(through.result.rebuiltIndexes);
    EXPECT_EQ(back.result.rebuiltIndexes, c.rebuilt);
    ExpectSameOutcome(back, through);
    EXPECT_EQ(back.sound, through.sound);
    if (c.rebuilt) {
      EXPECT_TRUE(back.sound);
      EXPECT_GT(back.result.renumbered, 0);
    }
  }
}

// The same on random databases and edits: names shared by many areas,
// areas moved, deleted and cleared at random.
TEST(CleanDbRebuild, RandomEditsLeaveTheSameRecordsAndIndexEntriesBothWays) {
  int rebuilt = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const int areas = 4 + int(rng() % 27);
    const int records = 20 + int(rng() % 200);
    const int names = 3 + int(rng() % 40);
    std::vector<std::pair<uint16_t, std::string>> adds;
    for (int i = 0; i < records; ++i)
      adds.emplace_back(uint16_t(1 + rng() % uint64_t(areas)), "N" + std::to_string(rng() % uint64_t(names)) + ".ZIP");
    std::vector<std::pair<uint16_t, uint8_t>> order;
    for (uint16_t a = 1; a <= areas; ++a) order.push_back({a, uint8_t(rng() % 10 == 0 ? D : rng() % 12 == 0 ? C : 0)});
    std::shuffle(order.begin(), order.end(), rng);
    const HostSetUp setUp = [&](CleanDbHost& h) {
      for (const auto& [area, name] : adds) h.Add("ALLFILES", area, name, 0, "", true);
      h.Arrange(order);
    };
    const CleanOutcome through = CleanOnce(setUp, false, areas);
    const CleanOutcome back = CleanOnce(setUp, true, areas);
    if (back.result.rebuiltIndexes) ++rebuilt;
    ExpectSameOutcome(back, through);
    EXPECT_TRUE(back.sound);
    EXPECT_TRUE(through.sound);
  }
  // Most of them took the rebuild.
  EXPECT_GE(rebuilt, 20);
}

// A stop (a signal noted) during a walk whose indexes are rebuilt ends it
// between two names: every record of a name has its new number or none
// has, and the rebuilt indexes hold the records' keys as they are.
TEST(CleanDbRebuild, AStopEndsTheWalkBetweenNamesAndTheIndexesFollowTheRecords) {
  CleanDbHost host(Areas(20), {});
  // The first name of index 2 in every area: the stop comes at its first
  // record.
  for (uint16_t a = 1; a <= 20; ++a) host.Add("ALLFILES", a, "0.ZIP", 0, "", true);
  Fill(host);
  ArrangeLastFirst(host);
  const auto before = host.Records("ALLFILES");
  // The first write of the walk (the data file marked modified before the
  // first record is rewritten) brings the signal.
  BeginStopSignals();
  keyed::SetDosWriteHook([] {
    std::raise(SIGTERM);
    return true;
  });
  const CleanResult r = CleanAllFiles(host, true);
  keyed::SetDosWriteHook(nullptr);
  EndStopSignals();
  ClearRunStop();
  EXPECT_TRUE(r.rebuiltIndexes);
  EXPECT_GE(r.renumbered, 20);
  EXPECT_LT(r.renumbered, int32_t(before.size()));
  const auto after = host.Records("ALLFILES");
  std::map<std::string, std::set<bool>> moved;  // by name: whether its records moved
  for (const auto& [ref, bytes] : before) {
    FileDbRecord rec;
    std::copy(bytes.begin(), bytes.end(), rec.bytes);
    moved[rec.FileName()].insert(AreaOf(after.at(ref)) != AreaOf(bytes));
  }
  for (const auto& [name, states] : moved) EXPECT_EQ(states.size(), 1u) << name;
  EXPECT_TRUE(DatabaseProblems(host.Base("ALLFILES")).empty());
}
