// The database object: the retry rule around every engine call, nested
// locking, and the whole-record operations.
#include "db/database.h"

#include <algorithm>
#include <string_view>

#include "db/keys.h"
#include "db/lockretry.h"
#include "keyed/format.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/notices.h"

namespace {

std::function<void(const std::string&)>& LogNoteHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string Cut(const std::string& key) { return key.substr(0, Database::MaxKeyLength); }

// key cut to the engine's key length, copied only when it is longer.
template <class Call>
void WithCutKey(const std::string& key, Call call) {
  if (key.size() <= Database::MaxKeyLength) return call(key);
  const std::string k = Cut(key);
  call(k);
}

// The last component of a path, for messages.
std::string FileNamePart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Opens path for reading and writing and closes it again: 0, or the DOS
// code of the refusal. A permission error is no lock: waiting would not
// end it, and taking the file for missing would replace a full database
// by an empty one.
int OpenForWriting(const std::string& path) {
  int fd = -1;
  const int code = DosOpen(path, true, fd);
  if (code == 0) DosClose(fd);
  return code;
}

}  // namespace

void SetLogNoteHook(std::function<void(const std::string&)> hook) { LogNoteHook() = std::move(hook); }

template <class Call>
DbStatus Database::Checked(const char* operation, Call call) {
  do {
    if (!(fault_ && fault_(operation))) call();
  } while (!CheckResult(operation));
  status_ = DbStatus::FromEngine();
  return status_;
}

bool Database::CheckResult(const char* operation) {
  if (EngineOk) {
    EndLockRetries(retryCount_);
    return true;
  }
  switch (EngineErrorClass()) {
    case ClassAnswer:
      return true;
    case ClassRetry:
      if (!WaitForLockRetry(retryCount_, WaitFileName())) Fail("Unable lock database after 50 retries!");
      return false;
    case ClassRestored:
    case ClassFatal:
      Fail(std::string("Unable to ") + operation + " database!");
      return true;  // not reached: Fail never returns
    default:
      return true;
  }
}

bool Database::WaitForLockRetry(int16_t& retryCount, const std::string& waitFile) {
  if (retryCount >= RetryLimit) return false;
  ShowCornerStatus("Lock retry #" + std::to_string(retryCount));
  if (retryCount == 0) ShowLockWait(waitFile);
  ++retryCount;
  DelayMs(LockRetryPauseMs());
  return true;
}

void Database::EndLockRetries(int16_t& retryCount) {
  if (retryCount > 0) {
    ShowCornerStatus(std::string(14, ' '));
    ClearLockWait();
  }
  retryCount = 0;
}

std::string Database::WaitFileName() const {
  return FileNamePart(base_ + (net_ ? ".DIA" : ".DAT"));
}

uint16_t Database::KeyCount() const { return file_ ? uint16_t(KeyCountOf(file_)) : 0; }

bool Database::Init(const std::string& name, bool save, bool net, uint16_t primaryKey,
                    uint16_t maxRecordLength, bool recordWriteBack) {
  lockDepth_ = 0;
  retryCount_ = 0;
  reserved_ = 0;
  primaryKey_ = primaryKey;
  maxRecordLength_ = maxRecordLength;
  const std::string base = name.substr(0, MaxNameLength);
  base_ = base;
  net_ = net;
  bool created = false;
  // A database is made only where its data file has no entry at all: one
  // that exists but cannot be opened is an error, never a reason to start
  // afresh, and an index or DIA left without its data file is not erased
  // to make room.
  // The names the engine gives the files (blanks dropped, "DATA;INDEX").
  const keyed::KeyedFileNames files = keyed::MakeKeyedFileNames(base);
  if (DosEntryExists(files.data)) {
    for (const std::string& f : {files.data, files.index}) {
      const int code = OpenForWriting(f);
      if (code == 0) continue;
      EngineOk = false;
      EngineError = uint16_t(code);
      Fail("Unable to open database! " + FileNamePart(f) + ": " + DosErrorText(code));
    }
  } else if (DosEntryExists(files.index) || DosEntryExists(files.dia)) {
    EngineOk = false;
    return false;
  } else {
    int32_t recordLength = 0;
    uint16_t keyCount = 0;
    std::vector<KeySpec> keys;
    GetLayout(recordLength, keyCount, keys);
    keys.resize(keyCount);
    CreateKeyedFile(base, recordLength, keyCount, keys.data());
    status_ = DbStatus::FromEngine();
    if (!status_.ok()) return false;
    created = true;
  }
  const DbStatus opened = Checked("open", [&] {
    OpenKeyedFile(file_, base, {.save = save, .net = net, .recordWriteBack = recordWriteBack});
  });
  if (!opened.ok() || file_ == nullptr) {
    file_ = nullptr;
    return false;
  }
  if (created) Created();
  return true;
}

