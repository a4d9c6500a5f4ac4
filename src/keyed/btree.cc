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
#include <algorithm>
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

int CompareItems(const PageEntry& s, const PageEntry& k, bool duplicates) {
  return CompareEntries(s, k, duplicates);
}

struct PageSearch {
  bool found;
  int m;  // the entry found
  int r;  // the child to follow: the item lies between entries r and r+1
};

// Binary search inside a page.
PageSearch SearchPage(const Page& p, const PageEntry& item, bool duplicates) {
  int l = 1, r = p.count, m = 0;
  while (r >= l) {
    m = (l + r) / 2;
    int c = CompareItems(item, p.e[m], duplicates);
    if (c <= 0) r = m - 1;
    if (c >= 0) l = m + 1;
  }
  return {l - r == 2, r + 1, r};
}

bool Damaged() {
  Fail(ErrLinkOutOfRange);
  return false;
}

// The state of one AddKey or DeleteKey.
struct TreeOp {
  KeyedFile* kf;
  int k;
  FileDescriptor& d;
  PageEntry u;  // the item added or deleted
  bool success = true;
};

bool Change(Page* p) { return BeforePageChange(p); }

// In save mode the index header's image goes to the journal at the first
// page allocation of an operation.
// A later page taken from the free chain gets an image of its own, so that
// a roll-back restores its link too.
bool AfterPageAllocated(TreeOp& op, int32_t page) {
  if (!op.kf->saveMode) return true;
  if (!HeaderJournaled(op.kf, op.k))
    return JournalHeader(op.kf, op.k, op.d.slotReused ? op.d.firstFree : NoSlotTaken);
  return !op.d.slotReused || JournalReusedSlot(op.kf, op.k, page);
}

// The entries of page p with v inserted after entry r, into out (count + 1).
int WithInserted(const Page& p, int r, const PageEntry& v, PageEntry* out) {
  int n = 0;
  for (int i = 1; i <= r; ++i) out[n++] = p.e[i];
  out[n++] = v;
  for (int i = r + 1; i <= p.count; ++i) out[n++] = p.e[i];
  return n;
}

void Fill(Page* p, const PageEntry* items, int n) {
  for (int i = 0; i < n; ++i) p->e[i + 1] = items[i];
  p->count = uint16_t(n);
}

// A full page a takes v after entry r by sharing with neighbour nb: the
// items of both pages and their separator are dealt out again, a getting
// the larger half.
void Balance(Page* A, int32_t a, Page* P, int sepIndex, Page* B, int32_t nb, bool right, int r,
             const PageEntry& v) {
  PageEntry seq[2 * PageEntries + 2];
  int n = 0;
  Page* L = right ? A : B;
  Page* R = right ? B : A;
  int32_t rightPage = right ? nb : a;
  if (right) {
    n += WithInserted(*A, r, v, seq);
  } else {
    for (int i = 1; i <= B->count; ++i) seq[n++] = B->e[i];
  }
  PageEntry sep = P->e[sepIndex];
  sep.child = R->left;
  seq[n++] = sep;
  if (right) {
    for (int i = 1; i <= B->count; ++i) seq[n++] = B->e[i];
  } else {
    n += WithInserted(*A, r, v, seq + n);
  }
  int t = n - 1;  // T: the items of both pages, without the separator
  int aGets = (t + 1) / 2;
  int leftGets = right ? aGets : t / 2;
  PageEntry up = seq[leftGets];
  Fill(L, seq, leftGets);
  R->left = up.child;
  Fill(R, seq + leftGets + 1, t - leftGets);
  up.child = rightPage;
  P->e[sepIndex] = up;
  MarkPageDirty(A);
  MarkPageDirty(B);
  MarkPageDirty(P);
}

