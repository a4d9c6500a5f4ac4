// The program's own screens (the home-path window, the area list, a window
// over it) as a terminal outside a UTF-8 locale and one without colours
// show them: every frame and block glyph through the line-drawing set, no
// cell drawn as '?', and the highlight, the marks and the windows apart.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "host/arealist.h"
#include "app/flow.h"
#include "host/host.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "terminal/terminal.h"
#include "support/demohost_fixture.h"
#include "support/scoped_env.h"

namespace {

constexpr TerminalCaps kAsciiTerminal{false, 8};
constexpr TerminalCaps kMonoTerminal{true, 0};

std::tuple<bool, bool, bool, bool> Style(const CellLook& l) {
  return {l.reverse, l.bold, l.dim, l.blink};
}

// The screens of one run: the home-path window, the list, the list with
// area 2 marked and area 3 tagged, and the quit question over it.
class ProgramScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramHost().Reset();
    ClearDriveMap();
    DemoHostOptions o;
    o.areas = 60;
    o.filesPerArea = 1;
    host_ = std::make_unique<DemoHostDir>(o);
    ScopedEnv wchome("WCHOME", host_->path());
    // Enter accepts the home path; in the list: Alt+D on 1 (the highlight
    // moves to 2), Space tags 2, Alt+I moves it behind 3, then ESC asks and
    // N stays, ESC again, Y leaves.
    ScriptedScreen screen({KeyEnter, KeyAltD, KeySpace, KeyAltI, KeyEsc, KeyCode('N'), KeyEsc,
                                 KeyCode('Y')});
    screen.backend().onKey = [&](KeyCode) { shots_.push_back(TheScreen()); };
    EXPECT_EQ(RunProgram({}), 0);
    FreeAreaList();
  }
  std::unique_ptr<DemoHostDir> host_;
  std::vector<ScreenState> shots_;
};

TEST_F(ProgramScreens, OutsideUtf8NoCellIsAQuestionMark) {
  ASSERT_EQ(shots_.size(), 8u);
  for (size_t i = 0; i < shots_.size(); ++i) {
    int lineCells = 0;
    for (int row = 0; row < ScreenRows(); ++row)
      for (int col = 0; col < ScreenCols(); ++col) {
        const Cell& c = shots_[i].cells[row][col];
        CellLook look = LookOfCell(c, kAsciiTerminal);
        if (c.ch == '?') continue;  // the quit question's own mark
        EXPECT_NE(look.ch, U'?') << "screen " << i << " row " << row + 1 << " col " << col + 1;
        EXPECT_LT(look.ch, 0x7F);
        // Frames, the shaded backdrop and the "more" arrows use the set.
        if (c.ch >= 0xB0 && c.ch <= 0xDF) {
          EXPECT_NE(look.acs, 0) << "screen " << i << " glyph " << int(c.ch);
          ++lineCells;
        }
      }
    EXPECT_GT(lineCells, 100) << "screen " << i;
  }
  // The home-path window's corners and the list window's corners.
  const ScreenState& list = shots_[1];
  EXPECT_EQ(LookOfCell(list.cells[1][0], kAsciiTerminal).acs, 'l');
  EXPECT_EQ(LookOfCell(list.cells[1][79], kAsciiTerminal).acs, 'k');
  EXPECT_EQ(LookOfCell(list.cells[23][0], kAsciiTerminal).acs, 'm');
  EXPECT_EQ(LookOfCell(list.cells[23][79], kAsciiTerminal).acs, 'j');
}

TEST_F(ProgramScreens, WithoutColoursTheHighlightMarksAndWindowsStayVisible) {
  ASSERT_EQ(shots_.size(), 8u);
  // shots_[3]: area 1 deleted, area 2 tagged, the highlight on area 3.
  const ScreenState& s = shots_[3];
  auto look = [&](int row, int col) { return LookOfCell(s.cells[row - 1][col - 1], kMonoTerminal); };
  const CellLook deleted = look(3, 2), tagged = look(3, 41), highlighted = look(4, 2), plain = look(4, 41);
  EXPECT_EQ(s.cells[2][2].ch, '*');  // "(*D)"
  EXPECT_EQ(s.cells[2][42].ch, '1');  // "( 1)"
  EXPECT_NE(Style(highlighted), Style(plain));
  EXPECT_TRUE(highlighted.reverse);
  // Marks are text in the item's own look: readable, not blanked.
  EXPECT_EQ(deleted.ch, U'(');
  EXPECT_EQ(look(3, 4).ch, U'D');
  EXPECT_EQ(look(3, 43).ch, U'1');
  EXPECT_EQ(Style(deleted), Style(plain));
  EXPECT_EQ(Style(tagged), Style(plain));
  // Every cell of the highlighted item, blanks included, is in reverse.
  for (int col = 2; col <= 40; ++col) EXPECT_TRUE(look(4, col).reverse) << col;
  // The quit question (shots_[5]) stands apart from the list behind it.
  const ScreenState& q = shots_[5];
  std::set<std::tuple<bool, bool, bool, bool>> styles;
  for (int row = 0; row < ScreenRows(); ++row)
    for (int col = 0; col < ScreenCols(); ++col) styles.insert(Style(LookOfCell(q.cells[row][col], kMonoTerminal)));
  EXPECT_GE(styles.size(), 3u);  // list, highlight or key bar, shadow at least
  // Its shadow is dim.
  EXPECT_TRUE(LookOfCell(q.cells[14][20], kMonoTerminal).dim);
}

}  // namespace
