// Windows: frame, header, shadow, exact restore, nesting, the create hook.
#include <gtest/gtest.h>

#include "screen/kit.h"
#include "screen/scripted.h"

namespace {

// Paints every cell with a distinct character and attribute so that a
// restore that misses or shifts a cell shows.
void PaintPattern() {
  // Characters step by 1 along a row and by 7 down a column, attributes by 3 and 13, so a shift by
  // one cell either way changes both. Row 10, column 66 gives (70 + 66) % 26 = 6, a 'G'. The tests
  // below repeat these formulas and must change with them.
  for (int row = 1; row <= ScreenRows(); ++row)
    for (int col = 1; col <= ScreenCols(); ++col)
      TheScreen().cells[row - 1][col - 1] = Cell{uint8_t('A' + (row * 7 + col) % 26),
                                                 uint8_t((row * 13 + col * 3) % 256)};
}

TEST(WindowTest, FrameHeaderAndClearedInterior) {
  ScriptedScreen screen;
  PaintPattern();
  Window* w = nullptr;
  // The three attributes differ so that the checks can tell them apart: 0x1F for the interior,
  // 0x1E for the frame and 0x1A for the header.
  ASSERT_TRUE(WindowCreate(w, 12, 10, 68, 15, true, true, false, 0x1F, 0x1E, 0x1A,
                           " WildCat Home Path "));
  ASSERT_TRUE(WindowShow(w));
  EXPECT_EQ(CharAt(10, 12), 0xD5);
  EXPECT_EQ(CharAt(10, 68), 0xB8);
  EXPECT_EQ(CharAt(15, 12), 0xD4);
  EXPECT_EQ(CharAt(15, 68), 0xBE);
  EXPECT_EQ(CharAt(10, 13), 0xCD);
  EXPECT_EQ(CharAt(15, 40), 0xCD);
  EXPECT_EQ(CharAt(12, 12), 0xB3);
  EXPECT_EQ(CharAt(12, 68), 0xB3);
  EXPECT_EQ(AttrAt(10, 12), 0x1E);
  EXPECT_EQ(AttrAt(13, 68), 0x1E);
  // Header of 19 characters over interior columns 13-67: (13+67-1) div 2 - 9 + 1 = 31.
  EXPECT_EQ(CellsText(10, 31, 49), " WildCat Home Path ");
  EXPECT_EQ(AttrAt(10, 31), 0x1A);
  EXPECT_EQ(AttrAt(10, 49), 0x1A);
  // The frame goes on right beside the header; the only spaces are those in the header text
  // itself.
  EXPECT_EQ(CharAt(10, 30), 0xCD);
  EXPECT_EQ(CharAt(10, 50), 0xCD);
  for (int row = 11; row <= 14; ++row) {
    EXPECT_EQ(CellsText(row, 13, 67), std::string(55, ' '));
    EXPECT_EQ(AttrAt(row, 13), 0x1F);
    EXPECT_EQ(AttrAt(row, 67), 0x1F);
  }
  // The interior is the text window; the cursor starts at its corner.
  EXPECT_EQ(TheScreen().cursorRow, 11);
  EXPECT_EQ(TheScreen().cursorCol, 13);
  WindowCloseTop();
  WindowFree(w);
  // Freeing also sets the caller's pointer to null.
  EXPECT_EQ(w, nullptr);
}

TEST(WindowTest, ShadowDarkensRightAndBelowAndRestoresExactly) {
  ScriptedScreen screen;
  PaintPattern();
  // Cursor and text attribute get unusual values before the window is shown, because closing has
  // to bring them back along with the cells.
  TheScreen().cursorRow = 3;
  TheScreen().cursorCol = 7;
  SetTextAttr(0x36);
  const std::string before = ScreenText(), attrsBefore = ScreenAttrs();
  WindowShadow = true;
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 15, 10, 65, 14, true, true, false, 0x4E, 0x4E, 0x4E, " Abort Request? "));
  ASSERT_TRUE(WindowShow(w));
  // The shadow is two columns wide and starts one row below the window's top: columns 66 and 67,
  // rows 11 to 15.
  for (int row = 11; row <= 15; ++row)
    for (int col : {66, 67}) {
      EXPECT_EQ(AttrAt(row, col), 0x08) << row << "," << col;
      EXPECT_EQ(CharAt(row, col), uint8_t('A' + (row * 7 + col) % 26));  // character kept
    }
  // Below the window it runs from left + 2 to right + 2, that is 17 to 67.
  for (int col = 17; col <= 67; ++col) EXPECT_EQ(AttrAt(15, col), 0x08) << col;
  // Not shadowed: the top row right of the window, the two columns left below it.
  EXPECT_NE(AttrAt(10, 66), 0x08);
  EXPECT_EQ(AttrAt(15, 15), uint8_t((15 * 13 + 15 * 3) % 256));
  EXPECT_EQ(AttrAt(15, 16), uint8_t((15 * 13 + 16 * 3) % 256));
  // One row below and one column right of the shadow, the pattern must be untouched.
  EXPECT_EQ(AttrAt(16, 30), uint8_t((16 * 13 + 30 * 3) % 256));
  EXPECT_EQ(AttrAt(12, 68), uint8_t((12 * 13 + 68 * 3) % 256));

  EXPECT_EQ(WindowCloseTop(), w);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(ScreenAttrs(), attrsBefore);
  EXPECT_EQ(TheScreen().cursorRow, 3);
  EXPECT_EQ(TheScreen().cursorCol, 7);
  EXPECT_EQ(TextAttr(), 0x36);
  EXPECT_EQ(WindowCloseTop(), nullptr);
  WindowFree(w);
}

