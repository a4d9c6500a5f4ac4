// The pick list in the list screen's window: layout, navigation, scrolling,
// the "more" note, added keys and the ends of a run.
#include <gtest/gtest.h>

#include <cstdio>

#include "screen/kit.h"
#include "screen/scripted.h"

namespace {

// The tests look for 0x70 on the highlighted cell, 0x1F on other cells and 0x1E on the note in the
// bottom frame, so a change here needs the expectations changed too.
const PickAttrs kAttrs = {{0x1F, 0x1F, 0x1E, 0x70, 0x17, 0x11, 0x07}};

std::string ItemText(int item) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Item %d", item);
  return buf;
}

// The list screen's window (interior columns 2-79, rows 3-23) with two
// columns, on a scripted screen with the given keys.
class PickListTest : public ::testing::Test {
 protected:
  // The screen comes first because the columns, the shadow option and the window all go to the
  // screen in force. A test that opens twice calls TearDown in between.
  void Open(std::vector<KeyCode> keys) {
    screen_ = std::make_unique<ScriptedScreen>(keys);
    highlighted_ = 1;
    firstShown_ = 1;
    PickListSetColumns(2);
    WindowShadow = true;
    ASSERT_TRUE(WindowCreate(w_, 1, 2, 80, 24, true, false, false, 0x1F, 0x1F, 0x1F, ""));
    ASSERT_TRUE(WindowShow(w_));
  }
  void TearDown() override {
    // The window goes before the screen it was created on. Tests may call this themselves and
    // GoogleTest calls it again at the end; the second call finds a null window and an empty
    // pointer and does nothing.
    WindowFree(w_);
    screen_.reset();
  }
  // The highlight and the first shown item are passed by reference, so a second run goes on where
  // the first ended, and a test can set both beforehand.
  int Run(int count, bool redraw = false, const ItemTextFn& fn = ItemText) {
    return PickListRun(w_, fn, count, kAttrs, redraw, highlighted_, firstShown_);
  }
  // Screen row and first column of an item's cell in the current view.
  static int RowOf(int item, int first) { return 3 + (item - first) / 2; }
  // Odd items lie on the left because a view in two columns starts on an odd item. In a view from
  // 79, item 120 is at row 3 + 41 / 2 = 23, column 41.
  static int ColOf(int item) { return item % 2 == 1 ? 2 : 41; }
  std::string Cell(int item, int first) {
    return CellsText(RowOf(item, first), ColOf(item), ColOf(item) + 38);
  }
  // The text may have at most 39 characters; a longer one would make the unsigned subtraction wrap
  // round.
  static std::string Padded(const std::string& s) { return s + std::string(39 - s.size(), ' '); }
  std::string Note() { return CellsText(24, 67, 79); }

  std::unique_ptr<ScriptedScreen> screen_;
  Window* w_ = nullptr;
  int highlighted_ = 1, firstShown_ = 1;
};

TEST_F(PickListTest, TwoColumnsFilledRowByRow) {
  Open({});
  // Show only draws and reads no key, so the script can be empty.
  PickListShow(w_, ItemText, 5, kAttrs, highlighted_, firstShown_);
  EXPECT_EQ(CellsText(3, 2, 40), Padded("Item 1"));
  EXPECT_EQ(CellsText(3, 41, 79), Padded("Item 2"));
  EXPECT_EQ(CellsText(4, 2, 40), Padded("Item 3"));
  EXPECT_EQ(CellsText(5, 2, 40), Padded("Item 5"));
  EXPECT_EQ(CellsText(5, 41, 79), std::string(39, ' '));
  EXPECT_EQ(CellsText(23, 2, 79), std::string(78, ' '));  // rows past the items are blank
  // The highlight fills the whole 39-column cell, not just the text.
  for (int col = 2; col <= 40; ++col) EXPECT_EQ(AttrAt(3, col), 0x70) << col;
  for (int col = 41; col <= 79; ++col) EXPECT_EQ(AttrAt(3, col), 0x1F) << col;
  EXPECT_EQ(AttrAt(23, 79), 0x1F);
  // A short list leaves the bottom frame plain; the frame is untouched.
  EXPECT_EQ(Note(), std::string(13, '\xCD'));
  EXPECT_EQ(CharAt(3, 1), 0xB3);
  EXPECT_EQ(CharAt(3, 80), 0xB3);
}