void Database::Done() {
  if (file_ == nullptr) return;
  ApplyDeferredKeys();
  deferredKey_ = 0;
  Checked("close", [&] { CloseKeyedFile(file_); });
  file_ = nullptr;
  lockDepth_ = 0;
}

// ---------------------------------------------------------------------------
// Locking.

void Database::Lock() {
  if (lockDepth_ == 0) Checked("lock", [&] { LockFileBlock(file_); });
  ++lockDepth_;
}

void Database::Unlock() {
  if (lockDepth_ == 0) return;  // an unmatched Unlock has nothing to release
  if (--lockDepth_ == 0) Checked("unlock", [&] { UnlockFileBlock(file_); });
}

// ---------------------------------------------------------------------------
// Index and record operations: one engine call each.

void Database::ClearKey(uint16_t keyNr) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  Checked("read", [&] { ClearKeyPosition(file_, keyNr); });
}

bool Database::NextEntry(uint16_t keyNr, int32_t& ref, std::string& key) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  return Checked("read", [&] { NextKey(file_, keyNr, ref, key); }).ok();
}

bool Database::FindEntry(uint16_t keyNr, int32_t& ref, const std::string& key) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  WithCutKey(key, [&](const std::string& k) { Checked("write", [&] { FindKey(file_, keyNr, ref, k); }); });
  return status_.ok();
}

bool Database::HasEntry(uint16_t keyNr, int32_t ref, const std::string& key) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  bool found = false;
  WithCutKey(key, [&](const std::string& k) { Checked("read", [&] { found = KeyExists(file_, keyNr, ref, k); }); });
  return found;
}

// In save mode the engine reports every failed add or delete of a key as
// put back by the journal (10003, 10004), also the refusal of an entry
// that is already there or missing, which changed nothing. Such a refusal
// is an answer the callers act on, as without save mode: after a restored
// add or delete the index is asked whether the entry is there, and a
// refusal gets its own code back. Any other restored failure stays fatal.
void Database::RestoreRefusal(uint16_t keyNr, int32_t ref, const std::string& key) {
  const uint16_t code = EngineError;
  if (EngineOk || (code != ErrAddKeyRestored && code != ErrDeleteKeyRestored)) return;
  bool present = false, asked = false;
  {
    PreserveEngineResult keep;
    present = KeyExists(file_, keyNr, ref, key);
    asked = EngineOk;
  }
  if (!asked) return;
  if (code == ErrAddKeyRestored && present) EngineError = ErrKeyEntryPresent;
  if (code == ErrDeleteKeyRestored && !present) EngineError = ErrKeyEntryNotFound;
}

void Database::AddEntry(uint16_t keyNr, int32_t ref, const std::string& key) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  WithCutKey(key, [&](const std::string& k) {
    Checked("write", [&] {
      AddKey(file_, keyNr, ref, k);
      RestoreRefusal(keyNr, ref, k);
    });
  });
}

void Database::DeleteEntry(uint16_t keyNr, int32_t ref, const std::string& key) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  WithCutKey(key, [&](const std::string& k) {
    Checked("write", [&] {
      DeleteKey(file_, keyNr, ref, k);
      RestoreRefusal(keyNr, ref, k);
    });
  });
}

void Database::ReplaceEntries(uint16_t keyNr, size_t count, IndexEntryAt entryAt, void* context) {
  if (Deferred(keyNr)) ApplyDeferredKeys();
  Checked("write", [&] { ReplaceIndex(file_, keyNr, count, entryAt, context); });
}

void Database::GetRec(int32_t ref, void* rec) {
  Checked("read", [&] {
    uint16_t length = maxRecordLength_;
    GetVariableRecord(file_, ref, rec, length);
  });
}

void Database::AddRec(int32_t& ref, const void* rec) {
  const uint16_t length = RecLength(rec);
  Checked("write", [&] { AddVariableRecord(file_, ref, rec, length); });
}

void Database::PutRec(int32_t ref, const void* rec) {
  const uint16_t length = RecLength(rec);
  Checked("write", [&] { PutVariableRecord(file_, ref, rec, length); });
}

void Database::DeleteRec(int32_t ref) {
  Checked("write", [&] { DeleteVariableRecord(file_, ref); });
}

