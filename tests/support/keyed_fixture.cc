// Shared fixtures for the keyed-engine tests.
#include "support/keyed_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "platform/bytes.h"

namespace keyedtest {

// Gives keyed-engine tests raw access to files, an engine per test, and keyed files assembled page
// by page without the engine's insert code. BuildOneKeyFile fills headers and pages in memory and
// writes the .DAT and .IX files whole. The Patch helpers then change single places in an existing
// file. A file that cannot be opened reads as an empty vector here.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Answers -1 when stat fails, which keeps a missing file apart from an empty one (0).
int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The file must exist, as it is neither created nor truncated. A failed ASSERT leaves only this
// helper; the calling test goes on.
void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(fd);
}

void PatchI32(const std::string& path, int64_t offset, int32_t value) {
  std::vector<uint8_t> b(4);
  PutI32(b.data(), value);
  PatchFile(path, offset, b);
}

// A fatal failure here makes gtest skip the test body, so no test runs on a stopped engine.
void EngineTest::SetUp() {
  if (EngineStarted()) ExitEngine();
  ASSERT_EQ(InitEngine(0, 0x40000000, 0), 8);
  ASSERT_TRUE(EngineOk);
}

void EngineTest::TearDown() {
  if (EngineStarted()) ExitEngine();
}

void OpenWithBlockCache(const std::string& base, bool blocks, KeyedFile*& kf, KeyedFile*& reader) {
  reader = nullptr;
  if (!blocks) {
    // The read-only opening has to come first, since it is what keeps kf from getting its caches;
    // the last check below confirms the outcome.
    OpenKeyedFile(reader, base, {.readOnly = true});
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  kf = nullptr;
  OpenKeyedFile(kf, base);
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_EQ(keyed::FileCacheOf(kf->index.handle) != nullptr, blocks);
}

// Pages are stored as given: nothing is sorted or balanced, and child numbers are taken as they
// stand.
void BuildOneKeyFile(const std::string& base, int keyLength, bool duplicates,
                     int32_t recordLength, int32_t recordCount,
                     const std::vector<BuiltPage>& pages, int32_t root) {
  using namespace keyed;
  // One extra slot holds the header: 3 records of 100 bytes make a file of 400.
  std::vector<uint8_t> dat(size_t(recordLength) * size_t(recordCount + 1), 0);
  DataHeader dh;
  dh.recordCount = recordCount;
  dh.recordLength = recordLength;
  dh.keyCount = 1;
  EncodeDataHeader(dh, dat.data());
  WriteFileBytes(WithExtension(base, "DAT"), dat);

  int32_t g = PageLengthFor(keyLength);
  // The header fills the first page's space, so pages[0] becomes page 1 at offset g.
  std::vector<uint8_t> ix(size_t(g) * (pages.size() + 1), 0);
  IndexHeader ih;
  ih.pageLength = g;
  ih.pageCount = int32_t(pages.size());
  ih.root = root;
  ih.duplicates = duplicates ? 1 : 0;
  for (size_t m = 0; m < pages.size(); ++m) {
    Page p;
    p.left = pages[m].left;
    p.count = uint16_t(pages[m].entries.size());
    for (size_t i = 0; i < pages[m].entries.size(); ++i) {
      auto& [key, ref, child] = pages[m].entries[i];
      // Entries in a Page count from 1, those in BuiltPage from 0.
      PageEntry& e = p.e[i + 1];
      e.len = uint8_t(key.size());
      std::memcpy(e.key, key.data(), key.size());
      e.ref = ref;
      e.child = child;
    }
    ih.keyTotal += p.count;
    PackPage(p, keyLength, ix.data() + (m + 1) * size_t(g));
  }
  // Encoded last, because keyTotal is only complete once all pages are packed.
  EncodeIndexHeader(ih, ix.data());
  WriteFileBytes(WithExtension(base, "IX"), ix);
}

}  // namespace keyedtest
