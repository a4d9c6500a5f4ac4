// The database object: one keyed file (a data file with its index file)
// with locking, the lock-retry rule and whole-record operations that keep a
// record and all its index keys consistent.
//
// Every engine call runs under one retry rule (CheckResult): while another
// station holds the file (error class 2) the corner of the screen shows
// "Lock retry #" and the retry number, and the call is repeated after a
// pause of 500 to 999 ms, at most 50 times in a row; class 1 (not found, end
// of index) is an ordinary answer left in EngineOk; classes 3 and 4 end the
// program through Fail with "Unable to <word> database!".
//
// Database is abstract: the record layout and the keys come from a derived
// type. Records are variable-length; a record buffer passed to any
// operation must hold MaxRecordLength bytes, since GetRec reads up to that
// many into it. Lock and Unlock nest: the keyed file's exclusive lock is
// taken by the outermost Lock and released by the matching Unlock, so the
// whole-record operations may call one another.
//
// An object destroyed while its file is still open (after a fatal error)
// leaves the keyed file to the engine, which closes it at ExitEngine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/lockretry.h"
#include "keyed/engine.h"

// What a database's engine call came to once the retry rule was done with
// it: done (ok), or an ordinary negative answer of the engine (not found,
// end of index, a key present or missing) with its code. Conflicts were
// waited out and failures were fatal, so nothing else comes back. The
// engine's own result (EngineOk, EngineError) stops at the database: its
// callers ask the status.
class DbStatus {
 public:
  DbStatus() = default;
  // The status the engine's result in force stands for.
  static DbStatus FromEngine() { return DbStatus(EngineOk ? 0 : EngineError); }
  bool ok() const { return code_ == 0; }
  // The engine code of an answer; 0 when ok.
  uint16_t code() const { return code_; }
  bool IsNotFound() const { return code_ == ErrKeyNotFound || code_ == ErrKeyEntryNotFound; }
  bool IsEndOfIndex() const { return code_ == ErrEndOfIndex; }

 private:
  explicit DbStatus(uint16_t code) : code_(code) {}
  uint16_t code_ = 0;
};

class Database {
 public:
  static constexpr int RetryLimit = LockRetryLimit;
  static constexpr size_t MaxKeyLength = 35;
  static constexpr size_t MaxNameLength = 192;