// ---------------------------------------------------------------------------
// Whole-record operations.

void Database::BuildCutKey(const void* rec, uint16_t keyNr) {
  BuildKeyInto(rec, keyNr, key_);
  if (key_.size() > MaxKeyLength) key_.resize(MaxKeyLength);
}

bool Database::Add(int32_t& ref, const void* rec) {
  Lock();
  BuildKeyInto(rec, primaryKey_, key_);
  if (FindEntry(primaryKey_, ref, key_)) {
    Unlock();
    return false;
  }
  AddRec(ref, rec);
  if (!EngineOk) Fail("Unable to add record to database!");
  const uint16_t keys = KeyCount();
  for (uint16_t n = 1; n <= keys; ++n) {
    BuildCutKey(rec, n);
    if (key_.empty()) continue;
    AddEntry(n, ref, key_);
    if (!EngineOk) Fail("Unable to add key to index!");
  }
  Unlock();
  return true;
}

void Database::Update(int32_t ref, const void* oldRec, const void* newRec) {
  Lock();
  const uint16_t keys = KeyCount();
  // Whole keys, not cut: keys that differ only past the cut are changed.
  if (updateOld_.size() < size_t(keys) + 1) {
    updateOld_.resize(size_t(keys) + 1);
    updateNew_.resize(size_t(keys) + 1);
  }
  std::vector<std::string>& oldKeys = updateOld_;
  std::vector<std::string>& newKeys = updateNew_;
  for (uint16_t n = 1; n <= keys; ++n) {
    BuildKeyInto(oldRec, n, oldKeys[n]);
    BuildKeyInto(newRec, n, newKeys[n]);
  }
  // Keys that go are removed before the rewrite, keys that come are added
  // after it; keys equal in both copies are not touched.
  for (uint16_t n = 1; n <= keys; ++n) {
    if (oldKeys[n] == newKeys[n] || oldKeys[n].empty()) continue;
    DeleteEntry(n, ref, oldKeys[n]);
    if (!EngineOk) Fail("Unable to delete key!");
  }
  PutRec(ref, newRec);
  if (!EngineOk) Fail("Unable to delete record!");
  for (uint16_t n = 1; n <= keys; ++n) {
    if (newKeys[n] == oldKeys[n] || newKeys[n].empty()) continue;
    AddEntry(n, ref, newKeys[n]);
    if (!EngineOk) Fail("Unable to add key to index!");
  }
  Unlock();
}

void Database::BuildBothKeys(const void* oldRec, const void* newRec, uint16_t keys) {
  for (uint16_t n = 1; n <= keys && n <= KeyLimit; ++n) {
    BuildKeyInto(oldRec, n, oldKeys_[n]);
    BuildKeyInto(newRec, n, newKeys_[n]);
    if (oldKeys_[n].size() > MaxKeyLength) oldKeys_[n].resize(MaxKeyLength);
    if (newKeys_[n].size() > MaxKeyLength) newKeys_[n].resize(MaxKeyLength);
  }
}

