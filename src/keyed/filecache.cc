// The block caches of the data and index files of keyed files (of shared
// ones only as far as the station table vouches for them: see the header).
//
// Every cache maps block numbers to blocks; all blocks of all caches sit
// in one ring that the budget sweeps like a clock: a block used since the
// hand last passed it is passed again, the first one not used is reused.
// A block holds the file's bytes; its waiting range [dirtyLo, dirtyHi)
// holds bytes written to the cache but not yet to the file. Bytes of a
// block between two waiting writes are the file's own (the block was
// filled from the file, or the bytes are the zeros of the file's end), and
// every write that goes straight to the file is copied into the blocks it
// touches, so writing the whole waiting range is exact.
#include "keyed/filecache.h"
#include "platform/filesystem.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "keyed/internal.h"
#include "platform/dosfile.h"
#include "platform/environ.h"

namespace keyed {

namespace {

// A block's facts lie apart from its bytes, many to a cache line: finding
// a block and marking it used then costs no access to the bytes, which
// for a large file are far from every other block's.
struct Block {
  size_t slot = 0;          // place in the ring
  bool referenced = false;  // used since the hand passed
  bool inArena = false;     // carved from an arena (else from the heap)
  uint32_t dirtyLo = 0;     // waiting bytes: [dirtyLo, dirtyHi), empty when equal
  uint32_t dirtyHi = 0;
  FileCache* owner = nullptr;
  int64_t number = 0;
  uint8_t* bytes = nullptr;  // CacheBlockSize bytes

  bool Waiting() const { return dirtyLo < dirtyHi; }
  int64_t Start() const { return number * int64_t(CacheBlockSize); }
};

// What one block costs of the budget: its bytes and its facts.
constexpr size_t BlockCost = CacheBlockSize + sizeof(Block);

// Writes of consecutive waiting blocks are joined up to this size.
constexpr size_t MaxRun = size_t(1) << 20;

// The bytes of blocks are carved from arenas of 2 MiB, which the system
// may back with huge pages: a large host's blocks then cost far fewer
// address translations. Each arena's blocks have their facts in one array
// beside it. Freed blocks are kept for reuse; when the last block of
// every cache is freed the arenas go back to the system but the first,
// so that a program opening and closing small keyed files one after the
// other does not map and clear a new arena each time.
class BlockArena {
 public:
  BlockArena() = default;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  // Only the caches of a thread's engine are ever destroyed, once every
  // block is back.
  ~BlockArena() {
    for (const Arena& a : arenas_) {
      std::free(a.bytes);
      delete[] a.facts;
    }
  }
  Block* Take() {
    if (free_.empty() && !Grow()) {  // no arena: the heap serves
      Block* b = new Block;
      b->bytes = new uint8_t[CacheBlockSize];
      return b;
    }
    Block* b = free_.back();
    free_.pop_back();
    uint8_t* bytes = b->bytes;
    *b = Block{};
    b->bytes = bytes;
    b->inArena = true;
    ++used_;
    return b;
  }
  void Give(Block* b) {
    if (!b->inArena) {
      delete[] b->bytes;
      delete b;
      return;
    }
    free_.push_back(b);
    if (--used_ == 0) Release();
  }

 private:
  static constexpr size_t ArenaSize = size_t(2) << 20;
  static constexpr size_t PerArena = ArenaSize / CacheBlockSize;

  struct Arena {
    uint8_t* bytes = nullptr;
    Block* facts = nullptr;
  };

  bool Grow() {
    void* p = std::aligned_alloc(ArenaSize, ArenaSize);
    if (p == nullptr) return false;
    Block* facts = new (std::nothrow) Block[PerArena];
    if (facts == nullptr) {
      std::free(p);
      return false;
    }
#ifdef MADV_HUGEPAGE
    ::madvise(p, ArenaSize, MADV_HUGEPAGE);
#endif
    arenas_.push_back(Arena{static_cast<uint8_t*>(p), facts});
    Offer(arenas_.back());
    return true;
  }
  void Offer(const Arena& a) {
    for (size_t i = PerArena; i > 0; --i) {
      a.facts[i - 1].bytes = a.bytes + (i - 1) * CacheBlockSize;
      free_.push_back(&a.facts[i - 1]);
    }
  }
  void Release() {
    // With the first arena alone every block of it is already free.
    if (arenas_.size() <= 1) return;
    for (size_t i = 1; i < arenas_.size(); ++i) {
      std::free(arenas_[i].bytes);
      delete[] arenas_[i].facts;
    }
    arenas_.resize(std::min<size_t>(arenas_.size(), 1));
    free_.clear();
    used_ = 0;
    if (!arenas_.empty()) Offer(arenas_[0]);
  }

