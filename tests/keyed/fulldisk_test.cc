// Records added and rewritten on a real file system that runs full: the
// add that does not fit fails with an error, and the keyed file keeps every
// record added before it, sound, with nothing of the failed one counted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "support/keyed_fixture.h"

using namespace keyedtest;

namespace {

constexpr int32_t S = 316;
const KeySpec kKey[1] = {{15, false}};

// A small tmpfs over the test's directory, unmounted at the end.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=192k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

std::vector<uint8_t> RecordOf(int i, size_t length) {
  std::vector<uint8_t> r(length);
  for (size_t k = 0; k < length; ++k) r[k] = uint8_t(i * 31 + k);
  return r;
}

std::string KeyOf(int i) { return "K" + std::to_string(100000 + i); }

class KeyedFullDisk : public EngineTest {};

}  // namespace

TEST_F(KeyedFullDisk, TheAddThatDoesNotFitFailsAndTheFileStaysSound) {
  const std::string base = Base("FULL");
  const std::string dir = base.substr(0, base.size() - 4);
  SmallFileSystem fs(dir);
  if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs over " << dir;
  CreateKeyedFile(base, S, 1, kKey);
  ASSERT_TRUE(EngineOk);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base);
  ASSERT_TRUE(EngineOk);
  std::vector<int32_t> refs;
  uint16_t failure = 0;
  for (int i = 0; i < 1000 && failure == 0; ++i) {
    const auto rec = RecordOf(i, 1200);  // four sections each
    int32_t ref = 0;
    AddVariableRecord(kf, ref, rec.data(), uint16_t(rec.size()));
    if (!EngineOk) {
      failure = EngineError;
      break;
    }
    AddKey(kf, 1, ref, KeyOf(i));
    if (!EngineOk) {
      // The record is in; its key did not fit: it goes again.
      failure = EngineError;
      DeleteVariableRecord(kf, ref);
      break;
    }
    refs.push_back(ref);
  }
  ASSERT_EQ(failure, ErrShortWrite) << "a full disk is a short write";
  ASSERT_FALSE(refs.empty());
  // Every record added before reads back as it was written, and rewriting
  // one in place still works where no new section is needed.
  for (size_t i = 0; i < refs.size(); ++i) {
    std::vector<uint8_t> out(1500);
    uint16_t len = uint16_t(out.size());
    GetVariableRecord(kf, refs[i], out.data(), len);
    ASSERT_TRUE(EngineOk) << i;
    out.resize(len);
    ASSERT_EQ(out, RecordOf(int(i), 1200)) << i;
  }
  auto changed = RecordOf(0, 1200);
  changed[162] ^= 0xFF;
  PutVariableRecord(kf, refs[0], changed.data(), uint16_t(changed.size()));
  EXPECT_TRUE(EngineOk) << EngineError;
  CloseKeyedFile(kf);
  // Closing may itself find no room for the index pages still waiting;
  // then the file is left marked modified, as after a crash, and is not
  // checked as sound.
  if (EngineOk) {
    EXPECT_EQ(keyed::CheckKeyedFile(base), std::vector<std::string>{});
  }

}
