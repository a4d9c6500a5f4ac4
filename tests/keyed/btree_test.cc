// The B-tree: splitting, balancing with a neighbour, borrowing and merging,
// duplicates and the key order, and stepping through an index.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/reader.h"
#include "support/keyed_fixture.h"

using namespace keyedtest;

namespace {

std::string K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  return buf;
}
// Keys K(from), K(from+step), ... K(to).
std::vector<std::string> Keys(int from, int to, int step = 10) {
  std::vector<std::string> v;
  for (int i = from; i <= to; i += step) v.push_back(K(i));
  return v;
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class KeyedTree : public EngineTest {
 protected:
  void TearDown() override {
    if (kf_) CloseKeyedFile(kf_);
    EngineTest::TearDown();
  }
  void Create(int keyLength, bool dup) {
    KeySpec layout{uint8_t(keyLength), dup};
    CreateKeyedFile(Base(), 21, 1, &layout);
    ASSERT_TRUE(EngineOk);
    Open();
  }
  void Open() {
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Close() {
    CloseKeyedFile(kf_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // Builds a one-key tree on disk (records 1..200 exist) and opens it.
  void Build(const std::vector<BuiltPage>& pages, int32_t root) {
    BuildOneKeyFile(Base(), 15, false, 21, 200, pages, root);
    EXPECT_TRUE(keyed::CheckKeyedFile(Base(), {false}).empty());
    Open();
  }
  void Add(const std::string& key, int32_t ref) {
    AddKey(kf_, 1, ref, key);
    ASSERT_TRUE(EngineOk) << key << " " << EngineError;
  }
  void Del(const std::string& key, int32_t ref) {
    DeleteKey(kf_, 1, ref, key);
    ASSERT_TRUE(EngineOk) << key << " " << EngineError;
  }
  // The whole index in NextKey order, as (key, ref).
  std::vector<std::pair<std::string, int32_t>> Scan() {
    std::vector<std::pair<std::string, int32_t>> out;
    ClearKeyPosition(kf_, 1);
    std::string key;
    int32_t ref = 0;
    for (;;) {
      NextKey(kf_, 1, ref, key);
      if (!EngineOk) break;
      out.emplace_back(key, ref);
    }
    EXPECT_EQ(EngineError, ErrEndOfIndex);
    return out;
  }
  // After closing: the keys of page m, its left child, the root, the page count.
  std::vector<std::string> PageKeys(int32_t m) {
    keyed::KeyedFileReader r;
    std::string error;
    EXPECT_TRUE(r.Open(Base(), error)) << error;
    keyed::Page p;
    EXPECT_TRUE(r.ReadPage(1, m, p));
    std::vector<std::string> v;
    for (int i = 1; i <= p.count; ++i)
      v.emplace_back(reinterpret_cast<const char*>(p.e[i].key), p.e[i].len);
    return v;
  }
  keyed::IndexHeader Header() {
    keyed::KeyedFileReader r;
    std::string error;
    EXPECT_TRUE(r.Open(Base(), error)) << error;
    return r.index(1);
  }
  void ExpectSound() {
    auto problems = keyed::CheckKeyedFile(Base(), {false});
    for (auto& p : problems) ADD_FAILURE() << p;
  }
  KeyedFile* kf_ = nullptr;
};

BuiltPage Inner(int32_t left, std::vector<std::tuple<std::string, int32_t, int32_t>> entries) {
  BuiltPage p;
  p.left = left;
  p.entries = std::move(entries);
  return p;
}
// A leaf of keys K(from..to step 10) with records numbered from firstRef.
BuiltPage Leaf(int from, int to, int32_t firstRef) {
  BuiltPage p;
  int32_t ref = firstRef;
  for (int i = from; i <= to; i += 10) p.entries.emplace_back(K(i), ref++, 0);
  return p;
}

}  // namespace

TEST_F(KeyedTree, SixtyThirdKeySplitsAFullRoot) {
  Create(15, false);
  for (int i = 1; i <= 62; ++i) Add(K(i), i);
  Close();
  EXPECT_EQ(Header().pageCount, 1);
  EXPECT_EQ(PageKeys(1).size(), 62u);
  Open();
  Add(K(63), 63);
  Close();
  keyed::IndexHeader h = Header();
  EXPECT_EQ(h.pageCount, 3);
  EXPECT_EQ(h.root, 3);
  EXPECT_EQ(h.keyTotal, 63);
  EXPECT_EQ(PageKeys(3), std::vector<std::string>{K(32)});
  EXPECT_EQ(PageKeys(1), Keys(1, 31, 1));
  EXPECT_EQ(PageKeys(2), Keys(33, 63, 1));
  EXPECT_EQ(FileSizeOf(Base() + ".IX"), 4 * 1494);
}

TEST_F(KeyedTree, FullLeafBalancesWithARightNeighbourOf40) {
  Build({Inner(2, {{K(1000), 100, 3}}), Leaf(10, 620, 1), Leaf(1010, 1400, 101)}, 1);
  Add(K(15), 150);
  Close();
  // T = 103: the full leaf keeps 52, the neighbour gets 51, one goes up.
  EXPECT_EQ(PageKeys(2), Join({{K(10), K(15)}, Keys(20, 510)}));
  EXPECT_EQ(PageKeys(1), std::vector<std::string>{K(520)});
  EXPECT_EQ(PageKeys(3), Join({Keys(530, 620), {K(1000)}, Keys(1010, 1400)}));
  EXPECT_EQ(Header().pageCount, 3);
  EXPECT_EQ(Header().keyTotal, 104);
  ExpectSound();
}

TEST_F(KeyedTree, FullLastChildBalancesWithItsLeftNeighbour) {
  Build({Inner(2, {{K(1000), 100, 3}}), Leaf(10, 400, 1), Leaf(1010, 1620, 101)}, 1);
  Add(K(1015), 170);
  Close();
  EXPECT_EQ(PageKeys(2), Join({Keys(10, 400), {K(1000), K(1010), K(1015)}, Keys(1020, 1090)}));
  EXPECT_EQ(PageKeys(1), std::vector<std::string>{K(1100)});
  EXPECT_EQ(PageKeys(3), Keys(1110, 1620));
  EXPECT_EQ(Header().pageCount, 3);
  ExpectSound();
}

TEST_F(KeyedTree, FullNeighboursMakeASplit) {
  Build({Inner(2, {{K(1000), 100, 3}}), Leaf(10, 620, 1), Leaf(1010, 1620, 101)}, 1);
  Add(K(15), 170);
  Close();
  EXPECT_EQ(Header().pageCount, 4);
  EXPECT_EQ(PageKeys(1), (std::vector<std::string>{K(310), K(1000)}));
  EXPECT_EQ(PageKeys(2), Join({{K(10), K(15)}, Keys(20, 300)}));
  EXPECT_EQ(PageKeys(4), Keys(320, 620));
  ExpectSound();
}

TEST_F(KeyedTree, UnderflowMergesToSixtyTwo) {
  Build({Inner(2, {{K(500), 50, 3}, {K(900), 90, 4}}), Leaf(10, 310, 1), Leaf(510, 810, 101),
         Leaf(910, 1210, 151)},
        1);
  Del(K(10), 1);
  Close();
  EXPECT_EQ(PageKeys(2), Join({Keys(20, 310), {K(500)}, Keys(510, 810)}));
  EXPECT_EQ(PageKeys(1), std::vector<std::string>{K(900)});
  keyed::IndexHeader h = Header();
  EXPECT_EQ(h.firstFree, 3);
  EXPECT_EQ(h.freeCount, 1);
  EXPECT_EQ(h.keyTotal, 94);
  ExpectSound();
}

TEST_F(KeyedTree, DeletingASeparatorTakesItsPredecessor) {
  Build({Inner(2, {{K(500), 50, 3}, {K(900), 90, 4}}), Leaf(10, 310, 1), Leaf(510, 810, 101),
         Leaf(910, 1210, 151)},
        1);
  Del(K(500), 50);
  Close();
  EXPECT_EQ(PageKeys(2), Join({Keys(10, 300), {K(310)}, Keys(510, 810)}));
  EXPECT_EQ(PageKeys(1), std::vector<std::string>{K(900)});
  ExpectSound();
}

TEST_F(KeyedTree, UnderflowBorrows) {
  // Right neighbour of 40: k = 5, both end with 35.
  Build({Inner(2, {{K(1000), 100, 3}}), Leaf(10, 310, 1), Leaf(1010, 1400, 101)}, 1);
  Del(K(10), 1);
  Close();
  EXPECT_EQ(PageKeys(2), Join({Keys(20, 310), {K(1000)}, Keys(1010, 1040)}));
  EXPECT_EQ(PageKeys(1), std::vector<std::string>{K(1050)});
  EXPECT_EQ(PageKeys(3).size(), 35u);
  ExpectSound();

  // Left neighbour of 40 for the last child: k = 5, both end with 35.
  Build({Inner(2, {{K(1000), 100, 3}}), Leaf(10, 400, 1), Leaf(1010, 1310, 101)}, 1);
  Del(K(1010), 101);
  Close();
  EXPECT_EQ(PageKeys(2), Keys(10, 350));
  EXPECT_EQ(PageKeys(1), std::vector<std::string>{K(360)});
  EXPECT_EQ(PageKeys(3), Join({Keys(370, 400), {K(1000)}, Keys(1020, 1310)}));
  ExpectSound();
}

TEST_F(KeyedTree, LastChildMergesIntoItsLeftNeighbour) {
  Build({Inner(2, {{K(1000), 100, 3}}), Leaf(10, 310, 1), Leaf(1010, 1310, 101)}, 1);
  Del(K(1310), 131);
  Close();
  // The root emptied: the merged page is the root now.
  keyed::IndexHeader h = Header();
  EXPECT_EQ(h.root, 2);
  EXPECT_EQ(h.freeCount, 2);
  EXPECT_EQ(PageKeys(2), Join({Keys(10, 310), {K(1000)}, Keys(1010, 1300)}));
  ExpectSound();
}

TEST_F(KeyedTree, DuplicatesAreOrderedByRecordNumber) {
  Create(15, true);
  for (int32_t ref : {7, 3, 9}) Add("ABC", ref);
  Add("ABB", 8);
  auto all = Scan();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], (std::pair<std::string, int32_t>{"ABC", 3}));
  EXPECT_EQ(all[2].second, 7);
  EXPECT_EQ(all[3].second, 9);
  int32_t ref = -1;
  FindKey(kf_, 1, ref, "ABC");
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(ref, 3);
  // The position is on that entry: the next one is ABC 7.
  std::string key;
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(ref, 7);
  EXPECT_TRUE(KeyExists(kf_, 1, 9, "ABC"));
  EXPECT_FALSE(KeyExists(kf_, 1, 5, "ABC"));
  EXPECT_TRUE(KeyExists(kf_, 1, 0, "ABC"));
  Del("ABC", 7);
  all = Scan();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].second, 9);
  AddKey(kf_, 1, 3, "ABC");
  EXPECT_EQ(EngineError, ErrKeyEntryPresent);
  DeleteKey(kf_, 1, 7, "ABC");
  EXPECT_EQ(EngineError, ErrKeyEntryNotFound);
  FindKey(kf_, 1, ref, "ABD");
  EXPECT_EQ(EngineError, ErrKeyNotFound);
  FindKey(kf_, 1, ref, "AB");
  EXPECT_EQ(EngineError, ErrKeyNotFound);
}