// Puts v into page a after entry r. a's parent is `parent` (0 for the
// root), a being its child rp. When a splits, carry is set and v becomes
// the item that goes up.
bool InsertInto(TreeOp& op, int32_t a, int r, int32_t parent, int rp, PageEntry& v, bool& carry) {
  Page* A = GetPage(op.kf, a, op.k);
  if (A == nullptr || !Change(A)) return false;
  if (r < 0 || r > A->count) return Damaged();
  if (A->count < PageEntries) {
    for (int i = A->count; i > r; --i) A->e[i + 1] = A->e[i];
    A->e[r + 1] = v;
    A->count += 1;
    MarkPageDirty(A);
    carry = false;
    return true;
  }
  if (parent != 0) {
    Page* P = GetPage(op.kf, parent, op.k);
    if (P == nullptr) return false;
    bool right = rp < P->count;
    if (!right && rp == 0) return Damaged();
    int32_t nb = P->Child(right ? rp + 1 : rp - 1);
    if (nb == a || nb == parent) return Damaged();
    Page* B = GetPage(op.kf, nb, op.k);
    if (B == nullptr) return false;
    if (B->count < PageEntries) {
      if (!Change(P) || !Change(B)) return false;
      Balance(A, a, P, right ? rp + 1 : rp, B, nb, right, r, v);
      carry = false;
      return true;
    }
  }
  // Split: a keeps items 1..31, item 32 goes up, the new page gets 33..63.
  PageEntry items[PageEntries + 1];
  WithInserted(*A, r, v, items);
  int32_t b = 0;
  Page* B = NewPage(op.kf, b, op.k);
  if (B == nullptr || !AfterPageAllocated(op, b)) return false;
  A = GetPage(op.kf, a, op.k);
  if (A == nullptr) return false;
  Fill(A, items, HalfPage);
  v = items[HalfPage];
  B->left = v.child;
  Fill(B, items + HalfPage + 1, HalfPage);
  v.child = b;
  MarkPageDirty(A);
  MarkPageDirty(B);
  carry = true;
  return true;
}

// Inserts op.u into the subtree of page a; see InsertInto for the rest.
bool Insert(TreeOp& op, int32_t a, int32_t parent, int rp, int depth, PageEntry& up,
            bool& carry) {
  if (a == 0) {
    up = op.u;
    carry = true;
    return true;
  }
  if (depth > MaxTreeDepth) return Damaged();
  Page* A = GetPage(op.kf, a, op.k);
  if (A == nullptr) return false;
  PageSearch s = SearchPage(*A, op.u, op.d.duplicates);
  if (s.found) {
    op.success = false;
    carry = false;
    return true;
  }
  int32_t child = A->Child(s.r);
  if (!Insert(op, child, a, s.r, depth + 1, up, carry)) return false;
  if (!carry) return true;
  return InsertInto(op, a, s.r, parent, rp, up, carry);
}

// Copies n entries to dest at entry `at` (1-based), refusing overflow.
bool Append(Page* dest, const PageEntry* src, int n) {
  if (dest->count + n > PageEntries) return Damaged();
  for (int i = 0; i < n; ++i) dest->e[dest->count + 1 + i] = src[i];
  dest->count = uint16_t(dest->count + n);
  return true;
}

void RemoveEntry(Page* p, int m) {
  for (int i = m; i < p->count; ++i) p->e[i] = p->e[i + 1];
  p->count -= 1;
}