  Database() = default;
  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the keyed file name (a path without extension, cut to 192
  // characters); when name.DAT is missing, creates the files from GetLayout
  // first and calls Created after opening. False, with nothing open, when
  // the creation failed or the open ended without a file (an ordinary
  // negative answer of the engine, such as a file that vanished); lock
  // conflicts are retried and other open errors are fatal. recordWriteBack
  // opens the keyed file with its record writes waiting in the cache (see
  // KeyedOpenOptions): only for a caller holding a copy of the files.
  bool Init(const std::string& name, bool save, bool net, uint16_t primaryKey,
            uint16_t maxRecordLength, bool recordWriteBack = false);

  // Virtual operations, in the order of the type's table.
  virtual void Done();
  virtual void GetLayout(int32_t& recordLength, uint16_t& keyCount, std::vector<KeySpec>& keys) = 0;
  virtual void Created() {}
  // The key text of index keyNr for rec; empty when rec has no key there.
  virtual std::string BuildKey(const void* rec, uint16_t keyNr) = 0;
  // BuildKey into key, whose room a type may reuse from call to call.
  virtual void BuildKeyInto(const void* rec, uint16_t keyNr, std::string& key) { key = BuildKey(rec, keyNr); }
  virtual void GetRec(int32_t ref, void* rec);
  virtual void AddRec(int32_t& ref, const void* rec);
  virtual void PutRec(int32_t ref, const void* rec);
  virtual void DeleteRec(int32_t ref);
  // Adds rec with all its keys. False when its primary key is already
  // stored: nothing is added and ref names the stored record.
  virtual bool Add(int32_t& ref, const void* rec);
  // Rewrites record ref; only the keys that differ between the two copies
  // are deleted (before the rewrite) and added (after it).
  virtual void Update(int32_t ref, const void* oldRec, const void* newRec);
  virtual void DeleteWithKeys(int32_t ref, const void* rec);
  // Never returns.
  [[noreturn]] virtual void Fail(const std::string& message) = 0;
  virtual void Warn(const std::string& message) = 0;
  // The number of bytes of rec to store.
  virtual uint16_t RecLength(const void* rec) = 0;
  // Finds rec by its primary key and deletes the stored copy with its keys;
  // rec then holds that stored copy. False when it is not stored.
  virtual bool Delete(void* rec);

  // Replaces the record whose primary key is oldRec's by newRec. False when
  // oldRec's key is not stored, or newRec's key differs and belongs to
  // another record. oldRec receives the stored copy.
  bool Modify(void* oldRec, const void* newRec);

  // Rewrites record ref, stored as oldRec (the caller holds the lock and
  // has just read it), as newRec, changing only the keys that differ. Each
  // changed key costs one tree walk: the adds and deletes answer by
  // themselves whether a key is taken or missing. NewKeyTaken when newRec's
  // key of index probeKey (not the primary index) already belongs to a
  // record; Refused when oldRec's primary key is not stored or newRec's is
  // taken. In both cases nothing is changed.
  enum class MoveOutcome { Moved, NewKeyTaken, Refused };
  virtual MoveOutcome Move(int32_t ref, const void* oldRec, const void* newRec, uint16_t probeKey);

  void Lock();
  void Unlock();

  // From now on the changes Move and DeleteWithKeys make to index keyNr
  // (one that allows duplicates; not the primary index, and not the probe
  // of any Move) are kept in memory and applied together, in key order,
  // by ApplyDeferredKeys: at Done, before any other use of that index, and
  // when a record whose change waits changes again. Meanwhile the index
  // holds those records' keys as they were, so only a caller that keeps a
  // copy of the files to put back after a failure may ask for it, and
  // only on a file no other station uses.
  void DeferKeyChanges(uint16_t keyNr);
  // Applies the waiting changes; a failure is fatal, as in Move.
  void ApplyDeferredKeys();

  // Index operations (keys cut to 35 characters).
  void ClearKey(uint16_t keyNr);
  bool NextEntry(uint16_t keyNr, int32_t& ref, std::string& key);
  bool FindEntry(uint16_t keyNr, int32_t& ref, const std::string& key);
  bool HasEntry(uint16_t keyNr, int32_t ref, const std::string& key);
  void AddEntry(uint16_t keyNr, int32_t ref, const std::string& key);
  void DeleteEntry(uint16_t keyNr, int32_t ref, const std::string& key);
  // Replaces every entry of index keyNr with the entries given in the
  // index's order (see ReplaceIndex).
  void ReplaceEntries(uint16_t keyNr, size_t count, IndexEntryAt entryAt, void* context);

  // The lock-retry rule's two steps, for this object and for the read-only
  // walks (filedbreader.h). WaitForLockRetry: while retryCount is below
  // RetryLimit, shows "Lock retry #" and the count in the corner (and the
  // file waited for), counts and pauses 500 to 999 ms, and answers true
  // (try again); at the limit answers false. EndLockRetries: the call got
  // through; erases the corner text if it was shown, and the count is 0.
  static bool WaitForLockRetry(int16_t& retryCount, const std::string& waitFile);
  static void EndLockRetries(int16_t& retryCount);

  // Formats message + " :" + code and hands it to the logging hook.
  void LogNote(const std::string& message, uint16_t code);

  bool IsOpen() const { return file_ != nullptr; }
  KeyedFile* File() const { return file_; }
  uint16_t LockDepth() const { return lockDepth_; }
  int16_t RetryCount() const { return retryCount_; }
  uint16_t PrimaryKey() const { return primaryKey_; }
  uint16_t MaxRecordLength() const { return maxRecordLength_; }
  // What the last engine call of this database came to.
  DbStatus Status() const { return status_; }

  // Test seam: called before every engine call with its operation word;
  // answering true skips the call and takes EngineOk and EngineError as the
  // function left them.
  using EngineFault = std::function<bool(const char* operation)>;
  void SetEngineFault(EngineFault fault) { fault_ = std::move(fault); }

 protected:
  // The number of indexes of the open file.
  uint16_t KeyCount() const;

 private:
  // Runs call under the retry rule with the operation word; answers (and
  // keeps as Status) what it came to.
  template <class Call>
  DbStatus Checked(const char* operation, Call call);
  // True when the last engine call needs no repetition.
  bool CheckResult(const char* operation);
  // After an add or delete of a key that the journal put back: the
  // refusal of an entry present (add) or missing (delete) gets its own
  // code back (10230, 10220), so that callers tell it from a failure.
  void RestoreRefusal(uint16_t keyNr, int32_t ref, const std::string& key);

  // The file a lock wait of this database is for: the DIA under network
  // locking (its regions are the locks), the data file otherwise.
  std::string WaitFileName() const;

  // The keys of both copies of a record being changed (Update, Move):
  // oldKeys_[n] and newKeys_[n] for index n, cut to MaxKeyLength; kept
  // from call to call so that building them costs no allocation.
  void BuildBothKeys(const void* oldRec, const void* newRec, uint16_t keys);
  // A change of the deferred index for record ref, from key `from` to key
  // `to` (empty: none).
  void DeferChange(int32_t ref, const std::string& from, const std::string& to);
  bool Deferred(uint16_t keyNr) const { return keyNr == deferredKey_ && !deferred_.empty(); }
  // One waiting change: the key in the index and the key to be, as
  // places in the store.
  struct DeferredChange {
    int32_t ref = 0;
    uint32_t from = 0, to = 0;
    uint8_t fromLength = 0, toLength = 0;
  };
  // Kept in pieces of a fixed size, never moved: a million changes cost
  // what they hold, without a growing array's spare room and copies.
  class DeferredStore {
   public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    DeferredChange& operator[](size_t i) { return changes_[i / PerPiece][i % PerPiece]; }
    void push_back(const DeferredChange& c);
    // Stores bytes; answers where they lie.
    uint32_t Keep(const std::string& bytes);
    const char* Bytes(uint32_t at) const { return bytes_[at / BytePiece].get() + at % BytePiece; }
    void clear();
    void swap(DeferredStore& other);

   private:
    static constexpr size_t PerPiece = 4096;
    static constexpr size_t BytePiece = size_t(1) << 16;
    std::vector<std::unique_ptr<DeferredChange[]>> changes_;
    std::vector<std::unique_ptr<char[]>> bytes_;
    size_t count_ = 0;
    uint32_t end_ = 0;  // where the next bytes go
  };
  uint16_t deferredKey_ = 0;
  DeferredStore deferred_;
  std::vector<uint32_t> deferredOf_;  // by record: its change's place + 1, 0 for none
  static constexpr uint16_t KeyLimit = 10;  // the most indexes a keyed file has
  std::string oldKeys_[KeyLimit + 1], newKeys_[KeyLimit + 1];
  // The keys of Add, Delete and Update, kept from call to call like those
  // of Move: key_ one key at a time (BuildCutKey builds it cut to
  // MaxKeyLength), updateOld_ and updateNew_ the whole keys of both copies.
  void BuildCutKey(const void* rec, uint16_t keyNr);
  std::string key_;
  std::vector<std::string> updateOld_, updateNew_;

  KeyedFile* file_ = nullptr;
  std::string base_;
  bool net_ = false;
  uint16_t lockDepth_ = 0;
  int16_t retryCount_ = 0;
  uint16_t primaryKey_ = 1;
  uint16_t maxRecordLength_ = 0;
  int32_t reserved_ = 0;
  DbStatus status_;
  EngineFault fault_;
};

// Where LogNote's texts go; nowhere unless a hook is set (nullptr: none).
void SetLogNoteHook(std::function<void(const std::string&)> hook);
