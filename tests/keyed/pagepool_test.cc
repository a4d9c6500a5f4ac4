// Index pages as the pool fetches and writes them: the bytes past each
// key's length carry no meaning, and a page the engine writes holds zeros
// there, whatever the file held before, with or without a block cache
// below the index.
#include <gtest/gtest.h>

#include <cstdio>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "support/keyed_fixture.h"

using namespace keyedtest;

namespace {

constexpr int L = 15;
constexpr int64_t G = 6 + 62 * (L + 9);  // one key: a group is one page
constexpr int Leaves = 11;

std::string K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  return buf;
}

// The offset of the first key byte past K(i)'s five in entry `entry` of page m.
int64_t PadOffset(int32_t m, int entry) { return m * G + 6 + (entry - 1) * (L + 9) + 9 + 5; }

// A root (page 1) over eleven leaves (pages 2..12) of 40 keys each: leaf j
// holds K(100j + 1..40), the root separates them with K(100j + 50). Every
// key byte past the five of each leaf key is 0xAA in the file.
void BuildPaddedTree(const std::string& base) {
  BuiltPage root;
  root.left = 2;
  std::vector<BuiltPage> pages{root};
  for (int j = 0; j < Leaves; ++j) {
    pages.push_back(LeafOf(100 * j + 1, 100 * j + 40, K));
    if (j + 1 < Leaves) pages[0].entries.emplace_back(K(100 * j + 50), 100 * j + 50, j + 3);
  }
  BuildOneKeyFile(base, L, false, 21, 1100, pages, 1);
  for (int32_t m = 2; m <= Leaves + 1; ++m)
    for (int entry = 1; entry <= 40; ++entry)
      PatchFile(base + ".IX", PadOffset(m, entry), std::vector<uint8_t>(L - 5, 0xAA));
}

class KeyedPages : public EngineTest {};

TEST_F(KeyedPages, AWrittenPageHoldsZerosPastEachKey) {
  std::vector<uint8_t> written[2];
  for (bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "block cache" : "no block cache");
    const std::string base = Base(blocks ? "BLOCKS" : "PAGES");
    BuildPaddedTree(base);
    KeyedFile *kf = nullptr, *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenWithBlockCache(base, blocks, kf, reader));
    // Leaf 0 is fetched, then pushed out of the eight buffers by the other
    // leaves, then fetched again and changed: the second fetch must clear
    // the bytes past the keys as the first did.
    int32_t ref = 0;
    for (int j = 0; j < Leaves; ++j) {
      FindKey(kf, 1, ref, K(100 * j + 7));
      ASSERT_TRUE(EngineOk) << j;
      EXPECT_EQ(ref, 100 * j + 7);
    }
    EXPECT_EQ(keyed::BufferedPageCount(kf, 1), 8);
    AddKey(kf, 1, 41, K(41));
    ASSERT_TRUE(EngineOk);
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk);
    if (reader != nullptr) CloseKeyedFile(reader);

    const std::vector<uint8_t> ix = ReadFileBytes(base + ".IX");
    // Leaf 0 (page 2) was written: its 41 keys end in zeros.
    for (int entry = 1; entry <= 41; ++entry)
      for (int b = 0; b < L - 5; ++b) EXPECT_EQ(ix[size_t(PadOffset(2, entry) + b)], 0) << entry;
    // A leaf only read (page 3) is as it was.
    for (int entry = 1; entry <= 40; ++entry)
      EXPECT_EQ(ix[size_t(PadOffset(3, entry))], 0xAA) << entry;
    EXPECT_TRUE(keyed::CheckKeyedFile(base, {false}).empty());
    written[blocks ? 0 : 1] = ix;
  }
  EXPECT_EQ(written[0], written[1]);
}

}  // namespace
