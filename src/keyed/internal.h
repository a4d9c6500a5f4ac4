// The engine's internal state: the open keyed file, its descriptors, the
// engine globals, the call protocol and the DOS file layer.
//
// Only the engine's own modules include this header. Every public operation
// runs inside an EngineCall: its constructor is the entry check (clear the
// result, check the engine, the reference and the demands), its destructor
// the exit step (turn a DOS error into the network code, release a temporary
// read lock).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "keyed/engine.h"
#include "keyed/format.h"
#include "platform/bytes.h"

struct NetState;  // shared-use state of a keyed file opened with Net (locking module)

namespace keyed {

// One DOS file of a keyed file.
struct DosFile {
  int handle = -1;
  std::string name;
  bool IsOpen() const { return handle >= 0; }
};

// One step of an index position: a page and an entry number (0 = left child).
struct PathStep {
  int32_t page = 0;
  uint8_t entry = 0;
};

// NextKey's position in one index: the path from the root to the entry
// last returned (or to where a search ended), one step per level. When it
// is not valid, the next NextKey searches again for the key and record it
// is given, if re-search is allowed.
struct KeyPosition {
  PathStep steps[MaxTreeDepth];
  uint8_t depth = 0;
  bool valid = false;
  bool researchAllowed = true;
};

// The in-memory header of one file of a keyed file: entry 0 is the data
// file, entry k the index of key k, which also keeps NextKey's position.
struct FileDescriptor {
  int32_t keyTotal = 0;
  int32_t firstFree = EndOfChain;
  int32_t freeCount = 0;
  int32_t count = 0;   // record count or page count
  int32_t length = 0;  // record length S or page length P
  int32_t root = 0;
  bool duplicates = false;
  bool headerDirty = false;
  bool headerWritten = false;  // written during the current exclusive lock
  bool slotReused = false;
  uint8_t keyLength = 0;
  int32_t sliceOffset = 0;
  KeyPosition position;  // index descriptors only
};

// Adds delta to a header counter (key total, free count) as its stored 32
// bits count: these are only tallies, never offsets, and a damaged one at
// the end of the longint range wraps instead of overflowing.
inline int32_t CounterPlus(int32_t counter, int32_t delta) {
  return int32_t(uint32_t(counter) + uint32_t(delta));
}

// The save-mode journal of one keyed file during one changing operation.
struct JournalState {
  int64_t end = 1;                // where the next record goes (the DIA's end)
  std::vector<int64_t> pages;     // (key << 32 | page) journaled in this operation
  uint32_t headersJournaled = 0;  // bit f: the header of file f is in the journal
  int snapshotFile = -1;          // the file whose header image was taken
  uint8_t snapshot[IndexHeaderSize] = {};
};

}  // namespace keyed

// An open keyed file.
struct KeyedFile {
  uint32_t signature = 0;
  keyed::DosFile data, index, dia;
  uint8_t keyCount = 0;
  int32_t groupSize = 0;
  int32_t groupCount = 0;
  std::vector<keyed::FileDescriptor> desc;  // keyCount + 1 entries
  bool modified = false;
  // Opened with recordWriteBack: record writes wait in the cache while the
  // file is marked modified, and a rewrite of a record marks it.
  bool recordWriteBack = false;
  bool readOnly = false;
  bool saveMode = false;
  NetState* net = nullptr;
  keyed::JournalState journal;
  // The pages of this file as they lie on disk (their used part), by key
  // and page number; see the page pool.
  std::unordered_map<uint64_t, std::vector<uint8_t>> pageCache;
  // Where the index file has a block cache instead: by key and page
  // number, 1 when the blocks hold the page as the pool last wrote or
  // checked it (a sound page, its key bytes past each key's length zero).
  std::vector<std::vector<uint8_t>> soundPages;
};

