#include "db/keywordindex.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "db/qxcheck.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/faultfs.h"
#include "platform/locks.h"
#include "support/db_fixtures.h"
#include "support/callback_clock.h"
#include "support/tempdir.h"
#include "screen/scripted.h"
#include "screen/screen_notices.h"

namespace {

class KeywordIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(index.Init(dir.File("ALLFILES.QX"))); }
  void TearDown() override { index.Done(); }
  std::string File() const { return dir.Read("ALLFILES.QX"); }
  uint32_t U32At(size_t offset) const {
    const std::string f = File();
    return GetU32(reinterpret_cast<const uint8_t*>(f.data()) + offset);
  }

  TempDir dir;
  ScopedFreeKeywordLocks locks;
  KeywordIndex index;
};

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

}  // namespace

TEST(KeywordBucket, MatchesTheHostsBuckets) {
  EXPECT_EQ(KeywordBucket("A"), 433);
  EXPECT_EQ(KeywordBucket("ZIP"), 3699);
  EXPECT_EQ(KeywordBucket("ZIPPER"), 3699);
  EXPECT_EQ(KeywordBucket("EXE"), 3256);
  EXPECT_EQ(KeywordBucket("DOS"), 2959);
  EXPECT_EQ(KeywordBucket("GAME"), 1522);
}

TEST(ReferenceEntry, EncodesAndDecodes) {
  EXPECT_EQ(EncodeReferenceEntry(5, 16404), (std::vector<uint8_t>{0xA3, 0x47, 0x01, 0x04}));
  const struct {
    uint32_t ref, distance;
  } cases[] = {{1, 1}, {5, 16404}, {9, 4}, {255, 1}, {3, 32}, {0x7FFFFFFF, 0x7FFFFFFF},
               {1000000, 17}, {2, 64}, {0x1FF, 0x80}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> e = EncodeReferenceEntry(c.ref, c.distance);
    ASSERT_FALSE(e.empty());
    ReferenceEntry d;
    ASSERT_TRUE(DecodeReferenceEntry(e.data(), e.size(), d)) << c.ref << " " << c.distance;
    EXPECT_EQ(d.olderRef, c.ref);
    EXPECT_EQ(d.distance, c.distance);
    EXPECT_EQ(d.size, e.size());
  }
  // Bit lengths 1 + 7 = 8: the distance's top bit is not stored.
  EXPECT_EQ(EncodeReferenceEntry(1, 0x40), (std::vector<uint8_t>{0xE1, 0x00}));
  // The longest entry: 71 bits set, the last byte's top bit clear.
  EXPECT_EQ(EncodeReferenceEntry(0x7FFFFFFF, 0x7FFFFFFF),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_TRUE(EncodeReferenceEntry(0, 5).empty());
  EXPECT_TRUE(EncodeReferenceEntry(0x80000000u, 5).empty());
}

TEST_F(KeywordIndexTest, NewIndexIsAnEmptyBucketTable) {
  EXPECT_EQ(File(), std::string(16384, '\0'));
}

TEST_F(KeywordIndexTest, ZipThenASecondReference) {
  index.AddKeyword("ZIP", 5);
  std::string f = File();
  ASSERT_EQ(f.size(), 16404u);
  EXPECT_EQ(f.substr(16384), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x03, 'Z', 'I', 'P'}));
  EXPECT_EQ(U32At(4 * 3699), 16384u);

  index.AddKeyword("ZIP", 9);
  f = File();
  ASSERT_EQ(f.size(), 16408u);
  EXPECT_EQ(f.substr(16404), Bytes({0xA3, 0x47, 0x01, 0x04}));
  EXPECT_EQ(U32At(16384 + 8), 9u);
  EXPECT_EQ(U32At(16384 + 12), 16404u);

  // The newest reference again changes nothing; a third one chains back.
  index.AddKeyword("ZIP", 9);
  EXPECT_EQ(File(), f);
  index.AddKeyword("ZIP", 12);
  f = File();
  const auto* p = reinterpret_cast<const uint8_t*>(f.data());
  ReferenceEntry e;
  ASSERT_TRUE(DecodeReferenceEntry(p + 16408, f.size() - 16408, e));
  EXPECT_EQ(e.olderRef, 9u);
  EXPECT_EQ(e.distance, 4u);  // back to the entry at 16404
  EXPECT_EQ(U32At(16384 + 8), 12u);
  EXPECT_EQ(U32At(16384 + 12), 16408u);
  EXPECT_EQ(locks.locks, 4);
  EXPECT_EQ(locks.unlocks, 4);
}