TEST_F(KeyedTree, WithoutDuplicatesTheKeyAloneDecides) {
  Create(15, false);
  Add("ABC", 7);
  AddKey(kf_, 1, 5, "ABC");
  EXPECT_EQ(EngineError, ErrKeyEntryPresent);
  EXPECT_EQ(EngineErrorClass(), ClassAnswer);
  int32_t ref = 0;
  FindKey(kf_, 1, ref, "ABC");
  EXPECT_EQ(ref, 7);
  EXPECT_TRUE(KeyExists(kf_, 1, 99, "ABC"));
  // Without duplicates a delete removes the key whatever the record number.
  Del("ABC", 99);
  EXPECT_TRUE(Scan().empty());
}

TEST_F(KeyedTree, KeyOrder) {
  Create(15, false);
  const std::vector<std::string> sorted = {"", "AB", "ABC", "ABD", "Z", "a", "z", "z\x01",
                                           std::string("\x82", 1), "\xFF"};
  for (int i = int(sorted.size()) - 1; i >= 0; --i) Add(sorted[size_t(i)], i + 1);
  auto all = Scan();
  ASSERT_EQ(all.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(all[i].first, sorted[i]) << i;
  // Keys are stored as given: no case folding.
  int32_t ref = 0;
  FindKey(kf_, 1, ref, "abc");
  EXPECT_EQ(EngineError, ErrKeyNotFound);
}

TEST_F(KeyedTree, EmptyIndexAndTheEnd) {
  Create(15, true);
  std::string key;
  int32_t ref = 0;
  ClearKeyPosition(kf_, 1);
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(EngineError, ErrEndOfIndex);
  FindKey(kf_, 1, ref, "A");
  EXPECT_EQ(EngineError, ErrKeyNotFound);
  EXPECT_FALSE(KeyExists(kf_, 1, 0, "A"));
  EXPECT_TRUE(EngineOk);
  Add("A", 1);
  Add("B", 2);
  ClearKeyPosition(kf_, 1);
  NextKey(kf_, 1, ref, key);
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(key, "B");
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(EngineError, ErrEndOfIndex);
  // After the end the next call starts again at the smallest entry.
  NextKey(kf_, 1, ref, key);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(key, "A");
  Del("A", 1);
  Del("B", 2);
  Close();
  EXPECT_EQ(Header().root, 0);
  EXPECT_EQ(Header().keyTotal, 0);
  ExpectSound();
}

// Keys of eight bytes and more: unsigned bytes decide inside the first
// eight and past them, then the length.
TEST_F(KeyedTree, LongKeyOrder) {
  Create(15, false);
  const std::vector<std::string> sorted = {
      "ABCDEFG",          "ABCDEFGH",          std::string("ABCDEFGH\0", 9), "ABCDEFGH\x01",
      "ABCDEFGHA",        "ABCDEFGHB",         "ABCDEFGHBA",                  "ABCDEFGz",
      "ABCDEFG\x82",      "ABCDEFG\xFF\x01",   "B",                           "BBBBBBBBB",
      "\x80" "BCDEFGHIJKLMN", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"};
  for (int i = int(sorted.size()) - 1; i >= 0; --i) Add(sorted[size_t(i)], i + 1);
  auto all = Scan();
  ASSERT_EQ(all.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(all[i].first, sorted[i]) << i;
  for (size_t i = 0; i < sorted.size(); ++i) {
    int32_t ref = 0;
    FindKey(kf_, 1, ref, sorted[i]);
    EXPECT_EQ(ref, int32_t(i + 1)) << i;
  }
  int32_t ref = 0;
  FindKey(kf_, 1, ref, "ABCDEFGHAB");
  EXPECT_EQ(EngineError, ErrKeyNotFound);
}

TEST_F(KeyedTree, KeyLengths) {
  Create(3, false);
  AddKey(kf_, 1, 1, "ABCD");
  EXPECT_EQ(EngineError, ErrKeyTooLong);
  Close();
  EXPECT_EQ(Header().root, 0);
  EXPECT_EQ(ReadFileBytes(Base() + ".DAT")[20], 0);

  KeySpec layout{35, false};
  CreateKeyedFile(Base(), 21, 1, &layout);
  Open();
  // Keys longer than 35 are cut to 35.
  std::string longKey(40, 'k');
  Add(longKey, 1);
  auto all = Scan();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, std::string(35, 'k'));
  int32_t ref = 0;
  FindKey(kf_, 1, ref, std::string(36, 'k'));
  EXPECT_EQ(ref, 1);
}

TEST_F(KeyedTree, NextKeyResearchesAfterAChange) {
  Create(15, false);
  for (int i = 1; i <= 200; ++i) Add(K(i * 2), i);
  std::string key;
  int32_t ref = 0;
  ClearKeyPosition(kf_, 1);
  for (int i = 0; i < 50; ++i) NextKey(kf_, 1, ref, key);
  EXPECT_EQ(key, K(100));
  // A change makes the position invalid; NextKey continues after the key
  // and record number it is handed.
  Add(K(101), 999);
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(key, K(101));
  Del(K(102), 51);
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(key, K(104));
  key = K(300);
  ref = 0;
  Add(K(1), 998);
  NextKey(kf_, 1, ref, key);
  EXPECT_EQ(key, K(302));
}

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

void EntryAt(void* context, size_t i, int32_t& ref, const uint8_t*& key, uint8_t& length) {
  const auto& e = (*static_cast<const Entries*>(context))[i];
  ref = e.second;
  key = reinterpret_cast<const uint8_t*>(e.first.data());
  length = uint8_t(e.first.size());
}

}  // namespace

// A whole index replaced by sorted entries: the tree holds exactly them in
// order, passes the checker (fill, depth, key total, no lost pages), takes
// the old tree's pages before new ones, and later changes work on it.
TEST_F(KeyedTree, ReplaceIndexBuildsASoundTreeOfTheEntriesOnTheIndexsPages) {
  struct Case {
    int before;  // keys of the old tree
    int after;   // entries given
    bool duplicates;
  } cases[] = {{0, 0, false},     {200, 0, false},   {0, 1, false},     {300, 62, false},
               {300, 63, false},  {0, 3968, false},  {0, 3969, false},  {5000, 1000, false},
               {100, 20000, false}, {3000, 3000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after) + (c.duplicates ? " dup" : ""));
    if (kf_) Close();
    std::remove((Base() + ".DAT").c_str());
    std::remove((Base() + ".IX").c_str());
    Create(15, c.duplicates);
    // Records for every entry to point at.
    std::vector<uint8_t> rec(21, 0);
    for (int i = 0; i < std::max(c.before, c.after + 300); ++i) {
      int32_t ref = 0;
      AddRecord(kf_, ref, rec.data());
      ASSERT_TRUE(EngineOk);
    }
    for (int i = 0; i < c.before; ++i) Add(K((i * 7919) % 100000), i + 1);
    for (int i = 0; i < c.before; i += 3) Del(K((i * 7919) % 100000), i + 1);
    Close();
    const int32_t pagesBefore = Header().pageCount;
    Open();
    Entries entries;
    for (int i = 0; i < c.after; ++i) {
      // With duplicates every key twice, its records in ascending order.
      const int k = c.duplicates ? i / 2 : i;
      entries.emplace_back(K(k * 3 + 1), i + 1);
    }
    ReplaceIndex(kf_, 1, entries.size(), EntryAt, &entries);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(Scan(), entries);
    for (size_t i = 0; i < entries.size(); i += 97) {
      int32_t ref = 0;
      FindKey(kf_, 1, ref, entries[i].first);
      EXPECT_TRUE(EngineOk);
      if (!c.duplicates) {
        EXPECT_EQ(ref, entries[i].second);
      }
    }
    Close();
    ExpectSound();
    const keyed::IndexHeader h = Header();
    EXPECT_EQ(h.keyTotal, c.after);
    // Pages the old tree held are used first: the file grows only by what
    // the new tree needs beyond them.
    const int32_t leaves = c.after <= 62 ? (c.after > 0) : (c.after + 63) / 63;
    EXPECT_LE(h.pageCount, std::max(pagesBefore, leaves + leaves / 30 + 2));
    // The tree takes ordinary changes afterwards.
    Open();
    for (int i = 0; i < 300; ++i) Add(K(i * 3 + 2), c.after + 1 + i);
    for (int i = 0; i < c.after; i += 5) Del(entries[size_t(i)].first, entries[size_t(i)].second);
    Close();
    ExpectSound();
    Open();
  }
}

