// The checker finds each kind of damage planted in a sound keyed file.
#include <gtest/gtest.h>

#include <cstdio>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/reader.h"
#include "support/keyed_fixture.h"
#include "platform/bytes.h"

using namespace keyedtest;

namespace {

// Record length in bytes. Record n starts at n * S in the .DAT file, so the planted damage is
// aimed by multiplying a record number by S.
constexpr int32_t S = 40;

// Zero padding to five digits makes text order equal number order: 7 gives "00007", which sorts
// before "00010".
std::string K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  return buf;
}

class KeyedChecker : public EngineTest {
 protected:
  // 300 variable records of 0..99 bytes with keys; records 1..5 deleted.
  void MakeSoundFile() {
    KeySpec layout{15, true};
    CreateKeyedFile(Base(), S, 1, &layout);
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base());
    ASSERT_TRUE(EngineOk);
    std::vector<uint8_t> data(100, 'd');
    for (int i = 0; i < 300; ++i) {
      int32_t ref = 0;
      AddVariableRecord(kf, ref, data.data(), uint16_t(i % 100));
      // 7 and 300 share no factor, so the 300 keys are all different yet arrive out of order: i =
      // 42 gives 294, i = 43 gives 1.
      AddKey(kf, 1, ref, K(i * 7 % 300));
      refs_.push_back(ref);
    }
    for (int i = 0; i < 5; ++i) {
      // The key goes before its record, so that no index entry is left pointing at a free record.
      // The same formula as above rebuilds the key.
      DeleteKey(kf, 1, refs_[size_t(i)], K(i * 7 % 300));
      DeleteVariableRecord(kf, refs_[size_t(i)]);
    }
    ASSERT_TRUE(EngineOk);
    CloseKeyedFile(kf);
  }
  // Record numbers by order of adding: refs_[i] holds the record of i % 100 bytes. Long records
  // take several sections, so the numbers do not simply count up.
  std::vector<int32_t> refs_;
};

}  // namespace

TEST_F(KeyedChecker, FindsPlantedDamage) {
  MakeSoundFile();
  // The undamaged file must give no problems, or a match found below could come from something
  // other than the planted damage.
  auto sound = keyed::CheckKeyedFile(Base());
  for (auto& p : sound) ADD_FAILURE() << p;
  auto dat = ReadFileBytes(Base() + ".DAT");
  auto ix = ReadFileBytes(Base() + ".IX");
  keyed::KeyedFileReader r;
  std::string error;
  ASSERT_TRUE(r.Open(Base(), error));
  const int32_t root = r.index(1).root;
  const int32_t pageCount = r.index(1).pageCount;
  ASSERT_GE(pageCount, 3);
  keyed::Page rootPage;
  ASSERT_TRUE(r.ReadPage(1, root, rootPage));
  // The leftmost page below the root, which holds the lowest keys.
  const int32_t leaf = rootPage.left;
  // Page length of the index: page n starts at n * g, with its entry count in the first two bytes
  // and its first entry at byte 6.
  const int32_t g = 1494;
  const int32_t firstFree = GetI32(dat.data());

  // Numbers are planted low byte first: {0x35, 2, 0, 0} is 2 * 256 + 53 = 565. The loop case
  // writes the first free record's own number into its link. Casting firstFree to one byte needs
  // it below 256, which holds because the deleted records are among the first added.
  struct Case {
    const char* what;
    bool index;
    int64_t offset;
    std::vector<uint8_t> bytes;
    const char* expect;
  } cases[] = {
      {"modified flag", false, 20, {1}, "modified flag is set"},
      {"free count", false, 4, {99, 0, 0, 0}, "free chain holds"},
      {"free chain loop", false, int64_t(firstFree) * S, {uint8_t(firstFree), 0, 0, 0}, "loops back"},
      {"free head out of range", false, 0, {0xFF, 0xFF, 0, 0}, "head 65535 outside"},
      {"record count past the file", false, 8, {0xFF, 0xFF, 0, 0}, "whole records"},
      {"key total", true, 22, {1, 0, 0, 0}, "key total"},
      {"page fill", true, int64_t(leaf) * g, {20, 0}, "fewer than 31"},
      {"key order", true, int64_t(leaf) * g + 6 + 9, {'9'}, "out of key order"},
      {"bad page length", true, 12, {0x35, 2, 0, 0}, "page length 565 is not valid"},
      {"page count at the end of the longint range", true, 8, {0xFF, 0xFF, 0xFF, 0x7F},
       "the page counts need 2147483648"},
      {"root out of range", true, 16, {0x70, 0, 0, 0}, "root 112 outside"},
      {"entry count past 62", true, int64_t(leaf) * g, {63, 0}, "cannot be read or decoded"},
      {"page free chain", true, 4, {3, 0, 0, 0}, "free-page chain holds"},
      {"entry on a free record", true, int64_t(leaf) * g + 6, {uint8_t(firstFree), 0, 0, 0},
       "points at free record"},
  };
  for (const Case& c : cases) {
    // Both files are restored for each case, so damage from one never reaches the next.
    WriteFileBytes(Base() + ".DAT", dat);
    WriteFileBytes(Base() + ".IX", ix);
    PatchFile(Base() + (c.index ? ".IX" : ".DAT"), c.offset, c.bytes);
    auto problems = keyed::CheckKeyedFile(Base());
    bool found = false;
    // One damaged field can upset several checks, so the expected text may be in any of the
    // problems.
    for (auto& p : problems) found = found || p.find(c.expect) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": got " << (problems.empty() ? "nothing" : problems[0]);
  }
}

