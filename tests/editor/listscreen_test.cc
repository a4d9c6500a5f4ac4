// The area list screen: item texts, the commands on the list and the
// scripted runs of the whole screen.
#include "app/flow.h"
#include "editor/listscreen.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/arealist.h"
#include "host/host.h"
#include "platform/exit.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"

namespace {

// Cell colours as the saved screens hold them. Tests locate the highlight by attribute alone, so a
// colour change in the list window has to be followed here.
constexpr uint8_t ItemAttr = 0x1F;
constexpr uint8_t HighlightAttr = 0x70;

// The text of a 39-column list cell of a saved screen, trailing blanks cut.
std::string CellOf(const ScreenState& s, int row, int col) {
  // Rows and columns count from 1 as on the screen, while cells is indexed from 0, hence the two
  // subtractions of 1.
  std::string out;
  for (int c = col; c < col + 39; ++c) out += char(s.cells[row - 1][c - 1].ch);
  // For a blank cell find_last_not_of answers npos, and npos + 1 wraps round to 0, so the result
  // is an empty string. The empty-list test relies on this.
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

std::string TextAt(const ScreenState& s, int row, int col, size_t length) {
  std::string out;
  // The second condition stops at the right edge of the screen, so a length that is too large
  // gives a shorter text instead of reading past the row.
  for (int c = col; c < col + int(length) && c <= ScreenCols(); ++c) out += char(s.cells[row - 1][c - 1].ch);
  return out;
}

// The screen position of list item `index` of the view (0 = top left).
struct CellPos {
  int row, col;
};
// Items run left to right, then down: index 0 is row 3, column 2; index 1 is row 3, column 41;
// index 41 is row 23, column 41, the last cell inside the frame.
CellPos ViewCell(int index) { return {3 + index / 2, index % 2 == 0 ? 2 : 41}; }

// The highlighted cell of a saved screen: its text, or nothing.
std::optional<std::string> Highlighted(const ScreenState& s) {
  // The view has 21 rows (3 to 23) of two cells, so 42 positions. The attribute of a cell's first
  // column stands for the cell, and the first match wins.
  for (int i = 0; i < 42; ++i) {
    CellPos p = ViewCell(i);
    if (s.cells[p.row - 1][p.col - 1].attr == HighlightAttr) return CellOf(s, p.row, p.col);
  }
  return std::nullopt;
}

bool ScreenHas(const ScreenState& s, const std::string& text) {
  // Rows are searched one at a time, so a text that breaks across two rows is not found.
  for (int row = 1; row <= ScreenRows(); ++row)
    if (TextAt(s, row, 1, ScreenCols()).find(text) != std::string::npos) return true;
  return false;
}

// A list screen run on `count` default areas with scripted keys. shots[i]
// is the screen just before key i was read.
class ListScreenRun {
 public:
  ListScreenRun(int count, std::vector<KeyCode> keys) : screen_(std::move(keys)) {
    HomePath = "/nonexistent/";
    BuildAreaList(count);
    AddListScreenKeys();
    // The callback keeps a pointer to this object, so a run must stay where it was built. The
    // screen is copied into shots because later keys change it.
    screen_.backend().onKey = [this](KeyCode) { shots.push_back(TheScreen()); };
  }
  // This body runs before the members are destroyed, so the scripted screen still exists while the
  // host is reset.
  ~ListScreenRun() { ProgramHost().Reset(); }
  // Runs the screen; answers the exit code when it ended the program.
  std::optional<int> Run() {
    // Ending the program arrives here as a ProgramExit exception. A result of 0 therefore means
    // that the program ended with code 0, and nullopt that EditAreaList returned to its caller;
    // the tests below tell ESC without changes from a confirmed quit this way.
    try {
      EditAreaList();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return std::nullopt;
  }
  ScriptedBackend& backend() { return screen_.backend(); }
  // Filled while Run is working, one entry per key read, so its size also tells how many keys were
  // consumed.
  std::vector<ScreenState> shots;

 private:
  ScriptedScreen screen_;
};

std::vector<KeyCode> Repeat(KeyCode k, int n) { return std::vector<KeyCode>(size_t(n), k); }
// Joins key scripts. The left side is taken by value and extended, so chains of + work on
// temporaries; a bare braced list can't be an operand, which is why the tests spell out
// std::vector<KeyCode>{...}.
std::vector<KeyCode> operator+(std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the live screen and not a saved one, so call it after Run and while the run object still
// exists.
bool ShowsClosingMessage() {
  return ScreenText().find("Thanks for using Arvolen4.10, a WildCat v4.1x utility!") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Item text.

struct ItemCase {
  const char* name;
  int count, item;
  std::string areaName;
  uint8_t flags;
  int tag;  // slot to put the node in, 0 for none
  std::string expected;
};

class ItemTextTest : public ::testing::TestWithParam<ItemCase> {
 protected:
  // TearDown comes before the fixture's members are destroyed, so the reset happens with the
  // screen still there.
  void TearDown() override {
    ProgramHost().Reset();
  }
  ScriptedScreen screen;  // 80 columns wide: the text is cut to 38
};

TEST_P(ItemTextTest, MarkNumberAndName) {
  const ItemCase& c = GetParam();
  BuildAreaList(c.count);
  ClearTags();
  AreaNode* node = NodeAt(c.item);
  node->Name = c.areaName;
  node->Flags = c.flags;
  // Fills the slots up to the wanted one with areas from the end of the list, so the table has no
  // gap. For tag 3 of 120 areas, slots 1 to 3 get areas 120, 119 and 118, and the next line puts
  // the tested node over slot 3. With tag 50 the fill reaches down to area 71, well clear of item
  // 7.
  for (int slot = 1; slot <= c.tag; ++slot) TagTable[size_t(slot - 1)] = NodeAt(c.count - slot + 1);
  if (c.tag) TagTable[size_t(c.tag - 1)] = node;
  EXPECT_EQ(AreaItemText(c.item), c.expected);
}

// Thirty characters, to meet the 38-column limit exactly: "(  ) 9. " takes 8 columns and leaves
// 30, "(  ) 42. " leaves 29 and "(  ) 120. " leaves 28.
const std::string Thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";

// The number is padded to the digits of the list's length, not of the item: item 7 takes one
// column among 9 areas, three among 120 and four among 1000. In the mark, deleted wins over
// cleared, and either one hides a tag number.
INSTANTIATE_TEST_SUITE_P(
    Items, ItemTextTest,
    ::testing::Values(
        ItemCase{"Plain120", 120, 7, "Utilities", 0, 0, "(  )   7. Utilities"},
        ItemCase{"Plain9", 9, 7, "Utilities", 0, 0, "(  ) 7. Utilities"},
        ItemCase{"Plain1000", 1000, 7, "Utilities", 0, 0, "(  )    7. Utilities"},
        ItemCase{"Tag3", 120, 7, "Utilities", 0, 3, "( 3)   7. Utilities"},
        ItemCase{"Tag12", 120, 7, "Utilities", 0, 12, "(12)   7. Utilities"},
        ItemCase{"Tag50", 120, 7, "Utilities", 0, 50, "(50)   7. Utilities"},
        ItemCase{"Cleared", 120, 7, "Utilities", AreaCleared, 0, "(*C)   7. Utilities"},
        ItemCase{"Deleted", 120, 7, "Utilities", AreaDeleted, 0, "(*D)   7. Utilities"},
        ItemCase{"BothShowDeleted", 120, 7, "Utilities", 3, 0, "(*D)   7. Utilities"},
        ItemCase{"ClearHidesTag", 120, 7, "Utilities", AreaCleared, 4, "(*C)   7. Utilities"},
        ItemCase{"DeleteHidesTag", 120, 7, "Utilities", AreaDeleted, 4, "(*D)   7. Utilities"},
        ItemCase{"ThirtyFitsWithNine", 9, 9, Thirty, 0, 0, "(  ) 9. " + Thirty},
        ItemCase{"ThirtyLosesOneWithNinetyNine", 99, 42, Thirty, 0, 0, "(  ) 42. " + Thirty.substr(0, 29)},
        ItemCase{"ThirtyLosesTwoWith120", 120, 120, Thirty, 0, 0, "(  ) 120. " + Thirty.substr(0, 28)}),
    [](const auto& info) { return std::string(info.param.name); });

// The number in the text comes from the place in the list: the first node keeps showing 1 although
// its Number is 3. Position 4 of three areas gives an empty text.
TEST(ItemText, PositionNotAreaNumberAndNothingPastTheEnd) {
  ScriptedScreen screen;
  BuildAreaList(3);
  NodeAt(1)->Number = 3;  // as after a move
  EXPECT_EQ(AreaItemText(1), "(  ) 1. Area 1");
  EXPECT_EQ(AreaItemText(4), "");
  FreeAreaList();
}

// ---------------------------------------------------------------------------
// The commands on their own.

TEST(Marks, ClearAndDeleteToggleTogether) {
  ScriptedScreen screen;
  struct Case {
    std::vector<char> toggles;  // 'C' or 'D', all on item 2
    uint8_t flags;
    std::string mark;
  };
  // Switching a mark on adds it to the other one, but switching it off drops both: D then C gives
  // 3, and a second C gives 0, not 1. The mark shows D whenever both are set.
  for (const Case& c : {Case{{'C'}, 2, "(*C)"}, Case{{'C', 'C'}, 0, "(  )"}, Case{{'D'}, 1, "(*D)"},
                        Case{{'D', 'C'}, 3, "(*D)"}, Case{{'D', 'C', 'C'}, 0, "(  )"},
                        Case{{'C', 'D'}, 3, "(*D)"}, Case{{'C', 'D', 'D'}, 0, "(  )"}}) {
    // A new list for each case, so that no flags carry over from the case before.
    BuildAreaList(5);
    ClearTags();
    for (char t : c.toggles) {
      // The commands take the position by reference and move it on, so it is set back to 2 before
      // each toggle; otherwise the second toggle would mark item 3.
      int p = 2;
      t == 'C' ? ToggleCleared(p) : ToggleDeleted(p);
      EXPECT_EQ(p, 3);
    }
    EXPECT_EQ(NodeAt(2)->Flags, c.flags);
    EXPECT_EQ(AreaItemText(2).substr(0, 4), c.mark);
  }
  FreeAreaList();
}

TEST(Tags, FiftyLimitStillLetsATaggedAreaBeUntagged) {
  // The single key closes the one error window this test expects.
  ScriptedScreen screen({KeyEnter});
  std::string shown;
  // Called while the window waits for its key, the last moment its text can be read. Columns 20 to
  // 59 hold the message's 40 characters.
  screen.backend().onKey = [&](KeyCode) { shown = CellsText(10, 20, 59); };
  BuildAreaList(60);
  ClearTags();
  for (int k = 1; k <= 50; ++k) {
    // A copy, because ToggleTag moves the position on and would disturb the loop counter. Area k
    // ends up in slot k.
    int p = k;
    ToggleTag(p);
  }
  EXPECT_EQ(TagNumberOf(NodeAt(50)), 50);
  int p = 51;
  // The refused tag leaves the position at 51, whereas a successful one steps to the next item.
  ToggleTag(p);
  EXPECT_EQ(shown, "Sorry, TAGGING limit is set to 50 areas!");
  EXPECT_EQ(p, 51);
  EXPECT_EQ(TagNumberOf(NodeAt(51)), 0);
  p = 10;
  ToggleTag(p);  // no key left: an error window would throw
  EXPECT_EQ(p, 11);
  // Untagging closes the gap: area 11 goes from tag 11 to 10, area 50 from 50 to 49, and the last
  // slot, index 49, becomes empty.
  EXPECT_EQ(TagNumberOf(NodeAt(10)), 0);
  EXPECT_EQ(TagNumberOf(NodeAt(11)), 10);
  EXPECT_EQ(TagNumberOf(NodeAt(50)), 49);
  EXPECT_EQ(TagTable[49], nullptr);
  ProgramHost().Reset();
}

struct MoveCase {
  const char* name;
  int count;
  std::vector<int> tags;  // positions, in tag order
  // The position behind which the tagged areas are to be inserted.
  int at;
  std::vector<int> order;  // expected Numbers in list order
  std::string error;       // expected refusal, empty when it moves
};

class MoveTest : public ::testing::TestWithParam<MoveCase> {
 protected:
  void TearDown() override {
    ProgramHost().Reset();
  }
};

TEST_P(MoveTest, TaggedAreasLandBehindTheInsertPoint) {
  const MoveCase& c = GetParam();
  // A case that should move gets no keys, so an unexpected error window would find the script
  // empty.
  ScriptedScreen screen(c.error.empty() ? std::vector<KeyCode>{} : std::vector<KeyCode>{KeyEnter});
  std::string shown;
  // The whole row is kept because the two refusals differ in length and start in different
  // columns; the check below searches for the text in it.
  screen.backend().onKey = [&](KeyCode) { shown = CellsText(10, 1, 80); };
  BuildAreaList(c.count);
  ClearTags();
  for (int pos : c.tags) {
    // ToggleTag changes its argument, and the case's own positions are needed again at the end of
    // the test.
    int p = pos;
    ToggleTag(p);
  }
  MoveTaggedAreas(c.at);
  // The nodes keep their Number through a move, so listing the Numbers shows the new order
  // directly.
  EXPECT_EQ(ListNumbers(), c.order);
  EXPECT_EQ(AreaListLength(), c.count);
  if (c.error.empty()) {
    // A successful move uses up the tags, so the first slot is empty afterwards.
    EXPECT_EQ(TagTable[0], nullptr);
    return;
  }
  EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
  // A refusal changes neither the order nor the tags, so the positions of the case still name the
  // same nodes.
  for (size_t i = 0; i < c.tags.size(); ++i)
    EXPECT_EQ(TagTable[i], NodeAt(c.tags[i])) << "tags stay";
}

// The two refusals, also looked for by the whole-screen test. Messages start at column (80 -
// length) / 2: 50 characters at column 15, 32 at column 24.
const std::string TaggedPoint = "You can't select a TAGGED area as an insert point!";
const std::string NotPermitted = "This operation is not permitted!";

// In Example, taking out 5, 2 and 9 leaves 1 3 4 6 7 8 10, and the three go in behind 7 in tag
// order, not list order. The refusals go slot by slot and the first slot that objects picks the
// message: with tags 3, 2 at point 2, slot 1 holds the area right behind the point, so
// NotPermitted comes before slot 2 is found to be the point itself.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(
        MoveCase{"Example", 10, {5, 2, 9}, 7, {1, 3, 4, 6, 7, 5, 2, 9, 8, 10}, ""},
        MoveCase{"AfterLast", 6, {2, 4}, 6, {1, 3, 5, 6, 2, 4}, ""},
        MoveCase{"HeadMovesDown", 4, {1}, 3, {2, 3, 1, 4}, ""},
        MoveCase{"FromBelowUp", 4, {3}, 1, {1, 3, 2, 4}, ""},
        MoveCase{"HeadAndLaterTags", 5, {4, 1}, 2, {2, 4, 1, 3, 5}, ""},
        MoveCase{"NothingTagged", 4, {}, 2, {1, 2, 3, 4}, ""},
        MoveCase{"TaggedInsertPoint", 5, {3}, 3, {1, 2, 3, 4, 5}, TaggedPoint},
        MoveCase{"NextIsTagged", 5, {3}, 2, {1, 2, 3, 4, 5}, NotPermitted},
        MoveCase{"FirstSlotDecides", 5, {3, 2}, 2, {1, 2, 3, 4, 5}, NotPermitted},
        MoveCase{"LaterSlotHoldsPoint", 5, {5, 3}, 3, {1, 2, 3, 4, 5}, TaggedPoint}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The whole screen.

TEST(ListScreen, LayoutAndScrollingThrough120Areas) {
  ListScreenRun run(120, {KeyEsc});
  // Bound before the run, when shots is still empty; it is a reference, so it sees what Run adds.
  const std::vector<ScreenState>& shots = run.shots;
  // ESC on an unchanged list ends the program, hence 0 and not nullopt.
  EXPECT_EQ(run.Run(), 0);
  ASSERT_GE(shots.size(), 1u);
  const ScreenState& s = shots[0];
  // Frame across rows 2 to 24, no header.
  EXPECT_EQ(s.cells[1][0].ch, 0xD5);
  // These indices count from 0: cells[1] is screen row 2, cells[23] is row 24 and column index 79
  // is column 80.
  EXPECT_EQ(s.cells[1][79].ch, 0xB8);
  EXPECT_EQ(s.cells[23][0].ch, 0xD4);
  EXPECT_EQ(s.cells[23][79].ch, 0xBE);
  EXPECT_EQ(TextAt(s, 2, 2, 78), std::string(78, char(0xCD)));
  EXPECT_EQ(s.cells[1][0].attr, ItemAttr);
  // Two cells per row, row by row; the highlight covers item 1's whole cell.
  EXPECT_EQ(CellOf(s, 3, 2), "(  )   1. Area 1");
  EXPECT_EQ(CellOf(s, 3, 41), "(  )   2. Area 2");
  EXPECT_EQ(CellOf(s, 4, 2), "(  )   3. Area 3");
  EXPECT_EQ(CellOf(s, 23, 41), "(  )  42. Area 42");
  // The left cell covers columns 2 to 40, blanks included; the next check, at column 41, shows
  // that the highlight doesn't spill into the right cell.
  for (int col = 2; col <= 40; ++col) EXPECT_EQ(s.cells[2][col - 1].attr, HighlightAttr) << col;
  EXPECT_EQ(s.cells[2][40].attr, ItemAttr);
  EXPECT_EQ(s.cells[22][78].attr, ItemAttr);
  // The note on the bottom frame: items lie below only.
  EXPECT_EQ(TextAt(s, 24, 67, 13), " |\x19 for more ");
  EXPECT_EQ(s.cells[23][66].attr, ItemAttr);
}

TEST(ListScreen, ScrollsWithTheMoreNote) {
  ListScreenRun run(120, {KeyPgDn, KeyEnd, KeyHome, KeyEsc});
  EXPECT_EQ(run.Run(), 0);
  ASSERT_EQ(run.shots.size(), 4u);
  struct View {
    int firstItem;
    std::string highlighted, note;
  };
  // Entry i is the view before key i, so entry 1 shows the effect of PgDn. PgDn moves a full view,
  // from item 1 to 43. End puts item 120 on the bottom row: 60 rows less the 21 shown leaves 39
  // above, so the view starts at 2 * 39 + 1 = 79. In the note, an arrow stands for items beyond
  // that edge and a bar for none.
  const View views[] = {
      {1, "(  )   1. Area 1", " |\x19 for more "},
      {43, "(  )  43. Area 43", " \x18\x19 for more "},
      {79, "(  ) 120. Area 120", " \x18| for more "},
      {1, "(  )   1. Area 1", " |\x19 for more "},
  };
  for (size_t i = 0; i < 4; ++i) {
    const ScreenState& s = run.shots[i];
    // Skips the four characters of the mark and rebuilds the number padded to three columns, the
    // width for 120 areas.
    EXPECT_EQ(CellOf(s, 3, 2).substr(4), " " + std::string(views[i].firstItem < 100 ? " " : "") +
                                             (views[i].firstItem < 10 ? " " : "") +
                                             std::to_string(views[i].firstItem) + ". Area " +
                                             std::to_string(views[i].firstItem))
        << i;
    EXPECT_EQ(Highlighted(s), views[i].highlighted) << i;
    EXPECT_EQ(TextAt(s, 24, 67, 13), views[i].note) << i;
  }
  EXPECT_TRUE(ShowsClosingMessage());
}

// (A tag is a change: ESC asks before it is lost.)
TEST(ListScreen, SpaceOnTheLastItemKeepsTheHighlightThere) {
  // Unlike Alt+C and Alt+D, which go round to item 1 from the last item, Space stays there.
  ListScreenRun run(5, {KeyEnd, KeySpace, KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  ASSERT_EQ(run.shots.size(), 4u);
  EXPECT_EQ(Highlighted(run.shots[2]), "( 1) 5. Area 5");
}

class MarkOnLastItem : public ::testing::TestWithParam<KeyCode> {};

TEST_P(MarkOnLastItem, WrapsToItemOneWithTheViewAtTheTop) {
  const KeyCode key = GetParam();
  // The second End goes back to item 120, to prove that the mark landed there before the highlight
  // wrapped.
  ListScreenRun run(120, {KeyEnd, key, KeyEnd, KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  ASSERT_EQ(run.shots.size(), 5u);
  EXPECT_EQ(Highlighted(run.shots[2]), "(  )   1. Area 1");
  EXPECT_EQ(CellOf(run.shots[2], 3, 2), "(  )   1. Area 1");
  EXPECT_EQ(Highlighted(run.shots[3]), std::string(key == KeyAltC ? "(*C)" : "(*D)") + " 120. Area 120");
}

INSTANTIATE_TEST_SUITE_P(Keys, MarkOnLastItem, ::testing::Values(KeyAltC, KeyAltD),
                         [](const auto& info) { return std::string(info.param == KeyAltC ? "AltC" : "AltD"); });

struct UntagCase {
  const char* name;
  KeyCode key;
  std::string item2;
};

class UntagTest : public ::testing::TestWithParam<UntagCase> {};

TEST_P(UntagTest, LaterTagsMoveDownOne) {
  const UntagCase& c = GetParam();
  // Three Spaces tag areas 1 to 3, then Home and Right return to item 2. Clear and delete marks
  // also take the area's tag away, so with each of the three keys area 3 drops from tag 3 to 2.
  ListScreenRun run(10, {KeySpace, KeySpace, KeySpace, KeyHome, KeyRight, c.key, KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  // The list before the quit question.
  const ScreenState& s = run.shots[run.shots.size() - 2];
  EXPECT_EQ(CellOf(s, 3, 2), "( 1)  1. Area 1");
  EXPECT_EQ(CellOf(s, 3, 41), c.item2);
  EXPECT_EQ(CellOf(s, 4, 2), "( 2)  3. Area 3");
  EXPECT_EQ(Highlighted(s), "( 2)  3. Area 3");
}

INSTANTIATE_TEST_SUITE_P(Keys, UntagTest,
                         ::testing::Values(UntagCase{"Space", KeySpace, "(  )  2. Area 2"},
                                           UntagCase{"AltC", KeyAltC, "(*C)  2. Area 2"},
                                           UntagCase{"AltD", KeyAltD, "(*D)  2. Area 2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListScreen, FiftyTagLimitOnScreen) {
  // Keys 0 to 49 tag areas 1 to 50, key 50 is the refused Space and F1 (key 51) merely closes the
  // error window. Left, Space, Space then work on items 50 and 51, which leaves shot 55 as the
  // list before ESC.
  ListScreenRun run(60, Repeat(KeySpace, 50) + std::vector<KeyCode>{KeySpace, KeyF1, KeyLeft, KeySpace,
                                                                    KeySpace, KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  ASSERT_EQ(run.shots.size(), 57u);
  // Key 51 is read by the error window.
  const ScreenState& error = run.shots[51];
  EXPECT_EQ(TextAt(error, 10, 20, 40), "Sorry, TAGGING limit is set to 50 areas!");
  EXPECT_EQ(error.cells[7][17].ch, 0xD5);
  EXPECT_EQ(Highlighted(run.shots[52]), "(  ) 51. Area 51");
  // The view scrolled to keep item 51 on the bottom row.
  EXPECT_EQ(CellOf(run.shots[52], 3, 2), "(11) 11. Area 11");
  EXPECT_EQ(CellOf(run.shots[52], 22, 41), "(50) 50. Area 50");
  // Left, Space: item 50 untagged; Space again tags item 51 as tag 50.
  EXPECT_EQ(CellOf(run.shots[55], 22, 41), "(  ) 50. Area 50");
  EXPECT_EQ(CellOf(run.shots[55], 23, 2), "(50) 51. Area 51");
  EXPECT_EQ(Highlighted(run.shots[55]), "(  ) 52. Area 52");
}

TEST(ListScreen, RefusedMovesChangeNothing) {
  ListScreenRun run(10, {KeyRight, KeyRight, KeySpace, KeyLeft, KeyAltI, KeyF1, KeyLeft, KeyAltI, KeyF1,
                         KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  ASSERT_EQ(run.shots.size(), 11u);
  EXPECT_EQ(TextAt(run.shots[5], 10, 15, 50), TaggedPoint);
  EXPECT_EQ(TextAt(run.shots[8], 10, 24, 32), NotPermitted);
  EXPECT_EQ(CellOf(run.shots[9], 4, 2), "( 1)  3. Area 3");
  EXPECT_EQ(Highlighted(run.shots[9]), "(  )  2. Area 2");
  EXPECT_EQ(ListNumbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(ListScreen, TagFiveTwoNineAndInsertAtSeven) {
  // The walk allows for the step Space makes after tagging: right to 5, tag, on to 6; left to 2,
  // tag, on to 3; right to 9, tag, on to 10; left to 7 for the insert.
  ListScreenRun run(12, Repeat(KeyRight, 4) + std::vector<KeyCode>{KeySpace} + Repeat(KeyLeft, 4) +
                            std::vector<KeyCode>{KeySpace} + Repeat(KeyRight, 6) +
                            std::vector<KeyCode>{KeySpace} + Repeat(KeyLeft, 3) +
                            std::vector<KeyCode>{KeyAltI, KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  const std::vector<int> order = {1, 3, 4, 6, 7, 5, 2, 9, 8, 10, 11, 12};
  // Can be read after the run because a confirmed quit returns without ending the program and
  // leaves the list in place.
  EXPECT_EQ(ListNumbers(), order);
  // Before the ESC: the tags are gone and the numbers run 1, 2, 3 ... in
  // the new order; the highlight stayed on position 7, now area 2.
  const ScreenState& s = run.shots[run.shots.size() - 2];
  for (int i = 0; i < 12; ++i) {
    CellPos p = ViewCell(i);
    std::string num = std::to_string(i + 1);
    EXPECT_EQ(CellOf(s, p.row, p.col),
              "(  ) " + std::string(2 - num.size(), ' ') + num + ". Area " + std::to_string(order[size_t(i)]));
  }
  EXPECT_EQ(Highlighted(s), "(  )  7. Area 2");
}

struct QuitCase {
  const char* name;
  std::vector<KeyCode> answer;
};

class QuitQuestion : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitQuestion, YesReturnsAfterAnInsert) {
  ListScreenRun run(10, std::vector<KeyCode>{KeyAltI, KeyEsc} + GetParam().answer);
  EXPECT_EQ(run.Run(), std::nullopt);
  const ScreenState& q = run.shots[2];
  EXPECT_EQ(q.cells[9][14].ch, 0xD5);
  EXPECT_EQ(q.cells[13][64].ch, 0xBE);
  EXPECT_EQ(q.cells[9][14].attr, 0x4E);
  EXPECT_NE(TextAt(q, 10, 15, 51).find(" Abort Request? "), std::string::npos);
  EXPECT_EQ(TextAt(q, 12, 18, 43), "Changes were made, still want to QUIT? [Y] ");
  EXPECT_EQ(q.cells[11][17].attr, 0x4F);
  // Both windows are gone; the program has not ended.
  EXPECT_NE(CharAt(2, 1), 0xD5);
  EXPECT_FALSE(ShowsClosingMessage());
  EXPECT_EQ(AreaListLength(), 10);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitQuestion,
                         ::testing::Values(QuitCase{"Y", {'Y'}}, QuitCase{"LowerY", {'y'}},
                                           QuitCase{"Enter", {KeyEnter}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListScreen, NoToTheQuitQuestionGoesBackToTheList) {
  ListScreenRun run(10, {KeyRight, KeyAltI, KeyEsc, 'N', KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  ASSERT_EQ(run.shots.size(), 6u);
  const ScreenState& back = run.shots[4];
  EXPECT_FALSE(ScreenHas(back, " Abort Request? "));
  // Shot 2 was taken just before the first ESC, so closing the question must restore the text of
  // that screen row by row.
  for (int row = 1; row <= ScreenRows(); ++row)
    EXPECT_EQ(TextAt(back, row, 1, ScreenCols()), TextAt(run.shots[2], row, 1, ScreenCols())) << row;
  EXPECT_EQ(Highlighted(back), "(  )  2. Area 2");
  EXPECT_TRUE(ScreenHas(run.shots[5], " Abort Request? "));
}

// Tags and marks alone are changes too: ESC would lose them, and asks.
class MarksAlone : public ::testing::TestWithParam<std::vector<KeyCode>> {};

TEST_P(MarksAlone, EscAsksTheQuitQuestionAndNoKeepsThem) {
  ListScreenRun run(10, GetParam() + std::vector<KeyCode>{KeyEsc, 'N', KeyEsc, 'Y'});
  EXPECT_EQ(run.Run(), std::nullopt);
  // The scripts differ in length, so shots are counted from the end: n - 3 waits for 'N', n - 2 is
  // the list again and n - 1 is the second question.
  const size_t n = run.shots.size();
  ASSERT_GE(n, 4u);
  EXPECT_TRUE(ScreenHas(run.shots[n - 3], " Abort Request? "));
  EXPECT_FALSE(ScreenHas(run.shots[n - 2], " Abort Request? "));
  EXPECT_TRUE(ScreenHas(run.shots[n - 1], " Abort Request? "));
  EXPECT_FALSE(ShowsClosingMessage());
}

std::string MarksAloneName(const ::testing::TestParamInfo<std::vector<KeyCode>>& info) {
  // Picked by index, so the order and number of names must match the values of the instantiation
  // below.
  static const char* const names[] = {"Tags", "Clear", "Delete", "MarksAndATag"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Keys, MarksAlone,
                         ::testing::Values(std::vector<KeyCode>{KeySpace, KeySpace},
                                           std::vector<KeyCode>{KeyAltC}, std::vector<KeyCode>{KeyAltD},
                                           std::vector<KeyCode>{KeyAltC, KeyAltD, KeySpace}),
                         MarksAloneName);

class EndWithoutQuestion : public ::testing::TestWithParam<std::vector<KeyCode>> {};

TEST_P(EndWithoutQuestion, EscWithoutChangesEndsTheProgram) {
  ListScreenRun run(10, GetParam());
  EXPECT_EQ(run.Run(), 0);
  for (const ScreenState& s : run.shots) EXPECT_FALSE(ScreenHas(s, " Abort Request? "));
  // With no keys left over, Enter can't have ended the screen early: the ESC behind it was read
  // too.
  EXPECT_EQ(run.backend().remaining(), 0u);
  EXPECT_TRUE(ShowsClosingMessage());
}

std::string EndWithoutQuestionName(const ::testing::TestParamInfo<std::vector<KeyCode>>& info) {
  // Also picked by index; a new script below needs its name at the same place here.
  static const char* const names[] = {"Esc", "EnterThenEsc", "F10Unchanged"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Keys, EndWithoutQuestion,
                         ::testing::Values(std::vector<KeyCode>{KeyEsc},
                                           std::vector<KeyCode>{KeyEnter, KeyEsc},
                                           std::vector<KeyCode>{KeyF10}),
                         EndWithoutQuestionName);

TEST(ListScreen, EmptyListIgnoresTheCommands) {
  // Alt+I, which counts as a change on a filled list even without tags, must not do so here;
  // otherwise ESC would ask its question and find no key to answer it.
  ListScreenRun run(0, {KeySpace, KeyAltC, KeyAltD, KeyAltI, KeyEnter, KeyDown, KeyEnd, KeyEsc});
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.backend().remaining(), 0u);
  EXPECT_FALSE(ChangesMade);
  for (const ScreenState& s : run.shots) {
    EXPECT_FALSE(Highlighted(s).has_value());
    EXPECT_EQ(CellOf(s, 3, 2), "");
  }
  EXPECT_TRUE(ShowsClosingMessage());
}

TEST(ListScreen, EmptyListF10FindsNothingToDo) {
  ListScreenRun run(0, {KeyF10});
  EXPECT_EQ(run.Run(), 0);
  EXPECT_TRUE(ShowsClosingMessage());
}

TEST(ListScreen, NoListWindowReturnsAtOnce) {
  ListScreenRun run(10, {KeyEsc});
  SetWindowCreateHook([] { return false; });
  EXPECT_EQ(run.Run(), std::nullopt);
  // The ESC is still unread: without its window the screen returns before asking for a key.
  EXPECT_EQ(run.backend().remaining(), 1u);
}

// ---------------------------------------------------------------------------
// The screen on its own: it answers what the operator chose and leaves its
// window open for what follows (the processing draws over it); the flow
// acts on the answer.

struct ChoiceCase {
  const char* name;
  std::vector<KeyCode> keys;
  // Quit is the answer to ESC on an unchanged list, Leave to a confirmed ESC after changes.
  // EditAreaList ends the program in the first case and returns in the second.
  ListChoice choice;
};

class ListChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  void TearDown() override { ProgramHost().Reset(); }
};

TEST_P(ListChoiceTest, AnswersTheChoiceWithTheListStillShown) {
  const ChoiceCase& c = GetParam();
  ScriptedScreen screen(c.keys);
  HomePath = "/nonexistent/";
  BuildAreaList(10);
  AddListScreenKeys();
  Window* list = nullptr;
  // The list pointer is passed by reference and receives the open window. The caller has to close
  // it with CloseListScreen, which also sets the pointer back to null.
  EXPECT_EQ(RunListScreen(list), c.choice);
  ASSERT_NE(list, nullptr);
  EXPECT_NE(ScreenText().find("Area 10"), std::string::npos) << "the list is still on the screen";
  EXPECT_FALSE(ShowsClosingMessage());
  CloseListScreen(list);
  EXPECT_EQ(list, nullptr);
}

// F10 answers Process without a question even when marks or moves are pending; changes matter just
// to ESC.
INSTANTIATE_TEST_SUITE_P(
    Keys, ListChoiceTest,
    ::testing::Values(ChoiceCase{"F10", {KeyF10}, ListChoice::Process},
                      ChoiceCase{"F10AfterMarks", {KeyAltD, KeyAltC, KeySpace, KeyF10}, ListChoice::Process},
                      ChoiceCase{"EscWithoutChanges", {KeyDown, KeyEsc}, ListChoice::Quit},
                      ChoiceCase{"EscAfterMarksConfirmed", {KeyAltD, KeySpace, KeyEsc, 'Y'}, ListChoice::Leave},
                      ChoiceCase{"EscAfterMoveConfirmed", {KeyAltI, KeyEsc, 'Y'}, ListChoice::Leave},
                      ChoiceCase{"EscAfterMoveDeclinedThenF10", {KeyAltI, KeyEsc, 'N', KeyF10}, ListChoice::Process}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(ListChoice, NoWindowShowsNothing) {
  ScriptedScreen screen({KeyF10});
  HomePath = "/nonexistent/";
  BuildAreaList(3);
  // Kept to prove that a refused window leaves the screen's text untouched.
  const std::string before = ScreenText();
  SetWindowCreateHook([] { return false; });
  Window* list = nullptr;
  EXPECT_EQ(RunListScreen(list), ListChoice::NoWindow);
  EXPECT_EQ(list, nullptr);
  SetWindowCreateHook(nullptr);
  EXPECT_EQ(ScreenText(), before);
  ProgramHost().Reset();
}

}  // namespace
