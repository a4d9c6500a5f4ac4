// Fuzz target: the DIA file of a keyed file, as a station table (network
// use) and as a before-image journal (save mode).
//
// The first byte of the input chooses how the keyed file is opened: bit 0
// network use, bit 1 save mode, bit 2 read only, bit 3 all stations read
// only. The rest is the DIA file and, optionally, the data and index files
// (split as support.h describes); without them a sound keyed file of 20
// variable records with two keys, built at start, is used. The target
// opens the file (a journal left in the DIA is replayed there), takes and
// releases the read lock and the exclusive lock, walks and reads under
// them (see Walk for what is read), changes a record and its keys,
// refreshes through the station table, closes and runs the checker.
// Whatever the bytes, none of this may crash, hang or read out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "support.h"

namespace {

constexpr const char* Name = "F";
std::string sound_data, sound_index;

void BuildSound() {
  if (!fuzz::BuildSmallKeyedFile(Name)) abort();
  sound_data = fuzz::GetFile("F.DAT");
  sound_index = fuzz::GetFile("F.IX");
}

// Walks index 1 and reads the first `reads` records it finds; answers the
// references seen. Under network use every section read takes and drops a
// lock of its own, and a damaged chain may run to the sections of the
// longest record (some thousands, milliseconds of locks): there each record
// is read by its first section, elsewhere as a whole chain.
std::vector<int32_t> Walk(KeyedFile* kf, size_t reads, bool shared) {
  std::vector<int32_t> refs;
  if (KeyCountOf(kf) < 1) return refs;
  ClearKeyPosition(kf, 1);
  std::string key;
  int32_t ref = 0;
  for (int i = 0; i < 100; ++i) {
    NextKey(kf, 1, ref, key);
    if (!EngineOk) break;
    if (refs.size() < std::max<size_t>(reads, 1)) refs.push_back(ref);
  }
  refs.resize(std::min(refs.size(), reads));
  const int32_t s = RecordLengthOf(kf);
  std::vector<uint8_t> var(1600), first(s > 0 && s <= 65536 ? size_t(s) : 0);
  for (size_t i = 0; i < refs.size(); ++i) {
    if (!shared) {
      uint16_t len = uint16_t(var.size());
      GetVariableRecord(kf, refs[i], var.data(), len);
    } else if (!first.empty()) {
      GetRecord(kf, refs[i], first.data(), false);
    }
    IsRecordLocked(kf, refs[i]);
  }
  return refs;
}

void Exercise(uint8_t mode) {
  KeyedOpenOptions options;
  options.net = mode & 1;
  options.save = mode & 2;
  options.readOnly = mode & 4;
  options.allReadOnly = mode & 8;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Name, options);
  if (!EngineOk) return;
  ReadLockFileBlock(kf);
  if (EngineOk) {
    Walk(kf, 4, options.net);
    UnlockFileBlock(kf);
  }
  LockFileBlock(kf);
  if (EngineOk) {
    std::vector<int32_t> refs = Walk(kf, 1, options.net);
    if (!options.readOnly && KeyCountOf(kf) >= 1 && RecordLengthOf(kf) <= 4096) {
      std::vector<uint8_t> bytes(90, 'n');
      if (!refs.empty()) {
        PutVariableRecord(kf, refs[0], bytes.data(), 70);
        DeleteKey(kf, 1, refs[0], "000000");
      }
      int32_t ref = 0;
      AddVariableRecord(kf, ref, bytes.data(), 90);
      if (EngineOk) AddKey(kf, 1, ref, "NEWKEY");
    }
    IsFileBlockLocked(kf);
    UnlockFileBlock(kf);
  }
  // A second read lock refreshes through the station table.
  ReadLockFileBlock(kf);
  if (EngineOk) {
    Walk(kf, 1, options.net);
    UnlockFileBlock(kf);
  }
  CloseKeyedFile(kf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDirectory("dia");
  InitEngine(2, 0x40000000, 0);
  fuzz::BeginInput();
  BuildSound();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::InputScope files;
  auto parts = fuzz::SplitFiles(data + 1, size - 1, 3);
  if (parts[0]) fuzz::PutFile("F.DIA", *parts[0]);
  fuzz::PutFile("F.DAT", parts[1] ? *parts[1] : std::string_view(sound_data));
  fuzz::PutFile("F.IX", parts[2] ? *parts[2] : std::string_view(sound_index));
  Exercise(data[0]);
  keyed::CheckOptions check;
  check.maxProblems = 16;
  keyed::CheckKeyedFile(Name, check);
  fuzz::EndInput();
  return 0;
}