TEST_F(KeyedChecker, FindsBrokenSectionChains) {
  MakeSoundFile();
  auto dat = ReadFileBytes(Base() + ".DAT");
  const int32_t firstFree = GetI32(dat.data());
  // refs_[99] has 99 bytes: sections refs_[99] (first) and one continuation.
  const int32_t first = refs_[99];
  // The last four bytes of a section link to the next one.
  const int32_t cont = GetI32(dat.data() + (first + 1) * S - 4);
  ASSERT_GT(cont, 0);
  // The loop case points the continuation back at the first section, whose number is written as
  // two bytes because it may pass 255.
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    const char* expect;
  } cases[] = {
      {"link to a free record", int64_t(first + 1) * S - 4, {uint8_t(firstFree), 0, 0, 0}, "is free"},
      {"lost continuation", int64_t(first + 1) * S - 4, {0, 0, 0, 0}, "no chain reaches it"},
      {"section loop", int64_t(cont + 1) * S - 4,
       {uint8_t(first), uint8_t(first >> 8), 0, 0}, "reached twice"},
      {"length word", int64_t(first + 1) * S - 6, {200, 0}, "more than"},
      {"continuation mark", int64_t(cont) * S, {7}, "continuation mark"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Base() + ".DAT", dat);
    PatchFile(Base() + ".DAT", c.offset, c.bytes);
    auto problems = keyed::CheckKeyedFile(Base());
    bool found = false;
    for (auto& p : problems) found = found || p.find(c.expect) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": got " << (problems.empty() ? "nothing" : problems[0]);
    // Fixed-record checking does not look at sections.
    if (std::string(c.what) != "link to a free record") {
      // With the first option false, damage that lies only in the sections must go unreported.
      EXPECT_TRUE(keyed::CheckKeyedFile(Base(), {false}).empty()) << c.what;
    }
  }
}

TEST_F(KeyedChecker, ReportsUnusableFilesAndCapsItsList) {
  auto problems = keyed::CheckKeyedFile(Base("MISSING"));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("cannot be opened"), std::string::npos);
  MakeSoundFile();
  // Every record's state broken at once: the list stops at the cap.
  PatchI32(Base() + ".DAT", 4, 0);
  PatchI32(Base() + ".DAT", 0, -1);
  auto many = keyed::CheckKeyedFile(Base(), {true, 3});
  // A cap of 3 gives four lines: three problems and a closing one saying there are more.
  ASSERT_EQ(many.size(), 4u);
  EXPECT_NE(many[3].find("more problems"), std::string::npos);
}
