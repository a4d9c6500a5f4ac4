// Sorting areas: which areas move, where their block stands, what the keys
// compare, and the groups read from FILEAREA.DAT.
#include "host/areasort.h"

#include <gtest/gtest.h>

#include "editor/listscreen.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "support/arealist_fixture.h"
#include "support/tempdir.h"

namespace {

// A list of areas named as given (numbers 1..n in order).
void Named(const std::vector<std::string>& names) {
  std::vector<AreaNode> nodes(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    nodes[i].Name = names[i];
    nodes[i].Number = uint16_t(i + 1);
  }
  // Assign links the nodes in vector order and leaves the new area count alone, so the count is
  // set separately below.
  ProgramAreaList().Assign(std::move(nodes));
  NewAreaCount = uint16_t(names.size());
}

// Positions count from 1 in the list as it stands now, so call this after Named: the pointers are
// to that list's own nodes. An empty list of positions gives an empty vector, which SortAreas
// takes as every area.
std::vector<AreaNode*> Nodes(std::initializer_list<int> positions) {
  std::vector<AreaNode*> out;
  for (int p : positions) out.push_back(NodeAt(p));
  return out;
}

TEST(AreaSort, TheChosenFormOneBlockWhereTheFirstOfThemStood) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::initializer_list<int> chosen;  // list positions; none: every area
    AreaSortKey key;
    std::vector<std::string> groups;  // by number, [0] unused
    std::vector<int> order;           // the Numbers afterwards
    bool changed;
  };
  // In "some, gathered at the first", positions 4 and 2 are w and y; sorted they form the block 4,
  // 2 where y stood, and z, x and v keep their order around it: 1, 4, 2, 3, 5. In "by group, then
  // name", G1 holds a and c (4, 2), and G2 with g2 holds b and d (3, 1); if case counted, d would
  // come before b.
  const Case table[] = {
      {"all by name, case ignored", {"delta", "Alpha", "charlie", "BRAVO"}, {}, AreaSortKey::Name, {}, {2, 4, 3, 1}, true},
      {"trailing blanks do not count", {"B  ", "A", "B"}, {}, AreaSortKey::Name, {}, {2, 1, 3}, true},
      {"equal names keep their order", {"b", "a", "B", "A"}, {}, AreaSortKey::Name, {}, {2, 4, 1, 3}, true},
      {"some, gathered at the first", {"z", "y", "x", "w", "v"}, {4, 2}, AreaSortKey::Name, {}, {1, 4, 2, 3, 5}, true},
      {"sorted already", {"a", "b", "c"}, {}, AreaSortKey::Name, {}, {1, 2, 3}, false},
      {"by group, then name", {"d", "c", "b", "a"}, {}, AreaSortKey::Group, {"", "G2", "G1", "g2", "G1"}, {4, 2, 3, 1}, true},
      {"no group sorts first", {"a", "b"}, {}, AreaSortKey::Group, {"", "X", ""}, {2, 1}, true},
      {"groups the caller lacks count as none", {"a", "b"}, {}, AreaSortKey::Group, {"", "X"}, {2, 1}, true},
  };
  for (const Case& c : table) {
    ScopedHostState state;
    Named(c.names);
    const bool changed = SortAreas(ProgramAreaList(), Nodes(c.chosen), c.key, c.groups);
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(ListNumbers(), c.order) << c.name;
    EXPECT_EQ(AreaListLength(), int(c.names.size())) << c.name;
  }
}

TEST(AreaSort, NodesOutsideTheListAreIgnored) {
  ScopedHostState state;
  Named({"b", "a", "c"});
  AreaNode stranger;
  // "0" would sort ahead of "a" and "b", so a stranger taken into the block would show at its
  // front.
  stranger.Name = "0";
  EXPECT_TRUE(SortAreas(ProgramAreaList(), {&stranger, NodeAt(1), NodeAt(2)}, AreaSortKey::Name, {}));
  EXPECT_EQ(ListNumbers(), (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(stranger.Next, nullptr);
}

TEST(AreaSort, GroupsComeFromFileAreaByNumber) {
  TempDir dir;
  std::string bytes = FileAreaBytes({"One", "Two", "Three"});
  for (int k = 0; k < 3; ++k)
    FileAreaFormat::SetGroup(reinterpret_cast<uint8_t*>(bytes.data()) + k * FileAreaFormat::RecordSize,
                             std::string("G") + char('A' + k));
  dir.Write("FILEAREA.DAT", bytes.substr(0, bytes.size() - 10));  // the last record cut short
  // The result has count + 1 entries whatever could be read, so an area number from 1 to 3 indexes
  // it directly; the incomplete third record gives an empty group, not a partial one.
  const std::vector<std::string> groups = ReadAreaGroups(dir.path(), 3);
  EXPECT_EQ(groups, (std::vector<std::string>{"", "GA", "GB", ""}));
  EXPECT_EQ(ReadAreaGroups(dir.path() + "missing/", 2), (std::vector<std::string>{"", "", ""}));
}

TEST(TitleLine, CountsAndAPathThatLosesItsStartFirst) {
  ListCounts c;
  c.areas = 120;
  c.tags = 3;
  c.deleted = 2;
  c.cleared = 1;
  EXPECT_EQ(TitleStatus("/srv/bbs/wc/", c, 60), "/srv/bbs/wc/             120 areas  Tags 3 of 50  *D 2  *C 1");
  c.modified = true;
  // With Modified the counts take 45 of the 60 columns and the gap two, which leaves 13 for the
  // path: three dots and its last ten characters.
  const std::string line = TitleStatus("/srv/bbs/hosts/wildcat/node-one/home/", c, 60);
  EXPECT_EQ(line.size(), 60u);
  EXPECT_EQ(line, "...-one/home/  120 areas  Tags 3 of 50  *D 2  *C 1  Modified");
  // A line too narrow for the path keeps the counts, right-aligned, or cut.
  for (size_t width : {size_t(46), size_t(47), size_t(48), size_t(50), size_t(20), size_t(0)}) {
    // The counts are 45 characters long, so widths 46 to 50 leave one to five columns for gap and
    // path, while 20 and 0 cannot hold the counts.
    const std::string narrow = TitleStatus("/srv/bbs/wc/", c, width);
    EXPECT_EQ(narrow.size(), width) << width;
  }
  EXPECT_EQ(TitleStatus("/srv/wc/", c, 46), " 120 areas  Tags 3 of 50  *D 2  *C 1  Modified");
}

}  // namespace
