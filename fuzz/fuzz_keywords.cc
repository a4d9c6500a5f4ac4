// Fuzz target: the keyword index (NAME.QX) made from the input.
//
// The input is the index file, in the compact form of support.h (the
// buckets in use, then the nodes: mutations land on what is there, not on
// the zeros of the bucket table), and a list of texts (split as support.h
// describes; a missing index is created by the program). Each text is a
// record reference (word, plus 1), a length byte and that many bytes; its
// words are found by the file database's word scanner and the first
// MaxWords of them added one by one under the index lock (see IndexLock),
// as a database adds a record. Afterwards the index's checker walks the
// file. Whatever the bytes, none of this may crash, hang, read out of
// bounds or grow the file without bound; and an index that was sound
// before stays sound.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "db/keywordindex.h"
#include "db/qxcheck.h"
#include "db/wordscan.h"
#include "keyed/engine.h"
#include "support.h"

namespace {

constexpr const char* Name = "F.QX";
// Words added per input: enough to grow trees and chains in a bucket; more
// only make the input slow.
constexpr int MaxWords = 32;

// Checks the index as it lies in memory (the checker reads the disk).
bool Sound(std::vector<std::string>& problems) {
  problems.clear();
  if (!fuzz::CopyToDisk(Name)) return false;
  return CheckKeywordIndex(Name, problems, nullptr, 16);
}

// Whether an index as the input gives it is sound. Most mutations change
// only the texts, so the answers for recent indexes are kept, in a table
// made once: an input that only fills a slot allocates nothing, so
// libFuzzer does not take it for a leak and run it again.
bool SoundAsGiven(std::string_view qx) {
  struct Answer {
    size_t hash = 0;
    bool known = false, sound = false;
  };
  static std::array<Answer, 4096> answers;
  const size_t h = std::hash<std::string_view>()(qx);
  Answer& a = answers[h % answers.size()];
  if (a.known && a.hash == h) return a.sound;
  std::vector<std::string> problems;
  a = {h, true, Sound(problems)};
  return a.sound;
}

// The index lock: the engine's own region lock for the first word of an
// input, then only a check that every lock is released before the next one
// and before the index closes. (Each real lock is two lock calls of the
// kernel; the DIA target takes the engine's locks in every way.)
struct IndexLock {
  KeywordLockHooks engine = EngineKeywordLockHooks();
  bool held = false, real = false, taken = false;
} index_lock;

void InstallIndexLock() {
  SetKeywordLockHooks({[](int handle) {
                         IndexLock& l = index_lock;
                         if (l.held) {
                           std::fprintf(stderr, "fuzz: the index lock is taken twice\n");
                           std::abort();
                         }
                         l.real = !l.taken;
                         if (l.real && !l.engine.lock(handle)) return false;
                         l.held = l.taken = true;
                         return true;
                       },
                       [](int handle) {
                         IndexLock& l = index_lock;
                         if (!l.held) {
                           std::fprintf(stderr, "fuzz: the index lock is released but not held\n");
                           std::abort();
                         }
                         if (l.real) l.engine.unlock(handle);
                         l.held = false;
                       }});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDirectory("keywords");
  // Region locking, so that the index lock (see IndexLock) is a real
  // byte-range lock.
  InitEngine(2, 0x40000000, 0);
  InitWordClasses();
  InstallIndexLock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::InputScope files;
  auto parts = fuzz::SplitFiles(data, size, 2);
  std::string qx;
  if (parts[0]) {
    qx = fuzz::ExpandKeywordIndex(*parts[0]);
    fuzz::PutFile(Name, qx);
  }
  std::vector<std::string> problems;
  const bool soundBefore = parts[0] && SoundAsGiven(*parts[0]);

  KeywordIndex index;
  if (!index.Init(Name)) return 0;
  fuzz::ByteReader texts(parts[1].value_or(std::string_view()));
  int words = 0;
  for (int n = 0; n < 64 && !texts.Empty() && words < MaxWords; ++n) {
    const int32_t ref = int32_t(texts.Word()) + 1;
    std::string_view text = texts.Take(texts.Byte());
    ScanWords(nullptr, std::string(text), ref, [&](const std::string& word, int32_t r) {
      if (words++ < MaxWords) index.AddKeyword(word, r);
    });
  }
  if (index_lock.held) {
    std::fprintf(stderr, "fuzz: the index lock is still held after the words\n");
    std::abort();
  }
  index_lock.taken = false;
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