TEST_F(PickListTest, TextIsCutToTheCell) {
  Open({KeyEnter});
  // Item 1 gives 'b' and item 2 gives 'c', so text running over from one cell into the next would
  // show.
  auto longText = [](int item) { return std::string(50, char('a' + item)); };
  EXPECT_EQ(Run(2, false, longText), PickEnter);
  EXPECT_EQ(CellsText(3, 2, 40), std::string(39, 'b'));
  EXPECT_EQ(CellsText(3, 41, 79), std::string(39, 'c'));
  EXPECT_EQ(CharAt(3, 80), 0xB3);
}

TEST_F(PickListTest, NavigationKeys) {
  struct Case {
    std::vector<KeyCode> keys;
    int count, highlighted, firstShown;
  };
  // 120 items: 60 rows, 21 in view, the last view starts at row 40 (item 79).
  const Case table[] = {
      {{KeyRight}, 120, 2, 1},
      {{KeyRight, KeyRight, KeyLeft}, 120, 2, 1},
      {{KeyLeft}, 120, 1, 1},
      {{KeyDown}, 120, 3, 1},
      {{KeyUp}, 120, 1, 1},
      {{KeyPgDn}, 120, 43, 43},
      {{KeyPgDn, KeyPgDn}, 120, 85, 79},
      {{KeyPgDn, KeyPgUp}, 120, 1, 1},
      {{KeyPgDn, KeyUp}, 120, 41, 41},
      {{KeyEnd}, 120, 120, 79},
      {{KeyEnd, KeyRight, KeyDown}, 120, 120, 79},
      {{KeyEnd, KeyHome}, 120, 1, 1},
      {{KeyEnd, KeyPgUp}, 120, 78, 37},
      {{KeyEnd, KeyUp}, 120, 118, 79},
      {{KeyDown, KeyDown, KeyDown, KeyDown}, 5, 5, 1},  // into the short last row
      {{KeyRight, KeyDown, KeyDown}, 5, 5, 1},
      {{KeyPgDn}, 5, 5, 1},
      {{KeyRight, KeyRight, KeyRight, KeyRight, KeyRight, KeyRight}, 5, 5, 1},
  };
  // A page is 21 rows, or 42 items: from End, PgUp takes the highlight from 120 to 78 and the view
  // from 79 to 37. A second PgDn puts the highlight on 85, but the view stops at 79. A move past
  // the last item lands on it, as Down from item 4 of 5 does.
  for (const Case& c : table) {
    std::vector<KeyCode> keys = c.keys;
    // Enter ends the run without moving the highlight, so the results are those of the keys before
    // it.
    keys.push_back(KeyEnter);
    Open(keys);
    EXPECT_EQ(Run(c.count), PickEnter);
    EXPECT_EQ(highlighted_, c.highlighted) << c.keys.size() << " keys, count " << c.count;
    EXPECT_EQ(firstShown_, c.firstShown) << c.keys.size() << " keys, count " << c.count;
    TearDown();
  }
}

