// The processing's windows on the screen: a database's status window, and
// one window with a line for each database while several are cleaned at
// once.
#include "editor/screen_operator.h"

#include <gtest/gtest.h>

#include "screen/scripted.h"

namespace {

using Progress = RunOperator::DatabaseProgress;

Progress Renumbered(const std::string& scanning, const std::string& last, uint16_t from, uint16_t to,
                    int64_t walked) {
  Progress p;
  p.scanning = scanning;
  p.last = last;
  p.outcome = Progress::Outcome::Renumbered;
  p.from = from;
  p.to = to;
  p.walked = walked;
  return p;
}

// One database: the window the run has always shown, its texts where they
// have always stood.
TEST(ScreenOperator, OneDatabaseShowsItsStatusWindowAsEver) {
  ScriptedScreen screen;
  RunOperator& op = ScreenRunOperator();
  ASSERT_TRUE(op.OpenDatabase("GAMES"));
  Progress p = Renumbered("DOOM.ZIP", "CHESS.ZIP", 7, 5, 128);
  p.kept = Progress::Kept::OnCdRom;
  op.ShowDatabase("GAMES", p);
  EXPECT_NE(CellsText(8, 15, 65).find(" Status (GAMES.DAT) "), std::string::npos);
  EXPECT_EQ(CellsText(11, 18, 39), "Scanning: DOOM.ZIP    ");
  EXPECT_EQ(CellsText(10, 18, 39), "Last Pro: CHESS.ZIP   ");
  EXPECT_EQ(CellsText(10, 45, 64), "Change: 7->5        ");
  EXPECT_EQ(CellsText(13, 16, 64), std::string(6, ' ') + "Actual file not deleted:  On CD-Rom" + std::string(8, ' '));
  p.outcome = Progress::Outcome::Deleted;
  op.ShowDatabase("GAMES", p);
  EXPECT_EQ(CellsText(10, 45, 64), "Deleted!            ");
  op.CloseDatabase("GAMES");
  EXPECT_EQ(CellsText(8, 15, 65).find("Status"), std::string::npos);
}

// Several at once: one window names how many, a line for each, in the
// order they were opened; as they end it shrinks back to the window of
// the one left.
TEST(ScreenOperator, DatabasesSideBySideShareOneWindowWithALineEach) {
  ScriptedScreen screen;
  RunOperator& op = ScreenRunOperator();
  for (const char* name : {"ALLFILES", "GAMES", "GRAPHICS"}) ASSERT_TRUE(op.OpenDatabase(name));
  EXPECT_NE(CellsText(8, 15, 65).find(" Status (3 databases) "), std::string::npos);
  op.ShowDatabase("GAMES", Renumbered("DOOM.ZIP", "DOOM.ZIP", 3, 4, 256));
  op.ShowDatabase("ALLFILES", Renumbered("ARJ.EXE", "ARJ.EXE", 120, 1, 128));
  EXPECT_EQ(CellsText(9, 17, 64), "ALLFILES ARJ.EXE      128      Change: 120->1   ");
  EXPECT_EQ(CellsText(10, 17, 64), "GAMES    DOOM.ZIP     256      Change: 3->4     ");
  EXPECT_EQ(CellsText(11, 17, 24), "GRAPHICS");
  op.CloseDatabase("ALLFILES");
  EXPECT_NE(CellsText(8, 15, 65).find(" Status (2 databases) "), std::string::npos);
  EXPECT_EQ(CellsText(9, 17, 24), "GAMES   ");
  op.CloseDatabase("GRAPHICS");
  EXPECT_NE(CellsText(8, 15, 65).find(" Status (GAMES.DAT) "), std::string::npos);
  EXPECT_EQ(CellsText(11, 18, 39), "Scanning: DOOM.ZIP    ");
  op.CloseDatabase("GAMES");
  EXPECT_EQ(CellsText(8, 15, 65).find("Status"), std::string::npos);
}

}  // namespace