TEST(WindowTest, NoShadowWhereItDoesNotFitOrIsOff) {
  ScriptedScreen screen;
  PaintPattern();
  const std::string attrsBefore = ScreenAttrs();
  struct Case {
    bool shadowOption;
    int left, top, right, bottom;
  };
  // Full width (the list screen), touching the bottom, one column short, option off.
  for (const Case& c : {Case{true, 1, 2, 80, 24}, Case{true, 10, 20, 30, 25},
                        Case{true, 10, 5, 79, 10}, Case{false, 10, 5, 30, 10}}) {
    // The shadow needs two free columns on the right and one free row below. A window ending at
    // column 79 leaves only column 80, and one ending at row 25 leaves no row, so neither gets any
    // part of a shadow.
    WindowShadow = c.shadowOption;
    Window* w = nullptr;
    ASSERT_TRUE(WindowCreate(w, c.left, c.top, c.right, c.bottom, true, false, false, 0x1F, 0x1F,
                             0x1F, ""));
    ASSERT_TRUE(WindowShow(w));
    for (int row = 1; row <= ScreenRows(); ++row)
      for (int col = 1; col <= ScreenCols(); ++col) {
        bool inside = row >= c.top && row <= c.bottom && col >= c.left && col <= c.right;
        if (!inside) {
          // The pattern's own value is compared, so any change outside the window shows, not just
          // a shadow. ASSERT ends the test at the first wrong cell instead of reporting hundreds.
          ASSERT_EQ(AttrAt(row, col), uint8_t((row * 13 + col * 3) % 256)) << row << "," << col;
        }
      }
    // Not cleared when shown: the interior keeps what lay there.
    EXPECT_EQ(CharAt(c.top + 1, c.left + 1), uint8_t('A' + ((c.top + 1) * 7 + c.left + 1) % 26));
    WindowCloseTop();
    WindowFree(w);
    EXPECT_EQ(ScreenAttrs(), attrsBefore);
  }
}

