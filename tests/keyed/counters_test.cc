// Header counters at the end of the longint range: the key total of an
// index and the free count of a file are tallies that a damaged header may
// hold at any value. Adding to them must count on as their stored 32 bits
// do (the sanitizers of the test build stop at an overflow), the operation
// must succeed, and the files stay otherwise intact.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "keyed/engine.h"
#include "platform/bytes.h"
#include "support/keyed_fixture.h"

using namespace keyedtest;

namespace {

constexpr int64_t DataFreeCountAt = 4;   // data header: free count
constexpr int64_t IndexKeyTotalAt = 22;  // key 1's header: key total

class KeyedCounters : public EngineTest {
 protected:
  // A file of three records (the second deleted: one free slot) with one
  // unique key of five bytes for records 1 and 3.
  void Build() {
    const KeySpec key[] = {{5, false}};
    CreateKeyedFile(Base(), 30, 1, key);
    ASSERT_TRUE(EngineOk);
    KeyedFile* kf = Open();
    const std::vector<uint8_t> rec(30, 'r');
    for (int i = 1; i <= 3; ++i) {
      int32_t ref = 0;
      AddRecord(kf, ref, rec.data());
      ASSERT_TRUE(EngineOk);
      if (i != 2) AddKey(kf, 1, ref, "K000" + std::to_string(i));
    }
    DeleteRecord(kf, 2);
    ASSERT_TRUE(EngineOk);
    CloseKeyedFile(kf);
  }
  KeyedFile* Open() {
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base());
    EXPECT_TRUE(EngineOk) << EngineError;
    return kf;
  }
  int32_t StoredI32(const std::string& ext, int64_t at) {
    const std::vector<uint8_t> b = ReadFileBytes(Base() + ext);
    return GetI32(b.data() + at);
  }
};

}  // namespace

TEST_F(KeyedCounters, KeyTotalAtEitherEndWrapsOnAddAndDelete) {
  struct Case {
    const char* what;
    int32_t stored, expected;
    bool add;
  } cases[] = {
      {"highest total, one key added", INT32_MAX, INT32_MIN, true},
      {"lowest total, one key deleted", INT32_MIN, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    PatchI32(Base() + ".IX", IndexKeyTotalAt, c.stored);
    KeyedFile* kf = Open();
    if (c.add)
      AddKey(kf, 1, 2, "K0002");
    else
      DeleteKey(kf, 1, 1, "K0001");
    EXPECT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(kf);
    EXPECT_EQ(StoredI32(".IX", IndexKeyTotalAt), c.expected);
  }
}

TEST_F(KeyedCounters, FreeCountAtEitherEndWrapsWhenASlotIsFreedOrTaken) {
  const std::vector<uint8_t> rec(30, 'n');
  struct Case {
    const char* what;
    int32_t stored, expected;
    bool take;
  } cases[] = {
      {"highest count, record 3 deleted", INT32_MAX, INT32_MIN, false},
      {"lowest count, the free slot reused", INT32_MIN, INT32_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    PatchI32(Base() + ".DAT", DataFreeCountAt, c.stored);
    KeyedFile* kf = Open();
    if (c.take) {
      int32_t ref = 0;
      AddRecord(kf, ref, rec.data());
      EXPECT_EQ(ref, 2);  // the free slot
    } else {
      DeleteRecord(kf, 3);
    }
    EXPECT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(kf);
    EXPECT_EQ(StoredI32(".DAT", DataFreeCountAt), c.expected);
  }
}