namespace keyed {

// The locking method chosen by InitEngine: lock, unlock and end operations.
struct LockMethod {
  int netType;
  // One attempt to lock or unlock a region; answers a DOS error code (0 ok,
  // 33 when another station holds part of the region).
  int (*tryLock)(int handle, int64_t offset, int64_t length);
  int (*unlock)(int handle, int64_t offset, int64_t length);
  bool (*end)();
  // Whether another station holds part of a region, without locking it:
  // 0 when none does (or the lock could be had), 33 when one does, another
  // DOS code when the test itself failed. `shared` tests as a handle open
  // for reading only locks (another reader's lock is no conflict).
  int (*test)(int handle, int64_t offset, int64_t length, bool shared);
};

struct EngineState {
  bool started = false;
  bool singleUser = true;
  uint8_t netType = 0;
  uint16_t maxStations = 0;
  const LockMethod* method = nullptr;
  std::vector<KeyedFile*> openFiles;  // in order of opening
  bool driveNotReady = false;
  bool sharingConflict = false;
};

// Buffers the record operations reuse from call to call, so that a large
// run does not allocate for every record.
struct ScratchBuffers {
  std::vector<uint8_t> work;      // the variable-length records' work buffer
  std::vector<uint8_t> sections;  // a new variable-length record's sections
  std::vector<uint8_t> oldBytes;  // a variable-length record's old sections
  std::vector<int32_t> chain;     // the record numbers of a chain being freed
  std::vector<int32_t> refs;      // the record numbers of a chain being rewritten
  std::vector<uint8_t> run;       // one run of freed records
  std::vector<uint8_t> seen;      // the records of that run already met
};

struct PagePoolState;    // the page ring and the page caches' tally (pagepool.cc)
struct BlockCacheState;  // the block caches, their blocks and budget (filecache.cc)
// Free what they hold and set the pointer to null.
void DeletePagePool(PagePoolState*& pool);
void DeleteBlockCaches(BlockCacheState*& caches);

// The engine of this process: its state, the page pool and the caches
// below its reads and writes, all owned here. There is one, there from the
// program's start and never destroyed: keyed files left open are closed by
// the program's exit step, after static objects are gone, and need all of
// it.
// The pool and the caches are made when first used, so each budget is
// fixed from the memory free at that moment.
class KeyedEngine {
 public:
  // The outcome of the last operation, as the callers see it through
  // EngineOk and EngineError (engine.h): CurrentEngineResult().
  using Result = KeyedEngineResult;

  // InitEngine and ExitEngine.
  int32_t Start(uint8_t netType);
  void Stop();

  EngineState state;
  ScratchBuffers scratch;
  PagePoolState& PagePool();
  BlockCacheState& BlockCaches();
  // The caches of an engine of a thread take this share of the budgets.
  unsigned budgetShare = 1;
  // Frees the pool and the caches (of a thread's engine, once it has no
  // file open); the process's engine keeps them to the end.
  void FreeStorage();
  // A thread's engine leaves the program's exit step to the process's.
  void LeaveExitStep() { exitStepRegistered_ = true; }

 private:
  PagePoolState* pagePool_ = nullptr;
  BlockCacheState* blockCaches_ = nullptr;
  bool exitStepRegistered_ = false;  // the program's exit step closes files left open
};
KeyedEngine& TheEngine();
// The engine's state (TheEngine().state).
EngineState& Engine();

// The reference with all bits set: "no keyed file" for create, open and the
// region locks.
KeyedFile* const NoKeyedFile = reinterpret_cast<KeyedFile*>(~uintptr_t(0));

// Demands of the entry check.
enum Demand : unsigned {
  DemandNone = 0,
  DemandWrites = 1,
  DemandLock = 2,
  DemandKey = 4,
  DemandReadLock = 8,
  // A reference that is not in the open list reaches the operation, which
  // answers 10080 for it (closing).
  DemandAllowUnlisted = 16,
};

// Reports a failure: EngineOk false and the code in EngineError.
void ReportError(uint16_t code);
// Records the DOS function of a call while no DOS error is remembered, and
// the first DOS error code met.
void NoteDosCall(uint16_t ax);
void NoteDosError(int dosError);

// The call protocol. ok() is false when the entry check failed.
class EngineCall {
 public:
  EngineCall(KeyedFile* kf, unsigned demands, int keyNr = 0);
  ~EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;
  bool ok() const { return entered_; }