TEST_F(PickListTest, ScrollingShowsTheViewAndItsMoreNote) {
  Open({KeyPgDn, KeyEnd, KeyHome, KeyEnter});
  std::vector<std::string> notes, topLeft, highlightedCell;
  // The hook runs before the list acts on the key, so entry 0 is the first drawing and entry n
  // shows the effect of the first n keys. It relies on the run updating the highlight and the view
  // as it goes, not just at its end.
  screen_->backend().onKey = [&](KeyCode) {
    notes.push_back(Note());
    topLeft.push_back(CellsText(3, 2, 40));
    int row = RowOf(highlighted_, firstShown_), col = ColOf(highlighted_);
    // The star is added only if both the first and the last column of the cell carry the
    // highlight.
    highlightedCell.push_back(CellsText(row, col, col + 38) +
                              (AttrAt(row, col) == 0x70 && AttrAt(row, col + 38) == 0x70 ? "*" : ""));
  };
  EXPECT_EQ(Run(120), PickEnter);
  ASSERT_EQ(notes.size(), 4u);
  // The note keeps its width of 13 cells: a bar takes the place of the arrow for a direction with
  // no more items.
  EXPECT_EQ(notes[0], " |\x19 for more ");  // top: only below
  EXPECT_EQ(notes[1], " \x18\x19 for more ");  // middle: both ways
  EXPECT_EQ(notes[2], " \x18| for more ");  // bottom: only above
  EXPECT_EQ(notes[3], notes[0]);
  EXPECT_EQ(topLeft[0], Padded("Item 1"));
  EXPECT_EQ(topLeft[1], Padded("Item 43"));
  EXPECT_EQ(topLeft[2], Padded("Item 79"));
  EXPECT_EQ(highlightedCell[1], Padded("Item 43") + "*");
  EXPECT_EQ(highlightedCell[2], Padded("Item 120") + "*");
  for (int col = 67; col <= 79; ++col) EXPECT_EQ(AttrAt(24, col), 0x1E) << col;
  EXPECT_EQ(CharAt(24, 66), 0xCD);
  EXPECT_EQ(CharAt(24, 80), 0xBE);
}

TEST_F(PickListTest, ExactlyOneFullViewHasNoNote) {
  Open({KeyEnd, KeyEnter});
  EXPECT_EQ(Run(42), PickEnter);
  EXPECT_EQ(Note(), std::string(13, '\xCD'));
  EXPECT_EQ(firstShown_, 1);
  TearDown();
  Open({KeyEnd, KeyEnter});
  // 43 items need 22 rows, one more than the view holds, so End moves the view down one row and it
  // starts at item 3.
  EXPECT_EQ(Run(43), PickEnter);
  EXPECT_EQ(Note(), " \x18| for more ");
  EXPECT_EQ(firstShown_, 3);
}

TEST_F(PickListTest, AddedKeysEndARunWithTheirCommand) {
  Open({KeyDown, KeySpace, KeyAltI, KeyAltC, KeyF10, KeyAltD, KeyEsc, KeyEnter});
  // The keys are added after Open because each screen has its own key table and a new one starts
  // with none. The first argument is the value the run returns for that key.
  ASSERT_TRUE(PickListAddKey(14, 1, KeySpace, 0));
  ASSERT_TRUE(PickListAddKey(15, 1, KeyAltI, 0));
  ASSERT_TRUE(PickListAddKey(16, 1, KeyAltC, 0));
  ASSERT_TRUE(PickListAddKey(17, 1, KeyF10, 0));
  ASSERT_TRUE(PickListAddKey(18, 1, KeyAltD, 0));
  std::vector<int> commands;
  // The first run takes both Down and Space; each of the other six takes one key.
  for (int i = 0; i < 7; ++i) commands.push_back(Run(120));
  EXPECT_EQ(commands, (std::vector<int>{14, 15, 16, 17, 18, PickEsc, PickEnter}));
  EXPECT_EQ(highlighted_, 3);  // only the Down moved it
}

TEST_F(PickListTest, KeyTableHoldsThirtyTwo) {
  Open({});
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(PickListAddKey(20 + i, 1, KeyCode('a' + i), 0)) << i;
  // The 33rd key is refused, and the same key is accepted once the table is reset.
  EXPECT_FALSE(PickListAddKey(99, 1, KeyF1, 0));
  PickListResetKeys();
  EXPECT_TRUE(PickListAddKey(99, 1, KeyF1, 0));
}

TEST_F(PickListTest, HighlightOutsideTheListBecomesItemOne) {
  // 0 and 121 lie just outside the 120 items. The view starts at 79 here, so it must also come
  // back to 1 to show the new highlight.
  for (int start : {0, -3, 121, 500}) {
    Open({KeyEnter});
    highlighted_ = start;
    firstShown_ = 79;
    EXPECT_EQ(Run(120), PickEnter);
    EXPECT_EQ(highlighted_, 1) << start;
    EXPECT_EQ(firstShown_, 1) << start;
    EXPECT_EQ(AttrAt(3, 2), 0x70) << start;
    TearDown();
  }
  // A highlight in range keeps a view that shows it.
  Open({KeyEnter});
  highlighted_ = 100;
  firstShown_ = 79;
  EXPECT_EQ(Run(120), PickEnter);
  EXPECT_EQ(highlighted_, 100);
  EXPECT_EQ(firstShown_, 79);
}

