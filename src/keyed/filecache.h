// A cache of the bytes of a keyed file's data and index files, below every
// read and write the engine makes of them.
//
// The cache holds 4 KiB blocks of a file, each a faithful copy of the
// file's bytes there (blocks past the file's end hold zeros, as a later
// extension of the file would read). One budget bounds the blocks of every
// cache together: a quarter of the memory the system has free at the first
// use, at most 768 MiB, and 64 MiB when the free memory cannot be learnt
// (SetFileCacheLimit changes it). When the budget is spent a block is
// reused in clock order: a sweep passes the blocks in turn, sparing once
// each block used since the sweep last passed it, and takes the first one
// not used, written out first when it holds bytes not yet in the file.
//
// A keyed file opened with Net (for writing) gets caches as well, which
// are only as current as the station table lets them be: the data file's
// blocks are forgotten at every refresh (another station's rewrite of a
// record is published to nobody), the index file's when a refresh finds
// an index marked as changed; every lock begins with a refresh, and while
// a lock is held no other station writes. Of a keyed file with caches
//   - reads come from the blocks (a read of missing bytes fills the block
//     with one read of the file); a read past the end fails as it would;
//   - writes reach the file at once (write-through), except on the index
//     file of a keyed file opened for writing without Save: there, while
//     the keyed file's modified flag is set on disk, page writes inside
//     the file's length wait in the cache (write-back), and reach the file
//     in file order at the next write of a header, at a commit and at
//     closing. A process that dies in between leaves a file marked
//     modified, whose index the engine refuses until it is rebuilt from
//     the records, as it would without the cache; the records and the
//     files' lengths are always what they would be without it.
//     A keyed file opened with recordWriteBack has its record writes wait
//     in the same way, and those that lengthen the data file as well; its
//     records and the data file's length are then what they would be only
//     once the waiting writes went out (its opener keeps a copy of the
//     files).
//     A keyed file opened with Net has its record and page writes inside
//     the files' lengths wait while it is marked modified, which is only
//     while the station holds the exclusive lock: the publication that
//     ends the lock writes its headers, and with them everything waiting,
//     before the station table tells the others, and before the lock goes.
//   - the headers (record 0 of the data file, page group 0 of the index
//     file) are never cached: they are read and written in the file, and
//     before a header write every waiting write of the keyed file's two
//     files goes out, so that a header never describes bytes that are not
//     in the file yet.
// When two keyed files in one process are opened on the same files, their
// caches could not see each other's writes: the second opening makes both
// work without a cache.
//
// The DOS file layer consults FileCacheOf(handle) on every read and write;
// the cache reaches the file through the two DOS-layer calls declared at
// the end, which set the engine result as the layer's own calls do.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeyedFile;

namespace keyed {

constexpr size_t CacheBlockSize = 4096;
// The budget when the free memory cannot be learnt.
constexpr size_t DefaultFileCacheLimit = size_t(64) << 20;

// A share of the memory the system has free: 1/divisor of it, kept between
// floor and ceiling where there is the room (see CacheShare). The caches
// below the page pool take their budgets from it once, so that a large
// host's files stay in memory where there is room and a small machine is
// not crowded.
size_t CacheShareOfMemory(size_t divisor, size_t floor, size_t ceiling);
// The rule itself, for freeBytes free (0: unknown, the floor is taken).
// With memory to spare the share lies between floor and ceiling; on a
// machine whose share is below the floor the share is taken, so that the
// caches together never claim more than their shares of the free memory.
size_t CacheShare(long long freeBytes, size_t divisor, size_t floor, size_t ceiling);

class FileCache;

// The cache of an open handle, or nullptr.
FileCache* FileCacheOf(int handle);

// Gives the data and index files of a keyed file just opened their caches
// (nothing for a keyed file opened with Net). An open keyed file already
// using one of its files loses its caches, after its waiting writes went
// out; false with the engine error when they could not. With
// recordWriteBack the data file's writes wait as the index file's do.
bool AttachFileCaches(KeyedFile* kf, bool recordWriteBack = false);
// Writes what the cache of handle holds back, then removes the cache.
// False with the engine error when a write failed (the cache is removed
// all the same: the handle is about to be closed).
bool DetachFileCache(int handle);

// Forgets what the cache of handle holds (its waiting writes go out
// first) and takes the file's size from the file again: another station
// changed the file. True when handle has no cache. False with the engine
// error when a write or the size failed.
bool ForgetFileBlocks(int handle);

// The calls of the DOS layer, for a handle with a cache. Each answers as
// the layer's own call: true, or false with the engine error set.
bool CachedRead(FileCache* c, int64_t offset, void* buf, size_t len);
bool CachedWrite(FileCache* c, int64_t offset, const void* buf, size_t len);
// The cached bytes [offset, offset + len) where one block already holds
// them all, inside the file and past its headers; nullptr otherwise (the
// caller reads them with CachedRead, which fills the block). The pointer
// is good until the next call into the cache.
const uint8_t* CachedSpan(FileCache* c, int64_t offset, size_t len);
// Writes every waiting write of the cache's keyed file, in file order.
bool FlushFileCache(FileCache* c);
// The file's size.
int64_t CachedFileSize(const FileCache* c);
// Writes what waits, forgets every block and truncates the file.
bool CachedTruncate(FileCache* c, int64_t size);

// The budget of all caches together, in bytes (at least one block each);
// lowering it gives up blocks at once.
void SetFileCacheLimit(size_t bytes);
size_t FileCacheLimit();
// Bytes the blocks of all caches take now.
size_t FileCacheBytes();
// Blocks of handle's cache holding writes not yet in the file.
size_t WaitingBlockCount(int handle);

// Provided by the DOS file layer: one read that may come back short (got
// bytes), and one full write. False with the engine error set.
bool DosLayerReadSome(int handle, int64_t offset, void* buf, size_t len, size_t& got);
bool DosLayerWriteAll(int handle, int64_t offset, const void* buf, size_t len);
bool DosLayerTruncate(int handle, int64_t size);

}  // namespace keyed
