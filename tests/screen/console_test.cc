// Console operations, absolute and window writes, and the key bar's
// switched write.
#include <gtest/gtest.h>

#include "screen/kit.h"
#include "screen/scripted.h"

namespace {

// Checks the text-mode console by writing through its calls and reading cells, attributes and the
// cursor back, with rows and columns counted from 1. The tests that draw begin with their own
// ScriptedScreen, because the text attribute, cursor, window stack and backend are shared by all
// console calls. Tests that open a window close it and then free it before they end. The last two
// tests look at the backend itself: what it is shown before a key is read, and which backend is
// current as scripted screens nest.
TEST(ConsoleTest, OneShotFillAppliesToOneClearOnly) {
  ScriptedScreen screen;
  SetOneShotFill(0xB1);
  SetTextAttr(0x17);
  ClearWindowArea();
  for (int row : {1, 13, 25})
    for (int col : {1, 40, 80}) {
      EXPECT_EQ(CharAt(row, col), 0xB1);
      EXPECT_EQ(AttrAt(row, col), 0x17);
    }
  // No fill is set before this second clear, so the blanks below prove that the first clear used
  // up 0xB1. The attribute, in contrast, is taken from the current one both times.
  SetTextAttr(0x07);
  ClearWindowArea();
  EXPECT_EQ(CharAt(25, 80), ' ');
  EXPECT_EQ(AttrAt(25, 80), 0x07);
}

TEST(ConsoleTest, StartScreenBannerBar) {
  ScriptedScreen screen;
  SetOneShotFill(0xB1);
  SetTextAttr(0x17);
  ClearWindowArea();
  SetTextAttr(0x36);
  GotoXY(1, 1);
  ClearToLineEnd();
  // Only the low nibble goes: 0x36 becomes 0x30, and the background 3 stays.
  BlackForeground();
  EXPECT_EQ(TextAttr(), 0x30);
  ConsoleWrite(" Arvolen4.10 v1.01");
  EXPECT_EQ(CellsText(1, 1, 18), " Arvolen4.10 v1.01");
  EXPECT_EQ(AttrAt(1, 1), 0x30);
  EXPECT_EQ(AttrAt(1, 18), 0x30);
  // ClearToLineEnd painted the whole row before the foreground turned black, so cells past the 18
  // banner characters keep 0x36.
  EXPECT_EQ(CharAt(1, 19), ' ');
  EXPECT_EQ(AttrAt(1, 19), 0x36);
  EXPECT_EQ(AttrAt(1, 80), 0x36);
  EXPECT_EQ(CharAt(2, 1), 0xB1);
  EXPECT_EQ(TheScreen().cursorRow, 1);
  EXPECT_EQ(TheScreen().cursorCol, 19);
}

TEST(ConsoleTest, LineEndsPlaceTheClosingMessage) {
  ScriptedScreen screen;
  SetTextAttr(0x07);
  ClearWindowArea();
  ConsoleWrite("\r\n");
  ConsoleWrite("Thanks for using Arvolen4.10, a WildCat v4.1x utility!");
  ConsoleWrite("\r\n\r\n");
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  EXPECT_EQ(CellsText(2, 1, 54), "Thanks for using Arvolen4.10, a WildCat v4.1x utility!");
  // The first line end leads to row 2, where the text goes; the two after it lead to row 3 and
  // then row 4.
  EXPECT_EQ(TheScreen().cursorRow, 4);
  EXPECT_EQ(TheScreen().cursorCol, 1);
  // A bare "\n" ends a line as well.
  ConsoleWrite("a\nb");
  EXPECT_EQ(CharAt(4, 1), 'a');
  // Column 1 shows that the line feed also returns the cursor to the left; after 'a' it stood in
  // column 2.
  EXPECT_EQ(CharAt(5, 1), 'b');
}

TEST(ConsoleTest, WritesWrapAndScrollAtTheBottom) {
  ScriptedScreen screen;
  ClearWindowArea();
  GotoXY(1, 1);
  ConsoleWrite("top");
  GotoXY(79, 25);
  SetTextAttr(0x1F);
  ConsoleWrite("xyz");  // x, y fill row 25; z wraps, scrolling everything up
  // Written on row 25, x and y were carried up one row by the scroll that z caused.
  EXPECT_EQ(CharAt(24, 79), 'x');
  EXPECT_EQ(CharAt(24, 80), 'y');
  EXPECT_EQ(CharAt(25, 1), 'z');
  EXPECT_EQ(AttrAt(25, 2), 0x1F);  // the new row is blank in the text attribute
  EXPECT_NE(RowText(1).substr(0, 3), "top");
}

TEST(ConsoleTest, ConsoleWritesStayInsideTheTopWindow) {
  ScriptedScreen screen;
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 10, 5, 15, 8, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(w));  // interior: columns 11-14, rows 6-7
  // No SetTextAttr call comes before this, so 0x1F came from the window.
  EXPECT_EQ(TextAttr(), 0x1F);
  // The interior holds 4 columns by 2 rows. "abcd" fills row 6 and "ef" wraps to row 7; the first
  // line end scrolls "abcd" out and "xy" takes row 7; the second scrolls "ef" out and "z" takes
  // row 7.
  ConsoleWrite("abcdef\r\nxy\r\nz");
  // "abcd" and "ef" scrolled away line by line; "xy" and "z" remain.
  EXPECT_EQ(CellsText(6, 11, 14), "xy  ");
  EXPECT_EQ(CellsText(7, 11, 14), "z   ");
  EXPECT_EQ(CharAt(6, 15), 0xB3);  // frame untouched
  EXPECT_EQ(CharAt(8, 11), 0xCD);
  GotoXY(5, 1);  // outside the interior: ignored
  // After "z" the cursor is on screen column 12. Window column 5 would be screen column 15, the
  // frame, so the move is dropped rather than clamped.
  EXPECT_EQ(TheScreen().cursorCol, 12);
  WindowCloseTop();
  WindowFree(w);
}

