// Indexes of a database built anew at the end of a walk that changes the
// keys of most of its records, instead of changed key by key as each
// record changes: one sorted pass per index, the tree written page after
// page (ReplaceIndex).
//
// Only for a database nobody else uses while it is done (no other station,
// the run holding a copy of the files to put back): from the first change
// to the rebuild the indexes do not describe the records.
//
// Load reads the database as it is: every entry of the indexes rebuilt and
// every record they name. It answers false, having changed nothing, unless
// they agree exactly: each index holds, for each record the first index
// names, the key the record gives it and nothing else. A damaged database
// is thus left to the key-by-key changes, with their own checks and
// reports. Load also takes the keys the records will have once the walk
// has changed them as the caller foresees (Foresee), and answers false
// when two records would then share a key of an index without duplicates,
// and when fewer than a quarter of the records will change (Moves, asked
// with each key of the first index): then changing their keys one by one
// costs less.
//
// The walk reports each record it rewrote (Changed) or removed (Removed);
// Apply then replaces the indexes with the keys of the records as they
// are. A record's keys in other indexes are the walk's own business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"

class IndexRebuild {
 public:
  // What the walk will do to a record: keep it, rewrite it (the new
  // record is written to `changed`) or remove it.
  enum class Fate { Keep, Change, Remove };
  using Foresee = std::function<Fate(const void* rec, void* changed)>;
  // Whether the record with this key of the first index will change.
  using Moves = std::function<bool(const std::string& key)>;

  // keys: the indexes to rebuild (the first one names the records);
  // recordSize: the room of a record buffer; memoryLimit: the most the
  // keys held may take (Load answers false for a database that needs
  // more, and when memory runs out).
  IndexRebuild(std::vector<uint16_t> keys, size_t recordSize, size_t memoryLimit);

  bool Load(Database& db, const Moves& moves, const Foresee& foresee);
  // Why the last Load answered false; the walk then changes the keys one
  // by one, which needs none of what Load asks of the file.
  enum class Declined {
    No,                // loaded
    NoIndexes,         // no index to rebuild, or no file
    UnknownIndex,      // an index the layout does not have
    NoRecordCount,     // the file gives no record count
    OverBudget,        // the keys would take more than memoryLimit
    OutOfMemory,       // memory ran out on the way
    FirstIndexStray,   // the first index names a record twice, none, or one past the count
    FewMove,           // under a quarter of the records change: one by one costs less
    OtherIndexStray,   // another index names a record the first does not, or one twice
    IndexUnreadable,   // an index walk ended before its end
    RecordUnreadable,  // a record cannot be read
    KeysNotRecords,    // an index holds a key its record does not give
    KeyTakenTwice,     // after the walk a key of a unique index would be two records'
  };
  Declined WhyNotLoaded() const { return declined_; }
  // The record ref was rewritten as rec, or removed.
  void Changed(Database& db, int32_t ref, const void* rec);
  void Removed(int32_t ref);
  // Replaces each index with the keys of the records as they now are.
  void Apply(Database& db);

  // The records Load found.
  size_t RecordCount() const { return refs_.size(); }

 private:
  struct KeyStore {
    uint16_t keyNr = 0;
    bool duplicates = false;
    size_t stride = 0;           // a length byte, then the key's bytes
    std::vector<uint8_t> bytes;  // one slot a record, in slot order
    void Put(std::vector<uint8_t>& to, size_t slot, const std::string& key) const;
  };
  // The slot of record ref, or -1.
  long SlotOf(int32_t ref) const;
  // The slots not skipped that have a key in bytes (laid out as s.bytes),
  // in the index's order.
  std::vector<uint32_t> Order(const KeyStore& s, const std::vector<uint8_t>& bytes,
                              const std::vector<bool>& skip) const;

  // The phases of Load, each answering Declined::No to go on.
  Declined LoadKeys(Database& db, const Moves& moves, const Foresee& foresee);
  Declined PlanStores(Database& db);
  Declined LoadFirstIndex(Database& db, const Moves& moves, int32_t count);
  Declined LoadOtherIndexes(Database& db);
  Declined CheckRecords(Database& db, const Foresee& foresee, int32_t count);
  void Forget();

  std::vector<uint16_t> keyNrs_;
  size_t recordSize_;
  size_t memoryLimit_;
  std::vector<KeyStore> stores_;
  std::vector<int32_t> refs_;     // by slot
  std::vector<uint32_t> slotOf_;  // by record number: slot + 1, 0 for none
  std::vector<bool> removed_;     // by slot
  bool unknown_ = false;          // a record reported that Load did not find
  Declined declined_ = Declined::No;
  std::string key_;               // room for the keys built
};
