// A looping chain of empty continuation sections under a data header whose
// record count is damaged (the largest longint, put in place by a journal
// left in the DIA file, which the opening replays): reading or deleting the
// record walks at most the sections of the longest logical record and ends
// with 10170, instead of walking on for the count.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "keyed/engine.h"
#include "platform/bytes.h"
#include "support/keyed_fixture.h"

using namespace keyedtest;

namespace {

constexpr int32_t S = 30;  // sections: data length at 24, next link at 26

// A journal of one header image for the data file: the header as it is in
// the file but for its record count.
std::vector<uint8_t> JournalWithCount(const std::vector<uint8_t>& dataHeader, int32_t count) {
  std::vector<uint8_t> dia(1 + 34, 0);
  PutU16(&dia[1], 1000);
  PutU16(&dia[3], 0);
  std::copy(dataHeader.begin(), dataHeader.begin() + 21, dia.begin() + 5);
  dia[5 + 20] = 0;  // not modified
  PutI32(&dia[5 + 8], count);
  PutI32(&dia[5 + 26], -2);
  return dia;
}

class KeyedLoopingChain : public EngineTest {
 protected:
  // One record of 40 bytes: its continuation is section 1, its first
  // section (the reference) section 2. Section 1 is then made empty and
  // linked to itself.
  int32_t Build() {
    const KeySpec key[] = {{4, false}};
    CreateKeyedFile(Base(), S, 1, key);
    KeyedFile* kf = Open();
    const std::vector<uint8_t> bytes(40, 'c');
    int32_t ref = 0;
    AddVariableRecord(kf, ref, bytes.data(), 40);
    EXPECT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(kf);
    EXPECT_EQ(ref, 2);
    PatchFile(Base() + ".DAT", 1 * S + 24, {0, 0});
    PatchI32(Base() + ".DAT", 1 * S + 26, 1);
    WriteFileBytes(Base() + ".DIA", JournalWithCount(ReadFileBytes(Base() + ".DAT"), INT32_MAX));
    return ref;
  }
  KeyedFile* Open(bool save = false) {
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base(), {.save = save});
    EXPECT_TRUE(EngineOk) << EngineError;
    return kf;
  }
};

}  // namespace

TEST_F(KeyedLoopingChain, ReadAndDeleteStopAtTheLongestRecordsSections) {
  const int32_t ref = Build();
  KeyedFile* kf = Open(true);
  std::vector<uint8_t> out(200);
  uint16_t length = uint16_t(out.size());
  GetVariableRecord(kf, ref, out.data(), length);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, ErrLinkOutOfRange);
  DeleteVariableRecord(kf, ref);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, ErrLinkOutOfRange);
  CloseKeyedFile(kf);
}
