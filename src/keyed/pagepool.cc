// The page pool: a ring of eight index pages shared by every open keyed
// file.
//
// The ring runs from the head (least recently used) through next to the
// head's previous (most recently used). A page found in the ring is never
// read again; a missing page takes the head's buffer, writing it first when
// it is dirty. A buffer holds the page's used part (6 + c*(L+9) bytes) as
// it lies on disk, so that fetching a page is one copy of its bytes and
// writing it one write of them; only the used part reaches the file.
//
// Below the ring, each keyed file keeps a cache of its pages as they lie
// on disk, so that a page the ring gave up comes back without a read. The
// cache is written through: every page write of the pool stores what it
// wrote, and every other write to an index page (free-chain links, new
// groups, a journal replay) forgets the page. It is exactly as current as
// the ring: where another station's change makes the ring drop a key's
// pages (the refresh), the cache drops them too, and a file opened with
// AllReadOnly, which never refreshes, has no cache.
// Nor has a keyed file whose index file has a block cache (see
// filecache.h): its pages come back from the blocks, and the index is held
// in memory once. Of such a file the pool notes which pages the blocks hold
// as the pool wrote or checked them, forgotten as the cache's pages are,
// so that fetching one again is a copy of its bytes and no check. The copy
// is what a search of the page then runs on: a page fetched from the
// blocks is mostly not in the processor's caches, and one pass over its
// bytes costs less than the search's dependent reads of it there.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "keyed/journal.h"
#include "keyed/locking.h"
#include "platform/bytes.h"