// Page a (child s of page c) fell below 31 entries: borrow from or merge
// with its right neighbour, or its left one when a is c's last child.
bool Underflow(TreeOp& op, int32_t a, int32_t c, int s, bool& h) {
  Page* C = GetPage(op.kf, c, op.k);
  if (C == nullptr) return false;
  if (C->count == 0 || s > C->count || a == c) return Damaged();
  bool right = s < C->count;
  int32_t b = C->Child(right ? s + 1 : s - 1);
  if (b == a || b == c || b == 0) return Damaged();
  Page* A = GetPage(op.kf, a, op.k);
  if (A == nullptr) return false;
  Page* B = GetPage(op.kf, b, op.k);
  if (B == nullptr || !Change(C) || !Change(A) || !Change(B)) return false;
  MarkPageDirty(A);
  MarkPageDirty(B);
  MarkPageDirty(C);
  if (right) {
    int mb = B->count;
    int k = (mb - HalfPage + 1) / 2;
    PageEntry sep = C->e[s + 1];
    sep.child = B->left;
    if (k > 0) {
      if (!Append(A, &sep, 1) || !Append(A, B->e + 1, k - 1)) return false;
      PageEntry up = B->e[k];
      B->left = up.child;
      up.child = b;
      C->e[s + 1] = up;
      for (int i = 1; i <= mb - k; ++i) B->e[i] = B->e[i + k];
      B->count = uint16_t(mb - k);
      h = false;
      return true;
    }
    if (!Append(A, &sep, 1) || !Append(A, B->e + 1, mb)) return false;
    RemoveEntry(C, s + 1);
    h = C->count < HalfPage;
    return FreePage(B);
  }
  int mb = B->count + 1;
  int k = (mb - HalfPage) / 2;
  PageEntry sep = C->e[s];
  sep.child = A->left;
  if (k > 0) {
    if (A->count + k > PageEntries) return Damaged();
    for (int i = A->count; i >= 1; --i) A->e[i + k] = A->e[i];
    A->e[k] = sep;
    for (int i = 1; i <= k - 1; ++i) A->e[i] = B->e[mb - k + i];
    A->left = B->e[mb - k].child;
    PageEntry up = B->e[mb - k];
    up.child = a;
    C->e[s] = up;
    B->count = uint16_t(mb - k - 1);
    A->count = uint16_t(A->count + k);
    h = false;
    return true;
  }
  if (!Append(B, &sep, 1) || !Append(B, A->e + 1, A->count)) return false;
  RemoveEntry(C, s);
  h = C->count < HalfPage;
  return FreePage(A);
}

// Entry m of page a is being deleted: its predecessor, the last entry of
// the rightmost leaf below page p, takes its place.
bool DeletePredecessor(TreeOp& op, int32_t p, int32_t a, int m, int depth, bool& h) {
  if (depth > MaxTreeDepth || p == a) return Damaged();
  Page* P = GetPage(op.kf, p, op.k);
  if (P == nullptr) return false;
  if (P->count == 0) return Damaged();
  int last = P->count;
  int32_t x = P->e[last].child;
  if (x != 0) {
    if (!DeletePredecessor(op, x, a, m, depth + 1, h)) return false;
    return !h || Underflow(op, x, p, last, h);
  }
  Page* A = GetPage(op.kf, a, op.k);
  if (A == nullptr) return false;
  P = GetPage(op.kf, p, op.k);
  if (P == nullptr || !Change(A) || !Change(P)) return false;
  if (m < 1 || m > A->count || P->count == 0) return Damaged();
  PageEntry moved = P->e[P->count];
  moved.child = A->e[m].child;
  A->e[m] = moved;
  P->count -= 1;
  h = P->count < HalfPage;
  MarkPageDirty(A);
  MarkPageDirty(P);
  return true;
}

// Deletes op.u from the subtree of page a; h reports an underflow of a.
bool Delete(TreeOp& op, int32_t a, int depth, bool& h) {
  if (a == 0) {
    op.success = false;
    h = false;
    return true;
  }
  if (depth > MaxTreeDepth) return Damaged();
  Page* A = GetPage(op.kf, a, op.k);
  if (A == nullptr) return false;
  PageSearch s = SearchPage(*A, op.u, op.d.duplicates);
  int32_t q = A->Child(s.r);
  if (s.found && q == 0) {
    if (!Change(A)) return false;
    RemoveEntry(A, s.m);
    h = A->count < HalfPage;
    MarkPageDirty(A);
    return true;
  }
  if (s.found) {
    if (!DeletePredecessor(op, q, a, s.m, depth + 1, h)) return false;
  } else {
    if (!Delete(op, q, depth + 1, h)) return false;
  }
  return !h || Underflow(op, q, a, s.r, h);
}

