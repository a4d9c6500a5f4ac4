// The pick list and the mouse: clicks on items and the wheel, and the
// handler for keys the list does not know itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "screen/kit.h"
#include "screen/scripted.h"

namespace {

const PickAttrs kAttrs = {{0x1F, 0x1F, 0x1E, 0x70, 0x17, 0x11, 0x07}};

std::string ItemText(int item) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Item %d", item);
  return buf;
}

// The list screen's window: interior columns 2-79, rows 3-23, two columns
// of 39; 42 items in view.
class PickListMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_unique<ScriptedScreen>();
    PickListSetColumns(2);
    ASSERT_TRUE(WindowCreate(w_, 1, 2, 80, 24, true, false, false, 0x1F, 0x1F, 0x1F, ""));
    ASSERT_TRUE(WindowShow(w_));
  }
  void TearDown() override {
    WindowFree(w_);
    screen_.reset();
  }
  ScriptedBackend& keys() { return screen_->backend(); }
  // Runs the list over `count` items until the scripted Enter.
  void Run(int count) {
    keys().Push(KeyEnter);
    EXPECT_EQ(PickListRun(w_, ItemText, count, kAttrs, false, highlighted_, firstShown_), PickEnter);
  }

  std::unique_ptr<ScriptedScreen> screen_;
  Window* w_ = nullptr;
  int highlighted_ = 1, firstShown_ = 1;
};

TEST_F(PickListMouse, ClickHighlightsTheItemUnderIt) {
  struct Case {
    const char* name;
    int row, col;
    int expected;  // the highlight after the click (it starts on item 1)
  } cases[] = {
      {"left cell of the first row", 3, 2, 1},
      {"right cell of the first row", 3, 41, 2},
      {"last column of a right cell", 5, 79, 6},
      {"bottom row", 23, 40, 41},
      {"frame on the left", 10, 1, 1},
      {"frame at the top", 2, 20, 1},
      {"below the window", 24, 20, 1},
      {"key bar row", 25, 10, 1},
  };
  for (const Case& c : cases) {
    highlighted_ = 1;
    firstShown_ = 1;
    keys().Mouse(KeyMouseClick, c.row, c.col);
    Run(100);
    EXPECT_EQ(highlighted_, c.expected) << c.name;
    EXPECT_EQ(firstShown_, 1) << c.name;
  }
}

TEST_F(PickListMouse, ClickPastTheLastItemOrAfterScrollingLandsRight) {
  // 5 items: the third row has one item; its right cell is empty.
  keys().Mouse(KeyMouseClick, 5, 50);
  Run(5);
  EXPECT_EQ(highlighted_, 1);
  keys().Mouse(KeyMouseClick, 5, 10);
  Run(5);
  EXPECT_EQ(highlighted_, 5);

  // Scrolled to the end of 1000 items: the top left cell shows item 959.
  keys().Push(KeyEnd);
  keys().Mouse(KeyMouseClick, 3, 2);
  Run(1000);
  EXPECT_EQ(firstShown_, 959);
  EXPECT_EQ(highlighted_, 959);
  EXPECT_EQ(CellsText(3, 2, 9), "Item 959");
  EXPECT_EQ(AttrAt(3, 2), 0x70);
}

TEST_F(PickListMouse, WheelScrollsThreeRowsAndTakesTheHighlightAlong) {
  // Down from the top: the view moves three rows, the highlight on item 1
  // (row 0) would leave it and moves to row 3, item 7.
  keys().Mouse(KeyWheelDown, 10, 10);
  Run(1000);
  EXPECT_EQ(firstShown_, 7);
  EXPECT_EQ(highlighted_, 7);
  EXPECT_EQ(CellsText(3, 2, 7), "Item 7");

  // A highlight still in view stays where it is.
  highlighted_ = 20;
  keys().Mouse(KeyWheelDown, 10, 10);
  Run(1000);
  EXPECT_EQ(firstShown_, 13);
  EXPECT_EQ(highlighted_, 20);

  // Up again, from a highlight on the bottom row: it moves up with the view.
  highlighted_ = 13 + 41;  // bottom right of the view
  keys().Mouse(KeyWheelUp, 10, 10);
  keys().Mouse(KeyWheelUp, 10, 10);
  Run(1000);
  EXPECT_EQ(firstShown_, 1);
  EXPECT_EQ(highlighted_, 42);
}

TEST_F(PickListMouse, WheelStopsAtBothEndsAndDoesNothingOnAShortList) {
  keys().Mouse(KeyWheelUp, 10, 10);
  Run(1000);
  EXPECT_EQ(firstShown_, 1);
  EXPECT_EQ(highlighted_, 1);

  keys().Push(KeyEnd);
  keys().Mouse(KeyWheelDown, 10, 10);
  Run(1000);
  EXPECT_EQ(firstShown_, 959);
  EXPECT_EQ(highlighted_, 1000);

  highlighted_ = 3;
  firstShown_ = 1;
  keys().Mouse(KeyWheelDown, 10, 10);
  Run(20);
  EXPECT_EQ(firstShown_, 1);
  EXPECT_EQ(highlighted_, 3);
}

TEST_F(PickListMouse, UnknownKeysGoToTheHandlerWhichMayMoveTheHighlight) {
  std::vector<KeyCode> seen;
  PickListSetKeyHandler([&](KeyCode key, int& highlighted) {
    seen.push_back(key);
    if (key == 'x') highlighted = 500;  // far outside the view
    return key == 'x';
  });
  keys().Push({KeyDown, 'q', 'x', KeyF1});
  Run(1000);
  // Navigation and the run's end never reach it.
  EXPECT_EQ(seen, (std::vector<KeyCode>{'q', 'x', KeyF1}));
  EXPECT_EQ(highlighted_, 500);
  // The view was brought to the highlight: item 500 in the right cell of
  // the bottom row, so the view starts 20 rows (40 items) above 499.
  EXPECT_EQ(firstShown_, 459);
  EXPECT_EQ(AttrAt(23, 41), 0x70);

  // An empty handler removes it; the keys are then ignored.
  PickListSetKeyHandler(nullptr);
  keys().Push(KeyCode('x'));
  Run(1000);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(highlighted_, 500);
}

}  // namespace
