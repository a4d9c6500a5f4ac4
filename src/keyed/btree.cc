// The B-tree indexes: search, stepping in key order, insertion with one
// attempt to balance with a neighbour before a split, and deletion with
// borrowing or merging on underflow.
//
// Every page other than the root holds 31 to 62 entries and all leaves are
// at one depth. Keys compare as unsigned bytes, then by length, then (when
// the index allows duplicates) by record number. Pages are reached only
// through the pool; an operation holds at most three page pointers at once
// and fetches again by page number after going deeper, so that the eight
// buffers always hold what it is working on. Every walk is bounded by the
// tree depth of 8: a damaged file whose links loop ends in 10170.
//
// Names: a page's number is `...Nr` (pageNr, parentNr, siblingNr), the
// pool's copy of it is the same name without the suffix. Entries of a page
// are numbered 1..count; "child i" is the subtree after entry i (child 0 the
// left one).
//
// The debug build asserts the invariants this module establishes itself
// (entry counts of the pages it fills, the place of an inserted item among
// its neighbours, the depth of a position). What a file brings in is never
// asserted: a damaged file is an error code, not an abort.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "keyed/internal.h"
#include "keyed/journal.h"

namespace keyed {

namespace {

// An item as carried through an operation.
PageEntry MakeItem(const std::string& key, int32_t ref) {
  PageEntry e;
  e.len = uint8_t(std::min<size_t>(key.size(), MaxKeyLength));
  std::memcpy(e.key, key.data(), e.len);
  e.ref = ref;
  e.child = 0;
  return e;
}

// The order of an item against entry i of a page, as CompareEntries
// orders two entries.
[[gnu::always_inline]] inline int CompareWith(const PageEntry& a, const TreePage& page, int i,
                                              bool duplicates) {
  const uint8_t* q = page.At(i);
  const uint8_t len = q[8];
  const int n = a.len < len ? a.len : len;
  // The first eight bytes as one big-endian number: most keys part there.
  int from = 0;
  if (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.key, 8);
    std::memcpy(&y, q + 9, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    from = 8;
  }
  const int c = std::memcmp(a.key + from, q + 9 + from, size_t(n - from));
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.len != len) return a.len < len ? -1 : 1;
  if (!duplicates) return 0;
  const int32_t ref = GetI32(q);
  if (a.ref == ref) return 0;
  return a.ref < ref ? -1 : 1;
}

// Where an item falls in one page.
struct PageSearch {
  bool found;
  int match;   // the entry equal to the item (when found)
  int branch;  // the item lies between entries branch and branch+1: follow child branch
};

// Binary search inside a page. Whatever the page holds, the item compares
// above entry `branch` and below entry `branch + 1` where those exist.
[[gnu::always_inline]] inline PageSearch SearchPage(const TreePage& page, const PageEntry& item,
                                                   bool duplicates) {
  int lo = 1, hi = page.Count(), mid = 0;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    int c = CompareWith(item, page, mid, duplicates);
    hi = c <= 0 ? mid - 1 : hi;
    lo = c >= 0 ? mid + 1 : lo;
  }
  return {lo - hi == 2, hi + 1, hi};
}

bool Damaged() {
  ReportError(ErrLinkOutOfRange);
  return false;
}

// The state of one AddKey or DeleteKey.
struct TreeOp {
  KeyedFile* kf;
  int keyNr;
  FileDescriptor& index;  // the descriptor of index keyNr
  PageEntry item;         // the item added or deleted
  bool success = true;    // false: already present (add) or not found (delete)
};

bool Change(TreePage* page) { return BeforePageChange(page); }

// True when the entry count of a page other than the root is within bounds
// (debug checks).
[[maybe_unused]] bool CountInBounds(const TreePage& page) {
  return page.Count() >= HalfPage && page.Count() <= PageEntries;
}

// In save mode the index header's image goes to the journal at the first
// page allocation of an operation.
// A later page taken from the free chain gets an image of its own, so that
// a roll-back restores its link too.
bool AfterPageAllocated(TreeOp& op, int32_t pageNr) {
  if (!op.kf->saveMode) return true;
  if (!HeaderJournaled(op.kf, op.keyNr))
    return JournalHeader(op.kf, op.keyNr, op.index.slotReused ? op.index.firstFree : NoSlotTaken);
  return !op.index.slotReused || JournalReusedSlot(op.kf, op.keyNr, pageNr);
}

