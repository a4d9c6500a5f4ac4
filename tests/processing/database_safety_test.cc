// A file database that exists but cannot be used is never taken for a
// missing one: the check before the run names the database, the file and
// the reason, and the host is left exactly as it was (every file, owner and
// mode). A database opened outside that check (its files changed since)
// ends the program with the same kind of message, again without a file
// erased or made anew.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "host/arealist.h"
#include "host/host.h"
#include "db/filedatabase.h"
#include "platform/exit.h"
#include "processing/steps.h"
#include "screen/kit.h"
#include "support/cleandb_host.h"
#include "support/other_account.h"
#include "support/processing_run.h"
#include "support/tree_digest.h"
#include "screen/screen_notices.h"

namespace {

// Areas 1-3 in GAMES; GAMES holds records of all three; area 1 is deleted.
struct GamesHost {
  GamesHost() : host({{"A1", "GAMES"}, {"A2", "GAMES"}, {"A3", "GAMES"}}, {"GAMES"}) {
    host.Add("GAMES", 1, "ONE.ZIP");
    host.Add("GAMES", 2, "TWO.ZIP");
    host.Add("GAMES", 3, "THREE.ZIP");
    host.Arrange({{1, AreaDeleted}, {2, 0}, {3, 0}});
  }
  std::string Db(const std::string& ext) const { return host.dir().File("FILEDB/GAMES" + ext); }
  CleanDbHost host;
};

struct UnusableCase {
  const char* label;
  bool asNobody;  // the fault shows only without root's rights
  std::function<void(const GamesHost&)> spoil;
  const char* message;
};

class UnusableDatabase : public ::testing::TestWithParam<UnusableCase> {};

// The run as the operator starts it; 0 when it showed exactly the message.
int RunAndExpectMessage(const std::string& message, std::string& shown) {
  const ProcessingRunView view = RunProcessingScripted();
  shown = view.errors.empty() ? "(no error)" : view.errors[0];
  return view.errors.size() == 1 && view.errors[0].find(message) != std::string::npos ? 0 : 1;
}

TEST_P(UnusableDatabase, StopsTheRunBeforeAnythingIsWritten) {
  const UnusableCase& c = GetParam();
  GamesHost games;
  if (c.asNobody) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the host to another account";
    ASSERT_TRUE(GiveTo(games.host.dir().path(), NobodyId, NobodyId));
  }
  c.spoil(games);
  const TreeDigest before = DigestTree(games.host.dir().path());
  std::string shown;
  if (c.asNobody) {
    const ChildOutcome child = RunAsNobody([&] { return RunAndExpectMessage(c.message, shown); });
    if (!child.ran) GTEST_SKIP() << child.why;
    EXPECT_EQ(child.status, 0) << "the run did not show \"" << c.message << "\"";
  } else {
    EXPECT_EQ(RunAndExpectMessage(c.message, shown), 0) << shown;
  }
  EXPECT_EQ(DigestTree(games.host.dir().path()), before);
}

void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }
void Remove(const std::string& path) { ASSERT_EQ(std::remove(path.c_str()), 0); }

INSTANTIATE_TEST_SUITE_P(
    Processing, UnusableDatabase,
    ::testing::Values(
        UnusableCase{"DataFileReadOnly", true, [](const GamesHost& g) { Chmod(g.Db(".DAT"), 0444); },
                     "Database GAMES: GAMES.DAT cannot be opened (access denied)"},
        UnusableCase{"IndexFileReadOnly", true, [](const GamesHost& g) { Chmod(g.Db(".IX"), 0444); },
                     "Database GAMES: GAMES.IX cannot be opened (access denied)"},
        UnusableCase{"KeywordIndexReadOnly", true, [](const GamesHost& g) { Chmod(g.Db(".QX"), 0444); },
                     "Database GAMES: GAMES.QX cannot be opened (access denied)"},
        UnusableCase{"DataFileIsADirectory", false,
                     [](const GamesHost& g) {
                       Remove(g.Db(".DAT"));
                       ASSERT_EQ(::mkdir(g.Db(".DAT").c_str(), 0755), 0);
                     },
                     "Database GAMES: GAMES.DAT cannot be opened (access denied)"},
        UnusableCase{"IndexFileMissing", false, [](const GamesHost& g) { Remove(g.Db(".IX")); },
                     "Database GAMES: GAMES.IX is missing"},
        UnusableCase{"IndexWithoutDataFile", false, [](const GamesHost& g) { Remove(g.Db(".DAT")); },
                     "Database GAMES: GAMES.IX exists without GAMES.DAT"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnusableDatabase, OtherSpellingsOfTheFilesAreTheDatabaseAndNotAMissingOne) {
  GamesHost games;
  for (const char* ext : {".DAT", ".IX", ".QX"}) {
    std::string lower = games.Db(ext);
    for (size_t i = lower.size() - std::string("GAMES").size() - std::string(ext).size(); i < lower.size(); ++i)
      lower[i] = char(std::tolower(uint8_t(lower[i])));
    ASSERT_EQ(std::rename(games.Db(ext).c_str(), lower.c_str()), 0);
  }
  const ProcessingRunView view = RunProcessingScripted();
  EXPECT_TRUE(view.errors.empty()) << view.errors[0];
  EXPECT_FALSE(games.host.dir().Exists("FILEDB/GAMES.DAT")) << "an empty database was made beside it";
  std::multiset<uint16_t> areas;
  for (const auto& [ref, bytes] : games.host.Records("games")) areas.insert(AreaOf(bytes));
  EXPECT_EQ(areas, (std::multiset<uint16_t>{1, 2}));
}

// Outside the check (the file changed after it), opening ends the program
// with the database's file and the reason, and erases nothing.
TEST(UnusableDatabase, OpeningAReadOnlyDataFileEndsTheProgramAndKeepsItsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the database to another account";
  GamesHost games;
  ASSERT_TRUE(GiveTo(games.host.dir().path(), NobodyId, NobodyId));
  Chmod(games.Db(".DAT"), 0444);
  const TreeDigest before = DigestTree(games.host.dir().path());
  const ChildOutcome child = RunAsNobody([&] {
    ScriptedScreen screen;
    const ScreenNotices notices;  // the fatal error shows on it
    FileDatabaseOptions options;
    options.nodeInfoFile = games.host.dir().File("NODEINFO.DAT");
    FileDatabase db;
    try {
      db.Init(games.host.Base("GAMES"), options);
    } catch (const ProgramExit&) {
      // The fatal line is longer than a row: it goes on in the next.
      const std::string text = CellsText(1, 1, 80) + CellsText(2, 1, 80);
      return text.find("Unable to open database! GAMES.DAT: access denied Code - 5") != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  if (!child.ran) GTEST_SKIP() << child.why;
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(DigestTree(games.host.dir().path()), before);
}

}  // namespace
