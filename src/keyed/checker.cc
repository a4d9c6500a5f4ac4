// The keyed-file checker.
//
// Records and pages get a state byte each (free, reached by a tree or a
// chain), sized by what the file really holds rather than by what a
// possibly damaged header claims. Every walk is bounded: free chains by the
// counted slots, trees by the depth of 8, section chains by the state bytes
// (a section reached twice ends its chain).
#include "keyed/checker.h"

#include <algorithm>
#include <cstring>

#include "keyed/reader.h"
#include "platform/bytes.h"

namespace keyed {

namespace {

// The state a record or page ends up in. assign() starts them all at InUse, so whatever still
// holds InUse after the walks was found by none of them and is reported.
enum : uint8_t { InUse = 0, Free = 1, Reached = 2 };

// Holds references to the reader, options, observer and problem list, so all four must outlive it.
// Record state lasts for the whole run; page state is rebuilt for each key.
class Checker {
 public:
  Checker(const KeyedFileReader& r, const CheckOptions& o, const CheckObserver& seen, std::vector<std::string>& out)
      : r_(r), opt_(o), seen_(seen), out_(out) {}

  // The order matters. The header check sizes state_, the free chain marks it before the trees
  // test their references against it, and the key walks fill firstSection_ before CheckSections
  // follows it. The closing line bypasses the limit, so the list can hold maxProblems + 1 lines.
  void Run() {
    CheckDataHeader();
    CheckRecordFreeChain();
    if (r_.keyCount() > 0) CheckIndexFile();
    for (int k = 1; k <= r_.keyCount(); ++k) CheckKey(k);
    if (opt_.variableRecords) CheckSections();
    if (dropped_ > 0) out_.push_back("... and " + std::to_string(dropped_) + " more problems");
  }

 private:
  // Joins the parts with single spaces after the file name and a colon. Numbers must go through
  // N(), because += with a bare integer would append one character, not its digits.
  template <typename... T>
  void Problem(const std::string& file, const T&... parts) {
    if (out_.size() >= opt_.maxProblems) {
      ++dropped_;
      return;
    }
    std::string line = file + ":";
    ((line += " ", line += parts), ...);
    out_.push_back(line);
  }
  // The same with a place named by label(), which is called only when the
  // problem is kept: the walks name every page, entry and section they pass.
  template <typename Label, typename... T>
  void ProblemAt(const Label& label, const T&... parts) {
    // Tested here as well as in Problem() so that a dropped problem is counted without building
    // its label.
    if (out_.size() >= opt_.maxProblems) {
      ++dropped_;
      return;
    }
    Problem(label(), parts...);
  }
  static std::string N(int64_t v) { return std::to_string(v); }
  const std::string& Dat() const { return r_.names().data; }
  const std::string& Ix() const { return r_.names().index; }
  std::string KeyName(int k) const { return Ix() + ": key " + N(k); }

  void CheckDataHeader() {
    const DataHeader& h = r_.data();
    int32_t s = h.recordLength;
    if (h.modified != 0) Problem(Dat(), "modified flag is set: the file was not closed properly");
    if (h.recordCount < 0) Problem(Dat(), "record count", N(h.recordCount), "is negative");
    if (h.freeCount < 0 || h.freeCount > std::max(0, h.recordCount))
      Problem(Dat(), "free count", N(h.freeCount), "outside 0 ..", N(h.recordCount));
    // Slot 0 is not a record, hence the - 1, and the division drops a partial slot at the end.
    // With 100-byte slots, 1050 bytes give 10 - 1 = 9 records.
    int64_t present = r_.dataSize() / s - 1;
    if (r_.dataSize() < int64_t(s)) present = 0;
    if (present < h.recordCount)
      Problem(Dat(), "holds", N(present), "whole records, the header counts", N(h.recordCount));
    // The smaller of the two counts becomes the bound for every later record number. If the header
    // says 500 and 9 are present, records_ is 9; a negative header count gives 0.
    records_ = int32_t(std::clamp<int64_t>(std::min<int64_t>(present, h.recordCount), 0, INT32_MAX));
    // One extra byte lets record numbers, which start at 1, index the vector directly.
    state_.assign(size_t(records_) + 1, InUse);
  }

