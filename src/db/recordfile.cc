// Record files with the lock-retry rule, and record-region locks.
//
// Every DOS call of a record-file operation runs as one "checked step": the
// call is made, the lock-retry rule decides whether another station holds
// the file (then the call is repeated after a pause), and any other failure
// ends the program on the fatal-error screen. On Linux the only way another
// station can hold a file or a record is a byte-range lock; plain opens,
// reads and writes are never refused because of one, so a permission error
// (code 5) is reported at once rather than waited out for half a minute.
//
// Record-region locks go through the keyed engine's locking method, one
// attempt per call, and leave their result in the engine's error state
// (10335 for a lock, 10340 for a release), which CurrentLockErrorCode()
// reads.
#include "db/recordfile.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "db/fatal.h"
#include "db/lockretry.h"
#include "db/strings.h"
#include "keyed/engine.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"

namespace {

// DOS codes that mean "another station holds it": a sharing violation and
// a lock violation. Nothing else is waited out.
constexpr int kDosSharingViolation = 32;
constexpr int kDosLockViolation = 33;
// Run-time codes of the record operations.
constexpr int kShortRead = 100;
constexpr int kShortWrite = 101;
constexpr int kFileNotOpen = 103;
constexpr int kInvalidOffset = 12;

// Record-region calls report through the engine's result.
void ClearRegionError() { ClearEngineError(); }

void SetRegionError(uint16_t code) {
  EngineOk = false;
  EngineError = code;
}

// True when the last region call failed with a passing condition (error
// class 2: a region held elsewhere). A failed release (10340) is not one.
bool RegionConflictPending() { return EngineErrorClass() == ClassRetry && !EngineOk; }

// One attempt to lock a region through the engine's locking method
// (time-out 1 ms, step 1 ms).
bool AttemptRegionLock(int handle, int32_t offset, int32_t length) {
  return LockRegion(offset, length, handle, 1, 1);
}

// One attempt to release a region.
bool AttemptRegionUnlock(int handle, int32_t offset, int32_t length) {
  return UnlockRegion(offset, length, handle);
}

bool HeldByAnotherStation(int dosCode) {
  return dosCode == kDosSharingViolation || dosCode == kDosLockViolation;
}

// Runs one DOS call of a record-file operation under the retry rule; any
// failure that is not a lock held elsewhere is fatal with message + name.
template <class Call>
void CheckedStep(const std::string& name, const char* message, Call call) {
  for (;;) {
    int code = call();
    if (RetryOnLock(HeldByAnotherStation(code), name)) {
      if (code != 0) FatalError(message + name, int16_t(code));
      return;
    }
  }
}

// The byte offset of a record, or -1 when it cannot be a DOS file offset.
int64_t RecordOffset(const RecordFile& f, int32_t position) {
  int64_t offset = int64_t(position) * f.recordSize;
  if (position < 0 || offset + f.recordSize > INT32_MAX) return -1;
  return offset;
}

// The "seek" step: checks that the file is open and the offset valid.
int SeekTo(const RecordFile& f, int64_t offset) {
  if (f.handle < 0) return kFileNotOpen;
  if (offset < 0) return kInvalidOffset;
  if (::lseek(f.handle, off_t(offset), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return 0;
}

}  // namespace

uint16_t CurrentLockErrorCode() { return EngineError; }

// ---------------------------------------------------------------------------
// Record files.

void OpenRecordFile(RecordFile& f, const std::string& name, uint16_t recordSize) {
  f.handle = -1;
  f.recordSize = recordSize;
  f.name = name;
  int fd = -1;
  CheckedStep(FileNameOf(f), "Error opening file ", [&] { return DosOpen(name, true, fd); });
  f.handle = fd;
}

void CloseRecordFile(RecordFile& f) {
  int fd = f.handle;
  f.handle = -1;  // a descriptor is gone after close, even a failed one
  CheckedStep(FileNameOf(f), "Error closing file ",
              [&] { return fd < 0 ? kFileNotOpen : DosClose(fd); });
}

void ReadRecordAt(RecordFile& f, int32_t position, void* buffer, bool lockFirst) {
  const std::string name = FileNameOf(f);
  int64_t offset = RecordOffset(f, position);
  if (lockFirst && offset >= 0 && f.handle >= 0)
    LockRecordRegion(f.handle, int32_t(offset), f.recordSize, name);
  CheckedStep(name, "Error seeking file ", [&] { return SeekTo(f, offset); });
  CheckedStep(name, "Error reading file ", [&] {
    size_t got = 0;
    int code = DosReadAt(f.handle, offset, buffer, f.recordSize, got);
    return code != 0 ? code : got < f.recordSize ? kShortRead : 0;
  });
}

void WriteRecordAt(RecordFile& f, int32_t position, const void* buffer) {
  const std::string name = FileNameOf(f);
  int64_t offset = RecordOffset(f, position);
  CheckedStep(name, "Error seeking file ", [&] { return SeekTo(f, offset); });
  CheckedStep(name, "Error writing file ", [&] {
    size_t put = 0;
    int code = DosWriteAt(f.handle, offset, buffer, f.recordSize, put);
    return code != 0 ? code : put < f.recordSize ? kShortWrite : 0;
  });
  UnlockRecordRegion(f.handle, int32_t(offset), f.recordSize, name);
}

bool FileExists(const std::string& name) { return DosFileExists(name); }

std::string FileNameOf(const RecordFile& f) {
  std::string n = f.name.substr(0, f.name.find('\0'));
  if (n.size() > 79) n.resize(79);
  return n;
}

// ---------------------------------------------------------------------------
// Record regions.

void LockRecordRegion(int handle, int32_t offset, int32_t length, const std::string& name) {
  for (;;) {
    ClearRegionError();
    if (!AttemptRegionLock(handle, offset, length)) SetRegionError(ErrRegionNotLocked);
    if (RetryOnLock(RegionConflictPending(), name)) return;
  }
}

void UnlockRecordRegion(int handle, int32_t offset, int32_t length, const std::string& name) {
  // A failed release is of the fatal class, which the retry rule neither
  // waits out nor reports: it only resets the retry count.
  ClearRegionError();
  if (!AttemptRegionUnlock(handle, offset, length)) SetRegionError(ErrRegionNotReleased);
  RetryOnLock(RegionConflictPending(), name);
}

void InitFileHelpers() {
  std::memcpy(UpperCaseTable, Cp437UpperDefaults, sizeof UpperCaseTable);
  LockRetryCount = 0;
  ClearRegionError();
}
