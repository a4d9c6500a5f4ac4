// Shared use: stations in other processes (and other handles of this one)
// working on one keyed file through the station table, read and exclusive
// locks and station numbers; the interplay with classic POSIX record locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/filecache.h"
#include "keyed/format.h"
#include "keyed/internal.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "support/keyed_fixture.h"
#include "support/keyed_stations.h"

using namespace keyedtest;

namespace {

constexpr int32_t kRecordLength = 40;
const KeySpec kKeys[] = {{10, false}, {6, true}};

std::string KeyOf(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%05d", i);
  return buf;
}

std::vector<uint8_t> RecordOf(int i) {
  std::vector<uint8_t> rec(kRecordLength, 0);
  std::string text = "record " + std::to_string(i);
  std::memcpy(rec.data() + 4, text.data(), text.size());
  return rec;
}

// Adds record i with its two keys; false on any failure.
bool AddNumbered(KeyedFile* kf, int i) {
  int32_t ref = 0;
  std::vector<uint8_t> rec = RecordOf(i);
  AddRecord(kf, ref, rec.data());
  if (!EngineOk) return false;
  AddKey(kf, 1, ref, KeyOf(i));
  if (!EngineOk) return false;
  AddKey(kf, 2, ref, KeyOf(i % 7).substr(0, 6));
  return EngineOk;
}

// Opens name for shared use; nullptr when it failed.
KeyedFile* OpenShared(const std::string& name, bool save = false) {
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, name, {.save = save, .net = true});
  return EngineOk ? kf : nullptr;
}

class KeyedShared : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EngineStarted()) ExitEngine();
    ASSERT_EQ(InitEngine(2, 0x40000000, 0), 8);
    base_ = dir_ / "SHARED";
  }
  void TearDown() override {
    if (EngineStarted()) ExitEngine();
  }
  // Creates the keyed file with the records of `numbers`, added under
  // the exclusive lock, and closes it again.
  void CreateWith(const std::vector<int>& numbers) {
    CreateKeyedFile(base_, kRecordLength, 2, kKeys);
    ASSERT_TRUE(EngineOk);
    KeyedFile* kf = OpenShared(base_);
    ASSERT_NE(kf, nullptr) << EngineError;
    LockFileBlock(kf);
    ASSERT_TRUE(EngineOk) << EngineError;
    for (int i : numbers) ASSERT_TRUE(AddNumbered(kf, i)) << i << ": " << EngineError;
    UnlockFileBlock(kf);
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void ExpectSound() {
    keyed::CheckOptions o;
    o.variableRecords = false;
    std::vector<std::string> problems = keyed::CheckKeyedFile(base_, o);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
  keyedtest::TempDir dir_;
  std::string base_;
};

std::vector<int> Range(int from, int to, int step) {
  std::vector<int> v;
  for (int i = from; i <= to; i += step) v.push_back(i);
  return v;
}

}  // namespace

TEST_F(KeyedShared, AnotherStationsChangesReachTheNextRead) {
  CreateWith(Range(0, 990, 10));
  // The other station waits for "go", then adds 100 records and keys that
  // fall between the existing ones (splitting pages), and unlocks.
  Station writer([&](Station& s) {
    InitEngine(2, 0x40000000, 0);
    if (s.Receive() != "go") return 10;
    KeyedFile* kf = OpenShared(base_);
    if (kf == nullptr) return 11;
    LockFileBlock(kf);
    if (!EngineOk) return 12;
    for (int i = 5; i < 1000; i += 10)
      if (!AddNumbered(kf, i)) return 13;
    UnlockFileBlock(kf);
    if (!EngineOk) return 14;
    s.Send(std::to_string(StationNumberOf(kf)));
    s.Receive();
    CloseKeyedFile(kf);
    return EngineOk ? 0 : 15;
  });

  KeyedFile* kf = OpenShared(base_);
  ASSERT_NE(kf, nullptr);
  int32_t ref = 0;
  std::string key;
  ClearKeyPosition(kf, 1);
  for (int i = 0; i <= 20; i += 10) {
    NextKey(kf, 1, ref, key);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(key, KeyOf(i));
  }
  int32_t ref2 = 0;
  FindKey(kf, 2, ref2, KeyOf(3).substr(0, 6));
  ASSERT_TRUE(EngineOk);
  EXPECT_GT(keyed::BufferedPageCount(kf, 1), 0);
  EXPECT_GT(keyed::BufferedPageCount(kf, 2), 0);

  writer.Send("go");
  std::string station = writer.Receive();
  ASSERT_FALSE(station.empty());
  EXPECT_NE(std::stoi(station), int(StationNumberOf(kf)));

  // The next read refreshes: the pages of both changed indexes are dropped
  // (the record read needs none of them).
  std::vector<uint8_t> rec(kRecordLength);
  GetRecord(kf, 1, rec.data(), false);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(keyed::BufferedPageCount(kf, 0), 0);
  EXPECT_FALSE(IsFileBlockReadLocked(kf));  // the temporary read lock is gone

  // NextKey searches again from the key it returned last and continues
  // with a key the other station added.
  NextKey(kf, 1, ref, key);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(key, KeyOf(25));
  int seen = 1;
  while (true) {
    NextKey(kf, 1, ref, key);
    if (!EngineOk) break;
    ++seen;
  }
  EXPECT_EQ(EngineError, ErrEndOfIndex);
  EXPECT_EQ(seen, 200 - 5);  // 25 .. 995 in steps of 5
  FindKey(kf, 1, ref, KeyOf(995));
  ASSERT_TRUE(EngineOk);
  GetRecord(kf, ref, rec.data(), false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(rec, RecordOf(995));

  // This station changes something in turn; the other sees it too.
  LockFileBlock(kf);
  ASSERT_TRUE(EngineOk);
  ASSERT_TRUE(AddNumbered(kf, 1001));
  UnlockFileBlock(kf);
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf);
  writer.Send("exit");
  EXPECT_EQ(writer.Wait(), 0);
  ExpectSound();
  EXPECT_EQ(FileSizeOf(base_ + ".DIA"), keyed::DiaTableSize(2, 250));
}

