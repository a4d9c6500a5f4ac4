// The file-area files: FILEAREA.DAT and its two name indexes, rebuilt in
// the new numbering as FILEAREA.DA$, FILEAREA.UX$ and FILEAREA.IX$.
//
// Record k of FILEAREA.DA$ is the area that gets new number k: an unmarked
// area's record is copied byte for byte, a cleared one keeps every field
// but its name. FILEAREA.UX$ is made from the list alone (upper-cased names
// of unmarked areas by new number); FILEAREA.IX$ keeps the order of
// FILEAREA.IX and only renumbers or drops its records.
#include <algorithm>
#include <cstring>

#include "db/strings.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "processing/operator.h"
#include "processing/renumber.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

const char ClearedName[] = "Area CLEARED by Arvolen4";

void ShowCaption(ProcessingRun& run, HostFile f) {
  run.context.op.Caption(std::string("Creating: ") + NamesOf(f).caption);
}

// Reads an input of the step; false (and the run's failure set) when it
// exists but cannot be read.
bool ReadStepInput(ProcessingRun& run, const char* name, const char* caption, InputFile& in) {
  std::string reason;
  if (ReadInputFile(HomeFile(name), in, reason)) return true;
  run.StepFailed(caption, reason);
  return false;
}

// Finishes a temporary file, or records why it could not be written.
bool FinishTemp(ProcessingRun& run, TempFileWriter& out, HostFile f) {
  if (out.Finish()) return true;
  run.StepFailed(NamesOf(f).caption, out.reason());
  return false;
}

// Phase 1: the area records in list order, deleted ones left out.
bool WriteFileAreaRecords(ProcessingRun& run) {
  TempFileWriter out(run, HostFile::FileAreaDat);
  if (!out.Create()) return run.StepFailed("FILEAREA.DA$", out.reason()), false;
  InputFile old;
  if (!ReadStepInput(run, "filearea.dat", "FILEAREA.DAT", old)) return false;
  ShowCaption(run, HostFile::FileAreaDat);
  const size_t size = FileAreaFormat::RecordSize;
  uint8_t record[FileAreaFormat::RecordSize];
  for (const AreaNode* n = AreaList; n; n = n->Next) {
    run.context.op.Spin();
    if (IsDeleted(*n)) {
      --NewAreaCount;
      continue;
    }
    // A record the file does not hold (wholly or in part) reads as zeros.
    std::memset(record, 0, size);
    const size_t at = (size_t(n->Number) - 1) * size;
    if (n->Number >= 1 && at < old.data.size())
      std::memcpy(record, old.data.data() + at, std::min(size, old.data.size() - at));
    if (IsCleared(*n)) FileAreaFormat::SetName(record, ClearedName);
    if (!out.Append(record, size)) break;
  }
  return FinishTemp(run, out, HostFile::FileAreaDat);
}

// Phase 2: the upper-cased names of the unmarked areas, by new number.
bool WriteUpperIndex(ProcessingRun& run) {
  TempFileWriter out(run, HostFile::FileAreaUx);
  if (!out.Create()) return run.StepFailed("FILEAREA.UX$", out.reason()), false;
  ShowCaption(run, HostFile::FileAreaUx);
  uint8_t record[AreaIndexFormat::RecordSize];
  bool writing = true;
  ForEachNewNumber([&](const AreaNode& n, uint16_t newNumber) {
    run.context.op.Spin();
    if (!writing || !IsUnmarked(n) || TrimBlanks(n.Name).empty()) return;
    std::memset(record, 0, sizeof record);
    AreaIndexFormat::SetName(record, UpperString(n.Name));
    AreaIndexFormat::SetNumber(record, newNumber);
    writing = out.Append(record, sizeof record);
  });
  return FinishTemp(run, out, HostFile::FileAreaUx);
}

// Phase 3: FILEAREA.IX in its own order, renumbered; records of deleted or
// cleared areas, and of numbers no area carries, are dropped.
bool WriteNameIndex(ProcessingRun& run, const Renumbering& r) {
  TempFileWriter out(run, HostFile::FileAreaIx);
  if (!out.Create()) return run.StepFailed("FILEAREA.IX$", out.reason()), false;
  InputFile old;
  if (!ReadStepInput(run, "filearea.ix", "FILEAREA.IX", old)) return false;
  ShowCaption(run, HostFile::FileAreaIx);
  const size_t size = AreaIndexFormat::RecordSize;
  uint8_t record[AreaIndexFormat::RecordSize];
  // A trailing part shorter than a record is not a record.
  for (size_t at = 0; at + size <= old.data.size(); at += size) {
    run.context.op.Spin();
    std::memcpy(record, old.data.data() + at, size);
    const uint16_t newNumber = r.UnmarkedNew(AreaIndexFormat::Number(record));
    if (newNumber == 0) continue;
    AreaIndexFormat::SetNumber(record, newNumber);
    if (!out.Append(record, size)) break;
  }
  return FinishTemp(run, out, HostFile::FileAreaIx);
}

}  // namespace

void ProcessingRun::RebuildFileAreaFiles() {
  if (!context.op.OpenStatus()) {
    StepFailed("FILEAREA.DA$", NoWindowReason);
    return;
  }
  const Renumbering r = ComputeRenumbering();
  if (WriteFileAreaRecords(*this) && WriteUpperIndex(*this)) WriteNameIndex(*this, r);
  context.op.CloseStatus();
}