// Finds the item in index k, recording the path to it (or to the last
// entry smaller than it). False only on an error.
bool SearchPath(KeyedFile* kf, int k, int32_t& ref, const PageEntry& item, bool& found) {
  FileDescriptor& d = kf->desc[k];
  d.positionValid = false;
  d.pathDepth = 0;
  found = false;
  int32_t page = d.root;
  while (page != 0 && !found) {
    if (d.pathDepth == MaxTreeDepth) return Damaged();
    Page* p = GetPage(kf, page, k);
    if (p == nullptr) return false;
    PathStep& step = d.path[d.pathDepth++];
    step.page = page;
    PageSearch s = SearchPage(*p, item, d.duplicates);
    if (s.found) {
      ref = p->e[s.m].ref;
      step.entry = uint8_t(s.m);
      found = true;
    } else {
      step.entry = uint8_t(s.r);
      page = p->Child(s.r);
    }
  }
  if (!found)
    while (d.pathDepth > 0 && d.path[d.pathDepth - 1].entry == 0) d.pathDepth -= 1;
  d.positionValid = true;
  return true;
}

std::string KeyOf(const PageEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.key), e.len);
}

// One step forward from the current position. False at the end (10250) or
// on an error.
bool StepNext(KeyedFile* kf, int k, int32_t& ref, std::string& key) {
  FileDescriptor& d = kf->desc[k];
  if (!d.positionValid) {
    if (!d.researchAllowed) return Fail(ErrNoKeyPosition), false;
    bool found = false;
    if (!SearchPath(kf, k, ref, MakeItem(key, ref), found)) return false;
  }
  d.positionValid = false;
  int32_t page = d.root;
  if (d.pathDepth > 0) {
    const PathStep& top = d.path[d.pathDepth - 1];
    Page* p = GetPage(kf, top.page, k);
    if (p == nullptr) return false;
    if (top.entry > p->count) return Damaged();
    page = p->Child(top.entry);
  }
  while (page != 0) {
    if (d.pathDepth == MaxTreeDepth) return Damaged();
    d.path[d.pathDepth++] = PathStep{page, 0};
    Page* p = GetPage(kf, page, k);
    if (p == nullptr) return false;
    page = p->left;
  }
  bool more = false;
  if (d.pathDepth > 0) {
    Page* p = GetPage(kf, d.path[d.pathDepth - 1].page, k);
    if (p == nullptr) return false;
    while (d.pathDepth > 1 && d.path[d.pathDepth - 1].entry >= p->count) {
      d.pathDepth -= 1;
      p = GetPage(kf, d.path[d.pathDepth - 1].page, k);
      if (p == nullptr) return false;
    }
    PathStep& top = d.path[d.pathDepth - 1];
    if (top.entry < p->count) {
      top.entry += 1;
      key = KeyOf(p->e[top.entry]);
      ref = p->e[top.entry].ref;
      more = true;
    } else {
      d.pathDepth = 0;
    }
  }
  d.positionValid = true;
  if (!more) Fail(ErrEndOfIndex);
  return more;
}

// The end of a changing index operation in save mode: journal the header
// if no page allocation did, then bring the index file up to date.
void EndTreeOp(TreeOp& op, int delta) {
  KeyedFile* kf = op.kf;
  if (EngineOk && op.success) {
    op.d.keyTotal = CounterPlus(op.d.keyTotal, delta);
    op.d.headerDirty = true;
  }
  if (!kf->saveMode) return;
  bool ok = EngineOk;
  if (ok && !HeaderJournaled(kf, op.k)) ok = JournalHeader(kf, op.k, -2);
  if (ok && !UnderNetworkLocking(kf)) ok = CommitJournal(kf);
  if (ok) ok = FlushKeyedFile(kf, false);
  if (ok && !UnderNetworkLocking(kf)) FileCommit(kf->index);
}

}  // namespace

}  // namespace keyed

using namespace keyed;