TEST_F(KeyedShared, ReadersShareWhileAWriterWaits) {
  CreateWith(Range(1, 50, 1));
  auto reader = [&](Station& s) {
    InitEngine(2, 0x40000000, 0);
    KeyedFile* kf = OpenShared(base_);
    if (kf == nullptr) return 10;
    s.Send("open");
    s.Receive();
    ReadLockFileBlock(kf);
    if (!EngineOk) return 11;
    s.Send("held");
    s.Receive();
    UnlockFileBlock(kf);
    if (!EngineOk) return 12;
    s.Send("released");
    s.Receive();
    CloseKeyedFile(kf);
    return 0;
  };
  // Opening waits while any station holds a lock (the opening region
  // covers the slots), so every station opens first.
  Station r1(reader);
  ASSERT_EQ(r1.Receive(), "open");
  Station r2(reader);
  ASSERT_EQ(r2.Receive(), "open");
  KeyedFile* kf = OpenShared(base_);
  ASSERT_NE(kf, nullptr) << EngineError;
  r1.Send("lock");
  r2.Send("lock");
  ASSERT_EQ(r1.Receive(), "held");
  ASSERT_EQ(r2.Receive(), "held");
  {
    ScopedTestClock clock;
    // A third reader is welcome beside the two.
    ReadLockFileBlock(kf);
    EXPECT_TRUE(EngineOk) << EngineError;
    UnlockFileBlock(kf);
    // The writer is not: 48 attempts 64 ms apart, then 10330.
    LockFileBlock(kf);
    EXPECT_EQ(EngineError, ErrExclusiveLockUnavailable);
    EXPECT_EQ(EngineErrorClass(), ClassRetry);
    EXPECT_EQ(clock.clock().NowMs(), 3008);
    EXPECT_FALSE(IsFileBlockLocked(kf));
    r1.Send("release");
    ASSERT_EQ(r1.Receive(), "released");
    LockFileBlock(kf);
    EXPECT_EQ(EngineError, ErrExclusiveLockUnavailable);
    r2.Send("release");
    ASSERT_EQ(r2.Receive(), "released");
    LockFileBlock(kf);
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_TRUE(IsFileBlockLocked(kf));
  }
  UnlockFileBlock(kf);
  CloseKeyedFile(kf);
  r1.Send("exit");
  r2.Send("exit");
  EXPECT_EQ(r1.Wait(), 0);
  EXPECT_EQ(r2.Wait(), 0);
}

// A station that (after a first message, when asked to wait) takes the
// exclusive lock, says "locked" and keeps it until the next message.
int HoldExclusiveLock(Station& s, const std::string& base, bool waitFirst) {
  InitEngine(2, 0x40000000, 0);
  if (waitFirst) s.Receive();
  KeyedFile* kf = OpenShared(base);
  if (kf == nullptr) return 10;
  LockFileBlock(kf);
  if (!EngineOk) return 11;
  s.Send("locked");
  s.Receive();
  UnlockFileBlock(kf);
  CloseKeyedFile(kf);
  return 0;
}

