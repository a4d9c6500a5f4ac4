// The dry run of the processing: on small hosts with three databases, the
// preview writes nothing, and what it announces (areas, records per
// database, files to erase) is what the file-database step then does.
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "host/arealist.h"
#include "db/filedbrecord.h"
#include "processing/preview.h"
#include "processing/steps.h"
#include "screen/scripted.h"
#include "support/cleandb_host.h"
#include "support/tree_digest.h"

namespace {

// Marks are bits, so one entry may carry both, as {2, D | C} does. In an Order the first number is
// the area's present number, and its place among the entries that stay gives the new one: with
// {{1, 0}, {2, D}, {3, 0}}, area 3 becomes 2.
constexpr uint8_t D = AreaDeleted;
constexpr uint8_t C = AreaCleared;
using Order = std::vector<std::pair<uint16_t, uint8_t>>;

// Six areas: 1 and 2 of ALLFILES, 3 and 4 of GRPA, 5 and 6 of GRPB, with
// files of every kind the clean-up treats differently.
class PreviewHost {
 public:
  // An area with an empty second string keeps its records in ALLFILES. The counts expected further
  // down rest on these records: six in ALLFILES (two of area 1, four of area 2), three in GRPA,
  // three in GRPB.
  PreviewHost()
      : host({{"Area 1", ""}, {"Area 2", ""}, {"Area 3", "GRPA"}, {"Area 4", "GRPA"}, {"Area 5", "GRPB"},
              {"Area 6", "GRPB"}},
             {"GRPA", "GRPB"}) {
    host.Add("ALLFILES", 1, "FOO.ZIP");
    host.Add("ALLFILES", 1, "OFF.ZIP", FileDbFormat::FlagOffline);
    host.Add("ALLFILES", 2, "BAR.ZIP");
    host.Add("ALLFILES", 2, "CD.ZIP", 0x10);
    host.Add("ALLFILES", 2, "NOFILE.ZIP", 0, "", true);
    host.Add("ALLFILES", 2, "LINK.ZIP", 0, "", true);
    // The name must still be free here, as symlink() fails on an existing one; hence LINK.ZIP is
    // added like NOFILE.ZIP, without a file. EXPECT is used because gtest's ASSERT macros cannot
    // return from a constructor.
    EXPECT_EQ(::symlink("../../MAKEWILD.DAT", host.dir().File(CleanDbHost::AreaDir(2) + "LINK.ZIP").c_str()), 0);
    host.Add("GRPA", 3, "X.ZIP");
    host.Add("GRPA", 3, "OWN.ZIP", 0, "OWNDIR");
    host.Add("GRPA", 4, "X.ZIP");
    host.Add("GRPB", 5, "Z.ZIP");
    host.Add("GRPB", 6, "Z.ZIP");
    host.Add("GRPB", 6, "W.ZIP");
  }
  CleanDbHost host;
};

struct Case {
  const char* name;
  Order order;
};

// gtest finds this by argument-dependent lookup and prints a failing case by its name instead of
// its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The result becomes part of the test's name, so each case name must be unique and made of letters
// and digits only.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class PreviewAgreesWithRun : public ::testing::TestWithParam<Case> {};

// The files of the tree that are gone after the run, with their sizes.
std::map<std::string, int64_t> Vanished(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after,
                                        const std::string& root) {
  std::map<std::string, int64_t> out;
  // The size is what follows the first space at or after index 5 of the entry: 20 characters with
  // that space at index 9 give 20 - 9 - 1 = 10 bytes.
  for (const auto& [rel, what] : before)
    if (!after.count(rel)) out[root + rel] = int64_t(what.size() - what.find(' ', 5) - 1);
  return out;
}

TEST_P(PreviewAgreesWithRun, CountsRecordsAndFilesAsTheStepDoes) {
  PreviewHost h;
  CleanDbHost& host = h.host;
  host.Arrange(GetParam().order);
  const auto tree = TreeContents(host.dir().path());
  // Copied before the step runs, since the step changes these same databases and the old records
  // could not be read afterwards.
  const std::map<std::string, std::map<int32_t, std::string>> before{
      {"ALLFILES", host.Records("ALLFILES")}, {"GRPA", host.Records("GRPA")}, {"GRPB", host.Records("GRPB")}};

  RunPreview p;
  std::string problem;
  ASSERT_TRUE(ComputeRunPreview(p, problem)) << problem;
  ASSERT_EQ(TreeContents(host.dir().path()), tree) << "the preview wrote something";

  {
    // The block ends the run and its screen before the databases are read back for the comparison.
    ScriptedScreen screen({'Y'});
    ProcessingRun run;
    run.CleanFileDatabases();
  }
  std::set<std::string> opened;
  for (const PreviewDatabase& db : p.databases) {
    SCOPED_TRACE(db.name);
    ASSERT_TRUE(db.readable) << db.problem;
    opened.insert(db.name);
    const auto& old = before.at(db.name);
    const auto now = host.Records(db.name);
    EXPECT_EQ(db.records, int64_t(old.size()));
    // For DeleteAreaTwo, ALLFILES goes from six records to the two of area 1, so four must be
    // announced as removed.
    EXPECT_EQ(db.removed, int64_t(old.size() - now.size()));
    int64_t renumbered = 0;
    // Records are matched by their key, not by position. A key that did not exist before the run
    // makes at() throw, which fails the test.
    for (const auto& [ref, bytes] : now) renumbered += AreaOf(bytes) != AreaOf(old.at(ref));
    EXPECT_EQ(db.renumbered, renumbered);
    // Each removed record falls under exactly one of the three fates of its file.
    EXPECT_EQ(db.removed, db.erasable + db.keptOnMedia + db.missing);
  }
  for (const auto& [name, old] : before) {
    if (!opened.count(name)) {
      EXPECT_EQ(host.Records(name), old) << name << " changed but was not announced";
    }
  }

  const auto erased = Vanished(tree, TreeContents(host.dir().path()), host.dir().path());
  std::map<std::string, int64_t> announced;
  int64_t bytes = 0;
  for (const PreviewFile& f : p.filesToErase) {
    announced[f.path] = f.bytes;
    bytes += f.bytes;
  }
  // Comparing whole maps catches a file announced but left, one erased without notice, and a wrong
  // size.
  EXPECT_EQ(announced, erased);
  EXPECT_EQ(p.eraseBytes, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PreviewAgreesWithRun,
    ::testing::Values(Case{"DeleteAreaTwo", {{1, 0}, {2, D}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
                      Case{"ClearAreaThree", {{1, 0}, {2, 0}, {3, C}, {4, 0}, {5, 0}, {6, 0}}},
                      Case{"LastAreaToTheFront", {{6, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
                      Case{"SwapFiveAndSix", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {6, 0}, {5, 0}}},
                      Case{"BothMarksAndAMove", {{2, D | C}, {1, C}, {4, 0}, {3, 0}, {5, 0}, {6, D}}}),
    CaseName);

TEST(RunPreview, NamesTheAreasAndTheFilesOfADeletion) {
  PreviewHost h;
  h.host.Arrange({{1, 0}, {2, D}, {3, 0}, {4, C}, {5, 0}, {6, 0}});
  RunPreview p;
  std::string problem;
  ASSERT_TRUE(ComputeRunPreview(p, problem)) << problem;
  EXPECT_TRUE(p.anyChanges);
  EXPECT_EQ(p.oldAreaCount, 6);
  EXPECT_EQ(p.newAreaCount, 5);
  ASSERT_EQ(p.deleted.size(), 1u);
  EXPECT_EQ(p.deleted[0].oldNumber, 2);
  EXPECT_EQ(p.deleted[0].name, "Area 2");
  ASSERT_EQ(p.cleared.size(), 1u);
  EXPECT_EQ(p.cleared[0].oldNumber, 4);
  EXPECT_EQ(p.cleared[0].newNumber, 3);
  std::vector<std::pair<int, int>> moves;
  for (const PreviewArea& a : p.renumbered) moves.push_back({a.oldNumber, a.newNumber});
  // Area 4 is listed here as well as under cleared: it loses its records but stays in the list and
  // moves up behind the deleted area 2.
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{3, 2}, {4, 3}, {5, 4}, {6, 5}}));
  ASSERT_EQ(p.databases.size(), 3u);
  const PreviewDatabase& all = p.databases[0];
  EXPECT_EQ(all.name, "ALLFILES");
  // BAR.ZIP is found; CD.ZIP stays on its medium; NOFILE.ZIP has no file
  // and LINK.ZIP is a link, which the run never erases.
  EXPECT_EQ(all.removed, 4);
  EXPECT_EQ(all.erasable, 1);
  EXPECT_EQ(all.keptOnMedia, 1);
  EXPECT_EQ(all.missing, 2);
  EXPECT_EQ(p.databases[1].name, "GRPA");
  // A record of a cleared area counts as removed only, not as renumbered too, although its area
  // gets a new number.
  EXPECT_EQ(p.databases[1].removed, 1);     // X.ZIP of area 4
  EXPECT_EQ(p.databases[1].renumbered, 2);  // X.ZIP and OWN.ZIP of area 3
  EXPECT_EQ(p.databases[2].renumbered, 3);
  // The totals add up the databases: 4 + 1 + 0 removed and 0 + 2 + 3 renumbered.
  EXPECT_EQ(p.removedRecords, 5);
  EXPECT_EQ(p.renumberedRecords, 5);
  // BAR.ZIP of area 2 and X.ZIP of area 4; the other three removed records give no file to erase.
  ASSERT_EQ(p.filesToErase.size(), 2u);
  EXPECT_EQ(p.filesToErase[0].path, h.host.dir().File(CleanDbHost::AreaDir(2) + "BAR.ZIP"));
}

TEST(RunPreview, AnUnchangedListNeedsNoWork) {
  PreviewHost h;
  RunPreview p;
  std::string problem;
  ASSERT_TRUE(ComputeRunPreview(p, problem)) << problem;
  EXPECT_FALSE(p.anyChanges);
  EXPECT_TRUE(p.renumbered.empty());
  EXPECT_TRUE(p.databases.empty());
  EXPECT_EQ(p.newAreaCount, 6);
}

// A database cut short would stop the run: the preview says so, naming
// the database and the mend, and writes nothing.
TEST(RunPreview, ADamagedDatabaseIsTheProblemThatStopsTheRun) {
  PreviewHost h;
  const std::string ix = h.host.dir().File("FILEDB/GRPA.IX");
  ASSERT_EQ(::truncate(ix.c_str(), 10), 0);
  // Swapping areas 3 and 4 gives the records of GRPA new numbers, so the plan cannot pass the
  // damaged database by.
  h.host.Arrange({{1, 0}, {2, 0}, {4, 0}, {3, 0}, {6, D}, {5, 0}});
  // Taken after the truncation and the new order, so that only writes of the preview itself would
  // show as a difference.
  const auto tree = TreeContents(h.host.dir().path());
  RunPreview p;
  std::string problem;
  EXPECT_FALSE(ComputeRunPreview(p, problem));
  EXPECT_NE(problem.find("Database GRPA is damaged (GRPA.IX: "), std::string::npos) << problem;
  EXPECT_NE(problem.find("arvolen-keyed rebuild "), std::string::npos) << problem;
  EXPECT_EQ(TreeContents(h.host.dir().path()), tree);
}

TEST(RunPreview, AMissingFileAreaFileIsAProblem) {
  PreviewHost h;
  h.host.Arrange({{2, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}});
  ASSERT_EQ(::unlink(h.host.dir().File("FILEAREA.DAT").c_str()), 0);
  RunPreview p;
  std::string problem;
  EXPECT_FALSE(ComputeRunPreview(p, problem));
  EXPECT_NE(problem.find("FILEAREA.DAT"), std::string::npos) << problem;
}

}  // namespace
