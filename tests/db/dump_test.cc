/*
 * Checks the text dump of the file database, first as the exact line made from one record built in
 * memory, then over whole databases on disk. The disk tests fill a database through FileDatabase
 * inside an inner block and close it there, so that DumpFileDatabase afterwards opens the finished
 * files by path alone. Failures must come back as false with a message in the error string and
 * nothing written to the output stream.
 */
#include "db/dump.h"

#include <gtest/gtest.h>

#include <sstream>

#include "db/filedatabase.h"
#include "support/callback_clock.h"
#include "support/db_fixtures.h"
#include "support/tempdir.h"

TEST(DumpLine, ShowsEveryFieldOnOneLine) {
  FileDbRecord rec = MakeFileRecord(12, "PKZ204G.EXE", "PKZIP \"archiver\"", "Line one\r\nLine two");
  rec.SetFlags(0x30);
  rec.SetKey3Word(4);
  rec.SetKey3Long(-7);
  rec.SetKey4Long(99);
  rec.SetKeyword(1, "ZIP");
  rec.SetKeyword(3, "DOS");
  rec.SetFilePath("C:\\CD\\");
  // Quotes, backslashes and control bytes come out as \x and two hex digits, so each record stays
  // on one line. The long description's length counts the raw bytes, not the escaped text: 8 + 2 +
  // 8 = 18. Keyword 2 was never set and is left out, while an empty extra text still shows as a
  // pair of quotes.
  EXPECT_EQ(DumpLine(5, rec),
            "#5 area 12 \"PKZ204G.EXE\" flags 0x0030 cdrom offline desc \"PKZIP \\x22archiver\\x22\" "
            "extra \"\" key3 4/-7 key4 99 keywords \"ZIP\",\"DOS\" path \"C:\\x5CCD\\x5C\" "
            "long 18 \"Line one\\x0D\\x0ALine two\"");
}

TEST(DumpFileDatabase, ListsRecordsByNameThenArea) {
  TempDir dir;
  {
    ScopedEngine engine;
    ScopedFreeKeywordLocks locks;
    dir.Write("NODEINFO.DAT", std::string(241, '\0'));
    FileDatabaseOptions options;
    options.nodeInfoFile = dir.File("NODEINFO.DAT");
    FileDatabase db;
    ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
    int32_t ref = 0;
    for (auto [area, name] : {std::pair{3, "B.ZIP"}, {1, "B.ZIP"}, {2, "A.ZIP"}}) {
      const FileDbRecord rec = MakeFileRecord(uint16_t(area), name, "d");
      ASSERT_TRUE(db.Add(ref, &rec));
    }
    db.Done();
  }
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(DumpFileDatabase(dir.File("ALLFILES"), out, error)) << error;
  std::istringstream lines(out.str());
  std::vector<std::string> heads;
  // Each record line is cut before its flags. The closing count has no such word, so find gives
  // npos and substr keeps the line whole.
  for (std::string line; std::getline(lines, line);) heads.push_back(line.substr(0, line.find(" flags")));
  // The records were added as B.ZIP in 3, B.ZIP in 1 and A.ZIP in 2, and got references 1, 2 and
  // 3. The expected order #3, #2, #1 is the reverse, so a dump in storage order would fail here.
  EXPECT_EQ(heads, (std::vector<std::string>{"#3 area 2 \"A.ZIP\"", "#2 area 1 \"B.ZIP\"",
                                             "#1 area 3 \"B.ZIP\"", "3 records"}));
}

TEST(DumpFileDatabase, MissingDatabaseIsAnError) {
  TempDir dir;
  std::ostringstream out;
  std::string error;
  EXPECT_FALSE(DumpFileDatabase(dir.File("NONE"), out, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_EQ(out.str(), "");
}

// Only another station's hold is waited out: a database whose path is not
// there (a part of it is a file, not a directory: an answer a run would
// wait for) is told without a pause.
TEST(DumpFileDatabase, APathThatIsNotThereIsAnErrorWithoutWaiting) {
  TempDir dir;
  dir.Write("GONE", "a file");
  CallbackClock clock;
  SetClock(&clock);
  std::ostringstream out;
  std::string error;
  EXPECT_FALSE(DumpFileDatabase(dir.File("GONE/ALLFILES"), out, error));
  // The clock is a local of this test, so it is taken out of force before it goes out of scope.
  SetClock(nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_NE(error.find("(engine error 9900)"), std::string::npos) << error;
  EXPECT_EQ(clock.count, 0);
  EXPECT_EQ(out.str(), "");
}

// A database used by a network run keeps its station table in the DIA
// (the marker 2000 that also ends an empty journal); the tools open it
// read-only without any locking method, and must read it all the same,
// leaving every file as it was.
struct NetworkRunCase {
  const char* label;
  bool save;
};

class DumpAfterNetworkRun : public ::testing::TestWithParam<NetworkRunCase> {};

TEST_P(DumpAfterNetworkRun, ReadsTheDatabaseAndLeavesItsFilesAsTheyWere) {
  TempDir dir;
  {
    ScopedEngine engine(2);
    ScopedFreeKeywordLocks locks;
    dir.Write("NODEINFO.DAT", std::string(241, '\0'));
    FileDatabaseOptions options;
    options.net = true;
    options.save = GetParam().save;
    options.nodeInfoFile = dir.File("NODEINFO.DAT");
    FileDatabase db;
    ASSERT_TRUE(db.Init(dir.File("GAMES"), options));
    int32_t ref = 0;
    const FileDbRecord rec = MakeFileRecord(2, "DOOM.ZIP", "d");
    ASSERT_TRUE(db.Add(ref, &rec));
    db.Done();
  }
  ASSERT_TRUE(dir.Exists("GAMES.DIA"));
  // Taken after Done and before the dump, so any byte that differs later was changed by the dump
  // itself.
  const std::string dia = dir.Read("GAMES.DIA"), data = dir.Read("GAMES.DAT"), index = dir.Read("GAMES.IX");
  ASSERT_GT(dia.size(), 3u);
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(DumpFileDatabase(dir.File("GAMES"), out, error)) << error;
  EXPECT_NE(out.str().find("area 2 \"DOOM.ZIP\""), std::string::npos) << out.str();
  EXPECT_EQ(dir.Read("GAMES.DIA"), dia);
  EXPECT_EQ(dir.Read("GAMES.DAT"), data);
  EXPECT_EQ(dir.Read("GAMES.IX"), index);
}

// The label becomes the end of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Tools, DumpAfterNetworkRun,
                         ::testing::Values(NetworkRunCase{"Network", false}, NetworkRunCase{"NetworkSave", true}),
                         [](const auto& info) { return std::string(info.param.label); });
