// File helpers: record files with the lock-retry rule, the fatal-error
// screen, and the small string, path and key helpers every host-file user
// needs.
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
#include "db/filehelpers.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "keyed/engine.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/exit.h"
#include "platform/notices.h"

thread_local uint8_t LockRetryCount = 0;
uint8_t UpperCaseTable[38];

namespace {

// The code-page-437 defaults are in the table before any caller runs, even
// one that forgets InitFileHelpers.
const bool table_loaded = (std::memcpy(UpperCaseTable, Cp437UpperDefaults, sizeof UpperCaseTable), true);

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

uint8_t BitAt(const std::string& s, int prefix, int bit) {
  bit -= prefix;
  if (bit < 0 || bit >= int(s.size()) * 8) return 0;
  return (uint8_t(s[size_t(bit / 8)]) >> (7 - bit % 8)) & 1;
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

// ---------------------------------------------------------------------------
// Fatal errors and the retry rule.

namespace {
std::string fatal_hint;
}  // namespace

void SetFatalErrorHint(const std::string& hint) { fatal_hint = hint; }

const std::string& FatalErrorHint() { return fatal_hint; }

void FatalError(const std::string& message, int16_t code) { RaiseFatalError(message, code); }

int32_t LockRetryPauseMs() { return int32_t(500 + Clock().Random(500)); }

bool RetryOnLock(bool lockCondition, const std::string& name) {
  if (!lockCondition) {
    LockRetryCount = 0;
    return true;
  }
  if (LockRetryCount >= LockRetryLimit)
    FatalError("Unable to lock file " + name, int16_t(CurrentLockErrorCode()));
  ++LockRetryCount;
  Clock().SleepMs(LockRetryPauseMs());
  return false;
}

// ---------------------------------------------------------------------------
// String helpers.

uint8_t UpperChar(uint8_t ch) { return Cp437Upper(ch, UpperCaseTable); }

std::string UpperString(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(UpperChar(uint8_t(c)));
  return out;
}

std::string AddBackslash(const std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path;
  std::string out = path + '/';
  if (out.size() > 255) out.resize(255);
  return out;
}

std::string PadRight(const std::string& s, int width) {
  if (width <= 0 || s.size() >= size_t(width)) return s;
  return s + std::string(size_t(width) - s.size(), ' ');
}

std::string LongToStr(int32_t value) { return std::to_string(value); }

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string ForceExtension(const std::string& name, const std::string& ext) {
  return name.substr(0, name.find('.')) + "." + ext;
}

std::string JustName(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  std::string last = sep == std::string::npos ? path : path.substr(sep + 1);
  return last.substr(0, last.find('.'));
}

std::string JustExtension(const std::string& name) {
  size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool BytesEqual(const void* a, const void* b, uint16_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

uint16_t SearchUpper(const void* buffer, uint16_t bufferLength, const void* pattern,
                     uint16_t patternLength) {
  if (patternLength == 0 || patternLength > bufferLength) return 0xFFFF;
  const auto* buf = static_cast<const uint8_t*>(buffer);
  const auto* pat = static_cast<const uint8_t*>(pattern);
  const uint8_t first = UpperChar(pat[0]);
  for (unsigned at = 0; at + patternLength <= bufferLength; ++at) {
    if (UpperChar(buf[at]) != first) continue;
    unsigned i = 1;
    while (i < patternLength && UpperChar(buf[at + i]) == UpperChar(pat[i])) ++i;
    if (i == patternLength) return uint16_t(at);
  }
  return 0xFFFF;
}

// ---------------------------------------------------------------------------
// Key encodings.

std::string PackKey(const std::string& s) {
  const int n = int(s.size());
  if (n == 0 || n > 223) return {};
  // Four-byte inputs (LongKey) get three leading 0 bits, so that their 32
  // bits fill five groups exactly and the first group carries the top four.
  const int prefix = n == 4 ? 3 : 0;
  const int groups = n + (n - 1) / 7 + 1;
  std::string out(size_t(groups), '\0');
  for (int g = 0; g < groups; ++g) {
    uint8_t v = 0;
    for (int b = 0; b < 7; ++b) v = uint8_t(v << 1 | BitAt(s, prefix, g * 7 + b));
    out[size_t(g)] = char(0x80 | v);
  }
  if (n == 4) out[0] = char((uint8_t(s[0]) & 0xF0) | 0x01);
  return out;
}

// WordKey and LongKey are PackKey of their two and four bytes, with the
// groups of seven bits taken straight from the number: they are built
// several times for every record a renumbering moves.
std::string WordKey(uint16_t w) {
  const char out[3] = {char(0x80 | (w >> 9)), char(0x80 | ((w >> 2) & 0x7F)),
                       char(0x80 | ((w & 3) << 5))};
  return std::string(out, sizeof out);
}

uint16_t WordOfKey(const char* key) {
  return uint16_t((uint8_t(key[0]) & 0x7F) << 9 | (uint8_t(key[1]) & 0x7F) << 2 | (uint8_t(key[2]) >> 5 & 3));
}

uint64_t KeyHead(const uint8_t* key, size_t length) {
  uint64_t head = 0;
  for (size_t b = 0; b < 8; ++b) head = head << 8 | (b < length ? key[b] : 0u);
  return head;
}

std::string LongKey(int32_t l) {
  const uint32_t u = uint32_t(l) ^ 0x80000000u;
  // The first group: the top four bits over the marker bit 0x01.
  const char out[5] = {char(((u >> 24) & 0xF0) | 0x01), char(0x80 | ((u >> 21) & 0x7F)),
                       char(0x80 | ((u >> 14) & 0x7F)), char(0x80 | ((u >> 7) & 0x7F)),
                       char(0x80 | (u & 0x7F))};
  return std::string(out, sizeof out);
}

// ---------------------------------------------------------------------------
// Pauses and start-up.

void DelayMs(int32_t ms) {
  if (ms <= 0) {
    ReleaseTimeSlice();
    return;
  }
  ClockService& clock = Clock();
  const int64_t start = clock.NowMs();
  for (int64_t elapsed = 0; elapsed < ms; elapsed = clock.NowMs() - start) {
    clock.SleepMs(ms - elapsed);
  }
}

void ReleaseTimeSlice() { Clock().Yield(); }

void InitFileHelpers() {
  (void)table_loaded;
  std::memcpy(UpperCaseTable, Cp437UpperDefaults, sizeof UpperCaseTable);
  LockRetryCount = 0;
  ClearRegionError();
}