  void CheckRecordFreeChain() {
    const DataHeader& h = r_.data();
    int32_t cur = h.firstFree, seen = 0;
    while (cur != EndOfChain) {
      if (cur < 1 || cur > records_) {
        Problem(Dat(), "free chain:", seen == 0 ? "head" : "link", N(cur), "outside 1 ..",
                N(records_));
        return;
      }
      // Nothing but this walk has marked records yet, so a Free mark means the chain came back to
      // itself: 3, 5, 3 stops at the second 3.
      if (state_[size_t(cur)] == Free) {
        Problem(Dat(), "free chain loops back to record", N(cur));
        return;
      }
      state_[size_t(cur)] = Free;
      ++seen;
      uint8_t raw[LinkSize];
      if (!r_.ReadData(RecordOffset(cur, h.recordLength), raw, sizeof raw)) {
        Problem(Dat(), "free record", N(cur), "cannot be read");
        return;
      }
      cur = GetI32(raw);
    }
    // Compared only when the chain reached its end. A broken chain has already returned, since its
    // partial count would prove nothing.
    if (seen != h.freeCount)
      Problem(Dat(), "free chain holds", N(seen), "records, the header counts", N(h.freeCount));
  }

  void CheckIndexFile() {
    int32_t g = r_.groupSize();
    int32_t highest = 0;
    // The key with the most pages decides how long the file must be: page counts of 4 and 7 need 8
    // groups, as group 0 comes on top.
    for (int k = 1; k <= r_.keyCount(); ++k) highest = std::max(highest, r_.index(k).pageCount);
    if (r_.indexSize() % g != 0)
      Problem(Ix(), "size", N(r_.indexSize()), "is not a whole number of", N(g), "-byte groups");
    const int64_t groups = int64_t(highest) + 1;  // a damaged count may be the largest longint
    if (r_.indexSize() < groups * g)
      Problem(Ix(), "holds", N(r_.indexSize() / g), "groups, the page counts need", N(groups));
  }

  // Resets the page states, entry total and leaf depth for this key, while state_ and
  // firstSection_ carry over from key to key. The free pages are marked before the walk so that it
  // can recognise one inside the tree.
  void CheckKey(int k) {
    const IndexHeader& h = r_.index(k);
    std::string key = KeyName(k);
    if (h.duplicates > 1) Problem(key, "duplicates flag", N(h.duplicates), "is not 0 or 1");
    if (h.pageCount < 0) Problem(key, "page count", N(h.pageCount), "is negative");
    int64_t present = r_.indexSize() / r_.groupSize() - 1;
    pages_ = int32_t(std::clamp<int64_t>(std::min<int64_t>(present, h.pageCount), 0, INT32_MAX));
    pageState_.assign(size_t(pages_) + 1, InUse);
    CheckPageFreeChain(k, key);
    entries_ = 0;
    leafDepth_ = -1;
    // Root 0 is an empty tree: nothing is walked, and the key total must then be 0.
    if (h.root < 0 || h.root > pages_) {
      Problem(key, "root", N(h.root), "outside 0 ..", N(pages_));
    } else if (h.root != 0) {
      Walk(k, key, h.root, 1, nullptr, nullptr);
    }
    if (entries_ != h.keyTotal)
      Problem(key, "tree holds", N(entries_), "entries, the key total is", N(h.keyTotal));
    // When Walk gives up on a damaged page, the pages below it stay InUse and are listed here too,
    // so one bad page can produce many lines.
    for (int32_t m = 1; m <= pages_; ++m)
      if (pageState_[size_t(m)] == InUse) Problem(key, "page", N(m), "is neither in the tree nor free");
  }

  void CheckPageFreeChain(int k, const std::string& key) {
    const IndexHeader& h = r_.index(k);
    int32_t cur = h.firstFree, seen = 0;
    while (cur != EndOfChain) {
      if (cur < 1 || cur > pages_) {
        Problem(key, "free-page chain:", seen == 0 ? "head" : "link", N(cur), "outside 1 ..",
                N(pages_));
        // Leaves only the loop, so unlike the record chain, a broken page chain still has its
        // count compared below.
        break;
      }
      if (pageState_[size_t(cur)] == Free) {
        Problem(key, "free-page chain loops back to page", N(cur));
        break;
      }
      pageState_[size_t(cur)] = Free;
      ++seen;
      if (!r_.ReadPageLink(k, cur, cur)) {
        Problem(key, "free page cannot be read");
        break;
      }
    }
    if (seen != h.freeCount)
      Problem(key, "free-page chain holds", N(seen), "pages, the header counts", N(h.freeCount));
  }