TEST(ConsoleTest, CursorShapes) {
  ScriptedScreen screen;
  HideCursor();
  EXPECT_FALSE(TheScreen().cursorVisible);
  NormalCursor();
  EXPECT_TRUE(TheScreen().cursorVisible);
}

TEST(WriteTest, WriteAtCutsAtTheScreenEdge) {
  ScriptedScreen screen;
  WriteAt("abcdef", 3, 77, 0x4E);
  // Columns 77 to 80 take four of the six characters; the rest are dropped and don't wrap to row
  // 4.
  EXPECT_EQ(CellsText(3, 77, 80), "abcd");
  EXPECT_EQ(CharAt(4, 1), ' ');
  EXPECT_EQ(AttrAt(3, 80), 0x4E);
  WriteAt("zz", 26, 1, 0x4E);  // off screen: nothing
  WriteAt("qq", 0, 1, 0x4E);
  EXPECT_EQ(ScreenText().find('q'), std::string::npos);
}

TEST(WriteTest, CentredFollowsTheInteriorFormula) {
  ScriptedScreen screen;
  // Status window: interior columns 16-64.
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 15, 10, 65, 14, true, true, false, 0x1F, 0x1F, 0x1F, " Status "));
  ASSERT_TRUE(WindowShow(w));
  struct Case {
    std::string text;
    // Screen column of the first character. The middle is 79 div 2 = 39, so 3 characters start at
    // 39 - 1 + 1 = 39, and 38 characters at 39 - 19 + 1 = 21.
    int start;
  };
  // (16 + 64 - 1) div 2 - length div 2 + 1
  for (const Case& c : {Case{"(/)", 39}, Case{"ab", 39}, Case{"x", 40},
                        Case{"One moment.....loading file area data!", 21}}) {
    // Without this the text of the previous case could still stand beside the new one and fail the
    // two blank checks.
    ClearWindowArea();
    WriteCentred(c.text, 2, 0x1F);
    // Row 2 of the interior is screen row 12, as the frame's top is on row 10.
    EXPECT_EQ(CellsText(12, c.start, c.start + int(c.text.size()) - 1), c.text) << c.text;
    EXPECT_EQ(CharAt(12, c.start - 1), ' ') << c.text;
    EXPECT_EQ(CharAt(12, c.start + int(c.text.size())), ' ') << c.text;
  }
  // Home-path window: interior 13-67, the 26-character warning at 27.
  WindowCloseTop();
  // Freed before w is used again, since the next WindowCreate stores its window in the same
  // pointer.
  WindowFree(w);
  ASSERT_TRUE(WindowCreate(w, 12, 10, 68, 15, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(w));
  WriteCentred("Invalid WildCat directory!", 4, 0x9C);
  // The middle is (13 + 67 - 1) div 2 = 39, and 39 - 13 + 1 = 27.
  EXPECT_EQ(CellsText(14, 27, 52), "Invalid WildCat directory!");
  EXPECT_EQ(AttrAt(14, 27), 0x9C);
  // Wider than the interior: cut at both edges, the frame stays.
  WriteCentred(std::string(70, 'w'), 1, 0x1F);
  EXPECT_EQ(CharAt(11, 12), 0xB3);
  EXPECT_EQ(CharAt(11, 68), 0xB3);
  // The interior has 67 - 13 + 1 = 55 columns, so 55 of the 70 characters remain.
  EXPECT_EQ(CellsText(11, 13, 67), std::string(55, 'w'));
  WindowCloseTop();
  WindowFree(w);
}

