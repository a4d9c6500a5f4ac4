// Locking methods, region locks, the timed pause, and the lock operations
// of keyed files.
#include "keyed/locking.h"

#include <errno.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/locks.h"

namespace keyed {

namespace {

int NoLock(int, int64_t, int64_t) { return 0; }
bool NoEnd() { return true; }

// One attempt at an exclusive range lock on an open file description.
int RangeTryLock(int handle, int64_t offset, int64_t length) {
  errno = 0;
  switch (TryLockRange(handle, offset, length)) {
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

const LockMethod NoLocking{0, NoLock, NoLock, NoEnd};
// Method 1 is a network shell's physical-record service on DOS; here it
// stands on the same byte-range locks as method 2, with the same regions.
const LockMethod RecordLogLocking{1, RangeTryLock, RangeUnlock, NoEnd};
const LockMethod RegionLocking{2, RangeTryLock, RangeUnlock, NoEnd};

// The presence check: byte-range locks work on a scratch file.
bool RangeLocksPresent() {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return false;
  bool ok = RangeLocksSupported(fileno(f));
  std::fclose(f);
  return ok;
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

bool NetHoldsExclusiveLock(KeyedFile* kf) { return kf->net && kf->net->locked; }

int TakeTemporaryReadLock(KeyedFile* kf) {
  NetState* n = kf->net;
  if (n == nullptr || n->locked || n->readLocked || n->allReadOnly) return 0;
  // The station table is not kept yet, so there is nothing to refresh.
  n->readLocked = true;
  n->temporaryReadLock = true;
  return 1;
}

bool ReleaseTemporaryReadLock(KeyedFile* kf) {
  NetState* n = kf->net;
  if (n == nullptr) return true;
  n->readLocked = false;
  n->temporaryReadLock = false;
  return true;
}

}  // namespace keyed

using namespace keyed;

bool LockRegion(int32_t offset, int32_t length, int handle, uint16_t timeoutMs, uint16_t retryMs) {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return true;
  if (LockWithRetry(handle, offset, length, timeoutMs, retryMs)) return true;
  Fail(10140);
  return false;
}

bool UnlockRegion(int32_t offset, int32_t length, int handle) {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return true;
  if (UnlockWithMethod(handle, offset, length)) return true;
  Fail(10140);
  return false;
}

void ReadLockFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->allReadOnly || kf->net->readLocked) return;
  kf->net->locked = false;
  kf->net->readLocked = true;
}

void LockFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->allReadOnly || kf->net->locked) return;
  kf->net->readLocked = false;
  kf->net->locked = true;
}

void UnlockFileBlock(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  if (!call.ok() || kf->net == nullptr || kf->net->allReadOnly) return;
  kf->net->locked = false;
  kf->net->readLocked = false;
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

void WaitMilliseconds(int32_t ms) {
  if (ms > 3600000) ms = 3600000;
  if (ms <= 0) return;
  Clock().SleepMs(ms);
}
