// Locking methods, region locks, the timed pause, and the shared use of
// keyed files: station numbers, read and exclusive locks, the station
// table and the refresh.
#include "keyed/locking.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "keyed/filecache.h"
#include "keyed/journal.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/locks.h"

namespace keyed {

namespace {

int NoLock(int, int64_t, int64_t) { return 0; }
bool NoEnd() { return true; }
int NoTest(int, int64_t, int64_t, bool) { return 0; }

// One attempt at a range lock on an open file description.
int RangeTryLock(int handle, int64_t offset, int64_t length) {
  errno = 0;
  RangeLock r = TryLockRange(handle, offset, length);
  // An exclusive lock needs a handle open for writing; DOS locks do not.
  // A shared lock is the form a handle opened for reading only can take.
  // It excludes every exclusive lock of another station as a DOS region
  // lock would; only two read-only stations, which never write, share a
  // range.
  if (r == RangeLock::Failed && errno == EBADF && IsOpenDescriptor(handle))
    r = TrySharedLockRange(handle, offset, length);
  switch (r) {
    case RangeLock::Locked: return 0;
    case RangeLock::Conflict: return DosLockViolation;
    case RangeLock::Failed: break;
  }
  int dos = DosErrorFromErrno(errno);
  return dos == 0 ? 1 : dos;
}

int RangeUnlock(int handle, int64_t offset, int64_t length) {
  errno = 0;
  if (UnlockRange(handle, offset, length)) return 0;
  int dos = DosErrorFromErrno(errno);
  return dos == 0 ? 1 : dos;
}

// One question to the kernel in place of a lock and its release: the
// answer is the one the attempt would have had, and nothing is left to
// undo. Another station's lock shows as held; so do the POSIX record
// locks of a DOS emulator.
int RangeTest(int handle, int64_t offset, int64_t length, bool shared) {
  errno = 0;
  switch (TestRange(handle, offset, length, shared)) {
    case RangeLock::Locked: return 0;
    case RangeLock::Conflict: return DosLockViolation;
    case RangeLock::Failed: break;
  }
  int dos = DosErrorFromErrno(errno);
  return dos == 0 ? 1 : dos;
}

const LockMethod NoLocking{0, NoLock, NoLock, NoEnd, NoTest};
// Method 1 is a network shell's physical-record service on DOS; here it
// stands on the same byte-range locks as method 2, with the same regions.
const LockMethod RecordLogLocking{1, RangeTryLock, RangeUnlock, NoEnd, RangeTest};
const LockMethod RegionLocking{2, RangeTryLock, RangeUnlock, NoEnd, RangeTest};

// The presence check (platform/locks.h). The keyed files' own directory is
// not known when the engine starts; a file system there without locks
// makes the opening lock fail, 10355.
bool ProbeRangeLocks() { return RangeLocksWork(); }

// The kernel's locks do not go away while the process runs: once found
// they are not looked for again when the engine starts anew. A check that
// failed is made again (it may have failed for want of a descriptor).
bool RangeLocksPresent() {
  static bool found = false;
  if (!found) found = ProbeRangeLocks();
  return found;
}

// ---------------------------------------------------------------------------
// The regions of the DIA file.

int DiaHandle(const KeyedFile* kf) { return kf->dia.handle; }
int32_t SlotSize(const KeyedFile* kf) { return kf->net->slotSize; }
int Station(const KeyedFile* kf) { return kf->net->stationNumber; }
int Stations() { return Engine().maxStations; }

int64_t OwnSlotOffset(const KeyedFile* kf) { return StationSlotOffset(Station(kf), SlotSize(kf)); }

bool LockDia(KeyedFile* kf, int64_t offset, int64_t length, uint16_t timeoutMs) {
  if (length <= 0) return true;
  return LockWithRetry(DiaHandle(kf), offset, length, timeoutMs, LockRetryMs);
}

bool UnlockDia(KeyedFile* kf, int64_t offset, int64_t length) {
  if (length <= 0) return true;
  return UnlockWithMethod(DiaHandle(kf), offset, length);
}

bool LockOwnSlot(KeyedFile* kf) { return LockDia(kf, OwnSlotOffset(kf), SlotSize(kf), LockTimeoutMs); }
bool UnlockOwnSlot(KeyedFile* kf) { return UnlockDia(kf, OwnSlotOffset(kf), SlotSize(kf)); }
bool LockExclusive(KeyedFile* kf) {
  return LockDia(kf, DiaTableOffset, kf->net->tableLength, ExclusiveTimeoutMs);
}
bool UnlockExclusive(KeyedFile* kf) {
  kf->net->tableHeld = false;
  return UnlockDia(kf, DiaTableOffset, kf->net->tableLength);
}

// The recovery region: every slot but the own one, in one attempt each.
bool LockOtherSlots(KeyedFile* kf) {
  int32_t t = SlotSize(kf);
  int64_t before = int64_t(Station(kf)) * t;
  int64_t afterAt = StationSlotOffset(Station(kf) + 1, t);
  int64_t after = int64_t(Stations() - Station(kf)) * t;
  if (!LockDia(kf, DiaTableOffset, before, 0)) return false;
  if (LockDia(kf, afterAt, after, 0)) return true;
  UnlockDia(kf, DiaTableOffset, before);
  return false;
}

bool UnlockOtherSlots(KeyedFile* kf) {
  int32_t t = SlotSize(kf);
  bool a = UnlockDia(kf, DiaTableOffset, int64_t(Station(kf)) * t);
  bool b = UnlockDia(kf, StationSlotOffset(Station(kf) + 1, t), int64_t(Stations() - Station(kf)) * t);
  return a && b;
}

// Runs f keeping the engine result that was there before it.
template <class F>
void Quietly(F f) {
  PreserveEngineResult keep;
  f();
}

// ---------------------------------------------------------------------------
// The station table.

// Brings the headers and buffers of the files in set up to date.
bool ApplyChanges(KeyedFile* kf, uint32_t set) {
  int n = kf->keyCount;
  if ((set & NewsBit(n)) == 0) return true;
  bool ok = true;
  if (!kf->readOnly) {
    uint8_t zeros[4] = {};
    ok = FileWrite(kf->dia, OwnSlotOffset(kf), zeros, size_t(SlotSize(kf)));
    NetState* st = kf->net;
    if (ok && st->tableHeld)
      std::fill_n(st->table.begin() + OwnSlotOffset(kf), size_t(SlotSize(kf)), uint8_t(0));
  }
  // The index file's blocks hold pages of every index side by side: a
  // change of any index makes them all be read again.
  const uint32_t indexes = AllFilesChanged(n) & ~NewsBit(n) & ~uint32_t(1);
  if (ok && (set & indexes) != 0) ok = ForgetFileBlocks(kf->index.handle);
  for (int f = 0; f <= n && ok; ++f) {
    if ((set & (uint32_t(1) << f)) == 0) continue;
    ok = ReadFileHeader(kf, f);
    if (f > 0) {
      kf->desc[size_t(f)].position.valid = false;
      DropKeyPages(kf, f);
    }
  }
  if (!ok) kf->net->refreshAll = true;
  return ok;
}

// Brings kf up to date with what other stations published; not exclusive,
// it takes the own slot as the read lock (kept on success).
bool Refresh(KeyedFile* kf, bool exclusive) {
  NetState* st = kf->net;
  int32_t t = SlotSize(kf);
  if (!exclusive && !LockOwnSlot(kf)) {
    ReportError(ErrDosFailure);
    return false;
  }
  auto releaseOwn = [&] {
    if (!exclusive) Quietly([&] { UnlockOwnSlot(kf); });
  };
  // Records are read from the file again after every lock: a rewrite of
  // a record is not published (it marks nothing), so nothing tells which
  // ones another station changed.
  if (!ForgetFileBlocks(kf->data.handle)) {
    releaseOwn();
    return false;
  }
  uint8_t head[DiaHeadSize] = {};
  uint8_t slot[4] = {};
  bool read = false, whole = false;
  // Holding every slot, the station reads the whole table in one read and
  // keeps it for its publication; else (or when the table is not all
  // there) the head and its own slot.
  if (exclusive) {
    st->table.resize(DiaHeadSize + size_t(st->tableLength));
    if (FileRead(kf->dia, 0, st->table.data(), st->table.size())) {
      std::copy_n(st->table.begin(), DiaHeadSize, head);
      std::copy_n(st->table.begin() + OwnSlotOffset(kf), size_t(t), slot);
      read = whole = true;
    }
    ClearEngineError();
  }
  if (!read)
    read = FileRead(kf->dia, 0, head, sizeof head) && FileRead(kf->dia, OwnSlotOffset(kf), slot, size_t(t));
  if (!read && EngineError == ErrDosFailure) {
    releaseOwn();
    return false;
  }
  if (read && GetU16(head + DiaMarkerOffset) == DiaTableMarker) {
    st->tableHeld = whole;
    uint32_t set = DecodeSlot(slot, t);
    if (st->refreshAll) {
      set = AllFilesChanged(kf->keyCount);
      st->refreshAll = false;
    }
    if (ApplyChanges(kf, set)) return true;
    releaseOwn();
    return false;
  }
  // No table: a writer stopped in the middle of a journaled change. Only a
  // station that holds every slot may put the files back.
  ClearEngineError();
  if (!exclusive && !LockOtherSlots(kf)) {
    releaseOwn();
    ReportError(ErrExclusiveLockUnavailable);
    return false;
  }
  uint32_t all = AllFilesChanged(kf->keyCount);
  bool ok = ReplayJournal(kf) && ApplyChanges(kf, all);
  if (ok) {
    if (exclusive && kf->saveMode)
      st->publishAll = true;
    else
      ok = WriteStationTable(kf, all);
  }
  if (!exclusive) {
    Quietly([&] { UnlockOtherSlots(kf); });
    if (!ok) releaseOwn();
  }
  return ok;
}

// Tells every other station what this one changed.
bool Publish(KeyedFile* kf) {
  NetState* st = kf->net;
  int n = kf->keyCount;
  if (kf->saveMode) {
    // Every change is on disk already; the table replaces the journal.
    kf->desc[0].headerDirty = false;
    st->publishAll = false;
    return WriteStationTable(kf, AllFilesChanged(n));
  }
  if (!kf->modified) return true;
  uint32_t set = NewsBit(n);
  if (st->publishAll) {
    set = AllFilesChanged(n);
    st->publishAll = false;
  } else {
    for (int f = 0; f <= n; ++f) {
      const FileDescriptor& d = kf->desc[size_t(f)];
      if (d.headerDirty || d.headerWritten) set |= uint32_t(1) << f;
    }
  }
  if (!FlushKeyedFile(kf, false)) return false;
  FileDescriptor& d0 = kf->desc[0];
  if (d0.headerDirty || d0.headerWritten) {
    if (!WriteHeader(kf, 0)) return false;
    d0.headerDirty = false;
    d0.headerWritten = true;
  } else {
    const uint8_t zero = 0;
    if (!FileWrite(kf->data, ModifiedFlagOffset, &zero, 1)) return false;
  }
  return WriteStationTable(kf, set);
}

// Ends the exclusive lock: publish, release, and forget the modified flag
// written during it (the next change writes it again).
bool EndExclusive(KeyedFile* kf) {
  bool published = kf->readOnly || Publish(kf);
  uint16_t code = EngineError;
  bool released = UnlockExclusive(kf);
  kf->net->locked = false;
  if (published) kf->modified = false;
  if (!published) {
    ReportError(code);
    return false;
  }
  if (!released) {
    ReportError(ErrRegionNotReleased);
    return false;
  }
  return true;
}

}  // namespace

const LockMethod* ChooseLockMethod(uint8_t netType) {
  switch (netType) {
    case 0: return &NoLocking;
    case 1: return RangeLocksPresent() ? &RecordLogLocking : nullptr;
    case 2: return RangeLocksPresent() ? &RegionLocking : nullptr;
    default: return nullptr;
  }
}

bool LockWithRetry(int handle, int64_t offset, int64_t length, uint16_t timeoutMs,
                   uint16_t retryMs) {
  const LockMethod* m = Engine().method;
  // A step of 0 still counts as 1 ms, so that the loop always ends.
  int step = retryMs == 0 ? 1 : retryMs;
  int total = 0;
  for (;;) {
    total += step;
    int dos = m->tryLock(handle, offset, length);
    if (dos == 0) return true;
    NoteDosError(dos);
    // Only another station's lock is waited out; any other refusal stays.
    if (dos != DosLockViolation || total >= timeoutMs) return false;
    WaitMilliseconds(retryMs);
  }
}

bool UnlockWithMethod(int handle, int64_t offset, int64_t length) {
  int dos = Engine().method->unlock(handle, offset, length);
  if (dos == 0) return true;
  NoteDosError(dos);
  return false;
}

bool RegionFree(int handle, int64_t offset, int64_t length, bool shared) {
  int dos = Engine().method->test(handle, offset, length, shared);
  if (dos == 0) return true;
  NoteDosError(dos);
  return false;
}

bool NetHoldsExclusiveLock(KeyedFile* kf) { return kf->net && kf->net->locked; }

int TakeTemporaryReadLock(KeyedFile* kf) {
  NetState* n = kf->net;
  if (n == nullptr || n->locked || n->readLocked || n->allReadOnly) return 0;
  if (!Refresh(kf, /*exclusive=*/false)) return -1;
  n->readLocked = true;
  n->temporaryReadLock = true;
  return 1;
}

bool ReleaseTemporaryReadLock(KeyedFile* kf) {
  NetState* n = kf->net;
  if (n == nullptr || !n->temporaryReadLock) return true;
  n->readLocked = false;
  n->temporaryReadLock = false;
  return UnlockOwnSlot(kf);
}

bool LockOpeningRegion(KeyedFile* kf) {
  if (LockDia(kf, DiaTableOffset, Stations() + 1, ExclusiveTimeoutMs)) return true;
  ReportError(ErrOpeningRegionUnavailable);
  return false;
}

bool UnlockOpeningRegion(KeyedFile* kf) {
  if (UnlockDia(kf, DiaTableOffset, Stations() + 1)) return true;
  ReportError(ErrOpeningRegionNotReleased);
  return false;
}

bool ReserveStation(KeyedFile* kf) {
  int m = Stations();
  if (m == 0) {
    ReportError(ErrNoFreeStation);
    return false;
  }
  int s = int(Clock().Random(uint32_t(m))) + 1;
  for (int tried = 0; tried < m; ++tried) {
    if (LockOnce(DiaHandle(kf), StationByteOffset(s), 1)) {
      kf->net->stationNumber = uint16_t(s);
      return true;
    }
    s = s == 1 ? m : s - 1;
  }
  ReportError(ErrNoFreeStation);
  return false;
}

bool ReleaseStation(KeyedFile* kf) {
  int s = Station(kf);
  if (s == 0) return true;
  kf->net->stationNumber = 0;
  return UnlockWithMethod(DiaHandle(kf), StationByteOffset(s), 1);
}

bool WriteStationTable(KeyedFile* kf, uint32_t set) {
  int32_t t = SlotSize(kf);
  int m = Stations();
  uint32_t all = AllFilesChanged(kf->keyCount);
  std::vector<uint8_t> table(2 + size_t(t) * size_t(m + 1), 0);
  uint8_t* slots = table.data() + 2;
  NetState* st = kf->net;
  const bool held = st->tableHeld && st->table.size() == DiaHeadSize + table.size() - 2;
  if (held) {
    std::copy(st->table.begin() + DiaTableOffset, st->table.end(), slots);
  } else if ((set & all) != all) {
    // Old news stays: read what the slots hold (a shorter file holds none).
    int64_t size = 0;
    if (!FileSize(kf->dia, size)) return false;
    int64_t have = std::min<int64_t>(size - DiaTableOffset, int64_t(table.size() - 2));
    if (have > 0 && !FileRead(kf->dia, DiaTableOffset, slots, size_t(have))) return false;
  }
  PutU16(table.data(), DiaTableMarker);
  for (int s = 0; s <= m; ++s) {
    uint8_t* slot = slots + size_t(s) * size_t(t);
    uint32_t value = s == 0 || s == Station(kf) ? 0 : DecodeSlot(slot, t) | set;
    EncodeSlot(value, t, slot);
  }
  if (!FileWrite(kf->dia, DiaMarkerOffset, table.data(), table.size())) return false;
  if (held) std::copy(table.begin(), table.end(), st->table.begin() + DiaMarkerOffset);
  return true;
}

bool ReleaseFileBlock(KeyedFile* kf) {
  NetState* n = kf->net;
  if (n->locked) return EndExclusive(kf);
  if (n->readLocked) {
    n->readLocked = false;
    n->temporaryReadLock = false;
    if (!UnlockOwnSlot(kf)) {
      ReportError(ErrRegionNotReleased);
      return false;
    }
  }
  return true;
}

}  // namespace keyed

