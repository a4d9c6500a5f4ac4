// Damaged index trees: every operation ends with an engine error, never a
// crash, a hang or a read out of bounds.
#include <gtest/gtest.h>

#include <cstdio>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/format.h"
#include "support/keyed_fixture.h"
#include "platform/bytes.h"

using namespace keyedtest;

namespace {

std::string K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  return buf;
}

BuiltPage Leaf(int from, int to) {
  BuiltPage p;
  for (int i = from; i <= to; ++i) p.entries.emplace_back(K(i), i, 0);
  return p;
}

class KeyedDamage : public EngineTest {};

// Runs every index operation on the damaged file and answers the errors.
std::vector<uint16_t> Exercise(const std::string& base) {
  std::vector<uint16_t> errors;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base);
  if (!EngineOk) return {EngineError};
  std::string key;
  int32_t ref = 0;
  ClearKeyPosition(kf, 1);
  for (int i = 0; i < 1000; ++i) {
    NextKey(kf, 1, ref, key);
    if (!EngineOk) break;
  }
  errors.push_back(EngineError);
  FindKey(kf, 1, ref, K(47));
  errors.push_back(EngineError);
  KeyExists(kf, 1, 0, K(47));
  errors.push_back(EngineError);
  AddKey(kf, 1, 5, K(45) + "x");
  errors.push_back(EngineError);
  DeleteKey(kf, 1, 1, K(1));
  errors.push_back(EngineError);
  CloseKeyedFile(kf);
  return errors;
}

}  // namespace

TEST_F(KeyedDamage, LoopingChildLinks) {
  // Page 2's left child is page 1, the root: an endless descent.
  BuiltPage root;
  root.left = 2;
  root.entries.emplace_back(K(50), 50, 3);
  BuiltPage p2 = Leaf(10, 45);
  p2.left = 1;
  for (auto& e : p2.entries) std::get<2>(e) = 1;
  BuildOneKeyFile(Base(), 15, false, 21, 100, {root, p2, Leaf(60, 95)}, 1);
  EXPECT_FALSE(keyed::CheckKeyedFile(Base(), {false}).empty());
  for (uint16_t e : Exercise(Base())) EXPECT_EQ(e, ErrLinkOutOfRange);
}

TEST_F(KeyedDamage, BadPageContents) {
  struct Case {
    const char* what;
    int64_t offset;  // inside page 2 (group 2 of a 1494-byte group)
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"entry count 63", 2 * 1494, {63, 0}},
      {"entry count 65535", 2 * 1494, {0xFF, 0xFF}},
      {"key length 16", 2 * 1494 + 6 + 8, {16}},
      {"child beyond the page count", 2 * 1494 + 2, {9, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    BuiltPage root;
    root.left = 2;
    root.entries.emplace_back(K(50), 50, 3);
    BuildOneKeyFile(Base(), 15, false, 21, 100, {root, Leaf(10, 45), Leaf(60, 95)}, 1);
    PatchFile(Base() + ".IX", c.offset, c.bytes);
    EXPECT_FALSE(keyed::CheckKeyedFile(Base(), {false}).empty()) << c.what;
    auto errors = Exercise(Base());
    for (uint16_t e : errors)
      EXPECT_TRUE(e == ErrLinkOutOfRange || e == 0 || IsIndexResult(e)) << c.what << " " << e;
    EXPECT_EQ(errors[0], ErrLinkOutOfRange) << c.what;
  }
}

TEST_F(KeyedDamage, PageFreeChainOutOfRange) {
  BuildOneKeyFile(Base(), 15, false, 21, 100, {Leaf(1, 62)}, 1);
  PatchI32(Base() + ".IX", 0, 7);  // first free page 7 of 1
  PatchI32(Base() + ".IX", 4, 1);
  EXPECT_FALSE(keyed::CheckKeyedFile(Base(), {false}).empty());
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  AddKey(kf, 1, 70, K(70));  // the root splits and needs a page
  EXPECT_EQ(EngineError, ErrLinkOutOfRange);
  CloseKeyedFile(kf);
}