 private:
  KeyedFile* kf_;
  bool entered_ = false;
  bool temporaryReadLock_ = false;
};

// True when kf is a keyed file of the open list.
bool IsOpenKeyedFile(KeyedFile* kf);
// True when kf runs under network locking (has a NetState, not single user).
bool UnderNetworkLocking(const KeyedFile* kf);

// DOS file layer: each answers true on success, else sets the engine error
// (mapped from the DOS code as the table of each call says).
bool FileOpen(DosFile& f, bool readOnly);
bool FileCreate(DosFile& f);
bool FileClose(DosFile& f);
bool FileErase(const std::string& name);
bool FileSize(DosFile& f, int64_t& size);
bool FileRead(DosFile& f, int64_t offset, void* buf, size_t len);
// The bytes [offset, offset + len) of f where its block cache holds them in
// one piece (no read is made); nullptr otherwise. Good until the next call
// of this layer.
const uint8_t* FileSpan(DosFile& f, int64_t offset, size_t len);
bool FileWrite(DosFile& f, int64_t offset, const void* buf, size_t len);
bool FileWriteZeros(DosFile& f, int64_t offset, int64_t len);
bool FileTruncate(DosFile& f, int64_t size);
bool FileCommit(DosFile& f);

// Records and slots (records.cc).
void MarkModified(KeyedFile* kf);
bool AllocateSlot(KeyedFile* kf, int32_t& number, int fileNr);
bool FreeSlot(KeyedFile* kf, int32_t number, int fileNr);
// Adds n records (n * S bytes at source) at the end of the data file, as n
// AddRecord calls would while the free chain is empty, with one write;
// first is the number of the first. Only without Save (AddRecord journals
// each record there) and with an empty free chain: false (nothing
// written, the engine error set) otherwise or on a failure.
bool AppendRecords(KeyedFile* kf, int32_t n, const uint8_t* source, int32_t& first);
// Frees the records of `chain` in its order, as DeleteRecord of each would,
// when they are two or more and fill one run of record numbers: their
// links go out in one write of the run. Only without Save. False with the
// engine error set when the records do not qualify (nothing written) or
// the write failed.
bool FreeRecordRun(KeyedFile* kf, const std::vector<int32_t>& chain);
bool WriteHeader(KeyedFile* kf, int fileNr);
// Reads the header of file fileNr (0 data, k index k) from the file into
// its descriptor again; 10170 when it no longer fits the open keyed file.
// Takes the counts of an index header read from the file into d and raises
// the group count to its page count; false (10170) when the page count or
// the root is out of range.
bool TakeIndexCounts(KeyedFile* kf, FileDescriptor& d, const IndexHeader& h);
bool ReadFileHeader(KeyedFile* kf, int fileNr);
// The in-memory header of file fileNr as 26 header bytes (the data header's
// 21 bytes with the modified flag 0, then zeros).
void EncodeFileHeader(const KeyedFile* kf, int fileNr, uint8_t out[IndexHeaderSize]);

// One packed entry at q as an item, and an item packed at q (key bytes
// past its length written as zeros), for key length keyLength.
inline PageEntry TakeEntry(const uint8_t* q, int keyLength) {
  PageEntry e;
  e.ref = GetI32(q);
  e.child = GetI32(q + 4);
  e.len = q[8];
  std::memcpy(e.key, q + 9, size_t(keyLength));
  return e;
}
inline void StoreEntry(uint8_t* q, const PageEntry& e, int keyLength) {
  PutI32(q, e.ref);
  PutI32(q + 4, e.child);
  q[8] = e.len;
  std::memcpy(q + 9, e.key, e.len);
  std::memset(q + 9 + e.len, 0, size_t(keyLength) - e.len);
}

// A tree page as the pool holds it: its used part as it lies on disk (the
// entry count, the left child, then the entries at a stride of L+9 bytes:
// record number, right child, length byte, key), with the key bytes past
// each entry's length zero, as the engine writes them. The tree works on
// these bytes where they lie; only the reshaping of two pages at once
// takes entries out as PageEntry items.
struct TreePage {
  uint8_t keyLength = 0;
  uint16_t stride = 0;
  uint8_t raw[MaxPageLength];