// The entries of page with item inserted after entry `after`, packed into
// out (count + 1 entries at the page's stride).
int WithInserted(const TreePage& page, int after, const PageEntry& item, uint8_t* out) {
  const size_t stride = page.stride;
  const int count = page.Count();
  std::memcpy(out, page.At(1), size_t(after) * stride);
  StoreEntry(out + size_t(after) * stride, item, page.keyLength);
  std::memcpy(out + size_t(after + 1) * stride, page.At(after + 1), size_t(count - after) * stride);
  return count + 1;
}

// Makes the n packed entries at items the page's entries.
void Fill(TreePage* page, const uint8_t* items, int n) {
  std::memcpy(page->At(1), items, size_t(n) * page->stride);
  page->SetCount(n);
}

// Room for the packed entries of two pages, an item and their separator.
using TwoPages = uint8_t[(2 * PageEntries + 2) * (MaxKeyLength + 9)];

// A full page and the neighbour with room that takes part of its entries,
// with the parent entry that separates them.
struct FullPageAndNeighbour {
  TreePage* full;
  int32_t fullNr;
  TreePage* parent;
  int separator;  // the parent's entry between the two pages
  TreePage* neighbour;
  int32_t neighbourNr;
  bool neighbourOnRight;
};

// The full page takes item after its entry `after` by sharing with its
// neighbour: the items of both pages and their separator are dealt out
// again, the full page getting the larger half.
void Balance(const FullPageAndNeighbour& pair, int after, const PageEntry& item) {
  TwoPages items;
  int n = 0;
  const bool onRight = pair.neighbourOnRight;
  TreePage* leftPage = onRight ? pair.full : pair.neighbour;
  TreePage* rightPage = onRight ? pair.neighbour : pair.full;
  const int32_t rightNr = onRight ? pair.neighbourNr : pair.fullNr;
  const size_t stride = leftPage->stride;
  const int keyLength = leftPage->keyLength;
  const int neighbourCount = pair.neighbour->Count();
  if (onRight) {
    n += WithInserted(*pair.full, after, item, items);
  } else {
    std::memcpy(items, pair.neighbour->At(1), size_t(neighbourCount) * stride);
    n += neighbourCount;
  }
  PageEntry separator = pair.parent->Get(pair.separator);
  separator.child = rightPage->Left();
  StoreEntry(items + size_t(n++) * stride, separator, keyLength);
  if (onRight) {
    std::memcpy(items + size_t(n) * stride, pair.neighbour->At(1), size_t(neighbourCount) * stride);
    n += neighbourCount;
  } else {
    n += WithInserted(*pair.full, after, item, items + size_t(n) * stride);
  }
  const int total = n - 1;  // the items of both pages, without the separator
  const int fullGets = (total + 1) / 2;
  const int leftGets = onRight ? fullGets : total / 2;
  PageEntry up = TakeEntry(items + size_t(leftGets) * stride, keyLength);
  Fill(leftPage, items, leftGets);
  rightPage->SetLeft(up.child);
  Fill(rightPage, items + size_t(leftGets + 1) * stride, total - leftGets);
  up.child = rightNr;
  pair.parent->Put(pair.separator, up);
  // A full page plus one item and a neighbour with room: both halves are
  // at least half full and fit a page.
  assert(CountInBounds(*leftPage) && CountInBounds(*rightPage));
  MarkPageDirty(pair.full);
  MarkPageDirty(pair.neighbour);
  MarkPageDirty(pair.parent);
}

// Where a page hangs in the tree: its number, its parent's number (0 for
// the root) and the child it is of its parent.
struct TreePlace {
  int32_t pageNr;
  int32_t parentNr;
  int childIndex;
};

