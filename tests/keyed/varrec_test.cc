// Variable-length records: section chains, rewriting, capacity-limited
// reads, and chains damaged into loops.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "keyed/engine.h"
#include "keyed/format.h"
#include "support/keyed_fixture.h"
#include "support/keyed_stations.h"
#include "platform/bytes.h"

using namespace keyedtest;

namespace {

constexpr int32_t S = 316, F = 310, C = 309;

class KeyedVarRec : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateKeyedFile(Base(), S, 0, nullptr);
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk);
  }
  void TearDown() override {
    if (kf_) CloseKeyedFile(kf_);
    EngineTest::TearDown();
  }
  static std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
  }
  int32_t Add(const std::vector<uint8_t>& data) {
    int32_t ref = 0;
    AddVariableRecord(kf_, ref, data.data(), uint16_t(data.size()));
    EXPECT_TRUE(EngineOk) << EngineError;
    return ref;
  }
  std::vector<uint8_t> Get(int32_t ref, uint16_t capacity = 2000) {
    std::vector<uint8_t> out(capacity);
    uint16_t len = capacity;
    GetVariableRecord(kf_, ref, out.data(), len);
    out.resize(len);
    return out;
  }
  int32_t RecordCount() { return GetI32(ReadFileBytes(Base() + ".DAT").data() + 8); }
  std::vector<uint8_t> Section(int32_t ref) {
    auto dat = ReadFileBytes(Base() + ".DAT");
    return std::vector<uint8_t>(dat.begin() + ref * S, dat.begin() + (ref + 1) * S);
  }
  KeyedFile* kf_ = nullptr;
};

}  // namespace

TEST_F(KeyedVarRec, SectionCountsAndLayout) {
  struct Case {
    size_t length;
    int32_t sections;
  } cases[] = {{0, 1}, {1, 1}, {F, 1}, {F + 1, 2}, {F + C, 2}, {F + C + 1, 3}, {1511, 5}};
  int32_t used = 0;
  for (const Case& c : cases) {
    auto data = Bytes(c.length, uint8_t(c.length));
    int32_t ref = Add(data);
    used += c.sections;
    // Continuations are written first: the first section is the last added.
    EXPECT_EQ(ref, used) << c.length;
    EXPECT_EQ(Get(ref), data) << c.length;
  }
  CloseKeyedFile(kf_);
  EXPECT_EQ(RecordCount(), used);
  // F + 1 bytes: first section holds F, its continuation holds 1 byte.
  int32_t first = 1 + 1 + 1 + 2;  // after the records of 0, 1 and F bytes
  auto s = Section(first);
  EXPECT_EQ(GetU16(s.data() + S - 6), F);
  int32_t next = GetI32(s.data() + S - 4);
  EXPECT_EQ(next, first - 1);
  auto cont = Section(next);
  EXPECT_EQ(cont[0], 1);
  EXPECT_EQ(GetU16(cont.data() + S - 6), 1);
  EXPECT_EQ(GetI32(cont.data() + S - 4), 0);
  // Length 0: one section with length 0 and no link.
  auto empty = Section(1);
  EXPECT_EQ(GetU16(empty.data() + S - 6), 0);
  EXPECT_EQ(GetI32(empty.data() + S - 4), 0);
}

TEST_F(KeyedVarRec, RewriteFreesTheOldChain) {
  auto big = Bytes(1511, 3);
  int32_t ref = Add(big);
  EXPECT_EQ(ref, 5);
  auto small = Bytes(100, 9);
  PutVariableRecord(kf_, ref, small.data(), uint16_t(small.size()));
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(Get(ref), small);
  // The chain 4-3-2-1 was freed in that order: 1 is reused first.
  std::vector<uint8_t> rec(S, 'n');
  int32_t next = 0;
  AddRecord(kf_, next, rec.data());
  EXPECT_EQ(next, 1);
  // Growing again writes a new chain before the first section is rewritten.
  PutVariableRecord(kf_, ref, big.data(), uint16_t(big.size()));
  EXPECT_EQ(Get(ref), big);
  DeleteVariableRecord(kf_, ref);
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf_);
  auto dat = ReadFileBytes(Base() + ".DAT");
  EXPECT_EQ(GetI32(dat.data() + 4), 5);  // free count: every section back
}

