// Indexes built anew after a walk that changed most records' keys.
#include "db/indexrebuild.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/keys.h"

namespace {

constexpr uint8_t Absent = 0xFF;  // a slot's length byte when it has no key

// Orders two stored keys as an index orders its keys: bytes, then length.
int Compare(const uint8_t* a, const uint8_t* b) {
  const int c = std::memcmp(a + 1, b + 1, std::min(a[0], b[0]));
  if (c != 0) return c < 0 ? -1 : 1;
  return a[0] == b[0] ? 0 : a[0] < b[0] ? -1 : 1;
}

struct Entries {
  const std::vector<uint32_t>& order;
  const std::vector<int32_t>& refs;
  const uint8_t* bytes;
  size_t stride;
};

void EntryAt(void* context, size_t i, int32_t& ref, const uint8_t*& key, uint8_t& length) {
  const Entries& e = *static_cast<const Entries*>(context);
  const uint32_t slot = e.order[i];
  const uint8_t* at = e.bytes + size_t(slot) * e.stride;
  ref = e.refs[slot];
  length = at[0];
  key = at + 1;
}

}  // namespace

void IndexRebuild::KeyStore::Put(std::vector<uint8_t>& to, size_t slot, const std::string& key) const {
  uint8_t* at = to.data() + slot * stride;
  if (key.empty()) {
    at[0] = Absent;
    return;
  }
  const size_t n = std::min(key.size(), stride - 1);
  at[0] = uint8_t(n);
  std::memcpy(at + 1, key.data(), n);
}

IndexRebuild::IndexRebuild(std::vector<uint16_t> keys, size_t recordSize, size_t memoryLimit)
    : keyNrs_(std::move(keys)), recordSize_(recordSize), memoryLimit_(memoryLimit) {}

void IndexRebuild::Forget() {
  for (KeyStore& s : stores_) std::vector<uint8_t>().swap(s.bytes);
  std::vector<int32_t>().swap(refs_);
  std::vector<uint32_t>().swap(slotOf_);
  std::vector<bool>().swap(removed_);
}

bool IndexRebuild::Load(Database& db, const Moves& moves, const Foresee& foresee) {
  try {
    declined_ = LoadKeys(db, moves, foresee);
  } catch (const std::bad_alloc&) {
    declined_ = Declined::OutOfMemory;
  }
  if (declined_ != Declined::No) Forget();
  return declined_ == Declined::No;
}

long IndexRebuild::SlotOf(int32_t ref) const {
  if (ref < 1 || size_t(ref) >= slotOf_.size() || slotOf_[size_t(ref)] == 0) return -1;
  return long(slotOf_[size_t(ref)]) - 1;
}

std::vector<uint32_t> IndexRebuild::Order(const KeyStore& s, const std::vector<uint8_t>& bytes,
                                          const std::vector<bool>& skip) const {
  struct Sorted {
    uint64_t head;
    uint32_t slot;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(refs_.size());
  for (uint32_t slot = 0; slot < refs_.size(); ++slot) {
    const uint8_t* at = bytes.data() + size_t(slot) * s.stride;
    if (!skip[slot] && at[0] != Absent) sorted.push_back(Sorted{KeyHead(at + 1, at[0]), slot});
  }
  std::sort(sorted.begin(), sorted.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.head != b.head) return a.head < b.head;
    const int c = Compare(bytes.data() + size_t(a.slot) * s.stride, bytes.data() + size_t(b.slot) * s.stride);
    return c != 0 ? c < 0 : refs_[a.slot] < refs_[b.slot];
  });
  std::vector<uint32_t> order(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) order[i] = sorted[i].slot;
  return order;
}

IndexRebuild::Declined IndexRebuild::LoadKeys(Database& db, const Moves& moves, const Foresee& foresee) {
  if (Declined d = PlanStores(db); d != Declined::No) return d;
  const int32_t count = RecordCountOf(db.File());
  if (count < 0) return Declined::NoRecordCount;
  // At most a record a slot: the slot table, the record numbers, each
  // index's keys, the keys of those without duplicates once more while
  // they are checked, and a sort's entries.
  size_t perRecord = sizeof(uint32_t) + sizeof(int32_t) + 16;
  for (const KeyStore& s : stores_) perRecord += s.stride * (s.duplicates ? 1 : 2);
  if (size_t(count) > memoryLimit_ / perRecord) return Declined::OverBudget;
  slotOf_.assign(size_t(count) + 1, 0);
  refs_.clear();
  unknown_ = false;
  if (Declined d = LoadFirstIndex(db, moves, count); d != Declined::No) return d;
  removed_.assign(refs_.size(), false);
  if (Declined d = LoadOtherIndexes(db); d != Declined::No) return d;
  return CheckRecords(db, foresee, count);
}

// One store for each index to rebuild, as the layout gives its keys.
IndexRebuild::Declined IndexRebuild::PlanStores(Database& db) {
  if (keyNrs_.empty() || db.File() == nullptr) return Declined::NoIndexes;
  int32_t recordLength = 0;
  uint16_t keyCount = 0;
  std::vector<KeySpec> keys;
  db.GetLayout(recordLength, keyCount, keys);
  stores_.clear();
  for (uint16_t k : keyNrs_) {
    if (k < 1 || k > keys.size()) return Declined::UnknownIndex;
    KeyStore s;
    s.keyNr = k;
    s.duplicates = keys[k - 1].AllowDuplicates;
    s.stride = 1 + std::min<size_t>(keys[k - 1].KeyLength, Database::MaxKeyLength);
    stores_.push_back(std::move(s));
  }
  return Declined::No;
}