// Puts item into the page at `place` after its entry `after`. When the page
// splits, carry is set and item becomes the item that goes up.
bool InsertInto(TreeOp& op, const TreePlace& place, int after, PageEntry& item, bool& carry) {
  const int32_t pageNr = place.pageNr, parentNr = place.parentNr;
  const int childIndex = place.childIndex;
  TreePage* page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr || !Change(page)) return false;
  const int count = page->Count();
  if (after < 0 || after > count) return Damaged();
  if (count < PageEntries) {
    uint8_t* at = page->At(after + 1);
    std::memmove(at + page->stride, at, size_t(count - after) * page->stride);
    page->Put(after + 1, item);
    page->SetCount(count + 1);
    MarkPageDirty(page);
    carry = false;
    return true;
  }
  if (parentNr != 0) {
    TreePage* parent = GetPage(op.kf, parentNr, op.keyNr);
    if (parent == nullptr) return false;
    bool onRight = childIndex < parent->Count();
    if (!onRight && childIndex == 0) return Damaged();
    int32_t neighbourNr = parent->Child(onRight ? childIndex + 1 : childIndex - 1);
    if (neighbourNr == pageNr || neighbourNr == parentNr) return Damaged();
    TreePage* neighbour = GetPage(op.kf, neighbourNr, op.keyNr);
    if (neighbour == nullptr) return false;
    if (neighbour->Count() < PageEntries) {
      if (!Change(parent) || !Change(neighbour)) return false;
      Balance({page, pageNr, parent, onRight ? childIndex + 1 : childIndex, neighbour, neighbourNr,
               onRight},
              after, item);
      carry = false;
      return true;
    }
  }
  // Split: the page keeps items 1..31, item 32 goes up, the new page gets
  // 33..63.
  TwoPages items;
  const size_t stride = page->stride;
  WithInserted(*page, after, item, items);
  int32_t newNr = 0;
  TreePage* newPage = NewPage(op.kf, newNr, op.keyNr);
  if (newPage == nullptr || !AfterPageAllocated(op, newNr)) return false;
  page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr) return false;
  Fill(page, items, HalfPage);
  item = TakeEntry(items + size_t(HalfPage) * stride, page->keyLength);
  newPage->SetLeft(item.child);
  Fill(newPage, items + size_t(HalfPage + 1) * stride, HalfPage);
  item.child = newNr;
  assert(CountInBounds(*page) && CountInBounds(*newPage));
  MarkPageDirty(page);
  MarkPageDirty(newPage);
  carry = true;
  return true;
}

// Inserts op.item into the subtree of the page at `place` (at `depth`, the
// root being 1); see InsertInto for the rest.
bool Insert(TreeOp& op, const TreePlace& place, int depth, PageEntry& up, bool& carry) {
  const int32_t pageNr = place.pageNr;
  if (pageNr == 0) {
    up = op.item;
    carry = true;
    return true;
  }
  if (depth > MaxTreeDepth) return Damaged();
  TreePage* page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr) return false;
  PageSearch s = SearchPage(*page, op.item, op.index.duplicates);
  if (s.found) {
    op.success = false;
    carry = false;
    return true;
  }
  int32_t childNr = page->Child(s.branch);
  // At a leaf the item goes in between the two entries the search found
  // around it.
  assert(childNr != 0 || s.branch == 0 ||
         CompareEntries(page->Get(s.branch), op.item, op.index.duplicates) < 0);
  assert(childNr != 0 || s.branch == page->Count() ||
         CompareEntries(op.item, page->Get(s.branch + 1), op.index.duplicates) < 0);
  if (!Insert(op, {childNr, pageNr, s.branch}, depth + 1, up, carry)) return false;
  if (!carry) return true;
  return InsertInto(op, place, s.branch, up, carry);
}

// Appends one item to dest, refusing overflow.
bool Append(TreePage* dest, const PageEntry& item) {
  const int count = dest->Count();
  if (count + 1 > PageEntries) return Damaged();
  dest->Put(count + 1, item);
  dest->SetCount(count + 1);
  return true;
}

// Appends entries from..from+n-1 of src to dest (pages of one index, so
// the entries move as they lie), refusing overflow.
bool Append(TreePage* dest, const TreePage& src, int from, int n) {
  const int count = dest->Count();
  if (count + n > PageEntries) return Damaged();
  if (n > 0) std::memcpy(dest->At(count + 1), src.At(from), size_t(n) * src.stride);
  dest->SetCount(count + n);
  return true;
}

void RemoveEntry(TreePage* page, int entry) {
  const int count = page->Count();
  std::memmove(page->At(entry), page->At(entry + 1), size_t(count - entry) * page->stride);
  page->SetCount(count - 1);
}

