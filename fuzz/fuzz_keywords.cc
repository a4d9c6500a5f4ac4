// Fuzz target: the keyword index (NAME.QX) made from the input.
//
// The input is the index file and a list of texts (split as support.h
// describes; a missing index is created by the program). Each text is a
// record reference (word, plus 1), a length byte and that many bytes; its
// words are found by the file database's word scanner and added one by one
// under the index lock, as a database adds a record. Afterwards the
// index's checker walks the file. Whatever the bytes, none of this may
// crash, hang, read out of bounds or grow the file without bound; and an
// index that was sound before stays sound.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/keywordindex.h"
#include "db/qxcheck.h"
#include "db/wordscan.h"
#include "keyed/engine.h"
#include "support.h"

namespace {

constexpr const char* Name = "F.QX";

// Checks the index as it lies in memory (the checker reads the disk).
bool Sound(std::vector<std::string>& problems) {
  problems.clear();
  if (!fuzz::CopyToDisk(Name)) return false;
  return CheckKeywordIndex(Name, problems, nullptr, 16);
}

// Whether an index as the input gives it is sound. Most mutations change
// only the texts, so the answers for recent indexes are kept.
bool SoundAsGiven(std::string_view qx) {
  static std::unordered_map<size_t, bool> known;
  const size_t h = std::hash<std::string_view>()(qx);
  if (auto it = known.find(h); it != known.end()) return it->second;
  std::vector<std::string> problems;
  const bool sound = Sound(problems);
  if (known.size() > 4096) known.clear();
  return known[h] = sound;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDirectory("keywords");
  // Region locking, so that the index lock is a real byte-range lock.
  InitEngine(2, 0x40000000, 0);
  InitWordClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  auto parts = fuzz::SplitFiles(data, size, 2);
  if (parts[0]) fuzz::PutFile(Name, *parts[0]);
  std::vector<std::string> problems;
  const bool soundBefore = parts[0] && SoundAsGiven(*parts[0]);

  KeywordIndex index;
  if (!index.Init(Name)) return 0;
  fuzz::ByteReader texts(parts[1].value_or(std::string_view()));
  for (int n = 0; n < 64 && !texts.Empty(); ++n) {
    const int32_t ref = int32_t(texts.Word()) + 1;
    std::string_view text = texts.Take(texts.Byte());
    ScanWords(nullptr, std::string(text), ref,
              [&](const std::string& word, int32_t r) { index.AddKeyword(word, r); });
  }
  index.Done();
  fuzz::EndInput();

  // A damaged index was walked by the checker as the input gave it; after
  // the insertions only a sound one must still be sound.
  if (soundBefore && !Sound(problems)) {
    std::fprintf(stderr, "fuzz: a sound keyword index was damaged by adding words:\n");
    for (const std::string& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
    std::abort();
  }
  return 0;
}
