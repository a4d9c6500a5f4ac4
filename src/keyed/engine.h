// The keyed record-file engine: its public operations.
//
// A keyed file is a data file of fixed-length records (NAME.DAT) with up to
// ten B-tree indexes in one index file (NAME.IX), and, in network or save
// mode, a DIA file (NAME.DIA) with the station table or the before-image
// journal. Every operation begins by clearing the result and leaves its
// outcome in EngineOk and EngineError (a code of errors.h); nothing is
// thrown. Callers ask EngineErrorClass whether a failure is an ordinary
// answer (ClassAnswer), a passing conflict to retry (ClassRetry), a failure
// with the files restored (ClassRestored) or fatal (ClassFatal).
//
// The result is the calling thread's own. So is the engine itself on a
// thread that puts a ThreadEngine in force; every other thread uses the
// process's engine, which InitEngine starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "keyed/errors.h"

struct KeyedFile;

// The outcome of the engine's last operation. Every operation starts by
// clearing it (ClearEngineError) and leaves its answer here.
struct KeyedEngineResult {
  bool ok = true;         // EngineOk
  uint16_t error = 0;     // EngineError: a code of errors.h, 0 when none
  // DosErrorCode: the first DOS error met since the result was cleared;
  // DosFunction: the DOS call made while there was none, so it names the
  // call that failed first.
  uint16_t dosErrorCode = 0;
  uint16_t dosFunction = 0;
};

namespace keyed {

// The result in force. All of the engine and its callers reach it through
// CurrentEngineResult; this line is the one place that decides how far it
// is shared: one per thread, since databases are cleaned side by side, each
// on a thread with an engine of its own (ThreadEngine).
inline constinit thread_local KeyedEngineResult current_engine_result;

// EngineOk, EngineError, DosErrorCode and DosFunction: each a view of one
// field of the result in force, read and assigned as a variable of the
// field's type.
template <class T, T KeyedEngineResult::*Field>
struct EngineResultField {
  operator T() const;
  const EngineResultField& operator=(T value) const;
};

}  // namespace keyed

inline KeyedEngineResult& CurrentEngineResult() { return keyed::current_engine_result; }

template <class T, T KeyedEngineResult::*Field>
inline keyed::EngineResultField<T, Field>::operator T() const {
  return CurrentEngineResult().*Field;
}
template <class T, T KeyedEngineResult::*Field>
inline const keyed::EngineResultField<T, Field>& keyed::EngineResultField<T, Field>::operator=(
    T value) const {
  CurrentEngineResult().*Field = value;
  return *this;
}

inline constexpr keyed::EngineResultField<bool, &KeyedEngineResult::ok> EngineOk{};
inline constexpr keyed::EngineResultField<uint16_t, &KeyedEngineResult::error> EngineError{};
inline constexpr keyed::EngineResultField<uint16_t, &KeyedEngineResult::dosErrorCode> DosErrorCode{};
inline constexpr keyed::EngineResultField<uint16_t, &KeyedEngineResult::dosFunction> DosFunction{};

// Keeps the result in force across a step taken on the side (an erase or a
// close while undoing, a write the cache makes for room): the result is put
// back as it was when this goes out of scope, unless Release was called,
// which leaves whatever the step reported.
class PreserveEngineResult {
 public:
  PreserveEngineResult() : saved_(CurrentEngineResult()) {}
  ~PreserveEngineResult() {
    if (keep_) CurrentEngineResult() = saved_;
  }
  PreserveEngineResult(const PreserveEngineResult&) = delete;
  PreserveEngineResult& operator=(const PreserveEngineResult&) = delete;
  // The step's own result stands (a failure of it that must be reported).
  void Release() { keep_ = false; }

 private:
  KeyedEngineResult saved_;
  bool keep_ = true;
};

void ClearEngineError();
// The class of EngineError (see errors.h).
uint16_t EngineErrorClass();

// Starts the engine with a locking method (0 none, 1 record-log service,
// 2 DOS region locks); answers the number of page buffers.
int32_t InitEngine(uint8_t netType, int32_t memorySpec, uint16_t reserved);
void ExitEngine();
bool EngineStarted();

