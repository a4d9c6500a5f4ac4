// Variable-length records as chains of data records (sections).
//
// A logical record is a first section (data at 0..S-7) followed by
// continuation sections (the byte 1, then data at 1..S-7); each section
// keeps its data length at S-6 and the next section's number at S-4. The
// chain is written from its end, so that every section is written once with
// its link known. The first section's number is the record's reference.
// Walks over chains are bounded by the record count and by the sections of
// the longest logical record, so a looping chain is an error (10170) and
// never a hang, even under a header whose record count is damaged.
#include <algorithm>
#include <cstring>
#include <vector>

#include "keyed/internal.h"
#include "platform/bytes.h"

namespace keyed {

namespace {

// Records longer than a DOS heap block cannot have a work buffer.
constexpr int32_t MaxWorkBuffer = 65520;

std::vector<uint8_t>& WorkBuffer() { return TheEngine().scratch.work; }

// The most sections a chain of a sound file can have: no more than its
// records, and no more than a logical record of 65535 bytes needs.
int32_t ChainLimit(const KeyedFile* kf, int32_t s) {
  return std::min(kf->desc[0].count, SectionsFor(65535, s));
}

// The record length of kf with a work buffer of that size, or 0 (error set).
int32_t PrepareWorkBuffer(KeyedFile* kf) {
  int32_t s = RecordLengthOf(kf);
  if (!EngineOk) return 0;
  if (s > MaxWorkBuffer) {
    ReportError(ErrNoMemoryForWorkBuffer);
    return 0;
  }
  if (WorkBuffer().size() < size_t(s)) WorkBuffer().resize(size_t(s));
  return s;
}

// Builds one section of s bytes at buf.
uint8_t* BuildSectionAt(uint8_t* buf, int32_t s, bool continuation, const uint8_t* data, int32_t n,
                        int32_t next) {
  std::memset(buf, 0, size_t(s));
  size_t at = 0;
  if (continuation) buf[at++] = ContinuationMark;
  if (n > 0) std::memcpy(buf + at, data, size_t(n));
  PutU16(buf + SectionLengthOffset(s), uint16_t(n));
  PutI32(buf + SectionNextOffset(s), next);
  return buf;
}

// Builds one section in the work buffer.
uint8_t* BuildSection(int32_t s, bool continuation, const uint8_t* data, int32_t n, int32_t next) {
  return BuildSectionAt(WorkBuffer().data(), s, continuation, data, n, next);
}

// Writes the continuation chain for m > 0 bytes, last piece first, and
// answers its first section's number in next. False on a failure.
bool WriteChain(KeyedFile* kf, int32_t s, const uint8_t* data, int32_t m, int32_t& next) {
  int32_t c = ContinuationCapacity(s);
  int32_t pieces = (m + c - 1) / c;
  int32_t p = (pieces - 1) * c;
  next = 0;
  for (int32_t i = 0; i < pieces; ++i, p -= c) {
    int32_t len = next == 0 ? m - p : c;
    uint8_t* buf = BuildSection(s, /*continuation=*/true, data + p, len, next);
    int32_t ref = 0;
    AddRecord(kf, ref, buf);
    if (!EngineOk) return false;
    next = ref;
  }
  return true;
}

// Reads the next-link of section ref straight from the data file.
bool ReadLink(KeyedFile* kf, int32_t s, int32_t ref, int32_t& link) {
  uint8_t raw[4];
  if (!FileRead(kf->data, SectionNextFileOffset(ref, s), raw, sizeof raw)) return false;
  link = GetI32(raw);
  return true;
}

// Frees every section of the chain that starts at ref.
void DeleteChain(KeyedFile* kf, int32_t s, int32_t ref) {
  std::vector<int32_t>& chain = TheEngine().scratch.chain;
  chain.clear();
  int32_t count = kf->desc[0].count;
  for (int32_t cur = ref;;) {
    chain.push_back(cur);
    // A number outside the file ends the walk; DeleteRecord refuses it.
    if (cur < 1 || cur > count) break;
    if (chain.size() > size_t(ChainLimit(kf, s))) return ReportError(ErrLinkOutOfRange);
    int32_t link = 0;
    if (!ReadLink(kf, s, cur, link)) return;
    if (link == 0) break;
    cur = link;
  }
  // A chain appended in one piece lies in one run of records: its links
  // go out in one write.
  if (!kf->saveMode && chain.size() > 1 && chain.back() >= 1 && chain.back() <= count) {
    const auto [lo, hi] = std::minmax_element(chain.begin(), chain.end());
    if (*lo >= 1 && *hi <= count && size_t(*hi - *lo) + 1 == chain.size()) {
      FreeRecordRun(kf, chain);
      return;
    }
  }
  for (int32_t r : chain) {
    DeleteRecord(kf, r);
    if (!EngineOk) return;
  }
}

// The number of sections a logical record of n bytes takes.
int32_t SectionsFor(int32_t s, int32_t n) {
  const int32_t f = FirstSectionCapacity(s), c = ContinuationCapacity(s);
  return n <= f ? 1 : 1 + (n - f + c - 1) / c;
}

// The sections of the chain that starts at ref, read into `old` (S bytes
// each), when it is a sound chain of exactly `sections` sections: every
// link inside the file, every continuation marked, every length word
// within its section's room. False otherwise (a read failure leaves its
// error); the caller then takes the way of a new chain, which reports what
// is wrong with the old one as it always has.
bool ReadChainOf(KeyedFile* kf, int32_t s, int32_t ref, int32_t sections,
                 std::vector<int32_t>& refs, std::vector<uint8_t>& old) {
  refs.clear();
  old.resize(size_t(sections) * size_t(s));
  const int32_t count = kf->desc[0].count;
  int32_t cur = ref;
  for (int32_t i = 0; i < sections; ++i) {
    if (cur < 1 || cur > count) return false;
    for (int32_t r : refs)
      if (r == cur) return false;
    uint8_t* sec = old.data() + size_t(i) * size_t(s);
    if (!FileRead(kf->data, RecordOffset(cur, s), sec, size_t(s))) return false;
    const bool continuation = i > 0;
    const int32_t room = continuation ? ContinuationCapacity(s) : FirstSectionCapacity(s);
    if ((continuation && sec[0] != ContinuationMark) || GetU16(sec + SectionLengthOffset(s)) > room)
      return false;
    refs.push_back(cur);
    cur = GetI32(sec + SectionNextOffset(s));
  }
  return cur == 0;
}

// Rewrites the record at ref over its own chain, when the chain has the
// sections the new bytes need; false when it has not (nothing written).
bool RewriteInPlace(KeyedFile* kf, int32_t s, int32_t ref, const uint8_t* data, int32_t length) {
  std::vector<int32_t>& refs = TheEngine().scratch.refs;
  std::vector<uint8_t>& old = TheEngine().scratch.oldBytes;
  const int32_t sections = SectionsFor(s, length);
  if (!ReadChainOf(kf, s, ref, sections, refs, old)) return false;
  const int32_t f = FirstSectionCapacity(s), c = ContinuationCapacity(s);
  // Continuations first, the first section last, as a new chain would be
  // written: a reader of the first section finds the rest already there.
  for (int32_t i = sections - 1; i >= 0; --i) {
    const int32_t from = i == 0 ? 0 : f + (i - 1) * c;
    const int32_t n = i == 0 ? std::min(length, f) : std::min(c, length - from);
    const int32_t next = i + 1 < sections ? refs[size_t(i) + 1] : 0;
    const uint8_t* sec = BuildSection(s, i > 0, data + from, n, next);
    const uint8_t* was = old.data() + size_t(i) * size_t(s);
    // A section that would be written as it lies is left alone.
    if (std::memcmp(sec, was, size_t(s)) == 0) continue;
    PutRecord(kf, refs[size_t(i)], sec, /*noLockCheck=*/false);
    if (!EngineOk) return true;
  }
  return true;
}

}  // namespace

}  // namespace keyed