using namespace keyed;

bool LockRegion(int32_t offset, int32_t length, int handle, uint16_t timeoutMs, uint16_t retryMs) {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return true;
  if (LockWithRetry(handle, offset, length, timeoutMs, retryMs)) return true;
  ReportError(ErrDosFailure);
  return false;
}

bool UnlockRegion(int32_t offset, int32_t length, int handle) {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return true;
  if (UnlockWithMethod(handle, offset, length)) return true;
  ReportError(ErrDosFailure);
  return false;
}

void ReadLockFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->allReadOnly || kf->net->readLocked) return;
  if (kf->net->locked && !EndExclusive(kf)) return;
  if (!Refresh(kf, /*exclusive=*/false)) {
    if (EngineError == ErrDosFailure) EngineError = ErrReadLockUnavailable;
    return;
  }
  kf->net->readLocked = true;
  kf->net->temporaryReadLock = false;
}

void LockFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->allReadOnly || kf->net->locked) return;
  NetState* n = kf->net;
  if (n->readLocked) {
    n->readLocked = false;
    n->temporaryReadLock = false;
    if (!UnlockOwnSlot(kf)) return ReportError(ErrRegionNotReleased);
  }
  if (!LockExclusive(kf)) return ReportError(ErrExclusiveLockUnavailable);
  if (!Refresh(kf, /*exclusive=*/true) || (kf->saveMode && !ClearJournal(kf))) {
    Quietly([&] { UnlockExclusive(kf); });
    return;
  }
  n->locked = true;
  for (FileDescriptor& d : kf->desc) d.headerWritten = false;
}

void UnlockFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->allReadOnly) return;
  ReleaseFileBlock(kf);
}

bool IsSharedFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() && kf->net != nullptr;
}

bool IsFileBlockLocked(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() && kf->net != nullptr && kf->net->locked;
}

bool IsFileBlockReadLocked(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() && kf->net != nullptr && kf->net->readLocked;
}

bool IsRecordLocked(KeyedFile* kf, int32_t) {
  // No operation of this program takes record locks: the list stays empty.
  EngineCall call(kf, DemandNone);
  return false;
}

uint16_t StationNumberOf(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() && kf->net != nullptr ? kf->net->stationNumber : 0;
}

bool OtherStationsOpen(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->stationNumber == 0 || Stations() == 0) return false;
  // Every station byte in one test: this station's own byte is its own
  // lock, which the test does not count.
  const int m = Stations();
  return Engine().method->test(DiaHandle(kf), StationByteOffset(m), m, false) == DosLockViolation;
}

void WaitMilliseconds(int32_t ms) {
  if (ms > 3600000) ms = 3600000;
  if (ms <= 0) return;
  Clock().SleepMs(ms);
}

bool StationTableHold::Take(const std::string& diaPath, int keyCount) {
  Release();
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return false;
  keyCount_ = keyCount;
  if (Engine().maxStations == 0 || !DosFileExists(diaPath)) return true;
  const int dos = DosOpen(diaPath, true, fd_);
  if (dos != 0) {
    fd_ = -1;
    NoteDosError(dos);
    ReportError(ErrDosFailure);
    return false;
  }
  const int64_t length = int64_t(StationSlotSize(keyCount)) * (Stations() + 1);
  if (!LockWithRetry(fd_, DiaTableOffset, length, ExclusiveTimeoutMs, LockRetryMs)) {
    DosClose(fd_);
    fd_ = -1;
    ReportError(ErrExclusiveLockUnavailable);
    return false;
  }
  locked_ = true;
  return true;
}