TEST_F(KeyedShared, AnExclusiveLockHeldElsewhereTimesOut) {
  CreateWith(Range(1, 10, 1));
  Station writer([&](Station& s) { return HoldExclusiveLock(s, base_, false); });
  ASSERT_EQ(writer.Receive(), "locked");
  KeyedFile* kf = nullptr;
  {
    // Opening waits for the opening region, which the lock covers.
    ScopedTestClock clock;
    kf = OpenShared(base_);
    EXPECT_EQ(kf, nullptr);
    EXPECT_EQ(EngineError, ErrOpeningRegionUnavailable);
    EXPECT_EQ(EngineErrorClass(), ClassRetry);
    EXPECT_EQ(clock.clock().NowMs(), 3008);
  }
  writer.Send("unlock");
  EXPECT_EQ(writer.Wait(), 0);

  Station again([&](Station& s) { return HoldExclusiveLock(s, base_, true); });
  kf = OpenShared(base_);
  ASSERT_NE(kf, nullptr) << EngineError;
  again.Send("go");
  ASSERT_EQ(again.Receive(), "locked");
  {
    ScopedTestClock clock;
    LockFileBlock(kf);
    EXPECT_EQ(EngineError, ErrExclusiveLockUnavailable);
    EXPECT_EQ(clock.clock().NowMs(), 3008);
    int64_t before = clock.clock().NowMs();
    ReadLockFileBlock(kf);
    EXPECT_EQ(EngineError, ErrReadLockUnavailable);
    EXPECT_EQ(clock.clock().NowMs() - before, 704);  // 12 attempts
    int32_t ref = 0;
    FindKey(kf, 1, ref, KeyOf(3));
    EXPECT_EQ(EngineError, ErrEntryReadLockUnavailable);
    EXPECT_EQ(EngineErrorClass(), ClassRetry);
    std::vector<uint8_t> rec(kRecordLength);
    GetRecord(kf, 1, rec.data(), false);
    EXPECT_EQ(EngineError, ErrEntryReadLockUnavailable);
    // A changing operation without the lock is refused outright.
    int32_t added = 0;
    AddRecord(kf, added, rec.data());
    EXPECT_EQ(EngineError, ErrExclusiveLockNotHeld);
  }
  again.Send("unlock");
  EXPECT_EQ(again.Wait(), 0);
  int32_t ref = 0;
  FindKey(kf, 1, ref, KeyOf(3));
  EXPECT_TRUE(EngineOk) << EngineError;
  CloseKeyedFile(kf);
}