// Page pageNr (child childIndex of page parentNr) fell below 31 entries:
// borrow from or merge with its right sibling, or its left one when it is
// the parent's last child. underflow reports that the parent fell short in
// turn.
bool Underflow(TreeOp& op, int32_t pageNr, int32_t parentNr, int childIndex, bool& underflow) {
  TreePage* parent = GetPage(op.kf, parentNr, op.keyNr);
  if (parent == nullptr) return false;
  if (parent->Count() == 0 || childIndex > parent->Count() || pageNr == parentNr) return Damaged();
  bool onRight = childIndex < parent->Count();
  int32_t siblingNr = parent->Child(onRight ? childIndex + 1 : childIndex - 1);
  if (siblingNr == pageNr || siblingNr == parentNr || siblingNr == 0) return Damaged();
  TreePage* page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr) return false;
  TreePage* sibling = GetPage(op.kf, siblingNr, op.keyNr);
  if (sibling == nullptr || !Change(parent) || !Change(page) || !Change(sibling)) return false;
  MarkPageDirty(page);
  MarkPageDirty(sibling);
  MarkPageDirty(parent);
  const size_t stride = page->stride;
  if (onRight) {
    const int siblingCount = sibling->Count();
    // How many items move over: half of what the sibling has beyond half a page.
    const int moved = (siblingCount - HalfPage + 1) / 2;
    PageEntry separator = parent->Get(childIndex + 1);
    separator.child = sibling->Left();
    if (moved > 0) {
      if (!Append(page, separator) || !Append(page, *sibling, 1, moved - 1)) return false;
      PageEntry up = sibling->Get(moved);
      sibling->SetLeft(up.child);
      up.child = siblingNr;
      parent->Put(childIndex + 1, up);
      std::memmove(sibling->At(1), sibling->At(moved + 1), size_t(siblingCount - moved) * stride);
      sibling->SetCount(siblingCount - moved);
      underflow = false;
      return true;
    }
    if (!Append(page, separator) || !Append(page, *sibling, 1, siblingCount)) return false;
    RemoveEntry(parent, childIndex + 1);
    underflow = parent->Count() < HalfPage;
    return FreePage(sibling);
  }
  // The sibling's items and the separator, counted together.
  const int available = sibling->Count() + 1;
  const int moved = (available - HalfPage) / 2;
  PageEntry separator = parent->Get(childIndex);
  separator.child = page->Left();
  if (moved > 0) {
    const int count = page->Count();
    if (count + moved > PageEntries) return Damaged();
    std::memmove(page->At(1 + moved), page->At(1), size_t(count) * stride);
    page->Put(moved, separator);
    if (moved > 1)
      std::memcpy(page->At(1), sibling->At(available - moved + 1), size_t(moved - 1) * stride);
    PageEntry up = sibling->Get(available - moved);
    page->SetLeft(up.child);
    up.child = pageNr;
    parent->Put(childIndex, up);
    sibling->SetCount(available - moved - 1);
    page->SetCount(count + moved);
    underflow = false;
    return true;
  }
  if (!Append(sibling, separator) || !Append(sibling, *page, 1, page->Count())) return false;
  RemoveEntry(parent, childIndex);
  underflow = parent->Count() < HalfPage;
  return FreePage(page);
}

// Entry targetEntry of page targetNr is being deleted: its predecessor, the
// last entry of the rightmost leaf below page pageNr, takes its place.
bool DeletePredecessor(TreeOp& op, int32_t pageNr, int32_t targetNr, int targetEntry, int depth,
                       bool& underflow) {
  if (depth > MaxTreeDepth || pageNr == targetNr) return Damaged();
  TreePage* page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr) return false;
  if (page->Count() == 0) return Damaged();
  const int last = page->Count();
  const int32_t lastChildNr = page->Child(last);
  if (lastChildNr != 0) {
    if (!DeletePredecessor(op, lastChildNr, targetNr, targetEntry, depth + 1, underflow))
      return false;
    return !underflow || Underflow(op, lastChildNr, pageNr, last, underflow);
  }
  TreePage* target = GetPage(op.kf, targetNr, op.keyNr);
  if (target == nullptr) return false;
  page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr || !Change(target) || !Change(page)) return false;
  if (targetEntry < 1 || targetEntry > target->Count() || page->Count() == 0) return Damaged();
  PageEntry moved = page->Get(page->Count());
  moved.child = target->Child(targetEntry);
  target->Put(targetEntry, moved);
  page->SetCount(page->Count() - 1);
  underflow = page->Count() < HalfPage;
  MarkPageDirty(target);
  MarkPageDirty(page);
  return true;
}

