// The host files whose records carry a per-area bitmap: SECLEVEL.DAT (3-bit
// entries), CONFDESC.DAT and GROUPS.DAT (1-bit entries).
//
// Each is a headerless file of equal records: a fixed part, then the
// bitmap(s), sized by the area count. Every record is copied to the
// temporary file with its area count set to NewAreaCount and its file-area
// bitmap rebuilt in the new numbering: an unmarked area's entry moves from
// its old number to its new one, a cleared area's entry is zero, a deleted
// area's entry is dropped. An area whose old number exceeds the old count
// has no entry and reads as zero. A trailing part shorter than a record is
// dropped; a missing file gives an empty temporary file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "processing/operator.h"
#include "processing/renumber.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {


// One file's rebuild: where it comes from, its record sizes, and how one
// old record becomes its new form (out has newSize bytes, all zero).
struct RecordRebuild {
  HostFile file;
  const char* input;         // "seclevel.dat"
  const char* inputCaption;  // "SECLEVEL.DAT"
  size_t oldSize;
  size_t newSize;
  std::function<void(const uint8_t* old, uint8_t* out)> transform;
};

// With windowOptional the rebuild is done without its window when there
// is no room for one.
void RunRecordRebuild(ProcessingRun& run, const RecordRebuild& rebuild, bool windowOptional = false) {
  const char* caption = NamesOf(rebuild.file).caption;
  const bool shown = run.context.op.OpenStatus();
  if (!shown && !windowOptional) {
    run.StepFailed(caption, NoWindowReason);
    return;
  }
  InputFile old;
  std::string reason;
  TempFileWriter out(run, rebuild.file);
  if (!ReadInputFile(HomeFile(rebuild.input), old, reason)) {
    run.StepFailed(rebuild.inputCaption, reason);
  } else if (!out.Create()) {
    run.StepFailed(caption, out.reason());
  } else {
    if (shown) run.context.op.Caption(std::string("Creating: ") + caption);
    std::vector<uint8_t> record(rebuild.newSize);
    for (size_t at = 0;; at += rebuild.oldSize) {
      if (shown) run.context.op.Spin();
      if (at + rebuild.oldSize > old.data.size()) break;
      std::fill(record.begin(), record.end(), 0);
      rebuild.transform(reinterpret_cast<const uint8_t*>(old.data.data()) + at, record.data());
      if (!out.Append(record.data(), record.size())) break;
    }
    if (!out.Finish()) run.StepFailed(caption, out.reason());
  }
  if (shown) run.context.op.CloseStatus();
}


// The area counts of the old and the new files.
int32_t OldCount() { return MakewildRecord.FileAreaCount(); }
int32_t NewCount() { return NewAreaCount; }

}  // namespace

void ProcessingRun::RebuildSecurityLevels() {
  const Renumbering r = ComputeRenumbering();
  const int32_t oldCount = OldCount(), newCount = NewCount();
  const size_t fixed = SecLevelFormat::FixedSize;
  const size_t first = size_t(Bits3Size(MakewildRecord.SecLevelMapCount()));
  const size_t oldMap = size_t(Bits3Size(oldCount)), newMap = size_t(Bits3Size(newCount));
  RecordRebuild rebuild{HostFile::SecLevelDat, "seclevel.dat", "SECLEVEL.DAT",
                     SecLevelFormat::RecordSize(MakewildRecord.SecLevelMapCount(), oldCount),
                     SecLevelFormat::RecordSize(MakewildRecord.SecLevelMapCount(), newCount),
                     nullptr};
  rebuild.transform = [&](const uint8_t* old, uint8_t* out) {
    std::memcpy(out, old, fixed + first);
    PutU16(out + SecLevelFormat::AreaCountOffset, uint16_t(newCount));
    const uint8_t* oldBits = old + fixed + first;
    uint8_t* newBits = out + fixed + first;
    for (const AreaMove& m : r.order)
      if (m.unmarked && m.oldNumber <= oldCount)
        OrBits3(newBits, newMap, m.newNumber, GetBits3(oldBits, oldMap, m.oldNumber));
  };
  RunRecordRebuild(*this, rebuild);
}

void ProcessingRun::RebuildConferenceDescriptions() {
  const Renumbering r = ComputeRenumbering();
  const int32_t oldCount = OldCount(), newCount = NewCount();
  const size_t fixed = ConfDescFormat::FixedSize;
  const size_t oldMap = size_t(Bits1Size(oldCount)), newMap = size_t(Bits1Size(newCount));
  RecordRebuild rebuild{HostFile::ConfDescDat, "confdesc.dat", "CONFDESC.DAT",
                     ConfDescFormat::RecordSize(oldCount), ConfDescFormat::RecordSize(newCount),
                     nullptr};
  rebuild.transform = [&](const uint8_t* old, uint8_t* out) {
    std::memcpy(out, old, fixed);
    PutU16(out + ConfDescFormat::AreaCountOffset, uint16_t(newCount));
    for (const AreaMove& m : r.order)
      if (m.unmarked && m.oldNumber <= oldCount && GetBit1(old + fixed, oldMap, m.oldNumber))
        SetBit1(out + fixed, newMap, m.newNumber);
  };
  RunRecordRebuild(*this, rebuild);
}

namespace {

void RebuildGroupsWith(ProcessingRun& run, bool windowOptional) {
  const Renumbering r = ComputeRenumbering();
  const int32_t oldCount = OldCount(), newCount = NewCount();
  const size_t fixed = GroupFormat::FixedSize;
  const size_t oldMap = size_t(Bits1Size(oldCount)), newMap = size_t(Bits1Size(newCount));
  RecordRebuild rebuild{HostFile::GroupsDat, "groups.dat", "GROUPS.DAT",
                     GroupFormat::RecordSize(oldCount), GroupFormat::RecordSize(newCount), nullptr};
  rebuild.transform = [&](const uint8_t* old, uint8_t* out) {
    // The highest member keeps its old value when the group has none left.
    std::memcpy(out, old, fixed);
    PutU16(out + GroupFormat::AreaCountOffset, uint16_t(newCount));
    PutU16(out + GroupFormat::LowOffset, 0);
    for (const AreaMove& m : r.order) {
      if (!m.unmarked || m.oldNumber > oldCount || !GetBit1(old + fixed, oldMap, m.oldNumber))
        continue;
      SetBit1(out + fixed, newMap, m.newNumber);
      if (GetU16(out + GroupFormat::LowOffset) == 0) PutU16(out + GroupFormat::LowOffset, m.newNumber);
      PutU16(out + GroupFormat::HighOffset, m.newNumber);
    }
  };
  RunRecordRebuild(run, rebuild, windowOptional);
}

}  // namespace

void ProcessingRun::RebuildGroups() {
  // Written before the databases already: nothing is left to do.
  if (complete[int(HostFile::GroupsDat)]) return;
  RebuildGroupsWith(*this, false);
}

void ProcessingRun::WriteGroupsEarly() { RebuildGroupsWith(*this, true); }
