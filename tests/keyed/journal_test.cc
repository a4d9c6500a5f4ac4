// Save mode: the before-image journal in the DIA file, the roll-back of a
// failed operation, the replay at opening and by a refreshing station, and
// what opening does with journals it cannot use.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/format.h"
#include "support/file_faults.h"
#include "platform/bytes.h"
#include "support/keyed_fixture.h"
#include "support/keyed_stations.h"

using namespace keyedtest;

namespace {

constexpr int kKeyLength = 4;
constexpr int32_t kRecordLength = 21;

std::string Key(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", i);
  return buf;
}

// The checker's findings, one per line ("" when the file is sound).
std::string Problems(const std::string& base) {
  keyed::CheckOptions o;
  o.variableRecords = false;
  std::string all;
  for (const std::string& p : keyed::CheckKeyedFile(base, o)) all += p + "\n";
  return all;
}

// Appends `count` free pages to a built one-key file: they follow the
// tree pages, chained in ascending order.
void AddFreePages(const std::string& base, int32_t treePages, int count) {
  int32_t g = keyed::PageLengthFor(kKeyLength);
  std::string ix = base + ".IX";
  std::vector<uint8_t> bytes = ReadFileBytes(ix);
  bytes.resize(size_t(g) * size_t(treePages + count + 1), 0);
  WriteFileBytes(ix, bytes);
  for (int i = 1; i <= count; ++i)
    PatchI32(ix, int64_t(treePages + i) * g, i == count ? -1 : treePages + i + 1);
  PatchI32(ix, 0, treePages + 1);         // first free
  PatchI32(ix, 4, count);                 // free count
  PatchI32(ix, 8, treePages + count);     // page count
}

// A full root over 63 full leaves (keys 0, 2, 4, ...) and three free pages:
// adding key 1 splits a leaf, then the root, and makes a new root, taking
// all three pages from the free chain.
void BuildFullTree(const std::string& base) {
  std::vector<BuiltPage> pages;
  BuiltPage root;
  root.left = 2;
  auto key = [](int i) { return Key(2 * i); };
  // Key 2i belongs to record i + 1.
  for (int j = 0; j < 63; ++j) {
    BuiltPage leaf;
    for (int i = j * 63; i <= j * 63 + 61; ++i) leaf.entries.emplace_back(key(i), i + 1, 0);
    pages.push_back(leaf);
    if (j < 62) root.entries.emplace_back(key(j * 63 + 62), j * 63 + 63, j + 3);
  }
  pages.insert(pages.begin(), root);
  BuildOneKeyFile(base, kKeyLength, false, kRecordLength, 63 * 63, pages, 1);
  AddFreePages(base, 64, 3);
}

// A root with one entry over two leaves of 31: deleting a key from the
// left leaf merges the two and frees the root.
void BuildMergingTree(const std::string& base) {
  auto key = [](int i) { return Key(i); };
  BuiltPage root;
  root.left = 2;
  root.entries.emplace_back(Key(31), 32, 3);
  std::vector<BuiltPage> pages = {root, LeafOf(1, 31, key), LeafOf(33, 63, key)};
  // The separator's record is number 32; leaves hold 1..31 and 33..63.
  pages[0].entries[0] = {Key(32), 32, 3};
  BuildOneKeyFile(base, kKeyLength, false, kRecordLength, 70, pages, 1);
}

class KeyedJournal : public EngineTest {
 protected:
  KeyedFile* OpenSave() {
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base(), {.save = true});
    return EngineOk ? kf : nullptr;
  }
};

}  // namespace