// Entries that are not in the index's order, a key given twice where the
// index allows no duplicates, a key too long, or a keyed file in save
// mode: the error, and the index as it was.
TEST_F(KeyedTree, ReplaceIndexRefusesWhatItCannotBuildAndChangesNothing) {
  struct Case {
    const char* what;
    Entries entries;
    bool save;
    uint16_t error;
  } cases[] = {
      {"out of order", {{K(1), 1}, {K(3), 2}, {K(2), 3}}, false, ErrKeyEntryPresent},
      {"twice", {{K(1), 1}, {K(2), 2}, {K(2), 3}}, false, ErrKeyEntryPresent},
      {"too long", {{K(1), 1}, {std::string(16, 'x'), 2}}, false, ErrKeyTooLong},
      {"save mode", {{K(1), 1}}, true, ErrOpenedReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kf_) Close();
    std::remove((Base() + ".DAT").c_str());
    std::remove((Base() + ".IX").c_str());
    Create(15, false);
    std::vector<uint8_t> rec(21, 0);
    for (int i = 1; i <= 100; ++i) {
      int32_t ref = 0;
      AddRecord(kf_, ref, rec.data());
      Add(K(i * 10), ref);
    }
    if (c.save) {
      Close();
      OpenKeyedFile(kf_, Base(), {.save = true});
      ASSERT_TRUE(EngineOk);
    }
    const auto before = Scan();
    Entries entries = c.entries;
    ReplaceIndex(kf_, 1, entries.size(), EntryAt, &entries);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.error);
    EXPECT_EQ(Scan(), before);
    Close();
    ExpectSound();
    Open();
  }
}