// Deletes op.item from the subtree of page pageNr; underflow reports that
// the page fell below half full.
bool Delete(TreeOp& op, int32_t pageNr, int depth, bool& underflow) {
  if (pageNr == 0) {
    op.success = false;
    underflow = false;
    return true;
  }
  if (depth > MaxTreeDepth) return Damaged();
  TreePage* page = GetPage(op.kf, pageNr, op.keyNr);
  if (page == nullptr) return false;
  PageSearch s = SearchPage(*page, op.item, op.index.duplicates);
  int32_t childNr = page->Child(s.branch);
  if (s.found && childNr == 0) {
    if (!Change(page)) return false;
    RemoveEntry(page, s.match);
    underflow = page->Count() < HalfPage;
    MarkPageDirty(page);
    return true;
  }
  if (s.found) {
    if (!DeletePredecessor(op, childNr, pageNr, s.match, depth + 1, underflow)) return false;
  } else {
    if (!Delete(op, childNr, depth + 1, underflow)) return false;
  }
  return !underflow || Underflow(op, childNr, pageNr, s.branch, underflow);
}

// Finds the item in index keyNr, recording the path to it (or to the last
// entry smaller than it) as the index's position. False only on an error.
bool SearchPath(KeyedFile* kf, int keyNr, int32_t& ref, const PageEntry& item, bool& found) {
  FileDescriptor& index = kf->desc[keyNr];
  KeyPosition& pos = index.position;
  pos.valid = false;
  pos.depth = 0;
  found = false;
  int32_t pageNr = index.root;
  while (pageNr != 0 && !found) {
    if (pos.depth == MaxTreeDepth) return Damaged();
    TreePage* page = GetPage(kf, pageNr, keyNr);
    if (page == nullptr) return false;
    PathStep& step = pos.steps[pos.depth++];
    step.page = pageNr;
    PageSearch s = SearchPage(*page, item, index.duplicates);
    if (s.found) {
      ref = page->Ref(s.match);
      step.entry = uint8_t(s.match);
      found = true;
    } else {
      step.entry = uint8_t(s.branch);
      pageNr = page->Child(s.branch);
    }
  }
  if (!found)
    while (pos.depth > 0 && pos.steps[pos.depth - 1].entry == 0) pos.depth -= 1;
  assert(pos.depth <= MaxTreeDepth);
  pos.valid = true;
  return true;
}

std::string KeyOf(const PageEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.key), e.len);
}

// Entry i's key as StepNext hands it out, in key's own storage.
void TakeKey(const TreePage& page, int i, std::string& key) {
  key.assign(reinterpret_cast<const char*>(page.Key(i)), page.KeyLength(i));
}

