// The area list: loading FILEAREA.DAT, the checks against MAKEWILD.DAT,
// walking the list and the numbering rule.
#include "host/arealist.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/hostrecords.h"
#include "screen/dialogs.h"
#include "platform/exit.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/tempdir.h"

namespace {

// TearDown runs before the fixture's members are destroyed, so the host is reset while dir, which
// UseHost pointed it at, still exists.
class AreaListLoadTest : public ::testing::Test {
 protected:
  void TearDown() override { ProgramHost().Reset(); }
  TempDir dir;
};

TEST_F(AreaListLoadTest, LoadsEveryRecordInFileOrder) {
  const std::string thirty = "Thirty characters, blanks kep";  // 29 + trailing blank
  // The names are compared exactly, so trimming at either end would show: the second fills all 30
  // characters and ends in a blank, the third begins with two.
  const std::vector<std::string> names = {"Utilities", thirty + " ", "  Leading", "Z"};
  dir.Write("FILEAREA.DAT", FileAreaBytes(names));
  // The count must match the records written; a difference makes LoadAreaList end the program, as
  // the mismatch cases below show.
  UseHost(dir.path(), 4);
  ScriptedScreen screen;
  const std::string before = ScreenText();
  // Four records take four steps and are expected to come back to this character, so the number of
  // names and the check on Spinner belong together.
  Spinner = 0xB3;

  LoadAreaList();

  EXPECT_EQ(NewAreaCount, 4);
  ASSERT_EQ(AreaListLength(), 4);
  for (int k = 1; k <= 4; ++k) {
    // The assertion stops the test before a null node is dereferenced. Positions count from 1 and
    // names from 0, so node 1 is compared with names[0].
    ASSERT_NE(NodeAt(k), nullptr);
    EXPECT_EQ(NodeAt(k)->Number, k);
    EXPECT_EQ(NodeAt(k)->Name, names[size_t(k - 1)]);
    EXPECT_EQ(NodeAt(k)->Flags, 0);
  }
  EXPECT_EQ(NodeAt(2)->Name.size(), 30u);
  // Positions run from 1 to the list's length; those just outside, here 0 and 5, give null.
  EXPECT_EQ(NodeAt(5), nullptr);
  EXPECT_EQ(NodeAt(0), nullptr);
  // One spinner step per record, and the status window is gone again.
  EXPECT_EQ(Spinner, 0xB3);
  EXPECT_EQ(ScreenText(), before);
}

TEST_F(AreaListLoadTest, NameWithOverlongLengthByteIsCutToThirty) {
  std::string bytes = FileAreaBytes(std::vector<std::string>{"x"});
  bytes[0] = char(40);  // damaged: longer than the 30-character field
  // The characters follow the length byte, so the field is bytes 1 to 30. Filling on to byte 40
  // gives a reader that believed the length 40 N's instead of at most 30.
  for (int i = 1; i <= 40; ++i) bytes[size_t(i)] = 'N';
  dir.Write("FILEAREA.DAT", bytes);
  UseHost(dir.path(), 1);
  ScriptedScreen screen;
  LoadAreaList();
  ASSERT_EQ(AreaListLength(), 1);
  EXPECT_LE(NodeAt(1)->Name.size(), 30u);
}

TEST_F(AreaListLoadTest, FindsTheFileWhateverItsCase) {
  dir.Write("filearea.dat", FileAreaBytes(3));
  UseHost(dir.path(), 3);
  ScriptedScreen screen;
  LoadAreaList();
  EXPECT_EQ(ListNumbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(NodeAt(3)->Name, "Area 3");
}

TEST_F(AreaListLoadTest, EmptyFileWithNoAreasGivesEmptyList) {
  dir.Write("FILEAREA.DAT", "");
  // An empty file is valid when the host also expects no areas; the same file with 3 expected ends
  // the program (EmptyButAreasExpected).
  UseHost(dir.path(), 0);
  ScriptedScreen screen;
  LoadAreaList();
  EXPECT_EQ(AreaList, nullptr);
  EXPECT_EQ(NewAreaCount, 0);
}

TEST_F(AreaListLoadTest, NoStatusWindowSkipsTheLoad) {
  dir.Write("FILEAREA.DAT", FileAreaBytes(3));
  UseHost(dir.path(), 3);
  ScriptedScreen screen;
  // File and count agree here, so the refused window alone keeps the list empty, and the load
  // returns without ending the program.
  SetWindowCreateHook([] { return false; });
  LoadAreaList();
  EXPECT_EQ(AreaList, nullptr);
  EXPECT_EQ(NewAreaCount, 0);
}

struct MismatchCase {
  const char* name;
  bool writeFile;
  int records;
  int extraBytes;
  uint16_t expected;
  std::string message;
};

class AreaListMismatchTest : public ::testing::TestWithParam<MismatchCase> {
 protected:
  void TearDown() override {
    ProgramHost().Reset();
  }
  TempDir dir;
};

TEST_P(AreaListMismatchTest, ShowsBothCountsAndEndsWithoutWriting) {
  const MismatchCase& c = GetParam();
  std::string bytes = FileAreaBytes(c.records) + std::string(size_t(c.extraBytes), 'x');
  if (c.writeFile) dir.Write("FILEAREA.DAT", bytes);
  UseHost(dir.path(), c.expected);
  ScriptedScreen screen({KeyF1});
  std::string shown;
  // The message is read from the screen while the key is being delivered, because by the end the
  // farewell text is shown.
  screen.backend().onKey = [&](KeyCode) { shown = CellsText(10, 1, 80); };

  // Stays -1 if LoadAreaList returns normally, so a missing exit cannot pass for exit code 0.
  int code = -1;
  try {
    LoadAreaList();
  } catch (const ProgramExit& e) {
    code = e.code;
  }

  EXPECT_EQ(code, 0);
  ASSERT_LE(c.message.size(), 74u);
  EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
  // The one scripted key must have been used: the message waits for a key before the program ends.
  EXPECT_EQ(screen.backend().remaining(), 0u);
  EXPECT_NE(ScreenText().find("Thanks for using Arvolen4.10"), std::string::npos);
  EXPECT_EQ(AreaList, nullptr);
  if (c.writeFile) EXPECT_EQ(dir.Read("FILEAREA.DAT"), bytes);
  else EXPECT_FALSE(dir.Exists("FILEAREA.DAT"));
}

// A missing file and an empty one give different messages. In PartialRecord the counts agree (4
// and 4), so the 11 leftover bytes alone cause the exit. Case names become part of the test names
// and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Counts, AreaListMismatchTest,
    ::testing::Values(
        MismatchCase{"Missing", false, 0, 0, 120,
                     "FILEAREA.DAT cannot be opened, MAKEWILD.DAT says 120 areas!"},
        MismatchCase{"Fewer", true, 118, 0, 120, "FILEAREA.DAT holds 118 areas, MAKEWILD.DAT says 120!"},
        MismatchCase{"More", true, 5, 0, 4, "FILEAREA.DAT holds 5 areas, MAKEWILD.DAT says 4!"},
        MismatchCase{"EmptyButAreasExpected", true, 0, 0, 3,
                     "FILEAREA.DAT holds 0 areas, MAKEWILD.DAT says 3!"},
        MismatchCase{"PartialRecord", true, 4, 11, 4,
                     "FILEAREA.DAT holds 4 areas and 11 bytes, MAKEWILD.DAT says 4!"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The numbering rule.

struct NumberingCase {
  const char* name;
  std::vector<int> order;          // Numbers in list order
  // Areas without an entry keep the Flags of a new node.
  std::map<int, uint8_t> flags;    // Number -> Flags
  std::vector<int> newNumbers;     // in list order; 0 for deleted
};

// BuildList fills the program's own list, so it is freed after each case to keep nodes from
// reaching the next test.
class NumberingRuleTest : public ::testing::TestWithParam<NumberingCase> {
 protected:
  void TearDown() override { FreeAreaList(); }
};

// Builds the list in the given order with the given flags.
void BuildList(const NumberingCase& c) {
  std::vector<AreaNode> nodes;
  for (int number : c.order) {
    // The reference holds only until the next emplace_back, which may move the nodes.
    AreaNode& n = nodes.emplace_back();
    n.Number = uint16_t(number);
    auto f = c.flags.find(number);
    if (f != c.flags.end()) n.Flags = f->second;
  }
  ProgramAreaList().Assign(std::move(nodes));
}

TEST_P(NumberingRuleTest, NewNumbersFollowListPositionSkippingDeleted) {
  const NumberingCase& c = GetParam();
  BuildList(c);
  std::vector<int> seen, got;
  ForEachNewNumber([&](const AreaNode& n, uint16_t newNumber) {
    seen.push_back(n.Number);
    got.push_back(newNumber);
  });
  // Deleted nodes are visited too, with new number 0, so the walk covers the whole order.
  EXPECT_EQ(seen, c.order);
  EXPECT_EQ(got, c.newNumbers);

  const std::vector<uint16_t> table = NewNumberTable();
  int largest = 0;
  for (int number : c.order) largest = std::max(largest, number);
  // The table is indexed by old number, with slot 0 belonging to no area; an empty list still
  // gives one slot. For order 3, 1, 2, 5, 4 with 1 deleted, slots 1 to 5 hold 0, 2, 1, 4, 3. The
  // size is asserted before the loop indexes by it.
  ASSERT_EQ(table.size(), size_t(largest) + 1);
  for (size_t i = 0; i < c.order.size(); ++i)
    EXPECT_EQ(table[size_t(c.order[i])], c.newNumbers[i]) << "area " << c.order[i];
}

// A deleted area takes no number and those after it move up; a cleared one keeps its place in the
// count. With both flags set, deletion wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberingRuleTest,
    ::testing::Values(
        NumberingCase{"LoadOrder", {1, 2, 3, 4, 5}, {}, {1, 2, 3, 4, 5}},
        NumberingCase{"DeleteSecond", {1, 2, 3, 4, 5}, {{2, AreaDeleted}}, {1, 0, 2, 3, 4}},
        NumberingCase{"ClearSecond", {1, 2, 3, 4, 5}, {{2, AreaCleared}}, {1, 2, 3, 4, 5}},
        NumberingCase{"BothFlagsCountAsDeleted", {1, 2, 3}, {{2, AreaDeleted | AreaCleared}}, {1, 0, 2}},
        NumberingCase{"DeleteFirstAndLast", {1, 2, 3, 4}, {{1, AreaDeleted}, {4, AreaDeleted}}, {0, 1, 2, 0}},
        NumberingCase{"Moved", {1, 3, 4, 2, 5}, {}, {1, 2, 3, 4, 5}},
        NumberingCase{"MovedWithDeleteAndClear",
                      {3, 1, 2, 5, 4},
                      {{1, AreaDeleted}, {5, AreaCleared}},
                      {1, 0, 2, 3, 4}},
        NumberingCase{"AllDeleted", {1, 2}, {{1, AreaDeleted}, {2, AreaDeleted}}, {0, 0}},
        NumberingCase{"Empty", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberingRule, NumberNoNodeCarriesMapsToZero) {
  NumberingCase c{"", {1, 4}, {}, {}};
  BuildList(c);
  const std::vector<uint16_t> table = NewNumberTable();
  // Area 1 becomes 1 and area 4 becomes 2; slots 2 and 3 lie in the gap and hold 0.
  EXPECT_EQ(table, (std::vector<uint16_t>{0, 1, 0, 0, 2}));
  FreeAreaList();
}

TEST(AreaFlags, ClassesOfMarks) {
  AreaNode n;
  struct Row { uint8_t flags; bool deleted, cleared, unmarked; };
  // Each value falls into exactly one class; 3 counts as deleted and not as cleared as well.
  for (const Row& r : {Row{0, false, false, true}, Row{AreaDeleted, true, false, false},
                       Row{AreaCleared, false, true, false}, Row{3, true, false, false}}) {
    n.Flags = r.flags;
    // The cast makes a failure print the flags as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(IsDeleted(n), r.deleted) << int(r.flags);
    EXPECT_EQ(IsCleared(n), r.cleared) << int(r.flags);
    EXPECT_EQ(IsUnmarked(n), r.unmarked) << int(r.flags);
  }
}

}  // namespace