TEST(WindowTest, NestedWindowsCloseInOrder) {
  ScriptedScreen screen;
  PaintPattern();
  const std::string base = ScreenText(), baseAttrs = ScreenAttrs();
  WindowShadow = true;
  Window* list = nullptr;
  Window* status = nullptr;
  Window* error = nullptr;
  ASSERT_TRUE(WindowCreate(list, 1, 2, 80, 24, true, false, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(list));
  WriteInWindow("list text", 1, 1, 0x1F);
  // The copy is taken after the text is written: closing the next window must bring back the
  // screen as it was when that window was shown, text included.
  const std::string withList = ScreenText(), withListAttrs = ScreenAttrs();
  ASSERT_TRUE(WindowCreate(status, 15, 10, 65, 14, true, true, false, 0x1F, 0x1F, 0x1F, " Status "));
  ASSERT_TRUE(WindowShow(status));
  WriteCentred("(/)", 3, 0x1F);
  const std::string withStatus = ScreenText(), withStatusAttrs = ScreenAttrs();
  ASSERT_TRUE(WindowCreate(error, 13, 8, 67, 12, true, true, false, 0x4E, 0x4E, 0x4E, " ERROR! "));
  ASSERT_TRUE(WindowShow(error));
  WriteInWindow("msg", 1, 1, 0x4E);
  // Position 1,1 is the first cell inside the frame: a window from column 13, row 8 has it at
  // column 14, row 9.
  EXPECT_EQ(CellsText(9, 14, 16), "msg");

  EXPECT_EQ(WindowCloseTop(), error);
  EXPECT_EQ(ScreenText(), withStatus);
  EXPECT_EQ(ScreenAttrs(), withStatusAttrs);
  // Closing a window must also hand the text window back to the one below, or this would land in
  // the wrong place.
  WriteInWindow("z", 1, 1, 0x1F);  // the status interior is current again
  EXPECT_EQ(CharAt(11, 16), 'z');
  EXPECT_EQ(WindowCloseTop(), status);
  EXPECT_EQ(ScreenText(), withList);
  EXPECT_EQ(ScreenAttrs(), withListAttrs);
  EXPECT_EQ(WindowCloseTop(), list);
  EXPECT_EQ(ScreenText(), base);
  EXPECT_EQ(ScreenAttrs(), baseAttrs);
  WindowFree(error);
  WindowFree(status);
  WindowFree(list);
}

TEST(WindowTest, FreeingAShownWindowClosesItFirst) {
  ScriptedScreen screen;
  PaintPattern();
  const std::string base = ScreenText();
  Window* a = nullptr;
  Window* b = nullptr;
  ASSERT_TRUE(WindowCreate(a, 5, 5, 30, 10, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowCreate(b, 10, 7, 40, 12, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(a));
  ASSERT_TRUE(WindowShow(b));
  EXPECT_FALSE(WindowShow(b));  // already shown
  // Window b overlaps a and was shown later, so it has to be closed first for the cells under both
  // to come back right.
  WindowFree(a);                // closes b and a
  EXPECT_EQ(ScreenText(), base);
  EXPECT_EQ(WindowCloseTop(), nullptr);
  // Closing b did not free it, so its pointer is still valid and needs its own free.
  WindowFree(b);
  WindowFree(b);  // a second free of a null pointer is harmless
}

TEST(WindowTest, KeepContentsReshowsTheLastContents) {
  ScriptedScreen screen;
  Window* w = nullptr;
  // The last of the three flags keeps the contents. The flag before it, which clears the interior,
  // is set as well, yet the second show brings the text back.
  ASSERT_TRUE(WindowCreate(w, 5, 5, 20, 8, true, true, true, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(w));
  WriteInWindow("kept", 1, 1, 0x1E);
  WindowCloseTop();
  // The kept text is off the screen while the window is closed.
  EXPECT_EQ(CharAt(6, 6), ' ');
  ASSERT_TRUE(WindowShow(w));
  EXPECT_EQ(CellsText(6, 6, 9), "kept");
  EXPECT_EQ(AttrAt(6, 6), 0x1E);
  WindowCloseTop();
  WindowFree(w);
}

TEST(WindowTest, CreationFailures) {
  ScriptedScreen screen;
  Window* w = reinterpret_cast<Window*>(&screen);  // must be reset to null
  int asked = 0;
  // A hook that returns false makes the creation fail; the counter shows that it is asked once.
  SetWindowCreateHook([&] {
    ++asked;
    return false;
  });
  EXPECT_FALSE(WindowCreate(w, 15, 10, 65, 14, true, true, false, 0x1F, 0x1F, 0x1F, " Status "));
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(asked, 1);
  // Showing a null window fails quietly, so a caller that missed the failed creation gets false
  // here too.
  EXPECT_FALSE(WindowShow(w));
  // The hook has to go first, or the cases below would fail because of it and not because of their
  // sizes.
  SetWindowCreateHook(nullptr);
  // Off the screen, or a frame with no interior.
  struct Case {
    int left, top, right, bottom;
  };
  // The screen is 80 by 25, counted from 1, so 0, 81 and 26 are outside. Columns 10 to 11 or rows
  // 5 to 6 hold only the frame, and a right edge of 10 lies before a left edge of 20.
  for (const Case& c : {Case{0, 8, 70, 12}, Case{10, 8, 81, 12}, Case{10, 0, 20, 5},
                        Case{10, 20, 20, 26}, Case{10, 5, 11, 9}, Case{10, 5, 20, 6},
                        Case{20, 5, 10, 9}}) {
    EXPECT_FALSE(WindowCreate(w, c.left, c.top, c.right, c.bottom, true, true, false, 0x1F, 0x1F,
                              0x1F, ""))
        << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    EXPECT_EQ(w, nullptr);
  }
  // The whole screen is the largest window allowed.
  ASSERT_TRUE(WindowCreate(w, 1, 1, 80, 25, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  WindowFree(w);
}

TEST(WindowTest, ResetTextWindowMakesTheWholeScreenCurrent) {
  ScriptedScreen screen;
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 15, 10, 65, 14, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(w));
  ResetTextWindow();
  SetTextAttr(0x07);
  // The clear follows the current text window, so after the reset it wipes the shown window's
  // frame too: row 10, column 15 was its corner.
  ClearWindowArea();
  EXPECT_EQ(CharAt(10, 15), ' ');
  EXPECT_EQ(AttrAt(1, 1), 0x07);
  EXPECT_EQ(AttrAt(25, 80), 0x07);
  // The reset does not close the window; it is still the top one.
  WindowCloseTop();
  WindowFree(w);
}

}  // namespace