TEST_F(KeywordIndexTest, LongerWordIsTheRightChildWithSharedPrefix) {
  index.AddKeyword("ZIP", 5);
  index.AddKeyword("ZIPPER", 6);
  const std::string f = File();
  EXPECT_EQ(U32At(16384 + 4), 16404u);  // ZIP's right
  EXPECT_EQ(U32At(16384), 0u);
  EXPECT_EQ(f.substr(16404 + 16), Bytes({3 * 16 + 3, 'P', 'E', 'R'}));
  EXPECT_EQ(U32At(16404 + 8), 6u);
}

TEST_F(KeywordIndexTest, CollidingWordSortingFirstIsTheLeftChild) {
  // Another word of ZIP's bucket that sorts before it shares nothing.
  std::string other;
  for (int a = 'A'; a < 'Z' && other.empty(); ++a)
    for (int b = 'A'; b <= 'Z' && other.empty(); ++b)
      for (int c = 'A'; c <= 'Z' && other.empty(); ++c) {
        const std::string w{char(a), char(b), char(c)};
        if (KeywordBucket(w) == 3699) other = w;
      }
  ASSERT_FALSE(other.empty());
  index.AddKeyword("ZIP", 5);
  index.AddKeyword(other, 7);
  const std::string f = File();
  EXPECT_EQ(U32At(16384), 16404u);
  EXPECT_EQ(f.substr(16404 + 16), char(3) + other);
}

TEST_F(KeywordIndexTest, PrefixIsTakenFromTheParentsFullWord) {
  // ZIPPER below ZIP, ZIPPO below ZIPPER: ZIPPO shares ZIPP with ZIPPER.
  index.AddKeyword("ZIP", 1);
  index.AddKeyword("ZIPPER", 2);
  index.AddKeyword("ZIPPO", 3);
  index.AddKeyword("ZIPPO", 4);  // found again through the rebuilt words
  const std::string f = File();
  EXPECT_EQ(U32At(16404 + 4), 16424u);  // ZIPPO > ZIPPER: right of ZIPPER
  EXPECT_EQ(f.substr(16424 + 16, 2), Bytes({4 * 16 + 1, 'O'}));
  EXPECT_EQ(U32At(16424 + 8), 4u);
}

TEST_F(KeywordIndexTest, WordsAreCutTo15AndEmptyWordsIgnored) {
  index.AddKeyword("", 3);
  EXPECT_EQ(File().size(), 16384u);
  EXPECT_EQ(locks.locks, 0);
  index.AddKeyword("ABCDEFGHIJKLMNOPQRST", 3);
  const std::string f = File();
  ASSERT_EQ(f.size(), 16384u + 17 + 15);
  EXPECT_EQ(uint8_t(f[16384 + 16]), 15);
  EXPECT_EQ(f.substr(16384 + 17), "ABCDEFGHIJKLMNO");
  index.AddKeyword("ABCDEFGHIJKLMNOXYZ", 3);  // the same word once cut
  EXPECT_EQ(File(), f);
}

TEST_F(KeywordIndexTest, RefusedLockAddsNothing) {
  locks.refuse = true;
  index.AddKeyword("ZIP", 5);
  EXPECT_EQ(File().size(), 16384u);
  EXPECT_EQ(locks.unlocks, 0);
}

TEST_F(KeywordIndexTest, ExistingIndexIsOpenedNotCleared) {
  index.AddKeyword("ZIP", 5);
  index.Done();
  KeywordIndex again;
  ASSERT_TRUE(again.Init(dir.File("ALLFILES.QX")));
  again.AddKeyword("ZIP", 6);
  again.Done();
  EXPECT_EQ(File().size(), 16408u);
}

