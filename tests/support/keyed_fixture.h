// Shared fixtures for the keyed-engine tests: a temporary directory, an
// engine started for the test, and a builder that writes index pages
// directly, so that a test can start from an exact tree shape.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "keyed/engine.h"
#include "keyed/format.h"
#include "support/tempdir.h"

namespace keyedtest {

// The shared temporary directory, with `dir / name` for the files in it.
class TempDir : public ::TempDir {
 public:
  std::string operator/(const std::string& name) const { return path() + name; }
};

// Whole-file helpers.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
int64_t FileSizeOf(const std::string& path);
bool PathExists(const std::string& path);
// Overwrites bytes of a file at an offset.
void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);
void PatchI32(const std::string& path, int64_t offset, int32_t value);

// A test with the engine started (network type 0) and a temporary
// directory; ExitEngine runs at the end.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Base(const std::string& name = "TEST") const { return dir_ / name; }
  TempDir dir_;
};

// Opens base for writing into kf, with its block caches or (blocks false)
// after a second, read-only opening of the same files, which leaves both
// without them; reader receives that opening (nullptr with blocks).
void OpenWithBlockCache(const std::string& base, bool blocks, KeyedFile*& kf, KeyedFile*& reader);

// One page of a built tree: its left child and its entries (key, record
// number, right child).
struct BuiltPage {
  int32_t left = 0;
  std::vector<std::tuple<std::string, int32_t, int32_t>> entries;
};

// Writes a keyed file with one key of length keyLength whose tree consists
// of `pages` (page number = position + 1) under `root`, with recordCount
// zero records of recordLength bytes in use. The key total is the number of
// entries.
void BuildOneKeyFile(const std::string& base, int keyLength, bool duplicates,
                     int32_t recordLength, int32_t recordCount,
                     const std::vector<BuiltPage>& pages, int32_t root);

// A leaf page of the keys produced by key(i) for i in [from, to], record
// number i.
template <typename F>
BuiltPage LeafOf(int from, int to, F key) {
  BuiltPage p;
  for (int i = from; i <= to; ++i) p.entries.emplace_back(key(i), i, 0);
  return p;
}

}  // namespace keyedtest
