// Fuzz target: the keyed engine on a keyed file made from the input.
//
// The first byte chooses the way. Bit 0 clear (raw): the rest of the input
// is the data file and the index file, split as support.h describes. Bit 0
// set (damaged): one of the sound keyed files built at start (see
// BuildKeyedSample; the second byte picks it) is copied and the rest of the
// input is a list of up to MaxPatches byte patches (offset, value) applied
// to the copy, so that the fuzzer starts from deep trees with inputs of a
// few bytes. Bit 1 opens the file read only. Bit 2 replaces index 1 with
// the entries the walk saw, in order, after the changes.
//
// The target opens the file, walks every index with NextKey, reads the
// records it found as fixed and as variable-length records, looks their
// keys up, makes a few changes (deletes, adds) when the file is open for
// writing, closes it and runs the checker. Whatever the bytes, none of
// this may crash, hang, read out of bounds or allocate beyond the limit.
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
const char* const Files[] = {"F.DAT", "F.IX"};

struct SoundFile {
  std::string data, index;
};
std::vector<SoundFile> sound;

// Builds sound keyed file `kind` and keeps its bytes.
SoundFile BuildSound(int kind) {
  if (!fuzz::BuildKeyedSample(Name, kind)) abort();
  return {fuzz::GetFile(Files[0]), fuzz::GetFile(Files[1])};
}

// A few damaged bytes are what a damaged file has; more only make the
// input long and every run slow.
constexpr size_t MaxPatches = 64;

// Applies patches of 4 bytes each: file (bit 7 of the first byte), a
// 23-bit offset (taken modulo the file's size), and the new byte.
void Patch(SoundFile& f, const uint8_t* p, size_t n) {
  n = std::min(n, 4 * MaxPatches);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::string& bytes = (p[i] & 0x80) ? f.index : f.data;
    size_t offset = size_t(p[i] & 0x7F) << 16 | size_t(p[i + 1]) << 8 | size_t(p[i + 2]);
    if (!bytes.empty()) bytes[offset % bytes.size()] = char(p[i + 3]);
  }
}

void EntryAt(void* context, size_t i, int32_t& ref, const uint8_t*& key, uint8_t& length) {
  const auto& e = (*static_cast<const std::vector<std::pair<std::string, int32_t>>*>(context))[i];
  ref = e.second;
  key = reinterpret_cast<const uint8_t*>(e.first.data());
  length = uint8_t(std::min<size_t>(e.first.size(), 255));
}

void Exercise(bool readOnly, bool replace) {
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Name, {.readOnly = readOnly});
  if (!EngineOk) return;
  int keys = KeyCountOf(kf);
  int32_t s = RecordLengthOf(kf);
  std::vector<uint8_t> rec(s > 0 && s <= 65536 ? size_t(s) : 0);
  std::vector<uint8_t> var(1600);
  std::vector<std::pair<std::string, int32_t>> seen;
  for (int k = 1; k <= keys; ++k) {
    ClearKeyPosition(kf, uint16_t(k));
    std::string key;
    int32_t ref = 0;
    for (int i = 0; i < 400; ++i) {
      NextKey(kf, uint16_t(k), ref, key);
      if (!EngineOk) break;
      if (seen.size() < 12) seen.emplace_back(key, ref);
    }
  }
  for (auto& [key, ref] : seen) {
    if (!rec.empty()) GetRecord(kf, ref, rec.data(), false);
    uint16_t len = uint16_t(var.size());
    GetVariableRecord(kf, ref, var.data(), len);
    int32_t found = 0;
    if (keys > 0) FindKey(kf, 1, found, key);
  }
  // A header that puts new records far out meets the memory files' size
  // limit: the engine then sees a full disk.
  if (!readOnly && keys > 0 && !rec.empty() && s <= 4096) {
    for (size_t i = 0; i < seen.size() && i < 3; ++i) {
      DeleteKey(kf, 1, seen[i].second, seen[i].first);
      DeleteVariableRecord(kf, seen[i].second);
    }
    // Short records keep the writes few; some still take several sections.
    for (int i = 0; i < 5; ++i) {
      int32_t ref = 0;
      AddVariableRecord(kf, ref, var.data(), uint16_t(i * 29 % 120));
      if (EngineOk) AddKey(kf, uint16_t(1 + i % keys), ref, std::string(size_t(i % 9), char('A' + i)));
    }
  }
  // The old tree, however damaged, is walked for its pages; entries out of
  // order or too long are refused.
  if (replace && !readOnly && keys > 0) {
    std::sort(seen.begin(), seen.end());
    ReplaceIndex(kf, 1, seen.size(), EntryAt, &seen);
  }
  CloseKeyedFile(kf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDirectory("keyed");
  InitEngine(0, 0x40000000, 0);
  for (int kind = 0; kind < fuzz::KeyedSampleKinds; ++kind) {
    fuzz::BeginInput();
    sound.push_back(BuildSound(kind));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const fuzz::InputScope files;
  const uint8_t mode = data[0];
  if (mode & 1) {
    SoundFile f = sound[data[1] % sound.size()];
    Patch(f, data + 2, size - 2);
    fuzz::PutFile(Files[0], f.data);
    fuzz::PutFile(Files[1], f.index);
  } else {
    auto parts = fuzz::SplitFiles(data + 1, size - 1, 2);
    for (size_t i = 0; i < 2; ++i)
      if (parts[i]) fuzz::PutFile(Files[i], *parts[i]);
  }
  Exercise((mode & 2) != 0, (mode & 4) != 0);
  // A damaged file has many problems; the first few are enough to walk it.
  keyed::CheckOptions check;
  check.maxProblems = 16;
  keyed::CheckKeyedFile(Name, check);
  fuzz::EndInput();
  return 0;
}