TEST_F(KeyedJournal, SuccessfulChangesLeaveAOneByteDia) {
  const KeySpec keys[] = {{kKeyLength, false}};
  CreateKeyedFile(Base(), kRecordLength, 1, keys);
  KeyedFile* kf = OpenSave();
  ASSERT_NE(kf, nullptr);
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  std::vector<uint8_t> rec(kRecordLength, 7);
  for (int i = 1; i <= 70; ++i) {
    int32_t ref = 0;
    AddRecord(kf, ref, rec.data());
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
    AddKey(kf, 1, ref, Key(i));
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  }
  for (int i = 1; i <= 40; ++i) {
    DeleteKey(kf, 1, i, Key(i));
    ASSERT_TRUE(EngineOk) << EngineError;
    DeleteRecord(kf, i);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  }
  // Every change is on disk after each operation: the header is current
  // and its modified flag never set.
  std::vector<uint8_t> dat = ReadFileBytes(Base() + ".DAT");
  EXPECT_EQ(GetI32(dat.data() + 8), 70);
  EXPECT_EQ(GetI32(dat.data() + 4), 40);
  EXPECT_EQ(dat[20], 0);
  EXPECT_EQ(Problems(Base()), "");
  CloseKeyedFile(kf);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(Problems(Base()), "");
}

TEST_F(KeyedJournal, FailedOperationsAreRolledBack) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> build;
    std::function<void(KeyedFile*)> op;
    uint16_t restored;
    // A deleted record whose first four bytes only the operation itself
    // can put back (the journal has no image of them), 0 for none.
    int32_t lostStart = 0;
  } cases[] = {
      {"add record reusing a slot",
       [](const std::string& b) {
         BuildMergingTree(b);
         // Records 65 and then 69 are free.
         PatchI32(b + ".DAT", 0, 69);
         PatchI32(b + ".DAT", 4, 2);
         PatchI32(b + ".DAT", 69 * kRecordLength, 65);
         PatchI32(b + ".DAT", 65 * kRecordLength, -1);
       },
       [](KeyedFile* kf) {
         int32_t ref = 0;
         std::vector<uint8_t> rec(kRecordLength, 0xAB);
         AddRecord(kf, ref, rec.data());
       },
       ErrAddRecordRestored},
      {"delete record", BuildMergingTree, [](KeyedFile* kf) { DeleteRecord(kf, 67); },
       ErrDeleteRecordRestored, 67},
      {"add key splitting twice from the free chain", BuildFullTree,
       [](KeyedFile* kf) { AddKey(kf, 1, 3969, Key(1)); }, ErrAddKeyRestored},
      {"delete key merging pages", BuildMergingTree,
       [](KeyedFile* kf) { DeleteKey(kf, 1, 5, Key(5)); }, ErrDeleteKeyRestored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.build(Base());
    ASSERT_EQ(Problems(Base()), "");
    const std::string before = KeyedSnapshot(Base());
    // A clean run counts the operation's writes and gives the state after.
    int64_t writes = 0;
    std::string after;
    {
      KeyedFile* kf = OpenSave();
      ASSERT_NE(kf, nullptr);
      ScopedWriteCounter counter;
      c.op(kf);
      ASSERT_TRUE(EngineOk) << EngineError;
      writes = counter.writes();
      CloseKeyedFile(kf);
      after = KeyedSnapshot(Base());
      ASSERT_NE(after, before);
      ASSERT_EQ(Problems(Base()), "");
    }
    ASSERT_GT(writes, 2);
    // Each write in turn fails; the operation is undone every time.
    for (int64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      c.build(Base());
      WriteFileBytes(Base() + ".DIA", {0});
      KeyedFile* kf = OpenSave();
      ASSERT_NE(kf, nullptr);
      {
        ScopedWriteCounter counter;
        counter.FailAt(n);
        c.op(kf);
      }
      ASSERT_FALSE(EngineOk);
      if (EngineError == c.restored) {
        EXPECT_EQ(EngineErrorClass(), ClassRestored);
        EXPECT_EQ(SnapshotDiff(KeyedSnapshot(Base()), before), "");
        EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
        // The operation may be repeated.
        c.op(kf);
        EXPECT_TRUE(EngineOk) << EngineError;
        EXPECT_EQ(SnapshotDiff(KeyedSnapshot(Base()), after), "");
        CloseKeyedFile(kf);
        continue;
      }
      // Only emptying the journal failed: the next opening undoes the
      // operation, which reported a failure.
      EXPECT_EQ(n, writes);
      EXPECT_EQ(EngineErrorClass(), ClassFatal);
      CloseKeyedFile(kf);
      kf = OpenSave();
      ASSERT_NE(kf, nullptr) << EngineError;
      CloseKeyedFile(kf);
      if (c.lostStart != 0) {
        // It still holds the free-chain link; the rest is as before.
        int64_t at = int64_t(c.lostStart) * kRecordLength;
        EXPECT_EQ(GetI32(ReadFileBytes(Base() + ".DAT").data() + at), -1);
        PatchI32(Base() + ".DAT", at, 0);
      }
      EXPECT_EQ(SnapshotDiff(KeyedSnapshot(Base()), before), "");
    }
    EXPECT_EQ(Problems(Base()), "");
  }
}

