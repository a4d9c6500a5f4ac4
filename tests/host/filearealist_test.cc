// The area list as an object of its own: a list other than the program's
// loads, answers and frees without touching the program's host state, and
// the host state forgets everything in one Reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/arealist.h"
#include "host/host.h"
#include "platform/exit.h"
#include "support/arealist_fixture.h"
#include "support/tempdir.h"

namespace {

// Shows nothing; records the mismatch it is told of and ends the program
// as the program's views do.
class RecordingView : public AreaLoadView {
 public:
  bool Open() override { return true; }
  void Spin() override { ++spins; }
  void Close() override {}
  void Mismatch(const std::string& problem) override {
    mismatch = problem;
    throw ProgramExit{0};
  }
  int spins = 0;
  std::string mismatch;
};

std::vector<std::string> Names(const FileAreaList& list) {
  std::vector<std::string> out;
  for (const AreaNode* n = list.head; n; n = n->Next) out.push_back(n->Name);
  return out;
}

TEST(FileAreaList, ASecondListLoadsComparesAndFreesOnItsOwn) {
  ScopedHostState state;
  ProgramHost().Reset();
  TempDir dir;
  dir.Write("FILEAREA.DAT", FileAreaBytes(std::vector<std::string>{"Utilities", "Games", "Text"}));
  FileAreaList list;
  RecordingView view;

  list.Load(view, dir.path(), 3);

  EXPECT_EQ(Names(list), (std::vector<std::string>{"Utilities", "Games", "Text"}));
  EXPECT_EQ(list.newCount, 3);
  EXPECT_EQ(list.Length(), 3);
  ASSERT_NE(list.At(3), nullptr);
  EXPECT_EQ(list.At(3)->Number, 3);
  EXPECT_EQ(list.At(4), nullptr);
  EXPECT_EQ(view.spins, 3);
  // The program's list and host state are untouched.
  EXPECT_EQ(AreaList, nullptr);
  EXPECT_EQ(NewAreaCount, 0);
  EXPECT_TRUE(HomePath.empty());

  EXPECT_TRUE(list.AsLoaded(dir.path()));
  dir.Write("FILEAREA.DAT", FileAreaBytes(std::vector<std::string>{"Utilities", "Gamez", "Text"}));
  EXPECT_FALSE(list.AsLoaded(dir.path()));

  list.Free();
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.Length(), 0);
  EXPECT_TRUE(list.AsLoaded(dir.path()));  // nothing loaded, nothing to compare
}

TEST(FileAreaList, AChangeOfAnyOneByteIsSeen) {
  TempDir dir;
  const std::string sound = FileAreaBytes(std::vector<std::string>{"Utilities", "Games", "Text"});
  dir.Write("FILEAREA.DAT", sound);
  FileAreaList list;
  RecordingView view;
  list.Load(view, dir.path(), 3);
  // The first and last bytes, both sides of an eight-byte step, a middle
  // one, and bytes of the short tail behind the last whole step.
  const size_t last = sound.size() - 1;
  for (size_t at : {size_t(0), size_t(7), size_t(8), sound.size() / 2, last - 5, last - 2, last}) {
    std::string changed = sound;
    changed[at] = char(changed[at] ^ 0x01);
    dir.Write("FILEAREA.DAT", changed);
    EXPECT_FALSE(list.AsLoaded(dir.path())) << at;
  }
  dir.Write("FILEAREA.DAT", sound);
  EXPECT_TRUE(list.AsLoaded(dir.path()));
}

TEST(FileAreaList, ACountTheFileDoesNotHoldLeavesTheListEmpty) {
  TempDir dir;
  dir.Write("FILEAREA.DAT", FileAreaBytes(2));
  FileAreaList list;
  list.Assign(std::vector<AreaNode>(4));
  RecordingView view;

  EXPECT_THROW(list.Load(view, dir.path(), 3), ProgramExit);

  EXPECT_EQ(view.mismatch, "FILEAREA.DAT holds 2 areas, MAKEWILD.DAT says 3!");
  EXPECT_EQ(view.spins, 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.newCount, 0);
}

TEST(FileAreaList, AssignLinksInTheOrderGivenAndOwnsNodesDroppedFromTheChain) {
  std::vector<AreaNode> nodes(3);
  for (int k = 0; k < 3; ++k) {
    nodes[size_t(k)].Number = uint16_t(3 - k);
    nodes[size_t(k)].Next = &nodes[0];  // ignored
  }
  FileAreaList list;
  list.newCount = 7;
  list.Assign(std::move(nodes));
  std::vector<int> numbers;
  for (const AreaNode* n = list.head; n; n = n->Next) numbers.push_back(n->Number);
  EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.newCount, 7);
  // A node unlinked and never linked again is still the list's to free (the
  // leak check of the sanitizer build would catch it otherwise).
  list.head->Next = list.head->Next->Next;
  EXPECT_EQ(list.Length(), 2);
}

TEST(HostState, ResetForgetsEveryPartOfTheHost) {
  ScopedHostState state;
  UseHost("/some/home/", 2);
  BuildAreaList(2);
  TagTable[0] = NodeAt(2);
  ChangesMade = true;

  ProgramHost().Reset();

  EXPECT_TRUE(HomePath.empty());
  EXPECT_EQ(MakewildRecord.bytes, MakewildData{}.bytes);
  EXPECT_EQ(AreaList, nullptr);
  EXPECT_EQ(NewAreaCount, 0);
  EXPECT_EQ(TagTable[0], nullptr);
  EXPECT_FALSE(ChangesMade);
}

}  // namespace