using namespace keyed;

namespace {

// The parts of a record to store: its first section's bytes and the
// continuation chain, already written, that follows them.
struct FirstSection {
  int32_t s = 0;       // the data file's record length; 0 when nothing can be written
  int32_t length = 0;  // data bytes in the first section
  int32_t next = 0;    // the first continuation section, 0 when none
};

// Writes the chain for the bytes past the first section's capacity.
FirstSection WriteContinuation(KeyedFile* kf, const uint8_t* data, uint16_t length) {
  FirstSection r;
  const int32_t s = PrepareWorkBuffer(kf);
  if (s == 0) return r;
  const int32_t f = FirstSectionCapacity(s);
  r.length = std::min<int32_t>(length, f);
  if (length > f && !WriteChain(kf, s, data + f, length - f, r.next)) return r;
  r.s = s;
  return r;
}

}  // namespace

// Builds the n sections of a new record of length bytes, appended from
// record number base on: the continuations last piece first, as a chain
// written one by one would number them, then the first section.
void BuildAppended(int32_t s, const uint8_t* data, int32_t length, int32_t n, int32_t base,
                   std::vector<uint8_t>& out) {
  const int32_t f = FirstSectionCapacity(s), c = ContinuationCapacity(s);
  out.resize(size_t(n) * size_t(s));
  for (int32_t k = 0; k < n - 1; ++k) {
    // Record base + k holds piece n - 1 - k (pieces counted from 1).
    const int32_t piece = n - 1 - k;
    const int32_t from = f + (piece - 1) * c;
    const int32_t len = std::min(c, length - from);
    const int32_t next = piece == n - 1 ? 0 : base + k - 1;
    BuildSectionAt(out.data() + size_t(k) * size_t(s), s, /*continuation=*/true, data + from, len,
                   next);
  }
  const int32_t next = n > 1 ? base + n - 2 : 0;
  BuildSectionAt(out.data() + size_t(n - 1) * size_t(s), s, /*continuation=*/false, data,
                 std::min(length, f), next);
}

