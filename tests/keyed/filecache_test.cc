// The block cache below the engine's reads and writes: the files it leaves
// are the files the engine leaves without it, waiting index writes never
// outlive a header write or a closing, the records are in the file at
// every moment, the budget holds, and damage is reported as before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keyed/engine.h"
#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "platform/bytes.h"
#include "support/keyed_fixture.h"
#include "support/keyed_stations.h"

using namespace keyedtest;

namespace {

constexpr int32_t S = 40;
const KeySpec kKeys[2] = {{15, false}, {30, true}};

std::string KeyOf(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "K%06d", (i * 7919) % 100003);
  return buf;
}

class KeyedFileCache : public EngineTest {
 protected:
  void TearDown() override {
    keyed::SetFileCacheLimit(keyed::DefaultFileCacheLimit);
    EngineTest::TearDown();
  }

  void Create(const std::string& base) {
    CreateKeyedFile(base, S, 2, kKeys);
    ASSERT_TRUE(EngineOk);
  }

  // Adds records 1..n with two keys each, deletes every third, rewrites
  // every fifth: enough to split, merge and reuse pages and records.
  static void Work(KeyedFile* kf, int n) {
    std::vector<int32_t> refs(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) {
      std::vector<uint8_t> rec(S, uint8_t(i));
      AddRecord(kf, refs[size_t(i)], rec.data());
      ASSERT_TRUE(EngineOk) << i;
      AddKey(kf, 1, refs[size_t(i)], KeyOf(i));
      AddKey(kf, 2, refs[size_t(i)], KeyOf(i % 97) + "/" + KeyOf(i));
      ASSERT_TRUE(EngineOk) << i;
    }
    for (int i = 3; i <= n; i += 3) {
      DeleteKey(kf, 1, refs[size_t(i)], KeyOf(i));
      DeleteKey(kf, 2, refs[size_t(i)], KeyOf(i % 97) + "/" + KeyOf(i));
      DeleteRecord(kf, refs[size_t(i)]);
      ASSERT_TRUE(EngineOk) << i;
    }
    for (int i = 5; i <= n; i += 5) {
      std::vector<uint8_t> rec(S, uint8_t(0xA0 + i % 50));
      PutRecord(kf, refs[size_t(i)], rec.data(), false);
      ASSERT_TRUE(EngineOk) << i;
    }
  }

  // Runs Work on a fresh file; with `uncached` a second opening of the
  // same files (read only, before any change) keeps both without a cache.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Run(const std::string& base, int n,
                                                            bool uncached) {
    Create(base);
    KeyedFile *kf = nullptr, *reader = nullptr;
    OpenWithBlockCache(base, !uncached, kf, reader);
    if (kf == nullptr) return {};
    Work(kf, n);
    CloseKeyedFile(kf);
    EXPECT_TRUE(EngineOk);
    if (reader != nullptr) CloseKeyedFile(reader);
    return {ReadFileBytes(base + ".DAT"), ReadFileBytes(base + ".IX")};
  }
};

// The same work with and without the cache, under the default budget and
// under one of a few blocks, leaves byte-identical files.
TEST_F(KeyedFileCache, FilesAreThoseOfTheEngineWithoutIt) {
  const int n = 3000;
  auto plain = Run(Base("PLAIN"), n, true);
  for (size_t limit : {keyed::DefaultFileCacheLimit, size_t(6) * keyed::CacheBlockSize}) {
    SCOPED_TRACE(limit);
    keyed::SetFileCacheLimit(limit);
    auto cached = Run(Base(std::string(1, 'C').append(std::to_string(limit))), n, false);
    EXPECT_EQ(cached.first, plain.first);
    EXPECT_EQ(cached.second, plain.second);
    EXPECT_LE(keyed::FileCacheBytes(), limit);
  }
}

// Index writes wait while the keyed file is open and changed; the records
// and the files' lengths are in the file at once; closing writes the rest
// and gives every block back.
TEST_F(KeyedFileCache, IndexWritesWaitRecordsDoNot) {
  Create(Base());
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  Work(kf, 800);
  EXPECT_GT(keyed::WaitingBlockCount(kf->index.handle), 0u);
  EXPECT_EQ(keyed::WaitingBlockCount(kf->data.handle), 0u);
  auto dat = ReadFileBytes(Base() + ".DAT");
  EXPECT_EQ(dat[20], 1);  // the modified flag is on disk
  EXPECT_EQ(int64_t(dat.size()), int64_t(kf->desc[0].count + 1) * S);
  EXPECT_EQ(FileSizeOf(Base() + ".IX"), int64_t(kf->groupCount + 1) * kf->groupSize);
  // Every record as the engine reads it is the record in the file.
  std::vector<uint8_t> rec(S);
  for (int32_t r = 1; r <= kf->desc[0].count; r += 7) {
    GetRecord(kf, r, rec.data(), false);
    ASSERT_TRUE(EngineOk);
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), dat.begin() + r * S)) << r;
  }
  EXPECT_GT(keyed::FileCacheBytes(), 0u);
  CloseKeyedFile(kf);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(keyed::FileCacheBytes(), 0u);
  EXPECT_EQ(ReadFileBytes(Base() + ".DAT")[20], 0);
}

