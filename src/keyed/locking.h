// Locking methods and the shared use of keyed files by several stations.
//
// InitEngine picks one LockMethod by the host's network type: 0 locks
// nothing and always succeeds; 1 (a network shell's physical-record
// service) and 2 (DOS region locks) both lock byte ranges with Linux
// open-file-description locks, which exclude other handles of this process
// and the POSIX record locks of a DOS emulator alike.
//
// A keyed file opened with Net carries a NetState. Its DIA file holds the
// station table (see format.h) and serves as the lock file, with these
// regions (s own station, T slot size, M stations):
//
//   opening    [3, 3+M+1)          while OpenKeyedFile runs
//   station    [2^31-1-s, +1)      from opening to closing
//   read lock  [3+s*T, +T)         the own slot, while read locked
//   exclusive  [3, 3+T*(M+1))      every slot, while locked
//   recovery   every slot but s    while a reader replays a journal
//
// Readers lock only their own slot, so they exclude writers but not each
// other; a writer locks every slot. At unlock the writer ORs the set of
// files it changed into every other station's slot; a station's next
// refresh re-reads the headers of the files marked in its own slot, drops
// its buffered pages of the changed indexes and clears the slot. A missing
// table marker at refresh means a writer stopped in the middle of a
// journaled change: the refreshing station replays the journal first.
#pragma once

#include <cstdint>
#include <vector>

#include "keyed/internal.h"

// The shared-use state of a keyed file opened with Net.
struct NetState {
  bool locked = false;
  bool readLocked = false;
  bool temporaryReadLock = false;
  bool allReadOnly = false;
  bool refreshAll = false;
  bool publishAll = false;
  int32_t tableLength = 0;  // T*(M+1)
  uint16_t slotSize = 0;    // T
  uint16_t stationNumber = 0;
  // The DIA's head and station table as read when the exclusive lock was
  // taken, and kept as this station writes it: while it holds every slot
  // no other station writes the table, so the publication needs no second
  // read of it. Valid while tableHeld.
  std::vector<uint8_t> table;
  bool tableHeld = false;
};

namespace keyed {

// The DOS error of a lock attempt on a region another station holds.
constexpr int DosLockViolation = 33;

// Time-outs and the retry step, in milliseconds.
constexpr uint16_t LockTimeoutMs = 768;
constexpr uint16_t ExclusiveTimeoutMs = 4 * LockTimeoutMs;
constexpr uint16_t LockRetryMs = 64;

// The method for a network type, or nullptr when it is unknown or the
// locks it needs do not work here.
const LockMethod* ChooseLockMethod(uint8_t netType);

// Locks [offset, offset+length) of handle with the method in force, trying
// every retryMs until timeoutMs have passed (one attempt when timeoutMs is
// at most the step). False when not obtained (the first DOS error code is
// kept in DosErrorCode).
bool LockWithRetry(int handle, int64_t offset, int64_t length, uint16_t timeoutMs,
                   uint16_t retryMs);
// One attempt to lock the region, without waiting.
inline bool LockOnce(int handle, int64_t offset, int64_t length) {
  return LockWithRetry(handle, offset, length, 0, 0);
}
bool UnlockWithMethod(int handle, int64_t offset, int64_t length);
// True when no other station holds any part of the region: what one
// attempt to lock it and the release would answer, in one call. False
// with the DOS error kept in DosErrorCode.
bool RegionFree(int handle, int64_t offset, int64_t length, bool shared);

bool NetHoldsExclusiveLock(KeyedFile* kf);
// The entry check's read lock: -1 failed (error set), 0 none needed, 1 taken.
int TakeTemporaryReadLock(KeyedFile* kf);
bool ReleaseTemporaryReadLock(KeyedFile* kf);

// Opening: the opening region (10355 when not obtained in 3072 ms), the
// station number (10306 when none is free), and the first station table.
bool LockOpeningRegion(KeyedFile* kf);
bool UnlockOpeningRegion(KeyedFile* kf);
bool ReserveStation(KeyedFile* kf);
// Writes the station table: the own slot cleared, set ORed into every
// other slot, the marker in front.
bool WriteStationTable(KeyedFile* kf, uint32_t set);
// Closing: releases a read or exclusive lock as UnlockFileBlock does, and
// the station byte.
bool ReleaseFileBlock(KeyedFile* kf);
bool ReleaseStation(KeyedFile* kf);

}  // namespace keyed
