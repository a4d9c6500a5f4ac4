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

std::vector<uint8_t>& WorkBuffer() {
  static std::vector<uint8_t> buffer;
  return buffer;
}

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
    Fail(10040);
    return 0;
  }
  if (WorkBuffer().size() < size_t(s)) WorkBuffer().resize(size_t(s));
  return s;
}

// Builds one section in the work buffer.
uint8_t* BuildSection(int32_t s, bool continuation, const uint8_t* data, int32_t n, int32_t next) {
  uint8_t* buf = WorkBuffer().data();
  std::memset(buf, 0, size_t(s));
  size_t at = 0;
  if (continuation) buf[at++] = ContinuationMark;
  if (n > 0) std::memcpy(buf + at, data, size_t(n));
  PutU16(buf + SectionLengthOffset(s), uint16_t(n));
  PutI32(buf + SectionNextOffset(s), next);
  return buf;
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
    uint8_t* buf = BuildSection(s, true, data + p, len, next);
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
  static std::vector<int32_t> chain;
  chain.clear();
  int32_t count = kf->desc[0].count;
  for (int32_t cur = ref;;) {
    chain.push_back(cur);
    // A number outside the file ends the walk; DeleteRecord refuses it.
    if (cur < 1 || cur > count) break;
    if (chain.size() > size_t(ChainLimit(kf, s))) return Fail(10170);
    int32_t link = 0;
    if (!ReadLink(kf, s, cur, link)) return;
    if (link == 0) break;
    cur = link;
  }
  for (int32_t r : chain) {
    DeleteRecord(kf, r);
    if (!EngineOk) return;
  }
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

void AddVariableRecord(KeyedFile* kf, int32_t& ref, const void* source, uint16_t length) {
  const auto* data = static_cast<const uint8_t*>(source);
  const FirstSection first = WriteContinuation(kf, data, length);
  if (first.s == 0) return;
  AddRecord(kf, ref, BuildSection(first.s, false, data, first.length, first.next));
}

void PutVariableRecord(KeyedFile* kf, int32_t ref, const void* source, uint16_t length) {
  const auto* data = static_cast<const uint8_t*>(source);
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
  PutRecord(kf, ref, BuildSection(s, false, data, section.length, section.next), false);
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
      Fail(10170);
      break;
    }
    GetRecord(kf, cur, buf, true);
    if (!EngineOk) break;
    bool continuation = n > 0;
    int32_t held = GetU16(buf + SectionLengthOffset(s));
    int32_t room = continuation ? ContinuationCapacity(s) : FirstSectionCapacity(s);
    if (held > room) {
      Fail(10170);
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
    bool ok = EngineOk;
    uint16_t code = EngineError;
    UnlockFileBlock(kf);
    if (EngineOk) {
      EngineOk = ok;
      EngineError = code;
    }
  }
}

void DeleteVariableRecord(KeyedFile* kf, int32_t ref) {
  int32_t s = PrepareWorkBuffer(kf);
  if (s == 0) return;
  EngineCall call(kf, DemandNone);
  if (!call.ok()) return;
  DeleteChain(kf, s, ref);
}
