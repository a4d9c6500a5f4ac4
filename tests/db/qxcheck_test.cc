/*
 * Tests the checker for keyword index files: a sound file must pass without problems, and a
 * damaged one must be reported with a telling message. The fixture writes a real index to disk
 * with Init, AddKeyword and Done before a test touches its bytes. The damage tests read node
 * offsets out of that file, overwrite single fields and check again. Check runs both the path form
 * and the bytes form of CheckKeywordIndex and demands the same verdict and the same messages from
 * both.
 */
#include "db/qxcheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "db/keywordindex.h"
#include "platform/bytes.h"
#include "support/db_fixtures.h"
#include "support/tempdir.h"

using ::testing::HasSubstr;

namespace {

class QxCheckTest : public ::testing::Test {
 protected:
  // An index with a few trees, shared prefixes and reference chains.
  void SetUp() override {
    KeywordIndex index;
    ASSERT_TRUE(index.Init(Path()));
    const char* words[] = {"ZIP", "ZIPPER", "ZIPPED", "ZIPA", "GAME", "GAMES", "GAMEBOY",
                           "DOS", "DOSBOX", "A", "EXE", "ARCHIVE", "ARC", "ARCADE"};
    int32_t ref = 1;
    for (const char* w : words) index.AddKeyword(w, ref++);
    // The second round gives each word a second reference, for example 1 and 15 for ZIP.
    for (const char* w : words) index.AddKeyword(w, ref++);
    index.AddKeyword("ZIP", 1000000);
    index.Done();
  }
  std::string Path() const { return dir.File("GROUP.QX"); }
  std::vector<std::string> Check(KeywordIndexStats* stats = nullptr) {
    std::vector<std::string> problems;
    const bool sound = CheckKeywordIndex(Path(), problems, stats);
    EXPECT_EQ(sound, problems.empty());
    // The file's bytes already read give the same answer.
    const std::string f = dir.Read("GROUP.QX");
    std::vector<std::string> fromBytes;
    EXPECT_EQ(CheckKeywordIndex(reinterpret_cast<const uint8_t*>(f.data()), f.size(), fromBytes), sound);
    EXPECT_EQ(fromBytes, problems);
    return problems;
  }
  // Overwrites 4 bytes of the file.
  void Poke32(size_t at, uint32_t v) {
    std::string f = dir.Read("GROUP.QX");
    PutU32(reinterpret_cast<uint8_t*>(f.data()) + at, v);
    dir.Write("GROUP.QX", f);
  }
  uint32_t Peek32(size_t at) {
    const std::string f = dir.Read("GROUP.QX");
    return GetU32(reinterpret_cast<const uint8_t*>(f.data()) + at);
  }

  TempDir dir;
  ScopedFreeKeywordLocks locks;
};

}  // namespace

TEST_F(QxCheckTest, SoundIndexPasses) {
  KeywordIndexStats stats;
  EXPECT_EQ(Check(&stats), std::vector<std::string>{});
  // The 14 distinct words make 14 nodes. Two rounds of 14 references and the extra one for ZIP
  // make 2 * 14 + 1 = 29.
  EXPECT_EQ(stats.nodes, 14);
  EXPECT_EQ(stats.entries, 15);
  EXPECT_EQ(stats.references, 29);
}

TEST_F(QxCheckTest, EmptyIndexPasses) {
  // 4096 bucket heads of 4 bytes make 16384 bytes. A head of 0 means a bucket without a tree, so
  // the table alone is a sound index.
  dir.Write("GROUP.QX", std::string(16384, '\0'));
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_F(QxCheckTest, FindsDamage) {
  // A bucket head holds the file offset of its tree's root. ZIP went in before ZIPPER and is the
  // root; ZIPPER sorts after it and hangs on the right link. In a node the left link is at +0, the
  // right link at +4, the newest reference at +8 and the start of the entry chain at +12.
  const uint32_t zipHead = 4 * KeywordBucket("ZIP");
  const uint32_t zip = Peek32(zipHead);
  const uint32_t zipper = Peek32(zip + 4);
  const struct {
    const char* what;
    std::function<void()> damage;
    const char* expected;
  } cases[] = {
      {"head outside", [&] { Poke32(zipHead, 9999999); }, "outside the node area"},
      {"head into table", [&] { Poke32(zipHead, 100); }, "outside the node area"},
      {"wrong bucket", [&] { Poke32(4 * KeywordBucket("DOS"), zip); },
       "belongs in bucket 3699"},
      {"cycle", [&] { Poke32(zipper + 4, zip); }, "overlaps"},
      {"order", [&] {
         // ZIPPER moved to ZIP's left: it sorts after ZIP.
         Poke32(zip + 4, 0);
         Poke32(zip, zipper);
       },
       "out of tree order"},
      {"chain outside", [&] { Poke32(zip + 12, 99999999); }, "entry 99999999 lies outside"},
      {"no newest", [&] { Poke32(zip + 8, 0); }, "no newest reference"},
  };
  const std::string sound = dir.Read("GROUP.QX");
  for (const auto& c : cases) {
    // Each case starts from the sound bytes again, otherwise the damages would add up and the
    // first problem could belong to an earlier case.
    dir.Write("GROUP.QX", sound);
    c.damage();
    const std::vector<std::string> problems = Check();
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_THAT(problems[0], HasSubstr(c.expected)) << c.what;
  }
}

TEST_F(QxCheckTest, SharedCountLongerThanTheParentsWord) {
  const uint32_t zip = Peek32(4 * KeywordBucket("ZIP"));
  const uint32_t zipper = Peek32(zip + 4);
  std::string f = dir.Read("GROUP.QX");
  // The high four bits hold the shared count, so 0x73 claims 7 characters while ZIP has just 3 to
  // share.
  f[zipper + 16] = char(0x73);  // shares 7 with ZIP
  dir.Write("GROUP.QX", f);
  const std::vector<std::string> problems = Check();
  ASSERT_FALSE(problems.empty());
  EXPECT_THAT(problems[0], HasSubstr("shares 7 characters"));
}

TEST_F(QxCheckTest, ShortOrMissingFile) {
  dir.Write("GROUP.QX", std::string(1000, '\0'));
  EXPECT_THAT(Check().at(0), HasSubstr("shorter than the bucket table"));
  std::vector<std::string> problems;
  EXPECT_FALSE(CheckKeywordIndex(dir.File("NONE.QX"), problems));
  EXPECT_EQ(problems.size(), 1u);
}

TEST_F(QxCheckTest, ProblemsAreCapped) {
  std::string f(16384, '\0');
  for (uint32_t h = 0; h < 4096; ++h) PutU32(reinterpret_cast<uint8_t*>(f.data()) + 4 * h, 5000000);
  dir.Write("GROUP.QX", f);
  std::vector<std::string> problems;
  // All 4096 heads are bad. With a limit of 10 the list holds 10 problems and one closing line
  // that counts the other 4096 - 10 = 4086.
  EXPECT_FALSE(CheckKeywordIndex(Path(), problems, nullptr, 10));
  ASSERT_EQ(problems.size(), 11u);
  EXPECT_EQ(problems.back(), "... and 4086 more problems");
}