Database::MoveOutcome Database::Move(int32_t ref, const void* oldRec, const void* newRec,
                                    uint16_t probeKey) {
  Lock();
  const uint16_t keys = KeyCount();
  BuildBothKeys(oldRec, newRec, keys);
  const std::string* oldKeys = oldKeys_;
  const std::string* newKeys = newKeys_;
  auto changes = [&](uint16_t n) { return n >= 1 && n <= keys && oldKeys[n] != newKeys[n]; };
  const uint16_t p = primaryKey_;
  const bool probe = probeKey != p && changes(probeKey) && !newKeys[probeKey].empty();
  auto undoProbe = [&] {
    if (probe) DeleteEntry(probeKey, ref, newKeys[probeKey]);
    if (!EngineOk) Fail("Unable to delete key!");
  };
  // The probe key's new entry first: its add tells whether it is taken.
  if (probe) {
    AddEntry(probeKey, ref, newKeys[probeKey]);
    if (!EngineOk && EngineError == ErrKeyEntryPresent) {
      Unlock();
      return MoveOutcome::NewKeyTaken;
    }
    if (!EngineOk) Fail("Unable to add key to index!");
  }
  // Then the primary key: its old entry must be there, its new one free.
  if (changes(p) && !oldKeys[p].empty()) {
    DeleteEntry(p, ref, oldKeys[p]);
    if (!EngineOk && EngineError == ErrKeyEntryNotFound) {
      undoProbe();
      Unlock();
      return MoveOutcome::Refused;
    }
    if (!EngineOk) Fail("Unable to delete key!");
  }
  if (changes(p) && !newKeys[p].empty()) {
    AddEntry(p, ref, newKeys[p]);
    if (!EngineOk && EngineError == ErrKeyEntryPresent) {
      if (!oldKeys[p].empty()) AddEntry(p, ref, oldKeys[p]);
      if (!EngineOk) Fail("Unable to add key to index!");
      undoProbe();
      Unlock();
      return MoveOutcome::Refused;
    }
    if (!EngineOk) Fail("Unable to add key to index!");
  }
  // The other keys as Update changes them: old entries out before the
  // rewrite, new ones in after it.
  // The deferred index's change waits with the others of its kind.
  const auto deferred = [&](uint16_t n) { return n == deferredKey_ && n != p && n != probeKey; };
  for (uint16_t n = 1; n <= keys; ++n) {
    if (n == p || !changes(n)) continue;
    if (deferred(n)) {
      DeferChange(ref, oldKeys[n], newKeys[n]);
      continue;
    }
    if (oldKeys[n].empty()) continue;
    DeleteEntry(n, ref, oldKeys[n]);
    if (!EngineOk) Fail("Unable to delete key!");
  }
  PutRec(ref, newRec);
  if (!EngineOk) Fail("Unable to delete record!");
  for (uint16_t n = 1; n <= keys; ++n) {
    if (n == p || (probe && n == probeKey) || deferred(n) || !changes(n) || newKeys[n].empty()) continue;
    AddEntry(n, ref, newKeys[n]);
    if (!EngineOk) Fail("Unable to add key to index!");
  }
  Unlock();
  return MoveOutcome::Moved;
}

void Database::DeleteWithKeys(int32_t ref, const void* rec) {
  Lock();
  // A record whose change of the deferred index waits has its old key
  // there: the change goes in first.
  if (ref >= 0 && size_t(ref) < deferredOf_.size() && deferredOf_[size_t(ref)] != 0) ApplyDeferredKeys();
  const uint16_t keys = KeyCount();
  for (uint16_t n = 1; n <= keys; ++n) {
    BuildCutKey(rec, n);
    const std::string& key = key_;
    if (key.empty()) continue;
    // The index holds this record's key as it is: the waiting changes of
    // other records do not touch it.
    if (n == deferredKey_)
      WithCutKey(key, [&](const std::string& k) { Checked("write", [&] { DeleteKey(file_, n, ref, k); }); });
    else
      DeleteEntry(n, ref, key);
    if (!EngineOk) Fail("Unable to delete key from index!");
  }
  DeleteRec(ref);
  if (!EngineOk) Fail("Unable to delete record from database!");
  Unlock();
}

bool Database::Delete(void* rec) {
  Lock();
  int32_t ref = 0;
  bool deleted = false;
  BuildKeyInto(rec, primaryKey_, key_);
  if (FindEntry(primaryKey_, ref, key_)) {
    // The stored copy names the keys actually in the indexes.
    GetRec(ref, rec);
    DeleteWithKeys(ref, rec);
    deleted = true;
  }
  Unlock();
  return deleted;
}

bool Database::Modify(void* oldRec, const void* newRec) {
  Lock();
  bool modified = false;
  int32_t ref = 0;
  const std::string oldKey = Cut(BuildKey(oldRec, primaryKey_));
  if (FindEntry(primaryKey_, ref, oldKey)) {
    const std::string newKey = Cut(BuildKey(newRec, primaryKey_));
    int32_t other = 0;
    const bool taken = FindEntry(primaryKey_, other, newKey);
    if (!taken || newKey == oldKey) {
      GetRec(ref, oldRec);
      if (EngineOk) {
        Update(ref, oldRec, newRec);
        modified = true;
      }
    }
  }
  Unlock();
  return modified;
}

void Database::DeferredStore::push_back(const DeferredChange& c) {
  if (count_ % PerPiece == 0 && count_ / PerPiece == changes_.size())
    changes_.push_back(std::make_unique<DeferredChange[]>(PerPiece));
  (*this)[count_++] = c;
}

uint32_t Database::DeferredStore::Keep(const std::string& bytes) {
  // A key never straddles two pieces (keys are at most MaxKeyLength long).
  if (end_ % BytePiece + bytes.size() > BytePiece) end_ = uint32_t((end_ / BytePiece + 1) * BytePiece);
  if (end_ / BytePiece == bytes_.size()) bytes_.push_back(std::make_unique<char[]>(BytePiece));
  const uint32_t at = end_;
  std::copy(bytes.begin(), bytes.end(), bytes_[at / BytePiece].get() + at % BytePiece);
  end_ += uint32_t(bytes.size());
  return at;
}

