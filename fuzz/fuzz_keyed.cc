// Fuzz target: the input becomes a keyed file, in one of two ways chosen by
// its first byte. Raw: the rest is the data file and the index file (the
// next two bytes say where one ends). Damaged: a sound keyed file with a few
// hundred keys is built and the rest of the input is a list of byte patches
// (offset, value) applied to it, so that the fuzzer starts from deep trees.
// The target then opens the file, walks every index with NextKey, reads the
// records it finds as fixed and as variable-length records, makes a few
// changes, closes it and runs the checker. Whatever the bytes, none of this
// may crash, hang or read out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/reader.h"

namespace {

std::string& Base() {
  static std::string base;
  if (base.empty()) {
    char tmpl[] = "/tmp/fuzz-keyed-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    base = std::string(tmpl) + "/F";
  }
  return base;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Changes are made only to files whose headers keep the writes small.
bool SmallEnough(const std::string& base) {
  keyed::KeyedFileReader r;
  std::string error;
  if (!r.Open(base, error)) return false;
  const keyed::DataHeader& h = r.data();
  return h.recordLength <= 4096 && h.recordCount >= 0 && h.recordCount <= 10000;
}

// Builds a sound keyed file of `count` variable records with two keys.
void BuildSound(const std::string& base, int count) {
  const KeySpec keys[] = {{5, true}, {3, false}};
  CreateKeyedFile(base, 40, 2, keys);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, false, false, false, false);
  if (!EngineOk) abort();
  std::vector<uint8_t> bytes(200, 'v');
  for (int i = 0; i < count; ++i) {
    int32_t ref = 0;
    AddVariableRecord(kf, ref, bytes.data(), uint16_t(i * 37 % 200));
    char k1[8], k2[8];
    std::snprintf(k1, sizeof k1, "%05d", i * 7919 % 1000);
    std::snprintf(k2, sizeof k2, "%03d", i);
    AddKey(kf, 1, ref, k1);
    AddKey(kf, 2, ref, k2);
  }
  CloseKeyedFile(kf);
}

// Applies patches of 4 bytes each: file (bit 7 of the first byte), a
// 23-bit offset, and the new byte.
void Patch(const std::string& base, const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::string path = base + ((p[i] & 0x80) ? ".IX" : ".DAT");
    long offset = long(p[i] & 0x7F) << 16 | long(p[i + 1]) << 8 | long(p[i + 2]);
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) continue;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    if (size > 0) {
      std::fseek(f, offset % size, SEEK_SET);
      std::fputc(p[i + 3], f);
    }
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  if (size < 3) return 0;
  const std::string& base = Base();
  unlink((base + ".DIA").c_str());
  if (data[0] & 1) {
    BuildSound(base, 1 + data[1] * 2);
    Patch(base, data + 2, size - 2);
  } else {
    size_t split = (size_t(data[1]) | (size_t(data[2]) << 8)) % (size - 2);
    WriteFile(base + ".DAT", data + 3, split);
    WriteFile(base + ".IX", data + 3 + split, size - 3 - split);
  }
  bool mutate = SmallEnough(base);

  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, false, false, false, false);
  if (EngineOk) {
    int keys = KeyCountOf(kf);
    int32_t s = RecordLengthOf(kf);
    std::vector<uint8_t> rec(s > 0 && s <= 65536 ? size_t(s) : 0);
    std::vector<uint8_t> var(2000);
    std::vector<std::pair<std::string, int32_t>> seen;
    for (int k = 1; k <= keys; ++k) {
      ClearKeyPosition(kf, uint16_t(k));
      std::string key;
      int32_t ref = 0;
      for (int i = 0; i < 5000; ++i) {
        NextKey(kf, uint16_t(k), ref, key);
        if (!EngineOk) break;
        if (seen.size() < 64) seen.emplace_back(key, ref);
      }
    }
    for (auto& [key, ref] : seen) {
      if (!rec.empty()) GetRecord(kf, ref, rec.data(), false);
      uint16_t len = uint16_t(var.size());
      GetVariableRecord(kf, ref, var.data(), len);
      int32_t found = 0;
      if (keys > 0) FindKey(kf, 1, found, key);
    }
    if (mutate && keys > 0 && !rec.empty()) {
      for (size_t i = 0; i < seen.size() && i < 8; ++i) {
        DeleteKey(kf, 1, seen[i].second, seen[i].first);
        DeleteVariableRecord(kf, seen[i].second);
      }
      for (int i = 0; i < 70; ++i) {
        int32_t ref = 0;
        AddVariableRecord(kf, ref, var.data(), uint16_t(i * 13 % 700));
        if (EngineOk) AddKey(kf, uint16_t(1 + i % keys), ref, std::string(size_t(i % 9), char('A' + i)));
      }
    }
    CloseKeyedFile(kf);
  }
  keyed::CheckKeyedFile(base);
  return 0;
}