TEST_F(KeyedVarRec, RewriteOfTheSameSectionCountKeepsTheChain) {
  auto old = Bytes(1511, 3);
  const int32_t ref = Add(old);  // sections 5 (first), 4, 3, 2, 1
  ASSERT_EQ(ref, 5);
  struct Case {
    const char* what;
    size_t length;
    size_t changedAt;  // one byte changed here
  } cases[] = {
      {"first section only", 1511, 162},
      {"a middle continuation", 1511, 900},
      {"shorter, same sections", 1300, 0},
  };
  for (const Case& c : cases) {
    auto data = Bytes(c.length, 3);
    data[c.changedAt] ^= 0x5A;
    auto before = ReadFileBytes(Base() + ".DAT");
    PutVariableRecord(kf_, ref, data.data(), uint16_t(data.size()));
    ASSERT_TRUE(EngineOk) << c.what << ": " << EngineError;
    EXPECT_EQ(Get(ref), data) << c.what;
    CloseKeyedFile(kf_);
    auto after = ReadFileBytes(Base() + ".DAT");
    // No section was taken or freed.
    EXPECT_EQ(GetI32(after.data() + 0), -1) << c.what;  // first free
    EXPECT_EQ(GetI32(after.data() + 4), 0) << c.what;   // free count
    EXPECT_EQ(GetI32(after.data() + 8), 5) << c.what;   // record count
    // Sections whose bytes stay are not written: those without the change
    // are byte for byte as before, when the length stays.
    if (c.length == 1511) {
      const int32_t changed =
          c.changedAt < size_t(F) ? ref : ref - 1 - int32_t((c.changedAt - F) / C);
      for (int32_t r = 1; r <= ref; ++r) {
        if (r == changed) continue;
        const std::vector<uint8_t> was(before.begin() + r * S, before.begin() + (r + 1) * S);
        EXPECT_EQ(Section(r), was) << c.what << " section " << r;
      }
    }
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk);
    PutVariableRecord(kf_, ref, old.data(), uint16_t(old.size()));
    ASSERT_TRUE(EngineOk);
  }
}

// The writes a record costs: appended at the end of the file its sections
// go out together, over freed records one by one; a rewrite writes only
// the sections that change; a chain in one run is freed in one write. A
// failed write leaves no section behind.
TEST_F(KeyedVarRec, WritesPerRecord) {
  Add(Bytes(10, 1));  // the modified flag is on disk from here on
  auto big = Bytes(1511, 3);
  int32_t ref = 0;
  {
    ScopedWriteCounter w;
    ref = Add(big);
    EXPECT_EQ(w.writes(), 1);
  }
  EXPECT_EQ(ref, 6);
  EXPECT_EQ(Get(ref), big);
  {
    auto moved = big;
    moved[162] ^= 1;
    ScopedWriteCounter w;
    PutVariableRecord(kf_, ref, moved.data(), uint16_t(moved.size()));
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(w.writes(), 1);
    EXPECT_EQ(Get(ref), moved);
  }
  {
    ScopedWriteCounter w;
    w.FailAt(1);
    int32_t lost = 0;
    AddVariableRecord(kf_, lost, big.data(), uint16_t(big.size()));
    EXPECT_FALSE(EngineOk);
  }
  // Nothing of the failed record was taken: the next one follows record 6.
  EXPECT_EQ(Add(Bytes(5, 2)), 7);
  {
    // Its five sections lie in one run: their links go out together.
    ScopedWriteCounter w;
    DeleteVariableRecord(kf_, ref);
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(w.writes(), 1);
  }
  {
    ScopedWriteCounter w;
    const int32_t again = Add(big);
    EXPECT_EQ(w.writes(), 5);
    EXPECT_EQ(Get(again), big);
  }
  CloseKeyedFile(kf_);
  EXPECT_EQ(RecordCount(), 7);
  // Every freed section was taken again.
  const auto dat = ReadFileBytes(Base() + ".DAT");
  EXPECT_EQ(GetI32(dat.data() + 0), -1);
  EXPECT_EQ(GetI32(dat.data() + 4), 0);
}