// One step forward from the position of index keyNr. False at the end
// (10250) or on an error.
bool StepNext(KeyedFile* kf, int keyNr, int32_t& ref, std::string& key) {
  FileDescriptor& index = kf->desc[keyNr];
  KeyPosition& pos = index.position;
  if (!pos.valid) {
    if (!pos.researchAllowed) return ReportError(ErrNoKeyPosition), false;
    bool found = false;
    if (!SearchPath(kf, keyNr, ref, MakeItem(key, ref), found)) return false;
  }
  pos.valid = false;
  // Down from the current entry's right child to the leftmost leaf below it.
  int32_t pageNr = index.root;
  if (pos.depth > 0) {
    const PathStep& top = pos.steps[pos.depth - 1];
    TreePage* page = GetPage(kf, top.page, keyNr);
    if (page == nullptr) return false;
    if (top.entry > page->Count()) return Damaged();
    pageNr = page->Child(top.entry);
  }
  while (pageNr != 0) {
    if (pos.depth == MaxTreeDepth) return Damaged();
    pos.steps[pos.depth++] = PathStep{pageNr, 0};
    TreePage* page = GetPage(kf, pageNr, keyNr);
    if (page == nullptr) return false;
    pageNr = page->Left();
  }
  // Up past the pages whose entries are all behind, then one entry on.
  bool more = false;
  if (pos.depth > 0) {
    TreePage* page = GetPage(kf, pos.steps[pos.depth - 1].page, keyNr);
    if (page == nullptr) return false;
    while (pos.depth > 1 && pos.steps[pos.depth - 1].entry >= page->Count()) {
      pos.depth -= 1;
      page = GetPage(kf, pos.steps[pos.depth - 1].page, keyNr);
      if (page == nullptr) return false;
    }
    PathStep& top = pos.steps[pos.depth - 1];
    if (top.entry < page->Count()) {
      top.entry += 1;
      TakeKey(*page, top.entry, key);
      ref = page->Ref(top.entry);
      more = true;
    } else {
      pos.depth = 0;
    }
  }
  assert(pos.depth <= MaxTreeDepth);
  pos.valid = true;
  if (!more) ReportError(ErrEndOfIndex);
  return more;
}

// The end of a changing index operation: count the entry, and in save mode
// journal the header if no page allocation did, then bring the index file
// up to date.
void EndTreeOp(TreeOp& op, int delta) {
  KeyedFile* kf = op.kf;
  if (EngineOk && op.success) {
    op.index.keyTotal = CounterPlus(op.index.keyTotal, delta);
    op.index.headerDirty = true;
  }
  if (!kf->saveMode) return;
  bool ok = EngineOk;
  if (ok && !HeaderJournaled(kf, op.keyNr)) ok = JournalHeader(kf, op.keyNr, NoSlotTaken);
  if (ok && !UnderNetworkLocking(kf)) ok = CommitJournal(kf);
  if (ok) ok = FlushKeyedFile(kf, /*drop=*/false);
  if (ok && !UnderNetworkLocking(kf)) FileCommit(kf->index);
}

// The pages of index keyNr's tree, by a walk from its root; false (10170)
// when a link leads outside the index's pages, to a page met before, or
// deeper than a tree can be.
bool TreePages(KeyedFile* kf, int keyNr, std::vector<int32_t>& pages) {
  const FileDescriptor& d = kf->desc[keyNr];
  if (d.root == 0) return true;
  std::vector<bool> seen(size_t(std::max(d.count, 0)) + 1, false);
  std::vector<std::pair<int32_t, int>> todo{{d.root, 1}};
  while (!todo.empty()) {
    const auto [pageNr, depth] = todo.back();
    todo.pop_back();
    if (depth > MaxTreeDepth || pageNr < 1 || pageNr > d.count || seen[size_t(pageNr)]) return Damaged();
    seen[size_t(pageNr)] = true;
    pages.push_back(pageNr);
    const TreePage* page = GetPage(kf, pageNr, keyNr);
    if (page == nullptr) return false;
    if (page->IsLeaf()) continue;
    for (int i = page->Count(); i >= 0; --i) todo.emplace_back(page->Child(i), depth + 1);
  }
  return true;
}

// One level of a tree built from sorted entries: its items (positions in
// the level's list of items), cut into pages of even size. The item after
// each page but the last goes up a level.
struct BuiltLevel {
  size_t items = 0;
  size_t pages = 0;
  std::vector<size_t> entry;  // above the leaves: the entry number of each item
  std::vector<int32_t> pageNr;

  size_t PageSize(size_t p) const {
    if (pages == 1) return items;
    const size_t inPages = items - (pages - 1);
    return inPages / pages + (p < inPages % pages ? 1 : 0);
  }
};

// The levels of a tree of count entries, leaves first: a level of more
// than a full page is cut into the fewest pages that hold it.
std::vector<BuiltLevel> PlanLevels(size_t count) {
  std::vector<BuiltLevel> levels;
  if (count == 0) return levels;
  for (size_t items = count;;) {
    BuiltLevel level;
    level.items = items;
    level.pages = items <= size_t(PageEntries) ? 1 : (items + 1 + PageEntries) / (PageEntries + 1);
    levels.push_back(std::move(level));
    if (levels.back().pages == 1) break;
    items = levels.back().pages - 1;
  }
  // The entries that go up from each level.
  for (size_t l = 0; l + 1 < levels.size(); ++l) {
    BuiltLevel& below = levels[l];
    std::vector<size_t>& up = levels[l + 1].entry;
    up.reserve(below.pages - 1);
    size_t at = 0;
    for (size_t p = 0; p + 1 < below.pages; ++p) {
      at += below.PageSize(p);
      up.push_back(l == 0 ? at : below.entry[at]);
      ++at;
    }
  }
  return levels;
}