bool StationTableHold::StationsOpen() const {
  if (fd_ < 0) return false;
  // The station bytes past the end of the file, all in one test.
  const int m = Stations();
  const int64_t first = StationByteOffset(m);
  const int dos = Engine().method->tryLock(fd_, first, m);
  if (dos != 0) return true;
  (void)Engine().method->unlock(fd_, first, m);
  return false;
}

bool StationTableHold::PublishAllChanged() {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return false;
  if (fd_ < 0) return true;
  const int32_t t = StationSlotSize(keyCount_);
  const int m = Stations();
  std::vector<uint8_t> table(size_t(DiaTableSize(keyCount_, m)), 0);
  PutU16(table.data() + DiaMarkerOffset, DiaTableMarker);
  for (int s = 1; s <= m; ++s)
    EncodeSlot(AllFilesChanged(keyCount_), t, table.data() + StationSlotOffset(s, t));
  size_t put = 0;
  int dos = DosWriteAt(fd_, 0, table.data(), table.size(), put);
  if (dos == 0 && put < table.size()) dos = 29;  // a write fault: the disk is full
  // A journal a writer left behind goes: the files are the ones put back.
  int64_t size = 0;
  if (dos == 0) dos = DosFileSize(fd_, size);
  if (dos == 0 && size > int64_t(table.size())) dos = DosTruncate(fd_, int64_t(table.size()));
  if (dos == 0) dos = DosCommit(fd_);
  if (dos == 0) return true;
  NoteDosError(dos);
  ReportError(ErrDosFailure);
  return false;
}

void StationTableHold::Release() {
  if (fd_ < 0) return;
  // Closing the descriptor lets go of its locks.
  DosClose(fd_);
  fd_ = -1;
  locked_ = false;
}