  std::vector<Arena> arenas_;
  std::vector<Block*> free_;
  size_t used_ = 0;
};

}  // namespace

// The block caches' part of the engine. Like the engine it is never
// destroyed: keyed files still open at exit are closed after the static
// objects are gone, and their blocks must still be there.
struct BlockCacheState {
  std::vector<FileCache*> byHandle;
  std::vector<Block*> ring;
  size_t hand = 0;
  size_t blocks = 0;
  // A quarter of the free memory, 64 MiB to 768 MiB: a million-record
  // database's data and index files fit on a machine that has the room.
  size_t limit = CacheShareOfMemory(4, DefaultFileCacheLimit, size_t(768) << 20);
  std::vector<uint8_t> scratch;  // one run of waiting blocks being written
  // The blocks a flush writes and the blocks of a cache being freed, kept
  // with their room from call to call.
  std::vector<Block*> flushing, freeing;
  BlockArena arena;
};

BlockCacheState& KeyedEngine::BlockCaches() {
  if (blockCaches_ == nullptr) {
    blockCaches_ = new BlockCacheState;
    blockCaches_->limit /= budgetShare;
  }
  return *blockCaches_;
}

void DeleteBlockCaches(BlockCacheState*& caches) {
  delete caches;
  caches = nullptr;
}

namespace {

// The block caches of the engine in force on this thread.
BlockCacheState& All() { return TheEngine().BlockCaches(); }

BlockArena& Arena() { return All().arena; }

// The blocks of one cache by number. A keyed file's blocks are dense from
// the start of the file, so the numbers below a bound index a table
// directly (eight bytes per 4 KiB of file: one memory access instead of a
// hash chain); numbers beyond it, which only a file of many gigabytes
// reaches, go to a hash map.
class BlockMap {
 public:
  Block* Find(int64_t no) const {
    if (no >= 0 && no < DirectLimit) return size_t(no) < direct_.size() ? direct_[size_t(no)] : nullptr;
    auto it = far_.find(no);
    return it == far_.end() ? nullptr : it->second;
  }
  void Insert(int64_t no, Block* b) {
    if (no >= 0 && no < DirectLimit) {
      if (size_t(no) >= direct_.size())
        direct_.resize(std::max({size_t(no) + 1, direct_.size() * 2, MinDirect}), nullptr);
      if (direct_[size_t(no)] == nullptr) ++count_;
      direct_[size_t(no)] = b;
      return;
    }
    if (far_.emplace(no, b).second) ++count_;
  }
  void Erase(int64_t no) {
    if (no >= 0 && no < DirectLimit) {
      if (size_t(no) < direct_.size() && direct_[size_t(no)] != nullptr) {
        direct_[size_t(no)] = nullptr;
        --count_;
      }
      return;
    }
    count_ -= far_.erase(no);
  }
  // Calls f(block) for every block (f must not change the map).
  template <class F>
  void ForEach(F f) const {
    for (Block* b : direct_)
      if (b != nullptr) f(b);
    for (const auto& [no, b] : far_) f(b);
  }