// Entry i of ReplaceIndex's entries as an item; length is the key's
// length as given.
PageEntry EntryOf(IndexEntryAt entryAt, void* context, size_t i, uint8_t& length) {
  PageEntry e;
  const uint8_t* key = nullptr;
  length = 0;
  entryAt(context, i, e.ref, key, length);
  e.len = std::min<uint8_t>(length, uint8_t(MaxKeyLength));
  if (e.len > 0) std::memcpy(e.key, key, e.len);
  e.child = 0;
  return e;
}

}  // namespace

}  // namespace keyed

using namespace keyed;

void AddKey(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandWrites | DemandLock, keyNr);
  if (!call.ok()) return;
  FileDescriptor& index = kf->desc[keyNr];
  if (std::min<size_t>(key.size(), MaxKeyLength) > index.keyLength) return ReportError(ErrKeyTooLong);
  MarkModified(kf);
  if (!EngineOk) return;
  if (kf->saveMode) {
    JournalBegin(kf);
    JournalSnapshotHeader(kf, keyNr);
  }
  index.position.valid = false;
  TreeOp op{kf, keyNr, index, MakeItem(key, ref)};
  PageEntry up;
  bool carry = false;
  if (Insert(op, {index.root, 0, 0}, 1, up, carry) && carry) {
    // An item came up out of the root: the tree grows by one level.
    int32_t rootNr = 0;
    TreePage* root = NewPage(kf, rootNr, keyNr);
    if (root != nullptr && AfterPageAllocated(op, rootNr)) {
      root->SetCount(1);
      root->SetLeft(index.root);
      root->Put(1, up);
      index.root = rootNr;
      index.headerDirty = true;
      MarkPageDirty(root);
    }
  }
  if (EngineOk && !op.success) ReportError(ErrKeyEntryPresent);
  op.success = op.success && EngineOk;
  EndTreeOp(op, +1);
  if (kf->saveMode) JournalEnd(kf, ErrAddKeyRestored);
}

void DeleteKey(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandWrites | DemandLock, keyNr);
  if (!call.ok()) return;
  FileDescriptor& index = kf->desc[keyNr];
  MarkModified(kf);
  if (!EngineOk) return;
  if (kf->saveMode) {
    JournalBegin(kf);
    JournalSnapshotHeader(kf, keyNr);
    if (!JournalHeader(kf, keyNr, NoSlotTaken)) return JournalEnd(kf, ErrDeleteKeyRestored);
  }
  index.position.valid = false;
  TreeOp op{kf, keyNr, index, MakeItem(key, ref)};
  bool underflow = false;
  if (Delete(op, index.root, 1, underflow) && underflow && index.root != 0) {
    TreePage* root = GetPage(kf, index.root, keyNr);
    if (root != nullptr && root->Count() == 0 && Change(root)) {
      // The root lost its last entry: its only child becomes the root.
      int32_t belowNr = root->Left();
      if (FreePage(root)) {
        index.root = belowNr;
        index.headerDirty = true;
      }
    }
  }
  if (EngineOk && !op.success) ReportError(ErrKeyEntryNotFound);
  op.success = op.success && EngineOk;
  EndTreeOp(op, -1);
  if (kf->saveMode) JournalEnd(kf, ErrDeleteKeyRestored);
}

void FindKey(KeyedFile* kf, uint16_t keyNr, int32_t& ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return;
  FileDescriptor& index = kf->desc[keyNr];
  ref = 0;
  bool found = false;
  PageEntry item = MakeItem(key, 0);
  if (SearchPath(kf, keyNr, ref, item, found) && !found && index.duplicates) {
    // With duplicates the search for record 0 ends just before the first
    // entry of the key, if there is one.
    int32_t nextRef = 0;
    std::string nextKey;
    if (StepNext(kf, keyNr, nextRef, nextKey) && nextKey == KeyOf(item)) {
      ref = nextRef;
      found = true;
    }
  }
  if (found) return;
  if (EngineError == 0 || IsIndexResult(EngineError)) ReportError(ErrKeyNotFound);
}

