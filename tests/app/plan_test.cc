// Playing a plan on the area list: moves of more areas than the screen can
// tag at once, moves onto the neighbour the screen refuses as an insert
// point, and the keys a plan stands for.
#include "app/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "editor/listscreen.h"
#include "host/arealist.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"

namespace {

std::vector<int> Range(int from, int to) {
  std::vector<int> v(size_t(to - from + 1));
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Played {
  const char* name;
  int areas;
  const char* plan;
  std::vector<int> order;
};

void PrintTo(const Played& c, std::ostream* os) { *os << c.name; }

class PlanPlay : public ::testing::TestWithParam<Played> {};

TEST_P(PlanPlay, GivesTheOrderOfTheSameKeys) {
  const Played& c = GetParam();
  ScopedHostState state;
  ScriptedScreen screen;  // a refused move would wait for a key and fail here
  BuildAreaList(c.areas);
  Plan plan;
  PlanProblem problem;
  ASSERT_TRUE(ParsePlan(c.plan, c.areas, plan, problem)) << problem.Message();
  std::vector<PlanEdit> edits;
  ApplyPlan(plan, &edits);
  EXPECT_EQ(ListNumbers(), c.order);
  // Every Alt+I comes right after the Space that tagged its one area.
  for (size_t i = 0; i < edits.size(); ++i)
    if (edits[i].key == PlanEdit::Key::Insert) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(edits[i - 1].key, PlanEdit::Key::Tag);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, PlanPlay,
    ::testing::Values(
        Played{"SixtyAreasBehindTheHundredth", 120, "move 1-60 after 100",
               Join({Range(61, 100), Range(1, 60), Range(101, 120)})},
        Played{"OntoTheAreaBeforeOneOfThem", 6, "move 3 2 after 1", {1, 3, 2, 4, 5, 6}},
        Played{"BehindTheLast", 5, "move 1 3 after 5", {2, 4, 5, 1, 3}},
        Played{"InFrontOfTheirOwnNeighbour", 5, "move 2 before 3", {1, 2, 3, 4, 5}},
        Played{"TheWholeOrderReversed", 8, "order 8 7 6 5 4 3 2 1", {8, 7, 6, 5, 4, 3, 2, 1}},
        Played{"MovesInSequence", 8, "move 8 before 1\nmove 1 after 4\n", {8, 2, 3, 4, 1, 5, 6, 7}}),
    [](const ::testing::TestParamInfo<Played>& info) { return std::string(info.param.name); });

TEST(PlanPlay, MarksTakeEffectOnceAndADeletedClearedAreaCountsAsDeleted) {
  ScopedHostState state;
  ScriptedScreen screen;
  BuildAreaList(5);
  Plan plan;
  PlanProblem problem;
  ASSERT_TRUE(ParsePlan("delete 2\ndelete 2\nclear 3 4\nclear 4\ndelete 4\n", 5, plan, problem)) << problem.Message();
  std::vector<PlanEdit> edits;
  ApplyPlan(plan, &edits);
  std::vector<int> flags;
  for (const AreaNode* n = AreaList; n; n = n->Next) flags.push_back(n->Flags);
  EXPECT_EQ(flags, (std::vector<int>{0, AreaDeleted, AreaCleared, AreaCleared | AreaDeleted, 0}));
  EXPECT_EQ(edits.size(), 4u);  // Alt+D on 2, Alt+C on 3 and 4, Alt+D on 4
}

// Every move of a plan on 65,535 areas, with no keys asked for: the list
// ends in the order given, the marks where the plan put them.
TEST(PlanPlay, EveryOneOf65535AreasMovedAndTheLastDeleted) {
  constexpr int Limit = 65535;
  ScopedHostState state;
  ScriptedScreen screen;
  BuildAreaList(Limit);
  std::string text = "delete 65535\nclear 1\norder";
  for (int n = Limit; n >= 1; --n) text += " " + std::to_string(n);
  Plan plan;
  PlanProblem problem;
  ASSERT_TRUE(ParsePlan(text + "\n", Limit, plan, problem)) << problem.Message();
  ApplyPlan(plan);
  std::vector<int> reversed = Range(1, Limit);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(ListNumbers(), reversed);
  EXPECT_EQ(AreaList->Flags, AreaDeleted);
  EXPECT_EQ(NodeAt(Limit)->Flags, AreaCleared);
  ASSERT_FALSE(ParsePlan("move 65535 65535 after 1\n", Limit, plan, problem));
  EXPECT_EQ(problem.reason, "area 65535 is named twice");
}

// The list a plan leaves is the one its keys leave when pressed on the
// screen's commands at the positions recorded, for random plans of moves
// in both directions, orders and marks.
TEST(PlanPlay, RandomPlansLeaveTheListTheirKeysLeave) {
  ScopedHostState state;
  ScriptedScreen screen;
  std::mt19937 rng(7);
  constexpr int Areas = 30;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    std::vector<int> all = Range(1, Areas);
    std::shuffle(all.begin(), all.end(), rng);
    if (round % 5 == 0) {
      text = "order";
      for (int a : all) text += " " + std::to_string(a);
      text += "\n";
    } else {
      const size_t moved = 1 + rng() % 6;
      for (size_t i = 0; i < moved; ++i) text += (i ? " " : "move ") + std::to_string(all[i]);
      text += (rng() % 2 ? " after " : " before ") + std::to_string(all[moved]) + "\n";
      text += "clear " + std::to_string(all[moved + 1]) + "\ndelete " + std::to_string(all[moved + 2]) + "\n";
      text += "move " + std::to_string(all[moved + 3]) + " before " + std::to_string(all[moved]) + "\n";
    }
    Plan plan;
    PlanProblem problem;
    ASSERT_TRUE(ParsePlan(text, Areas, plan, problem)) << text << problem.Message();
    BuildAreaList(Areas);
    std::vector<PlanEdit> edits;
    ApplyPlan(plan, &edits);
    const std::vector<int> order = ListNumbers();
    std::vector<int> flags;
    for (const AreaNode* n = AreaList; n; n = n->Next) flags.push_back(n->Flags);

    BuildAreaList(Areas);
    ClearTags();
    for (const PlanEdit& e : edits) {
      int p = e.position;
      switch (e.key) {
        case PlanEdit::Key::Tag: ToggleTag(p); break;
        case PlanEdit::Key::Insert: MoveTaggedAreas(p); break;
        case PlanEdit::Key::Clear: ToggleCleared(p); break;
        case PlanEdit::Key::Delete: ToggleDeleted(p); break;
        default: FAIL() << "these plans sort nothing";
      }
    }
    EXPECT_EQ(ListNumbers(), order) << text;
    std::vector<int> keyFlags;
    for (const AreaNode* n = AreaList; n; n = n->Next) keyFlags.push_back(n->Flags);
    EXPECT_EQ(keyFlags, flags) << text;
  }
}

// Moves after a sort start from the order the sort left.
TEST(PlanPlay, MovesAfterASortStartFromItsOrder) {
  ScopedHostState state;
  ScriptedScreen screen;
  BuildAreaList(6);
  for (AreaNode* n = AreaList; n; n = n->Next) n->Name = std::string(1, char('G' - n->Number));  // 1 is F, 6 is A
  Plan plan;
  PlanProblem problem;
  ASSERT_TRUE(ParsePlan("sort by name\nmove 6 after 1\nmove 2 before 5\n", 6, plan, problem)) << problem.Message();
  ApplyPlan(plan);
  EXPECT_EQ(ListNumbers(), (std::vector<int>{2, 5, 4, 3, 1, 6}));
}

// How lines are read: what editors and DOS tools leave in a plan is taken,
// and a problem is named as FILE:LINE.
TEST(PlanLines, RangesLineEndsMarksAndEndOfFile) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<uint16_t>> areas;  // of each command, in order
  };
  const Case table[] = {
      {"blanks around a dash", "delete 3 - 5\nclear 7 -8\nclear 9- 10\n", {{3, 4, 5}, {7, 8}, {9, 10}}},
      {"tabs around a dash", "delete 3\t-\t5\n", {{3, 4, 5}}},
      {"CR LF line ends", "delete 2\r\nclear 3\r\n", {{2}, {3}}},
      {"a byte-order mark", "\xEF\xBB\xBF" "delete 2\n", {{2}}},
      {"a final ^Z", "delete 2\r\n\x1A", {{2}}},
      {"^Z ends the plan", "delete 2\n\x1A" "garbage that a DOS editor left\n", {{2}}},
      {"the mark, CR LF and ^Z together", "\xEF\xBB\xBF" "clear 4-5\r\n# done\r\n\x1A", {{4, 5}}},
      {"a sort of all areas", "sort by NAME\n", {{}}},
      {"a sort of some", "sort 6 1 - 2 by group\n", {{6, 1, 2}}},
  };
  for (const Case& c : table) {
    Plan plan;
    PlanProblem problem;
    ASSERT_TRUE(ParsePlan(c.text, 12, plan, problem)) << c.name << ": " << problem.Message();
    std::vector<std::vector<uint16_t>> areas;
    for (const PlanCommand& command : plan.commands) areas.push_back(command.areas);
    EXPECT_EQ(areas, c.areas) << c.name;
  }
}

TEST(PlanLines, ProblemsNameTheFileAndLineAsEditorsJumpTo) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case table[] = {
      {"\xEF\xBB\xBF" "delete 2\r\nremove 3\r\n", "reorg.plan:2: remove 3: unknown command \"remove\""},
      {"move 3 after 4\r\ndelete 3\x1A", "reorg.plan:2: delete 3: area 3 is both moved (line 1) and deleted"},
      {"delete -3\n", "reorg.plan:1: delete -3: the range \"-3\" lacks its first area"},
      {"delete 3 - 5 -\n", "reorg.plan:1: delete 3 - 5 -: "},
      {"clear 2\r\n\r\nclear 13\r\n", "reorg.plan:3: clear 13: no area 13 (the host has 12)"},
  };
  for (const Case& c : table) {
    Plan plan;
    PlanProblem problem;
    ASSERT_FALSE(ParsePlan(c.text, 12, plan, problem)) << c.text;
    EXPECT_EQ(problem.Message("reorg.plan").rfind(c.message, 0), 0u) << problem.Message("reorg.plan");
  }
}
}  // namespace