// Starts the engine without locking for the length of one job (a dump, a
// check, a preview, a rebuild) when nobody else has, and stops it again at
// the end of that job; an engine already running is left as it is.
class EngineForJob {
 public:
  EngineForJob() : started_(!EngineStarted()) {
    if (started_) InitEngine(0, 0x40000000, 0);
  }
  ~EngineForJob() {
    if (started_ && EngineStarted()) ExitEngine();
  }
  EngineForJob(const EngineForJob&) = delete;
  EngineForJob& operator=(const EngineForJob&) = delete;

 private:
  bool started_;
};

namespace keyed {
class KeyedEngine;
}

// An engine of the calling thread's own while this object lives: started
// with the locking method netType, with its own open files, page ring and
// caches, so that keyed files can be worked on by several threads at once
// (each file by the thread that opened it). Its caches take a share-th of
// the budgets the process's engine has. Closing it closes the keyed files
// it still has open.
class ThreadEngine {
 public:
  ThreadEngine(uint8_t netType, unsigned share);
  ~ThreadEngine();
  ThreadEngine(const ThreadEngine&) = delete;
  ThreadEngine& operator=(const ThreadEngine&) = delete;

 private:
  keyed::KeyedEngine* engine_;
  keyed::KeyedEngine* before_;
};

struct KeySpec {
  uint8_t KeyLength = 0;
  bool AllowDuplicates = false;
};

void CreateKeyedFile(const std::string& name, int32_t recordLength, uint16_t keyCount,
                     const KeySpec* keys);
// How a keyed file is opened. Every flag is off by default: an ordinary
// single-user opening for reading and writing.
struct KeyedOpenOptions {
  // No changing operation is allowed; implies no save mode.
  bool readOnly = false;
  // Every station opens the file read only (implies readOnly): no station
  // number is taken and opening needs no opening region.
  bool allReadOnly = false;
  // Save mode: each changing operation journals its before-images in the
  // DIA, so that a failure restores the files.
  bool save = false;
  // Shared use with other stations through the DIA's station table.
  bool net = false;
  // Record writes wait in the block cache as index writes do, appends
  // included (the data file is then shorter than its records), while the
  // file is marked modified, and reach the file in file order at a header
  // write, a commit, the closing, or when the cache needs room. A process
  // that dies in between leaves records that are not in the file: only
  // for a caller that keeps a copy of the files to put back after any
  // failure. Ignored with Net, Save or readOnly.
  bool recordWriteBack = false;
};
void OpenKeyedFile(KeyedFile*& kf, const std::string& name, KeyedOpenOptions options = {});
void CloseKeyedFile(KeyedFile*& kf);

// Fixed-length records (S bytes each).
void AddRecord(KeyedFile* kf, int32_t& ref, const void* source);
void DeleteRecord(KeyedFile* kf, int32_t ref);
void GetRecord(KeyedFile* kf, int32_t ref, void* dest, bool noReadLock);
void PutRecord(KeyedFile* kf, int32_t ref, const void* source, bool noLockCheck);
// As GetRecord without a read lock; reports 10205 after reading only bytes
// 4..S-1 when another station holds a record lock on ref.
void GetRecordPart(KeyedFile* kf, int32_t ref, void* dest);