bool KeyExists(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return false;
  FileDescriptor& index = kf->desc[keyNr];
  PageEntry item = MakeItem(key, ref);
  bool byRef = index.duplicates && ref != 0;
  int32_t pageNr = index.root;
  for (int depth = 1; pageNr != 0; ++depth) {
    if (depth > MaxTreeDepth) return Damaged();
    TreePage* page = GetPage(kf, pageNr, keyNr);
    if (page == nullptr) return false;
    PageSearch s = SearchPage(*page, item, byRef);
    if (s.found) return true;
    pageNr = page->Child(s.branch);
  }
  return false;
}

void ReplaceIndex(KeyedFile* kf, uint16_t keyNr, size_t count, IndexEntryAt entryAt, void* context) {
  EngineCall call(kf, DemandKey | DemandWrites | DemandLock, keyNr);
  if (!call.ok()) return;
  if (kf->saveMode) return ReportError(ErrOpenedReadOnly);
  FileDescriptor& index = kf->desc[keyNr];
  // The entries first: in order, each within the key length.
  if (count > size_t(INT32_MAX)) return ReportError(ErrKeyEntryPresent);
  PageEntry previous;
  uint8_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    PageEntry e = EntryOf(entryAt, context, i, length);
    if (length > index.keyLength) return ReportError(ErrKeyTooLong);
    if (i > 0 && CompareEntries(previous, e, index.duplicates) >= 0) return ReportError(ErrKeyEntryPresent);
    previous = e;
  }
  std::vector<int32_t> old;
  if (!TreePages(kf, keyNr, old)) return;
  MarkModified(kf);
  if (!EngineOk) return;
  // The pool's copies of the old pages are given up: every one is written
  // anew or freed.
  DropKeyPages(kf, keyNr);
  index.position.valid = false;
  std::vector<BuiltLevel> levels = PlanLevels(count);
  // Page numbers: the old pages in file order, then new ones.
  std::sort(old.begin(), old.end());
  size_t reuse = 0;
  for (BuiltLevel& level : levels) {
    level.pageNr.resize(level.pages);
    for (int32_t& nr : level.pageNr) {
      if (reuse < old.size()) {
        nr = old[reuse++];
      } else if (!AllocateSlot(kf, nr, keyNr)) {
        return;
      }
    }
  }
  TreePage page;
  page.Shape(index.keyLength);
  for (size_t l = 0; l < levels.size(); ++l) {
    const BuiltLevel& level = levels[l];
    size_t at = 0;
    for (size_t p = 0; p < level.pages; ++p) {
      const size_t n = level.PageSize(p);
      page.SetCount(int(n));
      page.SetLeft(l == 0 ? 0 : levels[l - 1].pageNr[at]);
      for (size_t j = 0; j < n; ++j) {
        PageEntry e = EntryOf(entryAt, context, l == 0 ? at + j : level.entry[at + j], length);
        e.child = l == 0 ? 0 : levels[l - 1].pageNr[at + j + 1];
        page.Put(int(j + 1), e);
      }
      assert(l + 1 == levels.size() || CountInBounds(page));  // the root may hold fewer
      if (!WritePageOutright(kf, keyNr, level.pageNr[p], page)) return;
      at += n + 1;
    }
  }
  // The old pages not used again go to the free chain.
  for (; reuse < old.size(); ++reuse)
    if (!FreeSlot(kf, old[reuse], keyNr)) return;
  index.root = levels.empty() ? 0 : levels.back().pageNr[0];
  index.keyTotal = int32_t(count);
  index.headerDirty = true;
}

void NextKey(KeyedFile* kf, uint16_t keyNr, int32_t& ref, std::string& key) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return;
  StepNext(kf, keyNr, ref, key);
}

void ClearKeyPosition(KeyedFile* kf, uint16_t keyNr) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return;
  KeyPosition& pos = kf->desc[keyNr].position;
  pos.depth = 0;
  pos.valid = true;
}