TEST_F(KeyedVarRec, RewriteOverADamagedChainReportsItAsBefore) {
  auto data = Bytes(1000, 1);
  const int32_t ref = Add(data);  // sections 4 (first), 3, 2, 1
  CloseKeyedFile(kf_);
  auto sound = ReadFileBytes(Base() + ".DAT");
  struct Case {
    const char* what;
    int64_t offset;
    int32_t value;
    uint16_t error;
  } cases[] = {
      {"loop", 2 * S - 4, 3, ErrLinkOutOfRange},
      {"link past the file", 2 * S - 4, 77, ErrRecordNumberOutOfRange},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Base() + ".DAT", sound);
    PatchI32(Base() + ".DAT", c.offset, c.value);
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk);
    auto changed = data;
    changed[0] ^= 1;
    PutVariableRecord(kf_, ref, changed.data(), uint16_t(changed.size()));
    EXPECT_EQ(EngineError, c.error) << c.what;
    CloseKeyedFile(kf_);
  }
}

TEST_F(KeyedVarRec, ReadsStopAtTheCapacity) {
  auto data = Bytes(1000, 1);
  int32_t ref = Add(data);
  struct Case {
    uint16_t capacity;
  } cases[] = {{0}, {1}, {F}, {F + 1}, {999}, {1000}, {1001}};
  for (const Case& c : cases) {
    auto got = Get(ref, c.capacity);
    EXPECT_TRUE(EngineOk);
    size_t expect = std::min<size_t>(c.capacity, 1000);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + long(expect))) << c.capacity;
  }
}

TEST_F(KeyedVarRec, DamagedChainsEndInAnError) {
  auto data = Bytes(1000, 1);
  int32_t ref = Add(data);  // sections 4 (first), 3, 2, 1
  ASSERT_EQ(ref, 4);
  CloseKeyedFile(kf_);
  auto sound = ReadFileBytes(Base() + ".DAT");
  struct Case {
    const char* what;
    int64_t offset;
    int32_t value;
    bool isWord;
    uint16_t getError, deleteError;
  } cases[] = {
      // Section 1 links back to 3: a loop.
      {"loop", 2 * S - 4, 3, false, ErrLinkOutOfRange, ErrLinkOutOfRange},
      {"self loop", 4 * S - 4, 4, false, ErrLinkOutOfRange, ErrLinkOutOfRange},
      {"link past the file", 2 * S - 4, 77, false, ErrShortRead, ErrRecordNumberOutOfRange},
      {"length word too large", 4 * S - 6, 400, true, ErrLinkOutOfRange, 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Base() + ".DAT", sound);
    if (c.isWord)
      PatchFile(Base() + ".DAT", c.offset, {uint8_t(c.value), uint8_t(c.value >> 8)});
    else
      PatchI32(Base() + ".DAT", c.offset, c.value);
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk);
    std::vector<uint8_t> out(60000);
    uint16_t len = 60000;
    GetVariableRecord(kf_, ref, out.data(), len);
    EXPECT_EQ(EngineError, c.getError) << c.what;
    DeleteVariableRecord(kf_, ref);
    EXPECT_EQ(EngineError, c.deleteError) << c.what;
    if (c.deleteError == ErrLinkOutOfRange) {
      // Nothing was freed: the free chain is still empty.
      CloseKeyedFile(kf_);
      EXPECT_EQ(GetI32(ReadFileBytes(Base() + ".DAT").data() + 0), -1) << c.what;
    } else {
      CloseKeyedFile(kf_);
    }
  }
}