namespace keyed {

// One buffer of the ring.
struct PageNode {
  PageNode* prev = nullptr;
  PageNode* next = nullptr;
  KeyedFile* owner = nullptr;
  int32_t page = 0;
  uint16_t keyNr = 0;
  bool dirty = false;
  bool journaled = false;
  TreePage buffer;
};

// The pool's part of the engine.
struct PagePoolState {
  std::vector<std::unique_ptr<PageNode>> nodes;
  PageNode* head = nullptr;
  size_t cachedBytes = 0;  // the page caches of every keyed file together
  size_t cacheBudget = 0;  // 0 until first asked for
};

PagePoolState& KeyedEngine::PagePool() {
  if (pagePool_ == nullptr) pagePool_ = new PagePoolState;
  return *pagePool_;
}

void DeletePagePool(PagePoolState*& pool) {
  delete pool;
  pool = nullptr;
}

namespace {

PagePoolState& ThePool() { return TheEngine().PagePool(); }

size_t CacheBudget() { return PageCacheBudget(); }

uint64_t CacheKey(int keyNr, int32_t page) { return (uint64_t(keyNr) << 32) | uint32_t(page); }

// A keyed file whose index file has a block cache reads its pages from
// there: keeping them here as well would hold the index twice in memory.
bool CacheUsable(const KeyedFile* kf) {
  if (FileCacheOf(kf->index.handle) != nullptr) return false;
  return kf->net == nullptr || !kf->net->allReadOnly;
}

void CacheErase(KeyedFile* kf, std::unordered_map<uint64_t, std::vector<uint8_t>>::iterator it) {
  ThePool().cachedBytes -= it->second.capacity();
  kf->pageCache.erase(it);
}

bool KnownSound(const KeyedFile* kf, int keyNr, int32_t page) {
  if (size_t(keyNr) >= kf->soundPages.size()) return false;
  const std::vector<uint8_t>& known = kf->soundPages[size_t(keyNr)];
  return size_t(page) < known.size() && known[size_t(page)] != 0;
}

void SetSound(KeyedFile* kf, int keyNr, int32_t page, bool sound) {
  if (size_t(keyNr) >= kf->soundPages.size()) {
    if (!sound) return;
    kf->soundPages.resize(std::max(size_t(keyNr), size_t(kf->keyCount)) + 1);
  }
  std::vector<uint8_t>& known = kf->soundPages[size_t(keyNr)];
  if (size_t(page) >= known.size()) {
    if (!sound) return;
    known.resize(std::max({size_t(page) + 1, known.size() * 2, size_t(64)}), 0);
  }
  known[size_t(page)] = sound ? 1 : 0;
}

// Keeps a page as it now lies on disk (its used part). Where the blocks
// hold the index, only that their bytes of the page are sound is noted,
// so that fetching it again needs no check.
void CacheStore(KeyedFile* kf, int keyNr, int32_t page, const TreePage& p) {
  if (FileCacheOf(kf->index.handle) != nullptr) {
    SetSound(kf, keyNr, page, true);
    return;
  }
  if (!CacheUsable(kf)) return;
  const uint8_t* bytes = p.raw;
  size_t len = p.UsedSize();
  std::vector<uint8_t>& slot = kf->pageCache[CacheKey(keyNr, page)];
  ThePool().cachedBytes -= slot.capacity();
  slot.assign(bytes, bytes + len);
  ThePool().cachedBytes += slot.capacity();
  // Over budget: give up other pages of this file (any will do).
  while (ThePool().cachedBytes > CacheBudget() && kf->pageCache.size() > 1) {
    auto it = kf->pageCache.begin();
    if (it->first == CacheKey(keyNr, page)) ++it;
    CacheErase(kf, it);
  }
}

void CacheForgetAll(KeyedFile* kf, int keyNr) {
  if (keyNr == 0)
    kf->soundPages.clear();
  else if (size_t(keyNr) < kf->soundPages.size())
    kf->soundPages[size_t(keyNr)].clear();
  for (auto it = kf->pageCache.begin(); it != kf->pageCache.end();) {
    auto next = std::next(it);
    if (keyNr == 0 || int(it->first >> 32) == keyNr) CacheErase(kf, it);
    it = next;
  }
}

PageNode* NodeOf(TreePage* p) {
  return reinterpret_cast<PageNode*>(reinterpret_cast<char*>(p) - offsetof(PageNode, buffer));
}

void Unlink(PageNode* n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
}

// Makes n the most recently used node.
void MakeNewest(PageNode* n) {
  PagePoolState& pool = ThePool();
  if (pool.head->prev == n) return;
  if (pool.head == n) {
    pool.head = n->next;
    return;
  }
  Unlink(n);
  PageNode* h = pool.head;
  n->next = h;
  n->prev = h->prev;
  h->prev->next = n;
  h->prev = n;
}

// Moves every node with an owner to the newest end, so that free nodes are
// reused first.
void GatherFreeNodes() {
  PagePoolState& pool = ThePool();
  size_t n = pool.nodes.size();
  PageNode* cur = pool.head;
  for (size_t i = 0; i < n; ++i) {
    PageNode* next = cur->next;
    if (cur->owner != nullptr) MakeNewest(cur);
    cur = next;
  }
}

// Packs and writes the used part of a node's page.
bool WriteNode(PageNode* n) {
  KeyedFile* kf = n->owner;
  // Write-ahead: a page whose before-image is in the journal reaches its
  // file only after the journal is on disk.
  if (kf->saveMode && !UnderNetworkLocking(kf) && n->journaled && !CommitJournal(kf)) return false;
  const FileDescriptor& d = kf->desc[n->keyNr];
  size_t len = n->buffer.UsedSize();
  const int64_t at = PageOffset(n->page, kf->groupSize, d.sliceOffset);
  // A shared file's page goes out whole, the rest of its slot zeros: what
  // the slot holds then follows from the page alone, not from when the
  // station's batches happened to write it out before.
  if (kf->net != nullptr && size_t(d.length) > len && size_t(d.length) <= sizeof n->buffer.raw) {
    std::memset(n->buffer.raw + len, 0, size_t(d.length) - len);
    len = size_t(d.length);
  }
  if (!FileWrite(kf->index, at, n->buffer.raw, len)) {
    ForgetCachedPage(kf, n->keyNr, n->page);
    return false;
  }
  CacheStore(kf, n->keyNr, n->page, n->buffer);
  n->dirty = false;
  return true;
}

void FreeNode(PageNode* n) {
  n->owner = nullptr;
  n->dirty = false;
  n->journaled = false;
}

// The least recently used node, written first when dirty.
PageNode* TakeOldest() {
  PageNode* n = ThePool().head;
  if (n->owner != nullptr && n->dirty && !WriteNode(n)) return nullptr;
  return n;
}

}  // namespace

// An eighth of the free memory, 32 MiB to 512 MiB (a large host's indexes
// need room to stay in memory).
size_t PageCacheBudget() {
  size_t& budget = ThePool().cacheBudget;
  if (budget == 0) budget = CacheShareOfMemory(8, size_t(32) << 20, size_t(512) << 20) / TheEngine().budgetShare;
  return budget;
}

bool AllocatePagePool(int buffers) {
  PagePoolState& pool = ThePool();
  pool.nodes.clear();
  for (int i = 0; i < buffers; ++i) pool.nodes.push_back(std::make_unique<PageNode>());
  for (int i = 0; i < buffers; ++i) {
    pool.nodes[i]->next = pool.nodes[(i + 1) % buffers].get();
    pool.nodes[i]->prev = pool.nodes[(i + buffers - 1) % buffers].get();
  }
  pool.head = buffers > 0 ? pool.nodes[0].get() : nullptr;
  return buffers >= 8;
}

void FreePagePool() {
  ThePool().nodes.clear();
  ThePool().head = nullptr;
}

int PagePoolSize() { return int(ThePool().nodes.size()); }

TreePage* GetPage(KeyedFile* kf, int32_t page, int keyNr) {
  const FileDescriptor& d = kf->desc[keyNr];
  // A page number outside the key's pages is a damaged link.
  if (page < 1 || page > d.count) {
    ReportError(ErrLinkOutOfRange);
    return nullptr;
  }
  PagePoolState& pool = ThePool();
  // A page is in at most one buffer: the buffers are looked at in their
  // order in memory, which needs no walk along the ring.
  for (const std::unique_ptr<PageNode>& node : pool.nodes) {
    PageNode* n = node.get();
    if (n->page == page && n->owner == kf && n->keyNr == keyNr) {
      MakeNewest(n);
      return &n->buffer;
    }
  }
  PageNode* n = TakeOldest();
  if (n == nullptr) return nullptr;
  FreeNode(n);
  TreePage& p = n->buffer;
  p.Shape(d.keyLength);
  auto hit = kf->pageCache.find(CacheKey(keyNr, page));
  if (hit != kf->pageCache.end()) {
    std::memcpy(p.raw, hit->second.data(), hit->second.size());
  } else {
    size_t len = size_t(d.length);
    const int64_t at = PageOffset(page, kf->groupSize, d.sliceOffset);
    if (FileCacheOf(kf->index.handle) != nullptr) {
      // From the block cache only the used part is taken: the entry count
      // first, then the entries it names (a count too large for the page
      // takes the whole slice, which the check below refuses).
      if (!FileRead(kf->index, at, p.raw, PageHeadSize)) return nullptr;
      len = std::min(len, PackedPageSize(p.Count(), d.keyLength));
      if (len > PageHeadSize && !FileRead(kf->index, at + int64_t(PageHeadSize),
                                          p.raw + PageHeadSize, len - PageHeadSize))
        return nullptr;
    } else if (!FileRead(kf->index, at, p.raw, len)) {
      return nullptr;
    }
    // What does not describe a page of this key is a damaged link: an
    // entry count above 62, fewer bytes than the count needs, a key
    // length above L. The key bytes past a key's length carry no meaning
    // and are held as zeros, as every page write leaves them.
    const uint16_t count = p.Count();
    if (count > PageEntries || PackedPageSize(count, d.keyLength) > len) {
      ReportError(ErrLinkOutOfRange);
      return nullptr;
    }
    if (!KnownSound(kf, keyNr, page)) {
      bool canonical = true;
      for (int i = 1; i <= count; ++i) {
        uint8_t* q = p.At(i);
        if (q[8] > d.keyLength) {
          ReportError(ErrLinkOutOfRange);
          return nullptr;
        }
        for (int b = 9 + q[8]; b < 9 + d.keyLength; ++b) {
          if (q[b] != 0) {
            canonical = false;
            q[b] = 0;
          }
        }
      }
      // Where the blocks hold the page, bytes the check had to clear are
      // still there: the page is checked again at its next fetch.
      if (canonical || FileCacheOf(kf->index.handle) == nullptr) CacheStore(kf, keyNr, page, p);
    }
  }
  n->owner = kf;
  n->page = page;
  n->keyNr = uint16_t(keyNr);
  MakeNewest(n);
  return &p;
}

TreePage* NewPage(KeyedFile* kf, int32_t& page, int keyNr) {
  PageNode* n = TakeOldest();
  if (n == nullptr) return nullptr;
  int32_t number = 0;
  if (!AllocateSlot(kf, number, keyNr)) return nullptr;
  FreeNode(n);
  n->owner = kf;
  n->page = number;
  n->keyNr = uint16_t(keyNr);
  n->buffer.Shape(kf->desc[keyNr].keyLength);
  n->buffer.SetCount(0);
  n->buffer.SetLeft(0);
  // A page taken from the free chain overwrites the chain's link, which
  // only the journaled header image gives back: the journal goes first.
  n->journaled = kf->saveMode;
  MakeNewest(n);
  page = number;
  return &n->buffer;
}

void MarkPageDirty(TreePage* p) { NodeOf(p)->dirty = true; }

int32_t PageNumberOf(TreePage* p) { return NodeOf(p)->page; }

bool BeforePageChange(TreePage* p) {
  PageNode* n = NodeOf(p);
  if (!n->owner->saveMode) return true;
  // The journal takes the page unpacked; a page of the ring always unpacks.
  Page before;
  if (!UnpackPage(p->raw, p->UsedSize(), p->keyLength, before)) {
    ReportError(ErrLinkOutOfRange);
    return false;
  }
  if (!JournalPage(n->owner, n->keyNr, n->page, before)) return false;
  n->journaled = true;
  return true;
}

bool FreePage(TreePage* p) {
  PageNode* n = NodeOf(p);
  KeyedFile* kf = n->owner;
  // The free-chain link overwrites the page on disk: write-ahead as for a
  // page write.
  if (kf->saveMode && !UnderNetworkLocking(kf) && n->journaled && !CommitJournal(kf)) return false;
  // Of a shared file the slot is cleared first, for the reason above.
  if (kf->net != nullptr) {
    const FileDescriptor& d = kf->desc[n->keyNr];
    if (!FileWriteZeros(kf->index, PageOffset(n->page, kf->groupSize, d.sliceOffset), d.length)) return false;
  }
  if (!FreeSlot(kf, n->page, n->keyNr)) return false;
  FreeNode(n);
  GatherFreeNodes();
  return true;
}

bool FlushFilePages(KeyedFile* kf, bool drop) {
  PagePoolState& pool = ThePool();
  PageNode* n = pool.head;
  bool ok = true;
  for (size_t i = 0; i < pool.nodes.size() && ok; ++i, n = n->next) {
    if (n->owner != kf) continue;
    if (n->dirty) ok = WriteNode(n);
    if (ok && drop) FreeNode(n);
  }
  if (drop) GatherFreeNodes();
  return ok;
}

bool FlushKeyedFile(KeyedFile* kf, bool drop) {
  if (!FlushFilePages(kf, drop)) return false;
  for (int k = 1; k <= kf->keyCount; ++k) {
    FileDescriptor& d = kf->desc[k];
    if (!d.headerDirty) continue;
    d.headerDirty = false;
    d.headerWritten = true;
    if (!WriteHeader(kf, k)) return false;
  }
  return true;
}

void DropFilePages(KeyedFile* kf) {
  for (auto& n : ThePool().nodes)
    if (n->owner == kf) FreeNode(n.get());
  GatherFreeNodes();
  CacheForgetAll(kf, 0);
}

void ForgetCachedPage(KeyedFile* kf, int keyNr, int32_t page) {
  for (int k = 1; k <= kf->keyCount; ++k) {
    if (keyNr != 0 && k != keyNr) continue;
    SetSound(kf, k, page, false);
    auto it = kf->pageCache.find(CacheKey(k, page));
    if (it != kf->pageCache.end()) CacheErase(kf, it);
  }
}

int BufferedPageCount(const KeyedFile* kf, int keyNr) {
  int n = 0;
  for (auto& node : ThePool().nodes)
    if (node->owner == kf && (keyNr == 0 || node->keyNr == keyNr)) ++n;
  return n;
}

void ClearJournaledMarks(KeyedFile* kf) {
  for (auto& n : ThePool().nodes)
    if (n->owner == kf) n->journaled = false;
}

bool WritePageOutright(KeyedFile* kf, int keyNr, int32_t page, const TreePage& p) {
  const FileDescriptor& d = kf->desc[keyNr];
  if (!FileWrite(kf->index, PageOffset(page, kf->groupSize, d.sliceOffset), p.raw, p.UsedSize())) {
    ForgetCachedPage(kf, keyNr, page);
    return false;
  }
  CacheStore(kf, keyNr, page, p);
  return true;
}

void DropKeyPages(KeyedFile* kf, int keyNr) {
  for (auto& n : ThePool().nodes)
    if (n->owner == kf && n->keyNr == keyNr) FreeNode(n.get());
  GatherFreeNodes();
  CacheForgetAll(kf, keyNr);
}

}  // namespace keyed