TEST_F(KeyedJournal, OpeningRefusesJournalsItCannotUse) {
  const KeySpec keys[] = {{kKeyLength, false}};
  CreateKeyedFile(Base(), kRecordLength, 1, keys);
  const std::vector<uint8_t> dat = ReadFileBytes(Base() + ".DAT");
  const std::vector<uint8_t> ix = ReadFileBytes(Base() + ".IX");
  for (uint16_t kind : {0, 63, 999, 1001, 1999, 2001, 65535}) {
    SCOPED_TRACE(kind);
    std::vector<uint8_t> dia(40, 0);
    PutU16(dia.data() + 1, kind);
    WriteFileBytes(Base() + ".DIA", dia);
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base(), {.save = true});
    EXPECT_EQ(EngineError, ErrJournalNotReplayed);
    EXPECT_EQ(kf, nullptr);
    // Read only, a pending journal is refused before anything is read.
    OpenKeyedFile(kf, Base(), {.readOnly = true, .net = true});
    EXPECT_EQ(EngineError, ErrDiaNeededReadOnly);
    EXPECT_EQ(ReadFileBytes(Base() + ".DAT"), dat);
    EXPECT_EQ(ReadFileBytes(Base() + ".IX"), ix);
  }
  // A key number outside the file, or a page beyond the index, is damage.
  std::vector<uint8_t> dia(1 + 14 + 13, 0);
  PutU16(dia.data() + 1, 1);
  PutU16(dia.data() + 3, 2);
  WriteFileBytes(Base() + ".DIA", dia);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base(), {.save = true});
  EXPECT_EQ(EngineError, ErrJournalNotReplayed);
  PutU16(dia.data() + 3, 1);
  PutI32(dia.data() + 1 + 6 + 13, 5);
  WriteFileBytes(Base() + ".DIA", dia);
  OpenKeyedFile(kf, Base(), {.save = true});
  EXPECT_EQ(EngineError, ErrJournalNotReplayed);
  EXPECT_EQ(ReadFileBytes(Base() + ".IX"), ix);

  // An empty journal replays nothing; a record whose append never ended
  // is left out, the whole ones before it are put back.
  WriteFileBytes(Base() + ".DIA", {0});
  OpenKeyedFile(kf, Base(), {.save = true});
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf);
  std::vector<uint8_t> header(keyed::IndexHeaderSize, 0);
  std::memcpy(header.data(), dat.data(), keyed::DataHeaderSize);
  PutI32(header.data() + 8, 0);
  std::vector<uint8_t> journal(1 + keyed::JournalHeaderImageSize, 0);
  keyed::EncodeHeaderImage(0, header.data(), -2, journal.data() + 1);
  journal.insert(journal.end(), {1, 0, 1, 0, 0});  // a torn page image
  // The data header on disk claims 3 records the journal takes back.
  std::vector<uint8_t> grown = dat;
  grown.resize(4 * kRecordLength, 0);
  PutI32(grown.data() + 8, 3);
  WriteFileBytes(Base() + ".DAT", grown);
  WriteFileBytes(Base() + ".DIA", journal);
  OpenKeyedFile(kf, Base(), {.save = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  CloseKeyedFile(kf);
  EXPECT_EQ(GetI32(ReadFileBytes(Base() + ".DAT").data() + 8), 0);
}

TEST_F(KeyedJournal, WithoutSaveModeAnInterruptedWriterLeavesTheFileRefused) {
  const KeySpec keys[] = {{kKeyLength, false}};
  CreateKeyedFile(Base(), kRecordLength, 1, keys);
  Station writer([&](Station&) {
    InitEngine(0, 0x40000000, 0);
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, Base());
    if (!EngineOk) return 10;
    std::vector<uint8_t> rec(kRecordLength, 1);
    int32_t ref = 0;
    AddRecord(kf, ref, rec.data());
    AddKey(kf, 1, ref, "ABCD");
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(writer.Wait(), -1);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  EXPECT_EQ(EngineError, ErrNotClosedProperly);
  EXPECT_EQ(kf, nullptr);
  EXPECT_NE(Problems(Base()).find("modified flag"), std::string::npos);
}

TEST_F(KeyedJournal, AStationThatRefreshesRollsBackAStoppedWriter) {
  ExitEngine();
  ASSERT_EQ(InitEngine(2, 0x40000000, 0), 8);
  BuildFullTree(Base());
  const std::string before = KeyedSnapshot(Base());
  // This station has the file open before the writer starts.
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base(), {.net = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  // A read-only station cannot put the files back.
  KeyedFile* ro = nullptr;
  OpenKeyedFile(ro, Base(), {.readOnly = true, .net = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  Station writer([&](Station& s) {
    InitEngine(2, 0x40000000, 0);
    KeyedFile* w = nullptr;
    OpenKeyedFile(w, Base(), {.save = true, .net = true});
    if (!EngineOk) return 10;
    LockFileBlock(w);
    if (!EngineOk) return 11;
    s.Send("locked");
    // The split writes its journal, then pages: stop after the first page.
    ScopedWriteCounter counter;
    counter.KillAt(7);
    AddKey(w, 1, 3969, Key(1));
    return 12;
  });
  ASSERT_EQ(writer.Receive(), "locked");
  EXPECT_EQ(writer.Wait(), -1);
  EXPECT_NE(KeyedSnapshot(Base()), before);  // half written
  int32_t ref = 0;
  FindKey(ro, 1, ref, Key(2));
  EXPECT_EQ(EngineError, ErrReplayOnReadOnly);
  FindKey(kf, 1, ref, Key(1));
  EXPECT_EQ(EngineError, ErrKeyNotFound);  // rolled back: the key is not there
  EXPECT_EQ(SnapshotDiff(KeyedSnapshot(Base()), before), "");
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), keyed::DiaTableSize(1, 250));
  FindKey(ro, 1, ref, Key(2));
  EXPECT_TRUE(EngineOk) << EngineError;
  CloseKeyedFile(ro);
  CloseKeyedFile(kf);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(Problems(Base()), "");
}

TEST_F(KeyedJournal, SharedSaveModeKeepsTheJournalOnlyWhileLocked) {
  ExitEngine();
  ASSERT_EQ(InitEngine(2, 0x40000000, 0), 8);
  const KeySpec keys[] = {{kKeyLength, false}};
  CreateKeyedFile(Base(), kRecordLength, 1, keys);
  KeyedFile* writer = nullptr;
  OpenKeyedFile(writer, Base(), {.save = true, .net = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  KeyedFile* reader = nullptr;
  OpenKeyedFile(reader, Base(), {.net = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  const int64_t table = keyed::DiaTableSize(1, 250);
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), table);

  LockFileBlock(writer);
  ASSERT_TRUE(EngineOk) << EngineError;
  // The journal replaces the table while the writer holds the lock.
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  std::vector<uint8_t> rec(kRecordLength, 3);
  for (int i = 1; i <= 80; ++i) {
    int32_t ref = 0;
    AddRecord(writer, ref, rec.data());
    ASSERT_TRUE(EngineOk) << EngineError;
    AddKey(writer, 1, ref, Key(i));
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  }
  UnlockFileBlock(writer);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), table);

  int32_t ref = 0;
  FindKey(reader, 1, ref, Key(80));
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ref, 80);
  CloseKeyedFile(reader);
  CloseKeyedFile(writer);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(Problems(Base()), "");
}