TEST(WriteTest, InWindowCountsFromTheInterior) {
  ScriptedScreen screen;
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 18, 8, 62, 12, true, true, false, 0x4E, 0x4E, 0x4E, " ERROR! "));
  ASSERT_TRUE(WindowShow(w));
  WriteInWindow("Sorry, TAGGING limit is set to 50 areas!", 2, 2, 0x4E);
  // Interior position 2, 2 is row 8 + 2 = 10 and column 18 + 2 = 20, so 40 characters end at
  // column 59.
  EXPECT_EQ(CellsText(10, 20, 59), "Sorry, TAGGING limit is set to 50 areas!");
  WriteInWindow(std::string(60, 'q'), 1, 1, 0x4E);  // cut at the interior edge
  EXPECT_EQ(CharAt(9, 61), 'q');
  EXPECT_EQ(CharAt(9, 62), 0xB3);
  WindowCloseTop();
  WindowFree(w);
}

TEST(WriteTest, KeyBarSegments) {
  ScriptedScreen screen;
  // A write starts in attrs[0]; the control bytes 1, 2 and 3 in the text switch to attrs[1],
  // attrs[2] and attrs[3].
  const uint8_t attrs[4] = {0x74, 0x70, 0x7E, 0x70};
  const std::string first =
      " SPACE\x01 Tag\x01   Alt+I\x01 Insert\x01   Alt+C\x01 Clear\x01   Alt+D\x01 Delete\x01   F10";
  const std::string second = "\x01 Process\x02   ESC\x03 Exit ";
  // Control bytes take no cell: 68 - 8 = 60 columns here, so the second part starts at 61, and its
  // 23 - 3 = 20 columns end exactly at 80.
  ASSERT_EQ(first.size(), 68u);
  ASSERT_EQ(second.size(), 23u);
  WriteSwitched(first, 25, 1, attrs);
  // This part's leading \x01 switches before anything is drawn, so none of its cells shows
  // attrs[0].
  WriteSwitched(second, 25, 61, attrs);
  struct Segment {
    int from, to;
    const char* text;
    uint8_t attr;
  };
  const Segment table[] = {
      {1, 6, " SPACE", 0x74},     {7, 10, " Tag", 0x70},      {11, 18, "   Alt+I", 0x74},
      {19, 25, " Insert", 0x70},  {26, 33, "   Alt+C", 0x74}, {34, 39, " Clear", 0x70},
      {40, 47, "   Alt+D", 0x74}, {48, 54, " Delete", 0x70},  {55, 60, "   F10", 0x74},
      {61, 68, " Process", 0x70}, {69, 74, "   ESC", 0x7E},   {75, 80, " Exit ", 0x70},
  };
  for (const Segment& s : table) {
    EXPECT_EQ(CellsText(25, s.from, s.to), s.text) << s.text;
    for (int col = s.from; col <= s.to; ++col) EXPECT_EQ(AttrAt(25, col), s.attr) << s.text << col;
  }
}

