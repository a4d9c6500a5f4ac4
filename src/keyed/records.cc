// Fixed-length records, the free chains of records and pages, and the
// write-back of the headers.
//
// Record 0 of the data file is its header; the engine keeps it in memory
// and writes it back with the modified flag 0. Before the first change
// after a header write the flag alone is written as 1, so that a keyed file
// left in the middle of changes is recognised at the next opening. Freed
// records and pages form chains through their first four bytes, last freed
// first reused.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "keyed/internal.h"
#include "keyed/journal.h"
#include "keyed/locking.h"
#include "platform/bytes.h"

namespace keyed {

namespace {

// File offset of slot `number` of file fileNr (a record or a page).
int64_t SlotOffset(const KeyedFile* kf, int32_t number, int fileNr) {
  if (fileNr == 0) return RecordOffset(number, kf->desc[0].length);
  return PageOffset(number, kf->groupSize, kf->desc[fileNr].sliceOffset);
}

DosFile& SlotFile(KeyedFile* kf, int fileNr) { return fileNr == 0 ? kf->data : kf->index; }

// A valid free-chain link: -1 or 1..count.
bool ValidLink(int32_t link, int32_t count) {
  return link == EndOfChain || (link >= 1 && link <= count);
}

}  // namespace

void MarkModified(KeyedFile* kf) {
  if (kf->modified) return;
  kf->modified = true;
  if (kf->saveMode) return;
  const uint8_t one = 1;
  FileWrite(kf->data, ModifiedFlagOffset, &one, 1);
}

bool AllocateSlot(KeyedFile* kf, int32_t& number, int fileNr) {
  FileDescriptor& d = kf->desc[fileNr];
  d.headerDirty = true;
  if (d.firstFree == EndOfChain) {
    if (d.count == INT32_MAX) {
      ReportError(ErrShortWrite);
      return false;
    }
    d.slotReused = false;
    d.count += 1;
    number = d.count;
    if (fileNr > 0 && d.count > kf->groupCount) {
      // A new page group of zeros for the page beyond the last group.
      int64_t at = int64_t(kf->groupCount + 1) * kf->groupSize;
      ForgetCachedPage(kf, 0, kf->groupCount + 1);
      if (!FileWriteZeros(kf->index, at, kf->groupSize)) {
        d.count -= 1;
        return false;
      }
      kf->groupCount += 1;
    }
    return true;
  }
  if (d.firstFree < 1 || d.firstFree > d.count) {
    ReportError(ErrLinkOutOfRange);
    return false;
  }
  uint8_t raw[LinkSize];
  if (!FileRead(SlotFile(kf, fileNr), SlotOffset(kf, d.firstFree, fileNr), raw, LinkSize))
    return false;
  int32_t link = GetI32(raw);
  if (!ValidLink(link, d.count)) {
    ReportError(ErrLinkOutOfRange);
    return false;
  }
  number = d.firstFree;
  d.firstFree = link;
  d.slotReused = true;
  d.freeCount = CounterPlus(d.freeCount, -1);
  return true;
}

bool FreeSlot(KeyedFile* kf, int32_t number, int fileNr) {
  FileDescriptor& d = kf->desc[fileNr];
  d.headerDirty = true;
  uint8_t raw[LinkSize];
  PutI32(raw, d.firstFree);
  if (fileNr > 0) ForgetCachedPage(kf, fileNr, number);
  if (!FileWrite(SlotFile(kf, fileNr), SlotOffset(kf, number, fileNr), raw, LinkSize))
    return false;
  d.firstFree = number;
  d.freeCount = CounterPlus(d.freeCount, 1);
  return true;
}

bool WriteHeader(KeyedFile* kf, int fileNr) {
  // The image carries the modified flag as 0: a full header write is the
  // clean state.
  uint8_t raw[IndexHeaderSize];
  EncodeFileHeader(kf, fileNr, raw);
  if (fileNr == 0) return FileWrite(kf->data, 0, raw, DataHeaderSize);
  return FileWrite(kf->index, kf->desc[fileNr].sliceOffset, raw, IndexHeaderSize);
}

void EncodeFileHeader(const KeyedFile* kf, int fileNr, uint8_t out[IndexHeaderSize]) {
  const FileDescriptor& d = kf->desc[fileNr];
  std::memset(out, 0, IndexHeaderSize);
  if (fileNr == 0) {
    DataHeader h;
    h.firstFree = d.firstFree;
    h.freeCount = d.freeCount;
    h.recordCount = d.count;
    h.recordLength = d.length;
    h.keyCount = kf->keyCount;
    EncodeDataHeader(h, out);
    return;
  }
  IndexHeader h;
  h.firstFree = d.firstFree;
  h.freeCount = d.freeCount;
  h.pageCount = d.count;
  h.pageLength = d.length;
  h.root = d.root;
  h.duplicates = d.duplicates ? 1 : 0;
  h.keyTotal = d.keyTotal;
  EncodeIndexHeader(h, out);
}

bool TakeIndexCounts(KeyedFile* kf, FileDescriptor& d, const IndexHeader& h) {
  if (h.pageCount < 0 || h.root < 0 || h.root > h.pageCount) {
    ReportError(ErrLinkOutOfRange);
    return false;
  }
  d.firstFree = h.firstFree;
  d.freeCount = h.freeCount;
  d.count = h.pageCount;
  d.root = h.root;
  d.duplicates = h.duplicates != 0;
  d.keyTotal = h.keyTotal;
  kf->groupCount = std::max(kf->groupCount, h.pageCount);
  return true;
}

bool ReadFileHeader(KeyedFile* kf, int fileNr) {
  FileDescriptor& d = kf->desc[fileNr];
  if (fileNr == 0) {
    uint8_t raw[DataHeaderSize];
    if (!FileRead(kf->data, 0, raw, sizeof raw)) return false;
    DataHeader h = DecodeDataHeader(raw);
    // Another station may change the counts, never the file's shape.
    if (h.recordLength != d.length || (h.keyCount & 0xFF) != kf->keyCount || h.recordCount < 0) {
      ReportError(ErrLinkOutOfRange);
      return false;
    }
    d.firstFree = h.firstFree;
    d.freeCount = h.freeCount;
    d.count = h.recordCount;
  } else {
    uint8_t raw[IndexHeaderSize];
    if (!FileRead(kf->index, d.sliceOffset, raw, sizeof raw)) return false;
    IndexHeader h = DecodeIndexHeader(raw);
    // Another station may change the counts, never the page length.
    if (h.pageLength != d.length) {
      ReportError(ErrLinkOutOfRange);
      return false;
    }
    if (!TakeIndexCounts(kf, d, h)) return false;
  }
  d.headerDirty = false;
  return true;
}

// Writes the data header after a change in save mode (and commits the data
// file unless other stations share it).
static bool SaveModeDataHeader(KeyedFile* kf) {
  FileDescriptor& d = kf->desc[0];
  if (d.headerDirty) {
    if (!WriteHeader(kf, 0)) return false;
    d.headerDirty = false;
    d.headerWritten = true;
  }
  return UnderNetworkLocking(kf) || FileCommit(kf->data);
}

}  // namespace keyed