// With recordWriteBack the records wait as well, appended ones included,
// until the closing; the files it leaves are those of the engine without
// any cache, also when a small budget writes blocks out early and in any
// order. With Save, or read only, nothing waits; with Net there is no
// cache at all.
TEST_F(KeyedFileCache, RecordWritesWaitOnlyWhenAskedFor) {
  const int n = 1500;
  auto plain = Run(Base("PLAIN"), n, true);
  KeyedFile* kf = nullptr;
  for (size_t limit : {keyed::DefaultFileCacheLimit, size_t(6) * keyed::CacheBlockSize}) {
    SCOPED_TRACE(limit);
    keyed::SetFileCacheLimit(limit);
    const std::string base = Base(std::string("WB").append(std::to_string(limit)));
    Create(base);
    kf = nullptr;
    OpenKeyedFile(kf, base, {.recordWriteBack = true});
    ASSERT_TRUE(EngineOk);
    Work(kf, n);
    EXPECT_GT(keyed::WaitingBlockCount(kf->data.handle), 0u);
    auto dat = ReadFileBytes(base + ".DAT");
    EXPECT_EQ(dat[20], 1);  // the modified flag is on disk before any record
    // The appends wait too: with room for them the file is shorter than
    // its records.
    if (limit == keyed::DefaultFileCacheLimit) {
      EXPECT_LT(int64_t(dat.size()), int64_t(kf->desc[0].count + 1) * S);
    }
    // The engine reads every record as it will be in the file.
    std::vector<uint8_t> rec(S);
    for (int32_t r = 1; r <= kf->desc[0].count; r += 7) {
      GetRecord(kf, r, rec.data(), false);
      ASSERT_TRUE(EngineOk);
      EXPECT_TRUE(std::equal(rec.begin(), rec.end(), plain.first.begin() + r * S)) << r;
    }
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(ReadFileBytes(base + ".DAT"), plain.first);
    EXPECT_EQ(ReadFileBytes(base + ".IX"), plain.second);
  }

  struct Case {
    const char* what;
    KeyedOpenOptions options;
    bool cached;
    bool writes;
  } cases[] = {
      {"save", {.save = true, .recordWriteBack = true}, true, true},
      {"read only", {.readOnly = true, .recordWriteBack = true}, true, false},
      {"net", {.net = true, .recordWriteBack = true}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = Base(c.what[0] == 's' ? "SAVE" : c.what[0] == 'r' ? "READ" : "NET");
    Create(base);
    kf = nullptr;
    OpenKeyedFile(kf, base, c.options);
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(keyed::FileCacheOf(kf->data.handle) != nullptr, c.cached);
    if (c.writes) {
      std::vector<int32_t> refs(101);
      for (int i = 1; i <= 100; ++i) {
        std::vector<uint8_t> rec(S, uint8_t(i));
        AddRecord(kf, refs[size_t(i)], rec.data());
        ASSERT_TRUE(EngineOk);
      }
      for (int i = 1; i <= 100; i += 2) {
        std::vector<uint8_t> rec(S, uint8_t(0xA0 + i % 50));
        PutRecord(kf, refs[size_t(i)], rec.data(), false);
        ASSERT_TRUE(EngineOk);
      }
    }
    EXPECT_EQ(keyed::WaitingBlockCount(kf->data.handle), 0u);
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk);
  }
}

// The index is held in memory once: a keyed file whose index file has a
// block cache reads its pages from the blocks and keeps no page cache; one
// without a block cache (here a second opening of the same files) keeps
// its pages in the page cache.
TEST_F(KeyedFileCache, TheIndexIsHeldInMemoryOnce) {
  for (bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "block cache" : "no block cache");
    const std::string base = Base(blocks ? "BLOCKS" : "PAGES");
    Create(base);
    KeyedFile *kf = nullptr, *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenWithBlockCache(base, blocks, kf, reader));
    Work(kf, 800);
    EXPECT_EQ(kf->pageCache.empty(), blocks);
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk);
    if (reader != nullptr) CloseKeyedFile(reader);
  }
}

// The caches' budgets: between floor and ceiling where memory is free, the
// floor when the free memory is unknown, and never more than the share of
// the free memory on a machine that has little.
TEST(KeyedCacheBudget, ShareOfTheFreeMemory) {
  constexpr size_t MiB = size_t(1) << 20;
  struct Case {
    const char* what;
    long long freeBytes;
    size_t expect;
  } cases[] = {
      {"unknown", 0, 64 * MiB},
      {"plenty", 8192LL * MiB, 768 * MiB},
      {"between", 1024LL * MiB, 256 * MiB},
      {"little", 128LL * MiB, 32 * MiB},
      {"almost none", 1000, keyed::CacheBlockSize},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keyed::CacheShare(c.freeBytes, 4, 64 * MiB, 768 * MiB), c.expect) << c.what;
}