TEST_F(PickListTest, EmptyList) {
  // The first run takes four navigation keys, which do nothing on an empty list, and ends on
  // Space.
  Open({KeyDown, KeyEnd, KeyRight, KeyPgDn, KeySpace, KeyEsc, KeyEnter});
  ASSERT_TRUE(PickListAddKey(14, 1, KeySpace, 0));
  // The count proves that the list never asks for an item's text when there are none.
  int calls = 0;
  auto counting = [&](int item) {
    ++calls;
    return ItemText(item);
  };
  EXPECT_EQ(Run(0, false, counting), 14);
  EXPECT_EQ(Run(0, false, counting), PickEsc);
  EXPECT_EQ(Run(0, false, counting), PickEnter);
  EXPECT_EQ(calls, 0);
  for (int row = 3; row <= 23; ++row) {
    EXPECT_EQ(CellsText(row, 2, 79), std::string(78, ' '));
    EXPECT_EQ(AttrAt(row, 2), 0x1F);
  }
  EXPECT_EQ(Note(), std::string(13, '\xCD'));
}

TEST_F(PickListTest, RedrawFlagDecidesTheLastHighlight) {
  Open({KeyRight, KeyEnter});
  // With the flag set, the highlighted item is painted as a plain one when the run ends; without
  // it, the highlight stays on the screen.
  EXPECT_EQ(Run(10, true), PickEnter);
  EXPECT_EQ(AttrAt(3, 41), 0x1F);
  EXPECT_EQ(AttrAt(3, 79), 0x1F);
  TearDown();
  Open({KeyRight, KeyEnter});
  EXPECT_EQ(Run(10, false), PickEnter);
  EXPECT_EQ(AttrAt(3, 41), 0x70);
  EXPECT_EQ(AttrAt(3, 79), 0x70);
  EXPECT_EQ(AttrAt(3, 2), 0x1F);
}

TEST_F(PickListTest, EveryRunRedrawsTheShownItems) {
  Open({KeyEnter, KeyEnter});
  std::string mark = "(  )";
  // The mark is captured by reference, so the second run shows the new one only if the list asks
  // for the texts again.
  auto text = [&](int item) { return mark + " " + ItemText(item); };
  EXPECT_EQ(Run(50, false, text), PickEnter);
  EXPECT_EQ(CellsText(4, 41, 51), "(  ) Item 4");
  mark = "(*D)";
  EXPECT_EQ(Run(50, false, text), PickEnter);
  EXPECT_EQ(CellsText(4, 41, 51), "(*D) Item 4");
  EXPECT_EQ(CellsText(23, 41, 52), "(*D) Item 42");
}

TEST_F(PickListTest, OneColumnAndUnevenWidth) {
  Open({KeyDown, KeyEnter});
  // This must follow Open, which sets two columns. The cells start at columns 2, 28 and 54, and
  // Down moves by three items, from 1 to 4.
  PickListSetColumns(3);  // 78 columns: three cells of 26
  EXPECT_EQ(Run(7), PickEnter);
  EXPECT_EQ(highlighted_, 4);
  EXPECT_EQ(CellsText(3, 28, 33), "Item 2");
  EXPECT_EQ(CellsText(4, 2, 7), "Item 4");
  EXPECT_EQ(AttrAt(4, 27), 0x70);
  EXPECT_EQ(AttrAt(4, 28), 0x1F);
  TearDown();
  Open({KeyEnter});
  PickListSetColumns(1);
  EXPECT_EQ(Run(3), PickEnter);
  EXPECT_EQ(CellsText(4, 2, 7), "Item 2");
  EXPECT_EQ(AttrAt(3, 79), 0x70);
}

TEST_F(PickListTest, NoWindowEndsAtOnce) {
  // The script is empty, so the run has to return before it waits for a key.
  Open({});
  EXPECT_EQ(PickListRun(nullptr, ItemText, 5, kAttrs, false, highlighted_, firstShown_), PickEsc);
}

}  // namespace