using namespace keyed;

void AddRecord(KeyedFile* kf, int32_t& ref, const void* source) {
  EngineCall call(kf, DemandWrites | DemandLock);
  if (!call.ok()) return;
  MarkModified(kf);
  if (!EngineOk) return;
  FileDescriptor& d = kf->desc[0];
  if (kf->saveMode) {
    JournalBegin(kf);
    JournalSnapshotHeader(kf, 0);
  }
  int32_t previousFree = d.firstFree;
  int32_t number = 0;
  if (AllocateSlot(kf, number, 0)) {
    bool ok = true;
    if (kf->saveMode) {
      ok = JournalHeader(kf, 0, d.slotReused ? d.firstFree : NoSlotTaken);
      if (!ok && !d.slotReused) d.count -= 1;
      if (ok && !UnderNetworkLocking(kf)) ok = CommitJournal(kf);
    }
    if (ok && FileWrite(kf->data, RecordOffset(number, d.length), source, size_t(d.length))) {
      ref = number;
      if (kf->saveMode) SaveModeDataHeader(kf);
    } else if (ok) {
      // The record did not reach the file: give the slot back.
      if (d.slotReused) {
        d.firstFree = previousFree;
        d.freeCount = CounterPlus(d.freeCount, 1);
      } else {
        d.count -= 1;
      }
    }
  }
  if (kf->saveMode) JournalEnd(kf, ErrAddRecordRestored);
}

bool keyed::AppendRecords(KeyedFile* kf, int32_t n, const uint8_t* source, int32_t& first) {
  EngineCall call(kf, DemandWrites | DemandLock);
  if (!call.ok()) return false;
  FileDescriptor& d = kf->desc[0];
  if (kf->saveMode || d.firstFree != EndOfChain || n < 1) {
    ReportError(ErrLinkOutOfRange);
    return false;
  }
  if (d.count > INT32_MAX - n) {
    ReportError(ErrShortWrite);
    return false;
  }
  MarkModified(kf);
  if (!EngineOk) return false;
  const int32_t before = d.count;
  if (!FileWrite(kf->data, RecordOffset(before + 1, d.length), source, size_t(n) * size_t(d.length)))
    return false;
  d.count = before + n;
  d.slotReused = false;
  d.headerDirty = true;
  first = before + 1;
  return true;
}