// A save-mode or read-only keyed file keeps nothing waiting.
TEST_F(KeyedFileCache, SaveModeWritesThrough) {
  Create(Base());
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base(), {.save = true});
  ASSERT_TRUE(EngineOk);
  ASSERT_NE(keyed::FileCacheOf(kf->index.handle), nullptr);
  Work(kf, 300);
  EXPECT_EQ(keyed::WaitingBlockCount(kf->index.handle), 0u);
  CloseKeyedFile(kf);
  ASSERT_TRUE(EngineOk);
}

// A keyed file opened with Net reads and writes its files directly.
// A shared file has caches unless it is opened for reading only (it
// would refresh, and drop them, at every read).
TEST_F(KeyedFileCache, SharedFilesHaveCachesUnlessReadOnly) {
  Create(Base());
  for (const KeyedOpenOptions& o : {KeyedOpenOptions{.net = true}, KeyedOpenOptions{.readOnly = true, .net = true},
                                    KeyedOpenOptions{.allReadOnly = true, .net = true}}) {
    SCOPED_TRACE(o.readOnly);
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base(), o);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(keyed::FileCacheOf(kf->data.handle) != nullptr, !o.readOnly && !o.allReadOnly);
    EXPECT_EQ(keyed::FileCacheOf(kf->index.handle) != nullptr, !o.readOnly && !o.allReadOnly);
    CloseKeyedFile(kf);
  }
}

// Another process sees everything once the writer closed, and sees a file
// marked modified, with every record in place, when the writer died.
TEST_F(KeyedFileCache, OtherProcessesSeeTheFiles) {
  Create(Base());
  auto verify = [&](int n, bool closed) -> int {
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base(), {.readOnly = true});
    if (!closed) return EngineError == ErrNotClosedProperly ? 0 : 1;
    if (!EngineOk) return 2;
    for (int i = 1; i <= n; ++i) {
      int32_t ref = 0;
      FindKey(kf, 1, ref, KeyOf(i));
      bool deleted = i % 3 == 0;
      if (deleted != (EngineError == ErrKeyNotFound || !EngineOk)) return 3;
      if (!deleted && ref != i) return 4;
    }
    CloseKeyedFile(kf);
    return 0;
  };
  auto child = [&](auto body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  };
  // A writer that dies without closing.
  EXPECT_EQ(child([&] {
              KeyedFile* kf = nullptr;
              OpenKeyedFile(kf, Base());
              Work(kf, 500);
              return EngineOk ? 0 : 1;
            }),
            0);
  EXPECT_EQ(child([&] { return verify(500, false); }), 0);
  auto dat = ReadFileBytes(Base() + ".DAT");
  ASSERT_EQ(dat.size(), size_t(501 * S));
  for (int i = 1; i <= 500; i += 1) {
    uint8_t expect = i % 3 == 0 ? dat[size_t(i * S) + 4] : i % 5 == 0 ? uint8_t(0xA0 + i % 50)
                                                                      : uint8_t(i);
    EXPECT_EQ(dat[size_t(i * S) + 4], expect) << i;
  }
  // A writer that closes.
  Create(Base());
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  Work(kf, 2000);
  CloseKeyedFile(kf);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(child([&] { return verify(2000, true); }), 0);
}

// A writer that dies just before the data header of its closing (the last
// write) has put every index write in the file already: no header is
// written before what it describes.
TEST_F(KeyedFileCache, HeadersFollowTheWaitingWrites) {
  const int n = 1500;
  auto plain = Run(Base("PLAIN"), n, true);
  Create(Base());
  int64_t writes = 0;
  {
    ScopedWriteCounter counter;
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base());
    Work(kf, n);
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk);
    writes = counter.writes();
  }
  Create(Base());
  pid_t pid = fork();
  if (pid == 0) {
    ScopedWriteCounter counter;
    counter.KillAt(writes);
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base());
    Work(kf, n);
    CloseKeyedFile(kf);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFileBytes(Base() + ".IX"), plain.second);
  auto dat = ReadFileBytes(Base() + ".DAT");
  EXPECT_EQ(dat[20], 1);
  EXPECT_TRUE(std::equal(dat.begin() + S, dat.end(), plain.first.begin() + S));
}

// Damage is met as without the cache, every time: a page that cannot be
// decoded and a record past the end of a short file.
TEST_F(KeyedFileCache, DamageIsNeverHidden) {
  Create(Base());
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  Work(kf, 200);
  CloseKeyedFile(kf);
  ASSERT_TRUE(EngineOk);
  const auto ix = ReadFileBytes(Base() + ".IX");
  const int32_t root = GetI32(ix.data() + 16);
  const int32_t group = keyed::PageLengthFor(15) + keyed::PageLengthFor(30);
  PatchFile(Base() + ".IX", int64_t(root) * group, {63, 0});  // 63 entries
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t ref = 0;
    FindKey(kf, 1, ref, KeyOf(1));
    EXPECT_EQ(EngineError, ErrLinkOutOfRange) << attempt;
  }
  std::vector<uint8_t> rec(S);
  for (int attempt = 0; attempt < 2; ++attempt) {
    GetRecord(kf, kf->desc[0].count + 1, rec.data(), false);
    EXPECT_EQ(EngineError, ErrShortRead) << attempt;
  }
  CloseKeyedFile(kf);
}

}  // namespace
