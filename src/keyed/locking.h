// Locking methods and the shared-use state of a keyed file.
//
// InitEngine picks one LockMethod by the host's network type: 0 locks
// nothing and always succeeds; 1 (a network shell's physical-record
// service) and 2 (DOS region locks) both lock byte ranges with Linux
// open-file-description locks, which exclude other handles of this process
// and the POSIX record locks of a DOS emulator alike.
//
// A keyed file opened with Net carries a NetState (read and exclusive
// locks, its station number, the station-table slot). The station-table
// protocol is not built yet: OpenKeyedFile gives no keyed file a NetState,
// so the lock operations below are the single-station ones.
#pragma once

#include <cstdint>

#include "keyed/internal.h"

// The shared-use state of a keyed file opened with Net.
struct NetState {
  bool locked = false;
  bool readLocked = false;
  bool temporaryReadLock = false;
  bool allReadOnly = false;
  bool refreshAll = false;
  bool publishAll = false;
  int32_t tableLength = 0;
  uint16_t slotSize = 0;
  uint16_t stationNumber = 0;
};

namespace keyed {

// The DOS error of a lock attempt on a region another station holds.
constexpr int DosLockViolation = 33;

// The method for a network type, or nullptr when it is unknown or the
// locks it needs do not work here.
const LockMethod* ChooseLockMethod(uint8_t netType);

// Locks [offset, offset+length) of handle with the method in force, trying
// every retryMs until timeoutMs have passed. False when not obtained (the
// first DOS error code is kept in DosErrorCode).
bool LockWithRetry(int handle, int64_t offset, int64_t length, uint16_t timeoutMs,
                   uint16_t retryMs);
bool UnlockWithMethod(int handle, int64_t offset, int64_t length);

bool NetHoldsExclusiveLock(KeyedFile* kf);
// The entry check's read lock: -1 failed (error set), 0 none needed, 1 taken.
int TakeTemporaryReadLock(KeyedFile* kf);
bool ReleaseTemporaryReadLock(KeyedFile* kf);

}  // namespace keyed