// The records, as the first index names them, with their keys there.
IndexRebuild::Declined IndexRebuild::LoadFirstIndex(Database& db, const Moves& moves, int32_t count) {
  int32_t ref = 0;
  std::string& key = key_;
  KeyStore& first = stores_[0];
  first.bytes.clear();
  size_t moving = 0;
  db.ClearKey(first.keyNr);
  while (db.NextEntry(first.keyNr, ref, key)) {
    if (ref < 1 || ref > count || slotOf_[size_t(ref)] != 0 || key.empty()) return Declined::FirstIndexStray;
    refs_.push_back(ref);
    slotOf_[size_t(ref)] = uint32_t(refs_.size());
    first.bytes.resize(first.bytes.size() + first.stride);
    first.Put(first.bytes, refs_.size() - 1, key);
    if (moves(key)) ++moving;
  }
  if (!db.Status().IsEndOfIndex()) return Declined::IndexUnreadable;
  // Below a quarter of the records, changing their keys one by one costs
  // less than reading and rebuilding the whole.
  if (refs_.empty() || moving * 4 < refs_.size()) return Declined::FewMove;
  return Declined::No;
}

// Every other index's entries: each names a record of the first, once.
IndexRebuild::Declined IndexRebuild::LoadOtherIndexes(Database& db) {
  int32_t ref = 0;
  std::string& key = key_;
  for (KeyStore& s : stores_) {
    if (&s == &stores_[0]) continue;
    s.bytes.assign(refs_.size() * s.stride, Absent);
    db.ClearKey(s.keyNr);
    while (db.NextEntry(s.keyNr, ref, key)) {
      const long slot = SlotOf(ref);
      if (slot < 0 || key.empty() || s.bytes[size_t(slot) * s.stride] != Absent) return Declined::OtherIndexStray;
      s.Put(s.bytes, size_t(slot), key);
    }
    if (!db.Status().IsEndOfIndex()) return Declined::IndexUnreadable;
  }
  return Declined::No;
}

// Each record gives exactly the keys the indexes hold for it (read in file
// order, front to back), and no key of an index without duplicates
// belongs to two records once the walk is done: the keys of those indexes
// as the walk will leave them go to a copy, which is checked.
IndexRebuild::Declined IndexRebuild::CheckRecords(Database& db, const Foresee& foresee, int32_t count) {
  std::string& key = key_;
  std::vector<std::vector<uint8_t>> future(stores_.size());
  for (size_t i = 0; i < stores_.size(); ++i)
    if (!stores_[i].duplicates) future[i] = stores_[i].bytes;
  std::vector<bool> goes(refs_.size(), false);
  std::vector<uint8_t> rec(recordSize_), changed(recordSize_);
  for (int32_t r = 1; r <= count; ++r) {
    const long slot = SlotOf(r);
    if (slot < 0) continue;
    db.GetRec(r, rec.data());
    if (!db.Status().ok()) return Declined::RecordUnreadable;
    for (const KeyStore& s : stores_) {
      db.BuildKeyInto(rec.data(), s.keyNr, key);
      if (key.size() > s.stride - 1) key.resize(s.stride - 1);
      const uint8_t* stored = s.bytes.data() + size_t(slot) * s.stride;
      const bool same = key.empty() ? stored[0] == Absent
                                    : stored[0] == key.size() && std::memcmp(stored + 1, key.data(), key.size()) == 0;
      if (!same) return Declined::KeysNotRecords;
    }
    const Fate fate = foresee(rec.data(), changed.data());
    goes[size_t(slot)] = fate == Fate::Remove;
    if (fate != Fate::Change) continue;
    for (size_t i = 0; i < stores_.size(); ++i) {
      if (future[i].empty()) continue;
      db.BuildKeyInto(changed.data(), stores_[i].keyNr, key);
      stores_[i].Put(future[i], size_t(slot), key);
    }
  }
  for (size_t i = 0; i < stores_.size(); ++i) {
    if (future[i].empty()) continue;
    const KeyStore& s = stores_[i];
    const std::vector<uint32_t> order = Order(s, future[i], goes);
    for (size_t j = 1; j < order.size(); ++j)
      if (Compare(future[i].data() + size_t(order[j - 1]) * s.stride, future[i].data() + size_t(order[j]) * s.stride) == 0)
        return Declined::KeyTakenTwice;
  }
  return Declined::No;
}

void IndexRebuild::Changed(Database& db, int32_t ref, const void* rec) {
  const long slot = SlotOf(ref);
  if (slot < 0) {
    unknown_ = true;
    return;
  }
  for (KeyStore& s : stores_) {
    db.BuildKeyInto(rec, s.keyNr, key_);
    s.Put(s.bytes, size_t(slot), key_);
  }
}

void IndexRebuild::Removed(int32_t ref) {
  const long slot = SlotOf(ref);
  if (slot < 0)
    unknown_ = true;
  else
    removed_[size_t(slot)] = true;
}

void IndexRebuild::Apply(Database& db) {
  if (unknown_) db.Fail("Unable to add key to index!");
  db.Lock();
  for (KeyStore& s : stores_) {
    const std::vector<uint32_t> order = Order(s, s.bytes, removed_);
    Entries entries{order, refs_, s.bytes.data(), s.stride};
    db.ReplaceEntries(s.keyNr, order.size(), EntryAt, &entries);
    if (!EngineOk) db.Fail("Unable to add key to index!");
    // Its keys are not needed again.
    std::vector<uint8_t>().swap(s.bytes);
  }
  db.Unlock();
}
