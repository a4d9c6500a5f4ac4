// Fixed-length records and the free chain of the data file.
#include <gtest/gtest.h>

#include <vector>

#include "keyed/engine.h"
#include "support/keyed_fixture.h"
#include "platform/bytes.h"

using namespace keyedtest;

namespace {

// Record n starts at byte n * S, so record 1 starts at 32 and the header occupies the place of
// record 0.
constexpr int32_t S = 32;

// Each test starts with an empty keyless file, open in kf_. The helpers change it through the
// engine but check it through the raw bytes of the .DAT file, so a test can compare both views.
class KeyedRecords : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateKeyedFile(Base(), S, 0, nullptr);
    ASSERT_TRUE(EngineOk);
    Open();
  }
  void TearDown() override {
    if (kf_) CloseKeyedFile(kf_);
    EngineTest::TearDown();
  }
  void Open() {
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk);
  }
  // Closes before opening again, so that the header and links checked afterwards come from a file
  // that was closed in order.
  void Reopen() {
    CloseKeyedFile(kf_);
    ASSERT_TRUE(EngineOk);
    Open();
  }
  int32_t Add(uint8_t fill) {
    std::vector<uint8_t> rec(S, fill);
    int32_t ref = 0;
    AddRecord(kf_, ref, rec.data());
    EXPECT_TRUE(EngineOk) << EngineError;
    return ref;
  }
  std::vector<uint8_t> Dat() { return ReadFileBytes(Base() + ".DAT"); }
  // The temporary vector lives until the end of the full expression, so the pointer stays valid
  // while GetI32 reads from it.
  int32_t Field(int off) { return GetI32(Dat().data() + off); }
  KeyedFile* kf_ = nullptr;
};

}  // namespace

TEST_F(KeyedRecords, NumbersComeFromTheEndThenFromTheFreeChain) {
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Add(uint8_t(i)), i);
  DeleteRecord(kf_, 10);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(Add(0xAA), 10);  // the last freed is reused first

  DeleteRecord(kf_, 5);
  DeleteRecord(kf_, 9);
  Reopen();
  // First free is 9; record 9 links to 5, record 5 ends the chain.
  EXPECT_EQ(Field(0), 9);
  // Two records are free, yet the count at offset 8 stays 10: deleting does not lower it.
  EXPECT_EQ(Field(4), 2);
  EXPECT_EQ(Field(8), 10);
  EXPECT_EQ(Field(9 * S), 5);
  EXPECT_EQ(Field(5 * S), -1);
  // A freed record keeps its bytes past the link.
  EXPECT_EQ(Dat()[9 * S + 4], 9);
  // The chain gives 9, then its link 5. The -1 there empties it, so the next number is the count
  // plus one, 11.
  EXPECT_EQ(Add(1), 9);
  EXPECT_EQ(Add(2), 5);
  EXPECT_EQ(Add(3), 11);
}

TEST_F(KeyedRecords, ReadAndRewrite) {
  int32_t ref = Add('a');
  std::vector<uint8_t> got(S);
  GetRecord(kf_, ref, got.data(), false);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(got, std::vector<uint8_t>(S, 'a'));
  std::vector<uint8_t> b(S, 'b');
  PutRecord(kf_, ref, b.data(), false);
  GetRecord(kf_, ref, got.data(), true);
  EXPECT_EQ(got, b);
  // Writing beyond the record count neither fails nor counts the record.
  PutRecord(kf_, 5, b.data(), false);
  EXPECT_TRUE(EngineOk);
  Reopen();
  EXPECT_EQ(Field(8), 1);
  // Record 5 covers bytes 160 to 191, so the file grows to 192 bytes although the count remains 1.
  EXPECT_EQ(FileSizeOf(Base() + ".DAT"), 6 * S);
}

TEST_F(KeyedRecords, RangeErrors) {
  Add('a');
  std::vector<uint8_t> got(S);
  struct Case {
    const char* what;
    int32_t ref;
    uint16_t error;
  } deletes[] = {{"delete 0", 0, ErrRecordNumberOutOfRange},
                 {"delete count+1", 2, ErrRecordNumberOutOfRange},
                 {"delete -1", -1, ErrRecordNumberOutOfRange}};
  for (const Case& c : deletes) {
    DeleteRecord(kf_, c.ref);
    EXPECT_EQ(EngineError, c.error) << c.what;
  }
  PutRecord(kf_, 0, got.data(), false);
  EXPECT_EQ(EngineError, ErrPutRecordZero);
  // With one record the file ends at byte 64, while record 7 would start at 224, so the read finds
  // no data.
  GetRecord(kf_, 7, got.data(), false);
  EXPECT_EQ(EngineError, ErrShortRead);
  EXPECT_EQ(EngineErrorClass(), ClassFatal);
}

TEST_F(KeyedRecords, DamagedFreeChainLeavesTheFileUnchanged) {
  for (int i = 1; i <= 3; ++i) Add(uint8_t(i));
  DeleteRecord(kf_, 2);
  Reopen();
  // The file must be closed while its bytes are replaced and patched.
  CloseKeyedFile(kf_);
  struct Case {
    const char* what;
    int64_t offset;
    int32_t value;
  } cases[] = {
      {"head beyond the count", 0, 4},
      {"head 0", 0, 0},
      {"link beyond the count", 2 * S, 99},
      {"link 0", 2 * S, 0},
  };
  auto sound = Dat();
  for (const Case& c : cases) {
    WriteFileBytes(Base() + ".DAT", sound);
    PatchI32(Base() + ".DAT", c.offset, c.value);
    // Taken before opening, while the modified flag at offset 20 is still 0, which is why that
    // byte is cleared in the later copy before comparing.
    auto before = Dat();
    Open();
    std::vector<uint8_t> rec(S, 'z');
    int32_t ref = 0;
    AddRecord(kf_, ref, rec.data());
    EXPECT_EQ(EngineError, ErrLinkOutOfRange) << c.what;
    // Only the modified flag was written.
    auto after = Dat();
    after[20] = 0;
    EXPECT_EQ(after, before) << c.what;
    CloseKeyedFile(kf_);
  }
  WriteFileBytes(Base() + ".DAT", sound);
  // TearDown closes kf_, so the test ends with an intact file open again.
  Open();
}