// A station's writes under the exclusive lock wait in its caches and are
// all in the files once the lock is given up; another station that
// rewrote a record in place (which publishes nothing) and added a key
// between two of its locks is seen at the next lock: the records are read
// from the file again after every lock, the index's blocks when the table
// marks it.
TEST_F(KeyedShared, CachedWritesReachTheFilesAtUnlockAndOtherStationsChangesAreSeenAtTheNextLock) {
  CreateWith(Range(0, 490, 10));
  Station other([&](Station& s) {
    InitEngine(2, 0x40000000, 0);
    KeyedFile* kf = OpenShared(base_);
    if (kf == nullptr) return 10;
    s.Send("open");
    if (s.Receive() != "go") return 11;
    LockFileBlock(kf);
    if (!EngineOk) return 12;
    // Record 1 rewritten in place, and a record with its keys added.
    std::vector<uint8_t> rec = RecordOf(7777);
    PutRecord(kf, 1, rec.data(), false);
    if (!EngineOk || !AddNumbered(kf, 5)) return 13;
    UnlockFileBlock(kf);
    if (!EngineOk) return 14;
    s.Send("done");
    s.Receive();
    CloseKeyedFile(kf);
    return EngineOk ? 0 : 15;
  });
  ASSERT_EQ(other.Receive(), "open");
  KeyedFile* kf = OpenShared(base_);
  ASSERT_NE(kf, nullptr);
  std::vector<uint8_t> got(kRecordLength);
  // A batch of this station: the record read (and so cached), rewritten,
  // and records added; their writes wait while the lock is held.
  LockFileBlock(kf);
  ASSERT_TRUE(EngineOk) << EngineError;
  GetRecord(kf, 2, got.data(), false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(got, RecordOf(10));
  for (int i = 1001; i <= 1040; ++i) ASSERT_TRUE(AddNumbered(kf, i)) << i;
  std::vector<uint8_t> changed = RecordOf(8888);
  PutRecord(kf, 2, changed.data(), false);
  EXPECT_GT(keyed::WaitingBlockCount(kf->data.handle), 0u);
  const std::string whileLocked = KeyedSnapshot(base_);
  UnlockFileBlock(kf);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(keyed::WaitingBlockCount(kf->data.handle), 0u);
  EXPECT_EQ(keyed::WaitingBlockCount(kf->index.handle), 0u);
  const std::string released = KeyedSnapshot(base_);
  EXPECT_NE(released, whileLocked);
  // Everything this station wrote is on the file.
  {
    const int fd = ::open((base_ + ".DAT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> onDisk(kRecordLength);
    EXPECT_EQ(::pread(fd, onDisk.data(), onDisk.size(), 2 * kRecordLength), ssize_t(kRecordLength));
    ::close(fd);
    EXPECT_EQ(onDisk, changed);
  }
  // Record 1 is cached now; the other station rewrites it and adds a key.
  GetRecord(kf, 1, got.data(), false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(got, RecordOf(0));
  other.Send("go");
  ASSERT_EQ(other.Receive(), "done");
  LockFileBlock(kf);
  ASSERT_TRUE(EngineOk) << EngineError;
  GetRecord(kf, 1, got.data(), false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(got, RecordOf(7777));
  int32_t ref = 0;
  FindKey(kf, 1, ref, KeyOf(5));
  EXPECT_TRUE(EngineOk) << EngineError;
  UnlockFileBlock(kf);
  ASSERT_TRUE(EngineOk);
  other.Send("quit");
  EXPECT_EQ(other.Wait(), 0);
  CloseKeyedFile(kf);
  ExpectSound();
}

TEST_F(KeyedShared, StationNumbersAreUniqueAndRunOut) {
  CreateWith({1});
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < 6; ++i) {
    stations.push_back(std::make_unique<Station>([&](Station& s) {
      InitEngine(2, 0x40000000, 0);
      KeyedFile* kf = OpenShared(base_);
      if (kf == nullptr) return 10;
      s.Send(std::to_string(StationNumberOf(kf)));
      s.Receive();
      CloseKeyedFile(kf);
      return EngineOk ? 0 : 11;
    }));
  }
  std::set<int> numbers;
  for (auto& s : stations) {
    std::string n = s->Receive();
    ASSERT_FALSE(n.empty());
    int v = std::stoi(n);
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 250);
    numbers.insert(v);
  }
  EXPECT_EQ(numbers.size(), 6u);
  for (auto& s : stations) s->Send("exit");
  for (auto& s : stations) EXPECT_EQ(s->Wait(), 0);

  // Another station holds every station byte: no number is left.
  int other = ::open((base_ + ".DIA").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(LockRegion(2147483647 - 250, 250, other, 1, 1));
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base_, {.net = true});
  EXPECT_EQ(EngineError, ErrNoFreeStation);
  EXPECT_EQ(EngineErrorClass(), ClassRetry);
  EXPECT_EQ(kf, nullptr);
  // One byte comes free: that number is the one taken.
  ASSERT_TRUE(UnlockRegion(2147483647 - 17, 1, other));
  kf = OpenShared(base_);
  ASSERT_NE(kf, nullptr) << EngineError;
  EXPECT_EQ(StationNumberOf(kf), 17);
  // Closing gives the number back.
  CloseKeyedFile(kf);
  EXPECT_TRUE(LockRegion(2147483647 - 17, 1, other, 1, 1));
  ::close(other);
  // A file opened without Net has no station.
  OpenKeyedFile(kf, base_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(StationNumberOf(kf), 0);
  EXPECT_FALSE(IsSharedFileBlock(kf));
  CloseKeyedFile(kf);
}

TEST_F(KeyedShared, PosixRecordLocksAndOurLocksExcludeEachOther) {
  std::string path = dir_ / "HOSTFILE";
  WriteFileBytes(path, std::vector<uint8_t>(64, 0));
  for (uint8_t method : {1, 2}) {
    ExitEngine();
    ASSERT_EQ(InitEngine(method, 0x40000000, 0), 8);
    // A DOS program under an emulator: classic POSIX record locks.
    Station dos([&](Station& s) {
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 4;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) return 10;
      s.Send("held");
      s.Receive();
      fl.l_start = 20;
      fl.l_len = 2;
      bool refused = ::fcntl(fd, F_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES);
      s.Send(refused ? "refused" : "granted");
      s.Receive();
      return 0;
    });
    ASSERT_EQ(dos.Receive(), "held");
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ScopedTestClock clock;
    EXPECT_FALSE(LockRegion(2, 1, fd, 768, 64));
    EXPECT_EQ(EngineError, ErrDosFailure);
    EXPECT_EQ(DosErrorCode, 33);
    EXPECT_TRUE(LockRegion(16, 8, fd, 1, 1));
    dos.Send("try");
    EXPECT_EQ(dos.Receive(), "refused");
    dos.Send("exit");
    EXPECT_EQ(dos.Wait(), 0);
    // Its locks went with the process.
    EXPECT_TRUE(LockRegion(0, 4, fd, 1, 1));
    ::close(fd);
  }
}

TEST_F(KeyedShared, WithoutALockingMethodNetFilesLockNothing) {
  ExitEngine();
  ASSERT_EQ(InitEngine(0, 0x40000000, 0), 8);
  CreateKeyedFile(base_, kRecordLength, 2, kKeys);
  KeyedFile* a = OpenShared(base_);
  KeyedFile* b = OpenShared(base_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(IsSharedFileBlock(a));
  EXPECT_EQ(StationNumberOf(a), 0);
  // The table has its marker and slot 0 only.
  EXPECT_EQ(FileSizeOf(base_ + ".DIA"), keyed::DiaTableSize(2, 0));
  ScopedTestClock clock;
  LockFileBlock(a);
  ASSERT_TRUE(EngineOk);
  LockFileBlock(b);  // nobody is excluded
  ASSERT_TRUE(EngineOk);
  UnlockFileBlock(b);
  ASSERT_TRUE(AddNumbered(a, 1));
  UnlockFileBlock(a);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(clock.clock().sleeps(), 0);
  CloseKeyedFile(b);
  CloseKeyedFile(a);
  EXPECT_TRUE(EngineOk);
  ExpectSound();
}

TEST_F(KeyedShared, RecoveryWaitsForTheOtherReaders) {
  CreateWith(Range(1, 20, 1));
  KeyedFile* holder = OpenShared(base_);
  KeyedFile* kf = OpenShared(base_);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(kf, nullptr);
  ReadLockFileBlock(holder);
  ASSERT_TRUE(EngineOk);
  // A writer stopped after clearing the table for its journal (the DIA is
  // its lead byte alone).
  int fd = ::open((base_ + ".DIA").c_str(), O_RDWR);
  ASSERT_EQ(::ftruncate(fd, 1), 0);
  ::close(fd);
  int32_t ref = 0;
  FindKey(kf, 1, ref, KeyOf(4));
  EXPECT_EQ(EngineError, ErrExclusiveLockUnavailable);
  UnlockFileBlock(holder);
  FindKey(kf, 1, ref, KeyOf(4));
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ref, 4);
  // The first station to recover wrote a new table: everybody refreshes.
  EXPECT_EQ(FileSizeOf(base_ + ".DIA"), keyed::DiaTableSize(2, 250));
  ReadLockFileBlock(holder);
  EXPECT_TRUE(EngineOk);
  CloseKeyedFile(holder);
  CloseKeyedFile(kf);
  EXPECT_TRUE(EngineOk);
}

TEST_F(KeyedShared, AReadOnlyStationRefreshesOnEveryRead) {
  CreateWith(Range(1, 100, 1));
  KeyedFile* ro = nullptr;
  OpenKeyedFile(ro, base_, {.readOnly = true, .net = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  KeyedFile* rw = OpenShared(base_);
  ASSERT_NE(rw, nullptr);
  KeyedFile* writer = OpenShared(base_);
  ASSERT_NE(writer, nullptr);
  LockFileBlock(writer);
  ASSERT_TRUE(AddNumbered(writer, 500));
  UnlockFileBlock(writer);
  ASSERT_TRUE(EngineOk);

  std::vector<uint8_t> rec(kRecordLength);
  int32_t ref = 0;
  for (KeyedFile* kf : {ro, rw}) {
    GetRecord(kf, 1, rec.data(), false);
    ASSERT_TRUE(EngineOk) << EngineError;
    FindKey(kf, 1, ref, KeyOf(500));
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_GT(keyed::BufferedPageCount(kf, 1), 0);
    // No other change since: only the station that could clear its slot
    // keeps its pages.
    GetRecord(kf, 1, rec.data(), false);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  EXPECT_EQ(keyed::BufferedPageCount(ro, 1), 0);
  EXPECT_GT(keyed::BufferedPageCount(rw, 1), 0);
  // A read-only station cannot change anything, lock or not.
  LockFileBlock(ro);
  ASSERT_TRUE(EngineOk);
  AddRecord(ro, ref, rec.data());
  EXPECT_EQ(EngineError, ErrOpenedReadOnly);
  UnlockFileBlock(ro);
  for (KeyedFile* kf : {ro, rw, writer}) {
    CloseKeyedFile(kf);
    EXPECT_TRUE(EngineOk);
  }
}