  // Checks the subtree of page m at depth `depth`, whose entries must lie
  // strictly between *low and *high (when given).
  void Walk(int k, const std::string& key, int32_t m, int depth, const PageEntry* low,
            const PageEntry* high) {
    auto at = [&] { return key + ": page " + N(m); };
    if (m < 1 || m > pages_) return ProblemAt(at, "is outside 1 ..", N(pages_));
    if (depth > MaxTreeDepth) return ProblemAt(at, "lies deeper than", N(MaxTreeDepth), "levels");
    if (pageState_[size_t(m)] == Free) return ProblemAt(at, "is in the tree and on the free chain");
    if (pageState_[size_t(m)] == Reached) return ProblemAt(at, "is reached twice");
    // Marked before the read, so a page that cannot be read is not also reported as missing from
    // the tree.
    pageState_[size_t(m)] = Reached;
    // The bounds handed to the children point into this page, which stays alive in this frame
    // until their walks return.
    Page p;
    if (!r_.ReadPage(k, m, p)) return ProblemAt(at, "cannot be read or decoded");
    bool dup = r_.index(k).duplicates != 0;
    bool root = depth == 1;
    if (root && p.count == 0) ProblemAt(at, "is an empty root");
    if (!root && p.count < HalfPage) ProblemAt(at, "holds", N(p.count), "entries, fewer than 31");
    entries_ += p.count;
    bool leaf = p.IsLeaf();
    if (leaf) {
      // The first leaf met sets the depth that all later leaves of this key are held to.
      if (leafDepth_ < 0) leafDepth_ = depth;
      if (depth != leafDepth_)
        ProblemAt(at, "is a leaf at depth", N(depth), "while others are at", N(leafDepth_));
    }
    for (int i = 1; i <= p.count; ++i) {
      const PageEntry& e = p.e[i];
      auto ent = [&] { return at() + ": entry " + N(i); };
      // The first entry is compared with the bound inherited from the parent, the others with
      // their left neighbour.
      const PageEntry* before = i > 1 ? &p.e[i - 1] : low;
      if (before && CompareEntries(*before, e, dup) >= 0) ProblemAt(ent, "is out of key order");
      // Only the last entry needs the upper bound, because the entries before it are already
      // checked to ascend towards it.
      if (high && i == p.count && CompareEntries(e, *high, dup) >= 0)
        ProblemAt(ent, "is out of key order");
      if (e.ref < 1 || e.ref > records_) {
        ProblemAt(ent, "points at record", N(e.ref), "outside 1 ..", N(records_));
      } else if (state_[size_t(e.ref)] == Free) {
        ProblemAt(ent, "points at free record", N(e.ref));
      } else {
        // Sized on the first valid reference. A record that several indexes point at still gets a
        // single flag, so its chain is followed once.
        if (firstSection_.empty()) firstSection_.assign(size_t(records_) + 1, 0);
        firstSection_[size_t(e.ref)] = 1;
        // Called only for references in range and not free. A page's entries all come before those
        // of its children, so the calls do not follow key order.
        if (seen_.onEntry) seen_.onEntry(k, e.key, e.len, r_.keyLength(k), e.ref);
      }
      if (leaf && e.child != 0) ProblemAt(ent, "of a leaf has child", N(e.child));
      if (!leaf && e.child == 0) ProblemAt(ent, "of an inner page has no child");
    }
    if (leaf) return;
    // A page with n entries has n + 1 children. With two entries, child 0 lies between low and
    // entry 1, child 1 between entries 1 and 2, and child 2 between entry 2 and high.
    for (int i = 0; i <= p.count; ++i) {
      int32_t child = p.Child(i);
      if (child == 0) continue;
      Walk(k, key, child, depth + 1, i > 0 ? &p.e[i] : low, i < p.count ? &p.e[i + 1] : high);
    }
  }