 private:
  static constexpr int64_t DirectLimit = int64_t(1) << 22;  // 16 GiB of file
  static constexpr size_t MinDirect = 64;                    // the first room made
  std::vector<Block*> direct_;
  std::unordered_map<int64_t, Block*> far_;
  size_t count_ = 0;
};

}  // namespace

class FileCache {
 public:
  int handle = -1;
  int64_t size = 0;    // the file's size with the waiting writes
  int64_t prefix = 0;  // the headers' bytes at the start, never cached
  const bool* deferWhen = nullptr;  // writes wait while *deferWhen (null: never)
  bool appendsWait = false;         // waiting writes may lengthen the file
  FileCache* sibling = nullptr;     // the other file of the same keyed file
  BlockMap blocks;
  Block* last = nullptr;  // the block found last: a page read and written is one block
  size_t waiting = 0;     // blocks with a waiting range
};

namespace {

void Touch(Block* b) { b->referenced = true; }

void Unlink(Block* b) {
  std::vector<Block*>& ring = All().ring;
  Block* moved = ring.back();
  ring[b->slot] = moved;
  moved->slot = b->slot;
  ring.pop_back();
}

void PushNewest(Block* b) {
  std::vector<Block*>& ring = All().ring;
  b->slot = ring.size();
  b->referenced = true;
  ring.push_back(b);
}

// Writes a block's waiting range. The engine result is left as it was:
// the write happens on behalf of whatever call needed the room, and a
// failure only keeps the block waiting for the next flush, which reports it.
bool WriteOutQuietly(Block* b) {
  PreserveEngineResult keep;
  return DosLayerWriteAll(b->owner->handle, b->Start() + b->dirtyLo, b->bytes + b->dirtyLo,
                          b->dirtyHi - b->dirtyLo);
}

void MarkClean(Block* b) {
  if (!b->Waiting()) return;
  b->dirtyLo = b->dirtyHi = 0;
  b->owner->waiting -= 1;
}

// Removes a block from its cache and the ring; answers its memory.
Block* Remove(Block* b) {
  MarkClean(b);
  if (b->owner->last == b) b->owner->last = nullptr;
  b->owner->blocks.Erase(b->number);
  Unlink(b);
  b->owner = nullptr;
  return b;
}

// A block for number no of c, not yet filled: the one the clock hand
// takes when the budget is spent.
Block* NewBlock(FileCache* c, int64_t no) {
  BlockCacheState& all = All();
  Block* b = nullptr;
  if (all.blocks * BlockCost >= all.limit && !all.ring.empty()) {
    // Two rounds at most: the first clears the marks. A waiting block
    // whose write fails stays; the next one is tried.
    for (size_t tries = 2 * all.ring.size(); tries > 0 && b == nullptr; --tries) {
      if (all.hand >= all.ring.size()) all.hand = 0;
      Block* v = all.ring[all.hand];
      if (v->referenced) {
        v->referenced = false;
        ++all.hand;
      } else if (v->Waiting() && !WriteOutQuietly(v)) {
        ++all.hand;
      } else {
        b = Remove(v);
      }
    }
  }
  if (b == nullptr) {
    b = Arena().Take();
    all.blocks += 1;
  }
  b->owner = c;
  b->number = no;
  b->dirtyLo = b->dirtyHi = 0;
  c->blocks.Insert(no, b);
  PushNewest(b);
  return b;
}

void FreeBlock(Block* b) {
  Arena().Give(Remove(b));
  All().blocks -= 1;
}

void FreeAllBlocks(FileCache* c) {
  std::vector<Block*>& all = All().freeing;
  all.clear();
  c->blocks.ForEach([&](Block* b) { all.push_back(b); });
  for (Block* b : all) FreeBlock(b);
  all.clear();
}

Block* Find(FileCache* c, int64_t no) {
  if (c->last != nullptr && c->last->number == no) {
    Touch(c->last);
    return c->last;
  }
  Block* b = c->blocks.Find(no);
  if (b == nullptr) return nullptr;
  Touch(b);
  c->last = b;
  return b;
}

// A block filled from the file; past the file's end it holds zeros.
Block* Fill(FileCache* c, int64_t no) {
  Block* b = NewBlock(c, no);
  size_t got = 0;
  if (!DosLayerReadSome(c->handle, b->Start(), b->bytes, CacheBlockSize, got)) {
    FreeBlock(b);
    return nullptr;
  }
  std::memset(b->bytes + got, 0, CacheBlockSize - got);
  return b;
}

Block* ZeroBlock(FileCache* c, int64_t no) {
  Block* b = NewBlock(c, no);
  std::memset(b->bytes, 0, CacheBlockSize);
  return b;
}

// Writes every waiting range of c in file order; the waiting blocks of a
// run of consecutive blocks go out in one write, from the first one's
// waiting range to the last one's, with the bytes between them: those are
// the file's own (see the top), so writing them again changes nothing,
// and one call in place of many is what the write costs.
bool Flush(FileCache* c) {
  if (c->waiting == 0) return true;
  std::vector<Block*>& w = All().flushing;
  w.clear();
  c->blocks.ForEach([&](Block* b) {
    if (b->Waiting()) w.push_back(b);
  });
  std::sort(w.begin(), w.end(), [](Block* a, Block* b) { return a->number < b->number; });
  std::vector<uint8_t>& run = All().scratch;
  for (size_t i = 0; i < w.size();) {
    size_t j = i + 1;
    size_t len = w[i]->dirtyHi - w[i]->dirtyLo;
    while (j < w.size() && w[j]->number == w[j - 1]->number + 1 && len < MaxRun) {
      len += CacheBlockSize - w[j - 1]->dirtyHi + w[j]->dirtyHi;
      ++j;
    }
    const uint8_t* from = w[i]->bytes + w[i]->dirtyLo;
    if (j > i + 1) {
      run.resize(len);
      size_t at = 0;
      for (size_t k = i; k < j; ++k) {
        const size_t lo = k == i ? w[k]->dirtyLo : 0;
        const size_t hi = k + 1 == j ? w[k]->dirtyHi : CacheBlockSize;
        std::memcpy(run.data() + at, w[k]->bytes + lo, hi - lo);
        at += hi - lo;
      }
      from = run.data();
    }
    if (!DosLayerWriteAll(c->handle, w[i]->Start() + w[i]->dirtyLo, from, len)) return false;
    for (size_t k = i; k < j; ++k) MarkClean(w[k]);
    i = j;
  }
  return true;
}

bool FlushGroup(FileCache* c) {
  return Flush(c) && (c->sibling == nullptr || Flush(c->sibling));
}

bool GroupWaiting(const FileCache* c) {
  return c->waiting > 0 || (c->sibling != nullptr && c->sibling->waiting > 0);
}

// Splits [offset, end) into the pieces that single blocks hold and calls
// f(block number, offset within the block, piece length, offset within the
// range) for each, in order; stops and answers false when f does.
template <class F>
bool ForEachBlockPiece(int64_t offset, int64_t end, F f) {
  for (int64_t pos = offset; pos < end;) {
    const int64_t no = pos / int64_t(CacheBlockSize);
    const size_t within = size_t(pos - no * int64_t(CacheBlockSize));
    const size_t n = size_t(std::min<int64_t>(int64_t(CacheBlockSize - within), end - pos));
    if (!f(no, within, n, size_t(pos - offset))) return false;
    pos += int64_t(n);
  }
  return true;
}

// Copies a write that went to the file into the blocks it touches. Blocks
// wholly past the file's end before the write are made, since their bytes
// are known without a read.
void Patch(FileCache* c, int64_t offset, const uint8_t* src, size_t len, int64_t oldSize) {
  ForEachBlockPiece(offset, offset + int64_t(len), [&](int64_t no, size_t within, size_t n, size_t at) {
    Block* b = Find(c, no);
    if (b == nullptr && no * int64_t(CacheBlockSize) >= oldSize && offset + int64_t(at) >= c->prefix)
      b = ZeroBlock(c, no);
    if (b != nullptr) std::memcpy(b->bytes + within, src + at, n);
    return true;
  });
}

// After a failed write the file may hold part of it: the blocks it
// touched are read again when needed (waiting ones keep their bytes, and
// get the write's bytes when the caller retries).
void ForgetClean(FileCache* c, int64_t offset, size_t len) {
  int64_t first = offset / int64_t(CacheBlockSize);
  int64_t last = (offset + int64_t(len) - 1) / int64_t(CacheBlockSize);
  for (int64_t no = first; no <= last && len > 0; ++no) {
    Block* b = c->blocks.Find(no);
    if (b != nullptr && !b->Waiting()) FreeBlock(b);
  }
  int64_t disk = 0;
  if (DosFileSize(c->handle, disk) == 0) c->size = std::max(c->size, disk);
}

bool ReadDirect(int handle, int64_t offset, void* buf, size_t len) {
  size_t got = 0;
  if (!DosLayerReadSome(handle, offset, buf, len, got)) return false;
  if (got < len) {
    ReportError(ErrShortRead);
    return false;
  }
  return true;
}

bool SameFile(int a, int b) {
  FileInfo sa, sb;
  if (a < 0 || b < 0 || DosFiles().Describe(a, sa) != 0 || DosFiles().Describe(b, sb) != 0) return false;
  return sa.SameFile(sb);
}

// True when another open keyed file uses one of kf's files.
bool SharesFiles(KeyedFile* kf, KeyedFile* other) {
  for (const DosFile* mine : {&kf->data, &kf->index})
    for (const DosFile* theirs : {&other->data, &other->index})
      if (SameFile(mine->handle, theirs->handle)) return true;
  return false;
}

FileCache* Attach(int handle, int64_t prefix, const bool* deferWhen) {
  int64_t size = 0;
  if (handle < 0 || DosFileSize(handle, size) != 0) return nullptr;
  BlockCacheState& all = All();
  if (size_t(handle) >= all.byHandle.size()) all.byHandle.resize(size_t(handle) + 1, nullptr);
  if (all.byHandle[size_t(handle)] != nullptr) return nullptr;
  auto* c = new FileCache;
  c->handle = handle;
  c->size = size;
  c->prefix = prefix;
  c->deferWhen = deferWhen;
  all.byHandle[size_t(handle)] = c;
  return c;
}

}  // namespace

FileCache* FileCacheOf(int handle) {
  const BlockCacheState& all = All();
  return handle >= 0 && size_t(handle) < all.byHandle.size() ? all.byHandle[size_t(handle)]
                                                             : nullptr;
}

bool AttachFileCaches(KeyedFile* kf, bool recordWriteBack) {
  // A second opening of the same files: neither keyed file keeps a cache.
  bool shared = false;
  for (KeyedFile* other : Engine().openFiles) {
    if (other == kf || !SharesFiles(kf, other)) continue;
    shared = true;
    for (const DosFile* f : {&other->index, &other->data})
      if (FileCacheOf(f->handle) != nullptr && !DetachFileCache(f->handle)) return false;
  }
  if (shared) return true;
  // A shared file opened for reading only has no cache: read only, it
  // never clears its slot of the station table, so every refresh would
  // drop the blocks again.
  if (kf->net != nullptr && kf->readOnly) return true;
  // Only index writes wait: the records are what a rebuild of the index
  // starts from, so they reach the file as they did without the cache;
  // unless the opener keeps a copy of the files to put back instead.
  // Under Net both files' writes wait while the file is marked modified,
  // which is only while this station holds the exclusive lock: the
  // publication at its end writes them out before the headers, the
  // headers before the station table, and all of it before the lock goes.
  const bool* defer = kf->readOnly || kf->saveMode ? nullptr : &kf->modified;
  if (kf->net != nullptr) recordWriteBack = true;
  FileCache* data = Attach(kf->data.handle, kf->desc[0].length, recordWriteBack ? defer : nullptr);
  if (data != nullptr) data->appendsWait = recordWriteBack && defer != nullptr && kf->net == nullptr;
  FileCache* index = kf->index.IsOpen() ? Attach(kf->index.handle, kf->groupSize, defer) : nullptr;
  if (data != nullptr && index != nullptr) {
    data->sibling = index;
    index->sibling = data;
  }
  return true;
}

bool DetachFileCache(int handle) {
  FileCache* c = FileCacheOf(handle);
  if (c == nullptr) return true;
  bool ok = Flush(c);
  FreeAllBlocks(c);
  if (c->sibling != nullptr) c->sibling->sibling = nullptr;
  All().byHandle[size_t(handle)] = nullptr;
  delete c;
  return ok;
}

bool ForgetFileBlocks(int handle) {
  FileCache* c = FileCacheOf(handle);
  if (c == nullptr) return true;
  bool ok = Flush(c);
  FreeAllBlocks(c);
  int64_t size = 0;
  const int dos = DosFileSize(handle, size);
  if (dos == 0) {
    c->size = size;
  } else {
    NoteDosError(dos);
    ReportError(ErrDosFailure);
    ok = false;
  }
  return ok;
}

bool CachedRead(FileCache* c, int64_t offset, void* buf, size_t len) {
  if (offset < c->prefix) {
    if (GroupWaiting(c) && !FlushGroup(c)) return false;
    return ReadDirect(c->handle, offset, buf, len);
  }
  auto* out = static_cast<uint8_t*>(buf);
  int64_t avail = offset >= c->size ? 0 : std::min<int64_t>(int64_t(len), c->size - offset);
  const bool read = ForEachBlockPiece(offset, offset + avail, [&](int64_t no, size_t within, size_t n, size_t at) {
    Block* b = Find(c, no);
    if (b == nullptr && (b = Fill(c, no)) == nullptr) return false;
    std::memcpy(out + at, b->bytes + within, n);
    return true;
  });
  if (!read) return false;
  if (avail < int64_t(len)) {
    ReportError(ErrShortRead);
    return false;
  }
  return true;
}

const uint8_t* CachedSpan(FileCache* c, int64_t offset, size_t len) {
  if (len == 0 || offset < c->prefix || offset + int64_t(len) > c->size) return nullptr;
  const int64_t no = offset / int64_t(CacheBlockSize);
  if ((offset + int64_t(len) - 1) / int64_t(CacheBlockSize) != no) return nullptr;
  Block* b = Find(c, no);
  return b == nullptr ? nullptr : b->bytes + (offset - no * int64_t(CacheBlockSize));
}

bool CachedWrite(FileCache* c, int64_t offset, const void* buf, size_t len) {
  const auto* src = static_cast<const uint8_t*>(buf);
  // A write that makes the file longer goes out at once, so that the
  // file's length is always its own; unless the opener keeps a copy of the
  // files (record write-back).
  const bool defer = c->deferWhen != nullptr && *c->deferWhen && offset >= c->prefix &&
                     (offset + int64_t(len) <= c->size || c->appendsWait);
  if (!defer) {
    // A header goes out only after everything it describes.
    if (offset < c->prefix && GroupWaiting(c) && !FlushGroup(c)) return false;
    if (!DosLayerWriteAll(c->handle, offset, buf, len)) {
      ForgetClean(c, offset, len);
      return false;
    }
    Patch(c, offset, src, len, c->size);
    c->size = std::max(c->size, offset + int64_t(len));
    return true;
  }
  const bool written = ForEachBlockPiece(offset, offset + int64_t(len), [&](int64_t no, size_t within, size_t n, size_t at) {
    Block* b = Find(c, no);
    if (b == nullptr && (b = n == CacheBlockSize || no * int64_t(CacheBlockSize) >= c->size ? ZeroBlock(c, no)
                                                                                              : Fill(c, no)) == nullptr)
      return false;
    std::memcpy(b->bytes + within, src + at, n);
    if (!b->Waiting()) {
      b->dirtyLo = uint32_t(within);
      b->dirtyHi = uint32_t(within + n);
      c->waiting += 1;
    } else {
      b->dirtyLo = std::min(b->dirtyLo, uint32_t(within));
      b->dirtyHi = std::max(b->dirtyHi, uint32_t(within + n));
    }
    return true;
  });
  if (written) c->size = std::max(c->size, offset + int64_t(len));
  return written;
}

bool FlushFileCache(FileCache* c) { return FlushGroup(c); }

int64_t CachedFileSize(const FileCache* c) { return c->size; }

bool CachedTruncate(FileCache* c, int64_t size) {
  if (!Flush(c)) return false;
  FreeAllBlocks(c);
  if (!DosLayerTruncate(c->handle, size)) return false;
  c->size = size;
  return true;
}

void SetFileCacheLimit(size_t bytes) {
  BlockCacheState& all = All();
  all.limit = std::max(bytes, BlockCost);
  for (size_t i = 0; i < all.ring.size() && all.blocks * BlockCost > all.limit;) {
    Block* v = all.ring[i];
    if (v->Waiting() && !WriteOutQuietly(v))
      ++i;
    else
      FreeBlock(v);
  }
}

size_t FileCacheLimit() { return All().limit; }

size_t CacheShare(long long freeBytes, size_t divisor, size_t floor, size_t ceiling) {
  if (freeBytes <= 0 || divisor == 0) return floor;
  // Where memory is short the share stands, below the floor: the caches
  // must not crowd the machine out of what it has.
  const size_t share = std::max<size_t>(size_t(freeBytes) / divisor, CacheBlockSize);
  return std::min(share, std::max(floor, ceiling));
}

size_t CacheShareOfMemory(size_t divisor, size_t floor, size_t ceiling) {
  return CacheShare(FreeMemoryBytes(), divisor, floor, ceiling);
}

size_t FileCacheBytes() { return All().blocks * BlockCost; }

size_t WaitingBlockCount(int handle) {
  FileCache* c = FileCacheOf(handle);
  return c == nullptr ? 0 : c->waiting;
}

}  // namespace keyed