  void Shape(int length) {
    keyLength = uint8_t(length);
    stride = uint16_t(EntryStride(length));
  }
  uint16_t Count() const { return GetU16(raw); }
  void SetCount(int n) { PutU16(raw, uint16_t(n)); }
  int32_t Left() const { return GetI32(raw + 2); }
  void SetLeft(int32_t page) { PutI32(raw + 2, page); }
  bool IsLeaf() const { return Left() == 0; }
  // Entry i (1..count) and the entries after it lie from here on.
  uint8_t* At(int i) { return raw + PageHeadSize + size_t(i - 1) * stride; }
  const uint8_t* At(int i) const { return raw + PageHeadSize + size_t(i - 1) * stride; }
  int32_t Ref(int i) const { return GetI32(At(i)); }
  int32_t Child(int i) const { return i == 0 ? Left() : GetI32(At(i) + 4); }
  void SetChild(int i, int32_t page) {
    if (i == 0)
      SetLeft(page);
    else
      PutI32(At(i) + 4, page);
  }
  uint8_t KeyLength(int i) const { return At(i)[8]; }
  const uint8_t* Key(int i) const { return At(i) + 9; }
  size_t UsedSize() const { return PackedPageSize(Count(), keyLength); }
  // Entry i as an item, and an item stored as entry i (key bytes past its
  // length written as zeros).
  PageEntry Get(int i) const { return TakeEntry(At(i), keyLength); }
  void Put(int i, const PageEntry& e) { StoreEntry(At(i), e, keyLength); }
};

// Page pool (pagepool.cc). Pages are held by the pool; a page pointer stays
// valid until eight other pages have been fetched, so an operation keeps at
// most a few at a time and fetches again by number otherwise.
bool AllocatePagePool(int buffers);
// The page cache's budget for all keyed files together, in bytes.
size_t PageCacheBudget();
void FreePagePool();
int PagePoolSize();
TreePage* GetPage(KeyedFile* kf, int32_t page, int keyNr);
TreePage* NewPage(KeyedFile* kf, int32_t& page, int keyNr);
void MarkPageDirty(TreePage* p);
int32_t PageNumberOf(TreePage* p);
// Before the first change of a page in an operation: in save mode its
// before-image goes to the journal.
bool BeforePageChange(TreePage* p);
bool FreePage(TreePage* p);
bool FlushFilePages(KeyedFile* kf, bool drop);
bool FlushKeyedFile(KeyedFile* kf, bool drop);
void DropFilePages(KeyedFile* kf);
void DropKeyPages(KeyedFile* kf, int keyNr);
// Writes a page built outside the pool (no buffer of the pool holds that
// page) to its place in the index file, as the pool writes its pages.
bool WritePageOutright(KeyedFile* kf, int keyNr, int32_t page, const TreePage& p);
// Forgets what the page cache knows of page `page` of key keyNr (0 = of
// every key): its bytes on disk changed other than through the pool.
void ForgetCachedPage(KeyedFile* kf, int keyNr, int32_t page);
// The number of pages of key keyNr of kf in the pool (0 = every key).
int BufferedPageCount(const KeyedFile* kf, int keyNr);
// Clears the journaled mark of every buffered page of kf (its journal was
// committed or emptied).
void ClearJournaledMarks(KeyedFile* kf);

// Closing all keyed files (ExitEngine and the program's exit step).
void CloseAllKeyedFiles();

}  // namespace keyed