TEST(WriteTest, SwitchedPopsBackToTheOuterAttribute) {
  ScriptedScreen screen;
  const uint8_t attrs[4] = {0x01, 0x02, 0x03, 0x04};
  // The literals are split because b, c, d and e are hex digits that would otherwise join the
  // escape before them. A repeated control byte undoes its own switch: \x01 and \x02 nest, the
  // second \x02 returns to 0x02, and the second \x01 to 0x01.
  WriteSwitched("a\x01" "b\x02" "c\x02" "d\x01" "e", 1, 1, attrs);
  EXPECT_EQ(CellsText(1, 1, 5), "abcde");
  const uint8_t expected[] = {0x01, 0x02, 0x03, 0x02, 0x01};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(AttrAt(1, i + 1), expected[i]) << i;
  WriteSwitched("xyz", 1, 79, attrs);  // cut at the edge
  EXPECT_EQ(CellsText(1, 79, 80), "xy");
}

TEST(StringTest, AltKeys) {
  EXPECT_EQ(AltKey('i'), KeyAltI);
  EXPECT_EQ(AltKey('C'), KeyAltC);
  EXPECT_EQ(AltKey('d'), KeyAltD);
  // Letters give their keyboard scan code in the high byte with a zero low byte, in either case; a
  // digit gives 0.
  EXPECT_EQ(AltKey('q'), 0x1000);
  EXPECT_EQ(AltKey('m'), 0x3200);
  EXPECT_EQ(AltKey('1'), 0);
}

}  // namespace

namespace {

// A backend that records what was presented before each key.
class RecordingBackend : public Backend {
 public:
  void Present(const ScreenState& s) override {
    ++presents;
    lastTopLeft = s.cells[0][0].ch;
  }
  KeyCode ReadKey() override {
    // Copied at the moment of reading, so a later Present can't change what the test sees.
    seenAtRead = lastTopLeft;
    presentsAtRead = presents;
    return KeyF10;
  }
  // -1 can't be a count, so it tells "no key was read" from "read before any Present".
  int presents = 0, presentsAtRead = -1;
  uint8_t lastTopLeft = 0, seenAtRead = 0;
};

TEST(BackendTest, WaitKeyPresentsTheScreenFirst) {
  ScriptedScreen screen;
  RecordingBackend rec;
  SetBackend(&rec);
  WriteAt("Q", 1, 1, 0x07);
  EXPECT_EQ(WaitKey(), KeyF10);
  EXPECT_EQ(rec.presentsAtRead, 1);
  EXPECT_EQ(rec.seenAtRead, 'Q');
  Refresh();
  EXPECT_EQ(rec.presents, 2);
  // The current backend is held by address, so it must stop pointing at rec before rec goes out of
  // scope.
  SetBackend(&screen.backend());
}

TEST(BackendTest, ScriptedScreenPutsThePreviousScreenBack) {
  Backend* before = &CurrentBackend();
  {
    ScriptedScreen screen({'a'});
    EXPECT_EQ(&CurrentBackend(), &screen.backend());
    {
      ScriptedScreen inner({'b'});
      EXPECT_EQ(WaitKey(), 'b');
    }
    // The inner screen read only from its own script, so the outer script still has its 'a'.
    EXPECT_EQ(WaitKey(), 'a');
  }
  EXPECT_EQ(&CurrentBackend(), before);
}

}  // namespace