void AddKey(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandWrites | DemandLock, keyNr);
  if (!call.ok()) return;
  FileDescriptor& d = kf->desc[keyNr];
  if (std::min<size_t>(key.size(), MaxKeyLength) > d.keyLength) return Fail(ErrKeyTooLong);
  MarkModified(kf);
  if (!EngineOk) return;
  if (kf->saveMode) {
    JournalBegin(kf);
    JournalSnapshotHeader(kf, keyNr);
  }
  d.positionValid = false;
  TreeOp op{kf, keyNr, d, MakeItem(key, ref)};
  PageEntry up;
  bool carry = false;
  if (Insert(op, d.root, 0, 0, 1, up, carry) && carry) {
    // An item came up out of the root: the tree grows by one level.
    int32_t page = 0;
    Page* p = NewPage(kf, page, keyNr);
    if (p != nullptr && AfterPageAllocated(op, page)) {
      p->count = 1;
      p->left = d.root;
      p->e[1] = up;
      d.root = page;
      d.headerDirty = true;
      MarkPageDirty(p);
    }
  }
  if (EngineOk && !op.success) Fail(ErrKeyEntryPresent);
  op.success = op.success && EngineOk;
  EndTreeOp(op, +1);
  if (kf->saveMode) JournalEnd(kf, ErrAddKeyRestored);
}

void DeleteKey(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandWrites | DemandLock, keyNr);
  if (!call.ok()) return;
  FileDescriptor& d = kf->desc[keyNr];
  MarkModified(kf);
  if (!EngineOk) return;
  if (kf->saveMode) {
    JournalBegin(kf);
    JournalSnapshotHeader(kf, keyNr);
    if (!JournalHeader(kf, keyNr, NoSlotTaken)) return JournalEnd(kf, ErrDeleteKeyRestored);
  }
  d.positionValid = false;
  TreeOp op{kf, keyNr, d, MakeItem(key, ref)};
  bool h = false;
  if (Delete(op, d.root, 1, h) && h && d.root != 0) {
    Page* root = GetPage(kf, d.root, keyNr);
    if (root != nullptr && root->count == 0 && Change(root)) {
      // The root lost its last entry: its only child becomes the root.
      int32_t below = root->left;
      if (FreePage(root)) {
        d.root = below;
        d.headerDirty = true;
      }
    }
  }
  if (EngineOk && !op.success) Fail(ErrKeyEntryNotFound);
  op.success = op.success && EngineOk;
  EndTreeOp(op, -1);
  if (kf->saveMode) JournalEnd(kf, ErrDeleteKeyRestored);
}

void FindKey(KeyedFile* kf, uint16_t keyNr, int32_t& ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return;
  FileDescriptor& d = kf->desc[keyNr];
  ref = 0;
  bool found = false;
  PageEntry item = MakeItem(key, 0);
  if (SearchPath(kf, keyNr, ref, item, found) && !found && d.duplicates) {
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
  if (EngineError == 0 || IsIndexResult(EngineError)) Fail(ErrKeyNotFound);
}

bool KeyExists(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return false;
  FileDescriptor& d = kf->desc[keyNr];
  PageEntry item = MakeItem(key, ref);
  bool byRef = d.duplicates && ref != 0;
  int32_t page = d.root;
  for (int depth = 1; page != 0; ++depth) {
    if (depth > MaxTreeDepth) return Damaged();
    Page* p = GetPage(kf, page, keyNr);
    if (p == nullptr) return false;
    PageSearch s = SearchPage(*p, item, byRef);
    if (s.found) return true;
    page = p->Child(s.r);
  }
  return false;
}

void NextKey(KeyedFile* kf, uint16_t keyNr, int32_t& ref, std::string& key) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return;
  StepNext(kf, keyNr, ref, key);
}

void ClearKeyPosition(KeyedFile* kf, uint16_t keyNr) {
  EngineCall call(kf, DemandKey | DemandReadLock, keyNr);
  if (!call.ok()) return;
  kf->desc[keyNr].pathDepth = 0;
  kf->desc[keyNr].positionValid = true;
}
