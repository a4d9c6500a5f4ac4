// The keyword-index checker. The file is mapped read-only; nodes and
// entries are marked byte by byte in one bitmap, so a node reached twice,
// an entry shared by two chains and anything overlapping are all found by
// the same test. The tree walk keeps its own stack, so a deep or damaged
// tree cannot exhaust the program's stack.
#include "db/qxcheck.h"
#include "platform/filesystem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <optional>

#include "db/keywordindex.h"
#include "platform/bytes.h"
#include "platform/hostpath.h"

using namespace KeywordIndexFormat;

namespace {

// A read-only view of the whole file. A mapping needs the file on the disk,
// whatever file system is in force: it is opened through the POSIX calls.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ != nullptr && data_ != MAP_FAILED) ::munmap(data_, size_);
    if (fd_ >= 0) (void)PosixFiles().Close(fd_);  // read only: nothing is lost
  }
  bool Open(const std::string& path, std::string& error) {
    if (PosixFiles().Open(path, false, fd_) != 0) {
      fd_ = -1;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    FileInfo st;
    if (PosixFiles().Describe(fd_, st) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    size_ = size_t(st.size);
    if (size_ == 0) return true;
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data_ == MAP_FAILED) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The bytes under check, wherever they are held.
class IndexBytes {
 public:
  IndexBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// One bit for every byte of the file: owned by a node or entry seen. A
// range is tested and marked a 64-bit word at a time.
class OwnedBytes {
 public:
  explicit OwnedBytes(size_t size) : words_((size + 63) / 64, 0) {}
  // True when a byte of [at, at + n) is owned.
  bool Any(size_t at, size_t n) const {
    bool any = false;
    ForWords(at, n, [&](size_t w, uint64_t mask) { any = any || (words_[w] & mask) != 0; });
    return any;
  }
  void Mark(size_t at, size_t n) {
    ForWords(at, n, [&](size_t w, uint64_t mask) { words_[w] |= mask; });
  }

 private:
  // Calls f(word, mask) for each word the range touches, mask its bits.
  template <typename F>
  static void ForWords(size_t at, size_t n, F f) {
    if (n == 0) return;
    const size_t first = at / 64, last = (at + n - 1) / 64;
    for (size_t w = first; w <= last; ++w) {
      const size_t lo = w == first ? at % 64 : 0, hi = w == last ? (at + n - 1) % 64 : 63;
      f(w, (~uint64_t(0) >> (63 - hi)) & (~uint64_t(0) << lo));
    }
  }
  std::vector<uint64_t> words_;
};

// One subtree still to visit: its node, the link that led there (the step
// of the node it hangs from, or none at the root, and the side), its
// parent's full word, and the open interval its words must lie in.
constexpr size_t NoStep = size_t(-1);
struct Pending {
  uint32_t node;
  std::string parent;
  std::optional<std::string> low, high;
  size_t from = NoStep;
  const char* side = "";
};

// A node the walk has entered: what names it in a problem, built only when
// one is reported.
struct Step {
  size_t from;
  const char* side;
  uint32_t node;
  std::string word;
};

bool Before(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

class Checker {
 public:
  Checker(const IndexBytes& f, std::vector<std::string>& problems, size_t maxProblems)
      : f_(f), problems_(problems), max_(maxProblems), owned_(f.size()) {}

  void Run() {
    if (f_.size() < TableSize) {
      Problem("file is " + std::to_string(f_.size()) + " bytes, shorter than the bucket table (16384)");
      return;
    }
    if (f_.size() > size_t(INT32_MAX)) Problem("file is larger than 32-bit offsets reach");
    // Most buckets are empty: the walk goes from one root in use to the
    // next, found as the next byte of the table that is not zero.
    const uint8_t* table = f_.data();
    const uint8_t* end = table + TableSize;
    for (const uint8_t* p = table; (p = std::find_if(p, end, [](uint8_t b) { return b != 0; })) != end;) {
      const uint32_t h = uint32_t(p - table) / 4;
      WalkBucket(h, GetU32(table + 4 * h));
      p = table + 4 * (h + 1);
    }
    if (overflow_ > 0) problems_.push_back("... and " + std::to_string(overflow_) + " more problems");
  }

  KeywordIndexStats stats;
  bool sound = true;

 private:
  void Problem(const std::string& text) {
    sound = false;
    if (problems_.size() < max_)
      problems_.push_back(text);
    else
      ++overflow_;
  }
  // The same with the text made by text(), called only when it is kept (past
  // the limit a problem is only counted): the walk names every node and
  // entry it passes.
  template <typename Text>
  void ProblemAt(const Text& text) {
    Problem(problems_.size() < max_ ? text() : std::string());
  }

  // Marks [at, at + n) as owned; false (with a problem) when any byte of it
  // was already owned by another node or entry (named by what()).
  template <typename Label>
  bool Claim(uint32_t at, size_t n, const Label& what) {
    if (owned_.Any(at, n)) {
      ProblemAt([&] { return what() + " at " + std::to_string(at) + " overlaps a node or entry seen before"; });
      return false;
    }
    owned_.Mark(at, n);
    return true;
  }

  void WalkBucket(uint32_t bucket, uint32_t root) {
    std::vector<Pending>& stack = stack_;  // empty between buckets; its room is kept
    bucket_ = bucket;
    trail_.clear();
    stack.push_back({root, "", std::nullopt, std::nullopt});
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      VisitNode(bucket, p, stack);
    }
  }

  // The path to a link, as "bucket 7: node 16400 (WORD) left: node ...":
  // from the bucket down the steps to the one it hangs from, then its side.
  // (Built from the steps, without recursion: a damaged tree may be deep.)
  std::string Where(size_t from, const char* side) const {
    std::vector<size_t> down;
    for (size_t i = from; i != NoStep; i = trail_[i].from) down.push_back(i);
    std::string out = "bucket " + std::to_string(bucket_);
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
      const Step& st = trail_[*it];
      out += st.side;
      out += ": node " + std::to_string(st.node) + " (" + st.word + ")";
    }
    return out + side;
  }

  void VisitNode(uint32_t bucket, const Pending& p, std::vector<Pending>& stack) {
    const auto at = [&] { return Where(p.from, p.side) + ": node " + std::to_string(p.node); };
    if (p.node < TableSize || size_t(p.node) + NodeHeader > f_.size()) {
      ProblemAt([&] { return at() + " lies outside the node area (file of " + std::to_string(f_.size()) + " bytes)"; });
      return;
    }
    const uint8_t* n = f_.data() + p.node;
    const size_t shared = n[PrefixOffset] >> 4, own = n[PrefixOffset] & 0x0F;
    if (size_t(p.node) + NodeHeader + own > f_.size()) {
      ProblemAt([&] { return at() + " runs past the end of the file"; });
      return;
    }
    if (!Claim(p.node, NodeHeader + own, at)) return;
    ++stats.nodes;
    if (shared > p.parent.size()) {
      ProblemAt([&] {
        return at() + " shares " + std::to_string(shared) + " characters with a parent word of " +
               std::to_string(p.parent.size());
      });
      return;
    }
    const std::string word = p.parent.substr(0, shared) +
                             std::string(reinterpret_cast<const char*>(n + NodeHeader), own);
    const auto named = [&] { return at() + " (" + word + ")"; };
    if (word.empty()) ProblemAt([&] { return named() + " holds an empty word"; });
    if (word.size() > MaxWord) ProblemAt([&] { return named() + " holds more than 15 characters"; });
    if (KeywordBucket(word) != bucket)
      ProblemAt([&] { return named() + " belongs in bucket " + std::to_string(KeywordBucket(word)); });
    if ((p.low && !Before(*p.low, word)) || (p.high && !Before(word, *p.high)))
      ProblemAt([&] { return named() + " is out of tree order"; });
    CheckChain(named, GetU32(n + NewestOffset), GetU32(n + ChainOffset));

    const uint32_t left = GetU32(n + LeftOffset), right = GetU32(n + RightOffset);
    if (left == 0 && right == 0) return;
    trail_.push_back({p.from, p.side, p.node, word});
    const size_t self = trail_.size() - 1;
    if (right != 0) stack.push_back({right, word, word, p.high, self, " right"});
    if (left != 0) stack.push_back({left, word, p.low, word, self, " left"});
  }

  template <typename Label>
  void CheckChain(const Label& named, uint32_t newest, uint32_t chain) {
    if (newest == 0) ProblemAt([&] { return named() + " has no newest reference"; });
    ++stats.references;
    uint32_t at = chain;
    while (at != 0) {
      const auto entry = [&] { return named() + " entry " + std::to_string(at); };
      if (at < TableSize || at >= f_.size()) {
        ProblemAt([&] { return entry() + " lies outside the node area"; });
        return;
      }
      ReferenceEntry e;
      if (!DecodeReferenceEntry(f_.data() + at, f_.size() - at, e)) {
        ProblemAt([&] { return entry() + " does not decode"; });
        return;
      }
      if (!Claim(at, e.size, entry)) return;
      ++stats.entries;
      ++stats.references;
      if (e.distance > at) {
        ProblemAt([&] { return entry() + " points before the start of the file"; });
        return;
      }
      const uint32_t next = at - e.distance;
      if (next != 0 && next < TableSize) {
        ProblemAt([&] { return entry() + " points into the bucket table"; });
        return;
      }
      at = next;  // strictly smaller: the walk ends
    }
  }

  const IndexBytes f_;
  std::vector<std::string>& problems_;
  size_t max_;
  size_t overflow_ = 0;
  OwnedBytes owned_;
  // The bucket being walked and the nodes entered in it that have children.
  uint32_t bucket_ = 0;
  std::vector<Step> trail_;
  std::vector<Pending> stack_;  // the subtrees of the bucket still to visit
};

}  // namespace

bool CheckKeywordIndex(const std::string& path, std::vector<std::string>& problems,
                       KeywordIndexStats* stats, size_t maxProblems) {
  MappedFile f;
  std::string error;
  if (!f.Open(ResolveHostPath(path), error)) {
    problems.push_back(error);
    return false;
  }
  return CheckKeywordIndex(f.data(), f.size(), problems, stats, maxProblems);
}

bool CheckKeywordIndex(const uint8_t* data, size_t size, std::vector<std::string>& problems,
                       KeywordIndexStats* stats, size_t maxProblems) {
  Checker c(IndexBytes(data, size), problems, maxProblems);
  c.Run();
  if (stats) *stats = c.stats;
  return c.sound;
}