  // Follows every section chain from the records the indexes point at.
  void CheckSections() {
    int32_t s = r_.data().recordLength;
    if (s < 8) return;
    // The records an index points at, each once, in the order of the file.
    for (int32_t first = 1; first < int32_t(firstSection_.size()); ++first) {
      if (!firstSection_[size_t(first)]) continue;
      // Catches a first section that an earlier chain ran through. If the other chain starts later
      // in the file, that chain reports the section as reached twice instead.
      if (state_[size_t(first)] == Reached) {
        Problem(Dat(), "record", N(first), "is a first section and also inside another chain");
        continue;
      }
      int32_t cur = first;
      std::string bytes;
      bool whole = true;
      // cont is false for the first section only; it selects the capacity, the mark test and where
      // the data begins.
      for (bool cont = false; cur != 0; cont = true) {
        auto at = [&] { return Dat() + ": record " + N(first) + ": section " + N(cur); };
        if (cur < 1 || cur > records_) {
          ProblemAt(at, "is outside 1 ..", N(records_));
          break;
        }
        if (state_[size_t(cur)] == Free) {
          ProblemAt(at, "is free");
          break;
        }
        if (state_[size_t(cur)] == Reached) {
          ProblemAt(at, "is reached twice");
          break;
        }
        state_[size_t(cur)] = Reached;
        // Only the mark and the 6-byte tail of a section matter here.
        uint8_t mark = 0, tail[6];
        int64_t base = RecordOffset(cur, s);
        if (!r_.ReadData(base, &mark, 1) ||
            !r_.ReadData(base + int64_t(SectionLengthOffset(s)), tail, sizeof tail)) {
          ProblemAt(at, "cannot be read");
          break;
        }
        int32_t held = GetU16(tail);
        int32_t room = cont ? ContinuationCapacity(s) : FirstSectionCapacity(s);
        if (held > room) ProblemAt(at, "holds", N(held), "bytes, more than", N(room));
        if (cont && mark != ContinuationMark) ProblemAt(at, "lacks the continuation mark");
        if (seen_.onRecord && whole) {
          // The data of a continuation follows its mark.
          const size_t was = bytes.size();
          // The length is capped at the section's capacity so the read stays inside it. A length
          // of 300 with room for 100 reads 100 bytes and clears whole, which stops the collecting
          // while the walk goes on marking sections.
          bytes.resize(was + size_t(std::min(held, room)));
          whole = r_.ReadData(base + (cont ? 1 : 0), bytes.data() + was, bytes.size() - was) && held <= room;
        }
        // tail begins at the length field, so the link's position in it is the difference of the
        // two offsets.
        cur = GetI32(tail + (SectionNextOffset(s) - SectionLengthOffset(s)));
        // Link 0 is the regular end. A chain left by break never gets here, so the observer sees
        // no partial record.
        if (cur == 0 && seen_.onRecord && whole) seen_.onRecord(first, bytes);
      }
    }
    // Without an index there are no starting points, and every used record would be listed as
    // unreached.
    if (r_.keyCount() == 0) return;
    // Sections behind the point where a chain broke off are listed here as well, unless another
    // chain reaches them.
    for (int32_t n = 1; n <= records_; ++n)
      if (state_[size_t(n)] == InUse) Problem(Dat(), "record", N(n), "is in use but no chain reaches it");
  }

  const KeyedFileReader& r_;
  const CheckOptions& opt_;
  const CheckObserver& seen_;
  std::vector<std::string>& out_;
  size_t dropped_ = 0;
  int32_t records_ = 0;
  std::vector<uint8_t> state_;
  int32_t pages_ = 0;
  std::vector<uint8_t> pageState_;
  int64_t entries_ = 0;
  int leafDepth_ = -1;
  // 1 for each record an index points at (the first sections); empty
  // while no index points at any.
  std::vector<uint8_t> firstSection_;
};

}  // namespace

// A file that cannot be opened yields just the reader's error as its one line. The observer may be
// null; an empty one then stands in, and its unset callbacks are skipped.
std::vector<std::string> CheckKeyedFile(const std::string& name, const CheckOptions& options,
                                        const CheckObserver* observer) {
  std::vector<std::string> out;
  KeyedFileReader reader;
  std::string error;
  if (!reader.Open(name, error)) {
    out.push_back(error);
    return out;
  }
  const CheckObserver none;
  Checker(reader, options, observer ? *observer : none, out).Run();
  return out;
}

}  // namespace keyed