void AddVariableRecord(KeyedFile* kf, int32_t& ref, const void* source, uint16_t length) {
  const auto* data = static_cast<const uint8_t*>(source);
  {
    // Appended at the end of the data file, a record's sections take the
    // next numbers in turn: they go out in one write.
    const int32_t s = PrepareWorkBuffer(kf);
    if (s == 0) return;
    if (!kf->saveMode && kf->desc[0].firstFree == EndOfChain) {
      std::vector<uint8_t>& sections = TheEngine().scratch.sections;
      const int32_t n = SectionsFor(s, length);
      BuildAppended(s, data, length, n, kf->desc[0].count + 1, sections);
      int32_t first = 0;
      if (AppendRecords(kf, n, sections.data(), first)) ref = first + n - 1;
      return;
    }
  }
  const FirstSection first = WriteContinuation(kf, data, length);
  if (first.s == 0) return;
  AddRecord(kf, ref, BuildSection(first.s, /*continuation=*/false, data, first.length, first.next));
}

void PutVariableRecord(KeyedFile* kf, int32_t ref, const void* source, uint16_t length) {
  const auto* data = static_cast<const uint8_t*>(source);
  {
    const int32_t s = PrepareWorkBuffer(kf);
    if (s == 0) return;
    EngineCall call(kf, DemandNone);
    if (!call.ok()) return;
    if (RewriteInPlace(kf, s, ref, data, length) || !EngineOk) return;
  }
  const FirstSection section = WriteContinuation(kf, data, length);
  const int32_t s = section.s;
  if (s == 0) return;
  // The new chain exists before the old one is freed: they never share a
  // record.
  EngineCall call(kf, DemandNone);
  if (!call.ok()) return;
  int32_t old = 0;
  if (!ReadLink(kf, s, ref, old)) return;
  if (old != 0) {
    DeleteChain(kf, s, old);
    if (!EngineOk) return;
  }
  const uint8_t* first = BuildSection(s, /*continuation=*/false, data, section.length, section.next);
  PutRecord(kf, ref, first, /*noLockCheck=*/false);
}

void GetVariableRecord(KeyedFile* kf, int32_t ref, void* dest, uint16_t& length) {
  int32_t capacity = std::min<int32_t>(length, MaxWorkBuffer);
  int32_t s = PrepareWorkBuffer(kf);
  if (s == 0) return;
  bool took = false;
  if (IsSharedFileBlock(kf) && !IsFileBlockReadLocked(kf) && !IsFileBlockLocked(kf) &&
      !IsRecordLocked(kf, ref)) {
    // One read lock for the whole chain, so that its sections belong to
    // one published state.
    ReadLockFileBlock(kf);
    if (!EngineOk) return;
    took = true;
  }
  auto* out = static_cast<uint8_t*>(dest);
  int32_t copied = 0, remaining = capacity;
  int32_t limit = ChainLimit(kf, s);
  uint8_t* buf = WorkBuffer().data();
  for (int32_t cur = ref, n = 0;; ++n) {
    if (n > limit) {
      ReportError(ErrLinkOutOfRange);
      break;
    }
    GetRecord(kf, cur, buf, /*noReadLock=*/true);
    if (!EngineOk) break;
    bool continuation = n > 0;
    int32_t held = GetU16(buf + SectionLengthOffset(s));
    int32_t room = continuation ? ContinuationCapacity(s) : FirstSectionCapacity(s);
    if (held > room) {
      ReportError(ErrLinkOutOfRange);
      break;
    }
    int32_t d = std::min(remaining, held);
    if (d > 0) std::memcpy(out + copied, buf + (continuation ? 1 : 0), size_t(d));
    copied += d;
    int32_t link = GetI32(buf + SectionNextOffset(s));
    if (link == 0 || d == remaining) break;
    remaining -= d;
    cur = link;
  }
  length = uint16_t(copied);
  if (took) {
    // A failed release is reported in place of the read's result.
    PreserveEngineResult keep;
    UnlockFileBlock(kf);
    if (!EngineOk) keep.Release();
  }
}

void DeleteVariableRecord(KeyedFile* kf, int32_t ref) {
  int32_t s = PrepareWorkBuffer(kf);
  if (s == 0) return;
  EngineCall call(kf, DemandNone);
  if (!call.ok()) return;
  DeleteChain(kf, s, ref);
}