bool keyed::FreeRecordRun(KeyedFile* kf, const std::vector<int32_t>& chain) {
  EngineCall call(kf, DemandWrites | DemandLock);
  if (!call.ok()) return false;
  FileDescriptor& d = kf->desc[0];
  if (kf->saveMode || chain.size() < 2) return ReportError(ErrLinkOutOfRange), false;
  const auto [lo, hi] = std::minmax_element(chain.begin(), chain.end());
  if (*lo < 1 || *hi > d.count || size_t(*hi - *lo) + 1 != chain.size())
    return ReportError(ErrLinkOutOfRange), false;
  MarkModified(kf);
  if (!EngineOk) return false;
  // The run as it lies, each record's first bytes replaced by its link.
  const size_t s = size_t(d.length);
  std::vector<uint8_t>& run = TheEngine().scratch.run;
  run.resize(chain.size() * s);
  const int64_t at = RecordOffset(*lo, d.length);
  if (!FileRead(kf->data, at, run.data(), run.size())) return false;
  // The records of the run already met: a record named twice is refused.
  std::vector<uint8_t>& seen = TheEngine().scratch.seen;
  seen.assign(chain.size(), 0);
  int32_t head = d.firstFree;
  for (int32_t r : chain) {
    const size_t i = size_t(r - *lo);
    if (seen[i]) return ReportError(ErrLinkOutOfRange), false;
    seen[i] = 1;
    PutI32(run.data() + i * s, head);
    head = r;
  }
  if (!FileWrite(kf->data, at, run.data(), run.size())) return false;
  d.firstFree = head;
  d.freeCount += int32_t(chain.size());
  d.headerDirty = true;
  return true;
}

void DeleteRecord(KeyedFile* kf, int32_t ref) {
  EngineCall call(kf, DemandWrites | DemandLock);
  if (!call.ok()) return;
  FileDescriptor& d = kf->desc[0];
  if (ref < 1 || ref > d.count) return ReportError(ErrRecordNumberOutOfRange);
  MarkModified(kf);
  if (!EngineOk) return;
  bool ok = true;
  // The free-chain link overwrites the record's first bytes, for which the
  // journal has no image: a roll-back puts back the ones read here.
  uint8_t start[LinkSize];
  int64_t at = RecordOffset(ref, d.length);
  if (kf->saveMode) {
    JournalBegin(kf);
    JournalSnapshotHeader(kf, 0);
    ok = FileRead(kf->data, at, start, sizeof start) && JournalHeader(kf, 0, NoSlotTaken);
    if (ok && !UnderNetworkLocking(kf)) ok = CommitJournal(kf);
  }
  if (ok && FreeSlot(kf, ref, 0) && kf->saveMode) SaveModeDataHeader(kf);
  if (!kf->saveMode) return;
  JournalEnd(kf, ErrDeleteRecordRestored);
  if (EngineError == ErrDeleteRecordRestored && FileWrite(kf->data, at, start, sizeof start) &&
      (UnderNetworkLocking(kf) || FileCommit(kf->data)))
    ReportError(ErrDeleteRecordRestored);
}

void GetRecord(KeyedFile* kf, int32_t ref, void* dest, bool noReadLock) {
  EngineCall call(kf, noReadLock ? DemandNone : DemandReadLock);
  if (!call.ok()) return;
  FileDescriptor& d = kf->desc[0];
  int64_t at = RecordOffset(ref, d.length);
  // Under network state the record is checked with a one-shot lock on its
  // first 4 bytes: another station holding it makes the read fail.
  bool checked = false;
  if (kf->net != nullptr && !IsRecordLocked(kf, ref)) {
    if (!LockOnce(kf->data.handle, at, 4)) return ReportError(ErrDosFailure);
    checked = true;
  }
  FileRead(kf->data, at, dest, size_t(d.length));
  if (checked && !UnlockWithMethod(kf->data.handle, at, 4) && EngineOk)
    ReportError(ErrTemporaryLockNotReleased);
}

void GetRecordPart(KeyedFile* kf, int32_t ref, void* dest) {
  // No station takes record locks in this program, so the whole record is
  // always readable.
  GetRecord(kf, ref, dest, /*noReadLock=*/true);
}

void PutRecord(KeyedFile* kf, int32_t ref, const void* source, bool noLockCheck) {
  EngineCall call(kf, noLockCheck ? DemandWrites : (DemandWrites | DemandLock));
  if (!call.ok()) return;
  if (ref == 0) return ReportError(ErrPutRecordZero);
  FileDescriptor& d = kf->desc[0];
  // Under write-back the rewrite waits in the cache: the file is marked
  // modified first, as any change of a record marks it.
  if (kf->recordWriteBack) MarkModified(kf);
  if (!FileWrite(kf->data, RecordOffset(ref, d.length), source, size_t(d.length))) return;
  if (kf->saveMode && !UnderNetworkLocking(kf)) FileCommit(kf->data);
}

int KeyCountOf(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() ? kf->keyCount : 0;
}

int32_t RecordLengthOf(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() ? kf->desc[0].length : 0;
}

int32_t RecordCountOf(KeyedFile* kf) {
  EngineCall call(kf, DemandNone);
  return call.ok() ? kf->desc[0].count : 0;
}