// Indexes (keyNr 1..key count; keys longer than 35 characters are cut).
void AddKey(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key);
void DeleteKey(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key);
void FindKey(KeyedFile* kf, uint16_t keyNr, int32_t& ref, const std::string& key);
bool KeyExists(KeyedFile* kf, uint16_t keyNr, int32_t ref, const std::string& key);
void NextKey(KeyedFile* kf, uint16_t keyNr, int32_t& ref, std::string& key);
void ClearKeyPosition(KeyedFile* kf, uint16_t keyNr);
// Replaces every entry of index keyNr with the count entries given in the
// index's order: entryAt(i, ref, key) gives entry i (0..count-1), and is
// asked for each entry twice (once to check the order, once to build).
// The tree is built level by level with its pages full (every page but
// the root holds 31 to 62 entries, all leaves at one depth), on the
// index's own pages where they suffice; pages left over go to the index's
// free chain. Entries out of order, or a key given twice in an index
// without duplicates, fail with 10230 before anything changed; a key
// longer than the index's fails with 10125. Not in save mode (every page
// would be journaled): fails with 10065 there.
using IndexEntryAt = void (*)(void* context, size_t i, int32_t& ref, const uint8_t*& key, uint8_t& length);
void ReplaceIndex(KeyedFile* kf, uint16_t keyNr, size_t count, IndexEntryAt entryAt, void* context);

// Variable-length records as chains of sections.
void AddVariableRecord(KeyedFile* kf, int32_t& ref, const void* source, uint16_t length);
void PutVariableRecord(KeyedFile* kf, int32_t ref, const void* source, uint16_t length);
void GetVariableRecord(KeyedFile* kf, int32_t ref, void* dest, uint16_t& length);
void DeleteVariableRecord(KeyedFile* kf, int32_t ref);

// Locking and shared use. Handles are file descriptors.
bool LockRegion(int32_t offset, int32_t length, int handle, uint16_t timeoutMs, uint16_t retryMs);
bool UnlockRegion(int32_t offset, int32_t length, int handle);
void ReadLockFileBlock(KeyedFile* kf);
void LockFileBlock(KeyedFile* kf);
void UnlockFileBlock(KeyedFile* kf);
bool IsSharedFileBlock(KeyedFile* kf);
bool IsFileBlockLocked(KeyedFile* kf);
bool IsFileBlockReadLocked(KeyedFile* kf);
bool IsRecordLocked(KeyedFile* kf, int32_t ref);
void WaitMilliseconds(int32_t ms);

// Holds the station table of a keyed file as a writing station holds it
// (every slot), without opening the file, so that its files can be put
// back in place while the host's stations keep them open. Under no locking
// there is no table and nothing is held. The engine must be started.
class StationTableHold {
 public:
  StationTableHold() = default;
  ~StationTableHold() { Release(); }
  StationTableHold(const StationTableHold&) = delete;
  StationTableHold& operator=(const StationTableHold&) = delete;
  // One attempt, of the time-out a writer waits, on the table of the DIA
  // file at diaPath (of a keyed file with keyCount indexes). False with
  // EngineError: 10330 when a station held a lock throughout, a DOS
  // failure when the file cannot be opened. A DIA that is not there needs
  // no hold (true).
  bool Take(const std::string& diaPath, int keyCount);
  // True when a station other than this hold has the keyed file open.
  bool StationsOpen() const;
  // Writes a station table that tells every station that every file of the
  // keyed file changed, and flushes it: each re-reads what it keeps of
  // them at its next lock. False with EngineError.
  bool PublishAllChanged();
  // Lets go of the table.
  void Release();

 private:
  int fd_ = -1;
  int keyCount_ = 0;
  bool locked_ = false;
};

// Facts of an open keyed file (for the database layer and the checker).
int KeyCountOf(KeyedFile* kf);
int32_t RecordLengthOf(KeyedFile* kf);
// The number of records of the data file, free ones included.
int32_t RecordCountOf(KeyedFile* kf);
// The station number held by kf (1..250), 0 when it holds none.
uint16_t StationNumberOf(KeyedFile* kf);
// True when a station other than kf has kf's keyed file open (holds its
// station byte): one that may ask for kf's locks at any moment. False
// without a station table, and when the test fails.
bool OtherStationsOpen(KeyedFile* kf);

// The memory budgets of the engine's caches, in bytes: the block cache of
// the data and index files, and the page cache below the page ring. Both
// are fixed at the first use from the memory the system has free.
struct EngineCacheBudgets {
  size_t fileBlocks = 0;
  size_t indexPages = 0;
  size_t Total() const { return fileBlocks + indexPages; }
};
EngineCacheBudgets EngineCacheBudget();