void Database::DeferredStore::clear() {
  changes_.clear();
  bytes_.clear();
  count_ = 0;
  end_ = 0;
}

void Database::DeferredStore::swap(DeferredStore& other) {
  changes_.swap(other.changes_);
  bytes_.swap(other.bytes_);
  std::swap(count_, other.count_);
  std::swap(end_, other.end_);
}

void Database::DeferKeyChanges(uint16_t keyNr) {
  ApplyDeferredKeys();
  deferredKey_ = keyNr;
}

void Database::DeferChange(int32_t ref, const std::string& from, const std::string& to) {
  if (ref < 0) {
    // No record has such a number; the change is made at once, as Move would.
    if (!from.empty()) {
      WithCutKey(from, [&](const std::string& k) { Checked("write", [&] { DeleteKey(file_, deferredKey_, ref, k); }); });
      if (!EngineOk) Fail("Unable to delete key!");
    }
    if (!to.empty()) {
      WithCutKey(to, [&](const std::string& k) { Checked("write", [&] { AddKey(file_, deferredKey_, ref, k); }); });
      if (!EngineOk) Fail("Unable to add key to index!");
    }
    return;
  }
  // A record changed again: its first change goes in, and the index holds
  // its key as `from` again.
  if (size_t(ref) < deferredOf_.size() && deferredOf_[size_t(ref)] != 0) ApplyDeferredKeys();
  if (size_t(ref) >= deferredOf_.size()) deferredOf_.resize(std::max(size_t(ref) + 1, deferredOf_.size() * 2), 0);
  DeferredChange c;
  c.ref = ref;
  c.from = deferred_.Keep(from);
  c.fromLength = uint8_t(from.size());
  c.to = deferred_.Keep(to);
  c.toLength = uint8_t(to.size());
  deferred_.push_back(c);
  deferredOf_[size_t(ref)] = uint32_t(deferred_.size());
}

void Database::ApplyDeferredKeys() {
  if (deferred_.empty() || file_ == nullptr) return;
  // Taken out first: the engine calls below must not find them waiting.
  DeferredStore changes;
  changes.swap(deferred_);
  for (size_t i = 0; i < changes.size(); ++i) deferredOf_[size_t(changes[i].ref)] = 0;
  const uint16_t k = deferredKey_;
  Lock();
  // The old keys out in key order, then the new ones in, in key order:
  // each pass goes through the index once from its start to its end.
  // Sorted by KeyHead; only keys that share it are compared in full.
  struct Sorted {
    uint64_t head;
    uint32_t change;
  };
  std::vector<Sorted> order(changes.size());
  std::string key;
  for (const bool out : {true, false}) {
    const auto text = [&](const DeferredChange& c) {
      return std::string_view(changes.Bytes(out ? c.from : c.to), out ? c.fromLength : c.toLength);
    };
    const auto other = [&](const DeferredChange& c) {
      return std::string_view(changes.Bytes(out ? c.to : c.from), out ? c.toLength : c.fromLength);
    };
    for (uint32_t i = 0; i < order.size(); ++i) {
      const std::string_view t = text(changes[i]);
      order[i] = Sorted{KeyHead(reinterpret_cast<const uint8_t*>(t.data()), t.size()), i};
    }
    std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
      if (a.head != b.head) return a.head < b.head;
      const DeferredChange& ca = changes[a.change];
      const DeferredChange& cb = changes[b.change];
      const std::string_view ka = text(ca), kb = text(cb);
      return ka != kb ? ka < kb : ca.ref < cb.ref;
    });
    for (const Sorted& s : order) {
      const DeferredChange& c = changes[s.change];
      const std::string_view t = text(c);
      if (t.empty() || t == other(c)) continue;  // no key, or the same key before and after
      key.assign(t.data(), t.size());
      if (out) {
        Checked("write", [&] { DeleteKey(file_, k, c.ref, key); });
        if (!EngineOk) Fail("Unable to delete key!");
      } else {
        Checked("write", [&] { AddKey(file_, k, c.ref, key); });
        if (!EngineOk) Fail("Unable to add key to index!");
      }
    }
  }
  Unlock();
}

void Database::LogNote(const std::string& message, uint16_t code) {
  const std::string text = message + " :" + std::to_string(code);
  if (LogNoteHook()) LogNoteHook()(text);
}