TEST_F(KeywordIndexTest, DamagedPointersEndTheInsertionQuietly) {
  index.Done();
  // A head outside the file, and a node whose right child is itself.
  std::string f(16384, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(f.data());
  PutU32(p + 4 * KeywordBucket("ZIP"), 99999);
  std::string node(20, '\0');
  PutU32(reinterpret_cast<uint8_t*>(node.data()) + 4, 16384);  // right -> itself
  node[8] = 1;
  node[16] = 3;
  node.replace(17, 3, "AAA");
  PutU32(p + 4 * KeywordBucket("AAA"), 16384);
  dir.Write("ALLFILES.QX", f + node);
  ASSERT_TRUE(index.Init(dir.File("ALLFILES.QX")));
  const std::string before = File();
  index.AddKeyword("ZIP", 5);
  EXPECT_EQ(File(), before);
  index.AddKeyword("AAAB", 5);  // sorts after AAA: follows the loop, no hang
  EXPECT_EQ(File().size(), before.size());
  EXPECT_EQ(locks.unlocks, 2);
}

TEST_F(KeywordIndexTest, LastBucketNeedsTheFileToGrowFirst) {
  std::string last;
  for (int a = 'A'; a <= 'Z' && last.empty(); ++a)
    for (int b = 'A'; b <= 'Z' && last.empty(); ++b)
      for (int c = 'A'; c <= 'Z' && last.empty(); ++c) {
        const std::string w{char(a), char(b), char(c)};
        if (KeywordBucket(w) == 4095) last = w;
      }
  ASSERT_FALSE(last.empty());
  index.AddKeyword(last, 1);
  EXPECT_EQ(File().size(), 16384u);
  index.AddKeyword("ZIP", 1);
  index.AddKeyword(last, 1);
  EXPECT_EQ(U32At(16380), 16404u);
}

TEST(KeywordIndex, InitFailsWhereNoFileCanBeMade) {
  TempDir dir;
  KeywordIndex index;
  EXPECT_FALSE(index.Init(dir.File("NO/SUCH/DIR/X.QX")));
  EXPECT_FALSE(index.IsOpen());
}

// The engine-based hooks against a lock held by another station.
TEST(KeywordIndexEngineLocks, WaitsForByteZeroAndGivesUpAfter51Failures) {
  ScriptedScreen screen;
  const ScreenNotices notices;  // the corner shows the count
  TempDir dir;
  ScopedEngine engine(2);
  CallbackClock clock;
  SetClock(&clock);
  KeywordIndex index;
  ASSERT_TRUE(index.Init(dir.File("G.QX")));
  const int other = ::open(dir.File("G.QX").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(TryLockRange(other, 0, 1), RangeLock::Locked);

  // Held throughout: the word is dropped and the corner keeps the count.
  index.AddKeyword("ZIP", 5);
  EXPECT_EQ(dir.Read("G.QX").size(), 16384u);
  // "Lock retry #   50" from column 65: the last digit lies past column 80.
  EXPECT_EQ(ScreenLine(1).substr(64), "Lock retry #   5");

  // Let go during the twelfth attempt: added, and the corner is erased
  // whole, two-digit count included.
  clock.count = 0;
  clock.at = 11 * 12 + 5;
  clock.callback = [&] { UnlockRange(other, 0, 1); };
  index.AddKeyword("ZIP", 5);
  EXPECT_EQ(dir.Read("G.QX").size(), 16404u);
  EXPECT_EQ(ScreenLine(1).size(), 0u);
  // The hook released the byte again.
  EXPECT_EQ(TryLockRange(other, 0, 1), RangeLock::Locked);
  ::close(other);
  index.Done();
  SetClock(nullptr);
}

namespace {

// On a real file system that fills up, an insertion whose write fails says
// so, and what it left is still a sound index: a node that did not reach
// the file is never linked in.
TEST(KeywordIndexFull, AWriteThatFailsIsToldAndLeavesASoundIndex) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir mnt;
  if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, "size=24k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mnt.path()};
  ScopedFreeKeywordLocks locks;
  KeywordIndex index;
  ASSERT_TRUE(index.Init(mnt.File("FULL.QX")));
  int added = 0, refused = 0;
  for (int i = 0; i < 4000 && refused == 0; ++i) {
    const std::string word = "W" + std::to_string(i * 7919 % 100003);
    // Each word twice: a new node, then a reference entry.
    for (int32_t ref : {i + 1, i + 5000}) (index.AddKeyword(word, ref) ? added : refused) += 1;
  }
  index.Done();
  EXPECT_GT(added, 100);
  EXPECT_GT(refused, 0) << "the disk never filled";
  std::vector<std::string> problems;
  CheckKeywordIndex(mnt.File("FULL.QX"), problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
}

}  // namespace

// A new index whose empty buckets cannot all be written would take no word
// without a sign: it is not made.
TEST(KeywordIndexMade, AnIndexThatCannotBeWrittenWholeIsNotKept) {
  TempDir dir;
  ScopedFaults faults(ScopedFaults::Layer::Dos);
  int writes = 0;
  faults.faults().SetHook([&](FileOp op, const std::string&) {
    return op == FileOp::Write && ++writes == 3 ? FileShortWrite : 0;
  });
  KeywordIndex index;
  EXPECT_FALSE(index.Init(dir.File("ALLFILES.QX")));
  EXPECT_EQ(writes, 3);
  EXPECT_FALSE(dir.Exists("ALLFILES.QX"));
  faults.faults().SetHook(nullptr);
  ASSERT_TRUE(index.Init(dir.File("ALLFILES.QX")));
  EXPECT_EQ(dir.Read("ALLFILES.QX"), std::string(16 * 1024, '\0'));
}
