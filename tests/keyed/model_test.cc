// Randomized test against an in-memory model: long runs of record and key
// operations on a keyed file with indexes of key lengths 1, 15 and 35, with
// and without duplicates, growing every tree to three levels and shrinking
// it to nothing. After each phase the checker must find the files sound and
// a reopened file must hold exactly what the model holds.
//
// ARVOLEN_KEYED_MODEL_SCALE (default 1) multiplies the sizes and the number
// of seeds for longer runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/reader.h"
#include "support/keyed_fixture.h"

using namespace keyedtest;

namespace {

// Drives the engine and a model made of standard containers through the same random operations and
// compares their answers after each one. RunSeed sets the phases; MixedStep picks an operation by
// weight, and the helpers apply it to kf_ and model_, with choices and data drawn from rng_. The
// engine reports through the globals EngineOk and EngineError, which must be read before the next
// engine call. A failed ASSERT leaves just the helper it is in, so the loops test HasFatalFailure
// before they go on.
constexpr int32_t S = 60;
constexpr int Keys = 6;
const KeySpec kSpecs[Keys] = {{1, true}, {1, false}, {15, false}, {15, true}, {35, false}, {35, true}};

int Scale() {
  const char* s = std::getenv("ARVOLEN_KEYED_MODEL_SCALE");
  int v = s ? std::atoi(s) : 1;
  // An unset variable gives 1, and zero, negative or non-numeric text is raised to 1.
  return v < 1 ? 1 : v;
}

struct Rec {
  std::vector<uint8_t> data;
  // No value means the record has no entry in that index, because a unique index refused the key.
  // An empty string is a real key.
  std::optional<std::string> keys[Keys];
};

class Model {
 public:
  std::map<int32_t, Rec> records;
  // Pairs sort by key bytes taken as unsigned, a prefix before its longer forms, then by record
  // number. NextKey is held to exactly this order.
  std::set<std::pair<std::string, int32_t>> index[Keys];

  bool KeyTaken(int k, const std::string& key) const {
    // INT32_MIN sorts before any record number in use, so the search lands on the first entry of
    // the key.
    auto it = index[k].lower_bound({key, INT32_MIN});
    return it != index[k].end() && it->first == key;
  }
  // The record FindKey must answer: the smallest record number of the key.
  std::optional<int32_t> Find(int k, const std::string& key) const {
    auto it = index[k].lower_bound({key, INT32_MIN});
    if (it == index[k].end() || it->first != key) return std::nullopt;
    return it->second;
  }
};

class KeyedModel : public EngineTest {
 protected:
  void RunSeed(uint32_t seed);

  void Open() {
    OpenKeyedFile(kf_, Base());
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Reopen() {
    CloseKeyedFile(kf_);
    ASSERT_TRUE(EngineOk) << EngineError;
    Open();
  }
  void TearDown() override {
    if (kf_) CloseKeyedFile(kf_);
    EngineTest::TearDown();
  }

  std::string RandomKey(int k) {
    // Small alphabets for the short keys, so that equal keys are common.
    static const char small[] = {'a', 'b', '\0', '\x82', '\xff'};
    std::string s;
    switch (k) {
      case 0: case 1:
        if (Pick(10) != 0) s.push_back(char(Pick(256)));
        return s;
      case 2: case 3: {
        size_t n = Pick(16);
        // Zero bytes are in the alphabet on purpose: pages pad keys with zeros, so "a" and "a"
        // followed by a zero byte differ only in their stored length.
        for (size_t i = 0; i < n; ++i) s.push_back(small[Pick(k == 3 ? 3 : 5)]);
        return s;
      }
      default: {
        size_t n = Pick(36);
        for (size_t i = 0; i < n; ++i) s.push_back(char(Pick(256)));
        return s;
      }
    }
  }
  uint32_t Pick(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
  std::vector<uint8_t> RandomData() {
    // One record in five may reach 599 bytes and the others 119, so with 60-byte sections both
    // single sections and long chains occur.
    std::vector<uint8_t> d(Pick(5) == 0 ? Pick(600) : Pick(120));
    for (auto& b : d) b = uint8_t(rng_());
    return d;
  }
  // The model must hold at least one record; with none, this would dereference the end iterator.
  // Callers check for that first.
  int32_t AnyRecord() {
    auto it = model_.records.begin();
    std::advance(it, long(Pick(uint32_t(model_.records.size()))));
    return it->first;
  }

  void Add();
  void Remove(int32_t ref);
  void Put();
  void Find();
  void Walk();
  void Get(int32_t ref);
  void MixedStep(int addWeight, int removeWeight);
  void VerifyAll();
  void ExpectSound(const char* phase);
  int Height(int k);

  std::mt19937 rng_;
  Model model_;
  KeyedFile* kf_ = nullptr;
};

// The record goes in first, because its number is part of every key entry.
void KeyedModel::Add() {
  Rec rec;
  rec.data = RandomData();
  int32_t ref = 0;
  AddVariableRecord(kf_, ref, rec.data.data(), uint16_t(rec.data.size()));
  ASSERT_TRUE(EngineOk) << EngineError;
  // A number freed earlier may come back, but never one that is still in use.
  ASSERT_EQ(model_.records.count(ref), 0u);
  for (int k = 0; k < Keys; ++k) {
    std::string key = RandomKey(k);
    bool taken = !kSpecs[k].AllowDuplicates && model_.KeyTaken(k, key);
    AddKey(kf_, uint16_t(k + 1), ref, key);
    if (taken) {
      ASSERT_EQ(EngineError, ErrKeyEntryPresent) << "key " << k + 1;
      // A refused key leaves the record in place, just without an entry in this index.
      continue;
    }
    ASSERT_TRUE(EngineOk) << "key " << k + 1 << ": " << EngineError;
    rec.keys[k] = key;
    model_.index[k].insert({key, ref});
  }
  model_.records[ref] = std::move(rec);
}

// Key entries go before the record, so no index is left pointing at a freed number.
void KeyedModel::Remove(int32_t ref) {
  Rec& rec = model_.records[ref];
  for (int k = 0; k < Keys; ++k) {
    if (!rec.keys[k]) continue;
    DeleteKey(kf_, uint16_t(k + 1), ref, *rec.keys[k]);
    ASSERT_TRUE(EngineOk) << "key " << k + 1 << ": " << EngineError;
    model_.index[k].erase({*rec.keys[k], ref});
    // With duplicates the same key with this record number is gone now.
    if (kSpecs[k].AllowDuplicates) {
      DeleteKey(kf_, uint16_t(k + 1), ref, *rec.keys[k]);
      ASSERT_EQ(EngineError, ErrKeyEntryNotFound);
    }
  }
  DeleteVariableRecord(kf_, ref);
  ASSERT_TRUE(EngineOk) << EngineError;
  model_.records.erase(ref);
}

// The new length is unrelated to the old one, so the section chain may grow or shrink while the
// record number and keys stay.
void KeyedModel::Put() {
  int32_t ref = AnyRecord();
  std::vector<uint8_t> data = RandomData();
  PutVariableRecord(kf_, ref, data.data(), uint16_t(data.size()));
  ASSERT_TRUE(EngineOk) << EngineError;
  model_.records[ref].data = data;
}

void KeyedModel::Get(int32_t ref) {
  const auto& want = model_.records[ref].data;
  std::vector<uint8_t> got(700);
  // len carries the buffer's size in and the record's length out; 700 is above the longest record
  // made here.
  uint16_t len = uint16_t(got.size());
  GetVariableRecord(kf_, ref, got.data(), len);
  ASSERT_TRUE(EngineOk) << EngineError;
  got.resize(len);
  ASSERT_EQ(got, want) << "record " << ref;
}

void KeyedModel::Find() {
  int k = int(Pick(Keys));
  std::string key = RandomKey(k);
  // Long random keys almost never match, so about half the searches borrow a stored key to get
  // hits.
  if (!model_.records.empty() && Pick(2) == 0) {
    auto& rec = model_.records[AnyRecord()];
    if (rec.keys[k]) key = *rec.keys[k];
  }
  int32_t ref = -1;
  FindKey(kf_, uint16_t(k + 1), ref, key);
  std::optional<int32_t> want = model_.Find(k, key);
  if (want) {
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_EQ(ref, *want);
    ASSERT_TRUE(KeyExists(kf_, uint16_t(k + 1), ref, key));
  } else {
    ASSERT_EQ(EngineError, ErrKeyNotFound);
    ASSERT_FALSE(KeyExists(kf_, uint16_t(k + 1), 0, key));
  }
}

void KeyedModel::Walk() {
  int k = int(Pick(Keys));
  auto& idx = model_.index[k];
  auto it = idx.begin();
  if (Pick(2) == 0 && !idx.empty()) {
    // From a found entry: the first of its key.
    it = idx.begin();
    std::advance(it, long(Pick(uint32_t(idx.size()))));
    // FindKey answers the smallest record number, so the iterator steps back to match. With (a,3),
    // (a,8), (b,2) and (a,8) picked, FindKey gives 3 and the next NextKey must give (a,8).
    it = idx.lower_bound({it->first, INT32_MIN});
    int32_t ref = 0;
    FindKey(kf_, uint16_t(k + 1), ref, it->first);
    ASSERT_TRUE(EngineOk);
    ASSERT_EQ(ref, it->second);
    ++it;
  } else {
    // With the position cleared, NextKey starts at the first entry, or reports the end at once
    // when the index is empty.
    ClearKeyPosition(kf_, uint16_t(k + 1));
  }
  std::string key;
  int32_t ref = 0;
  for (int step = 0; step < 30; ++step) {
    NextKey(kf_, uint16_t(k + 1), ref, key);
    if (it == idx.end()) {
      ASSERT_EQ(EngineError, ErrEndOfIndex);
      return;
    }
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_EQ(key, it->first);
    ASSERT_EQ(ref, it->second);
    ++it;
  }
}

void KeyedModel::MixedStep(int addWeight, int removeWeight) {
  // The last 30 parts are 8 Put, 10 Find, 6 Walk and 6 Get. With weights 85 and 8, r runs from 0
  // to 122: up to 84 adds, 85 to 92 removes, 93 to 100 puts, 101 to 110 finds, 111 to 116 walks
  // and the rest reads.
  uint32_t r = Pick(uint32_t(addWeight + removeWeight + 30));
  if (r < uint32_t(addWeight) || model_.records.empty()) return Add();
  r -= uint32_t(addWeight);
  if (r < uint32_t(removeWeight)) return Remove(AnyRecord());
  r -= uint32_t(removeWeight);
  if (r < 8) return Put();
  if (r < 18) return Find();
  if (r < 24) return Walk();
  return Get(AnyRecord());
}

void KeyedModel::VerifyAll() {
  for (int k = 0; k < Keys; ++k) {
    ClearKeyPosition(kf_, uint16_t(k + 1));
    auto it = model_.index[k].begin();
    std::string key;
    int32_t ref = 0;
    for (;;) {
      NextKey(kf_, uint16_t(k + 1), ref, key);
      if (!EngineOk) break;
      ASSERT_NE(it, model_.index[k].end()) << "key " << k + 1;
      ASSERT_EQ(key, it->first);
      ASSERT_EQ(ref, it->second);
      ++it;
    }
    // The loop stops on any error, so this tells a true end from a failure, and the next check
    // tells it from an end that came too early.
    ASSERT_EQ(EngineError, ErrEndOfIndex);
    ASSERT_EQ(it, model_.index[k].end()) << "key " << k + 1;
  }
  for (auto& [ref, rec] : model_.records) {
    Get(ref);
    if (HasFatalFailure()) return;
  }
}

// The file is closed first so that the checker sees finished files, not pages still held by the
// engine. Problems are nonfatal failures, so the file is opened again either way.
void KeyedModel::ExpectSound(const char* phase) {
  CloseKeyedFile(kf_);
  ASSERT_TRUE(EngineOk) << EngineError;
  auto problems = keyed::CheckKeyedFile(Base());
  for (size_t i = 0; i < problems.size() && i < 20; ++i) ADD_FAILURE() << phase << ": " << problems[i];
  Open();
}

int KeyedModel::Height(int k) {
  keyed::KeyedFileReader r;
  std::string error;
  EXPECT_TRUE(r.Open(Base(), error)) << error;
  int h = 0;
  // Leaves of a B-tree all lie at one depth, so following the leftmost child counts the levels.
  // Page 0 means no page, giving an empty tree height 0, and the limit of 9 ends a looping chain.
  for (int32_t page = r.index(k + 1).root; page != 0 && h < 9; ++h) {
    keyed::Page p;
    if (!r.ReadPage(k + 1, page, p)) return -1;
    page = p.left;
  }
  return h;
}

void KeyedModel::RunSeed(uint32_t seed) {
  rng_.seed(seed);
  model_ = Model{};
  CreateKeyedFile(Base(), S, Keys, kSpecs);
  ASSERT_TRUE(EngineOk);
  Open();
  const int scale = Scale();

  // Grow until the trees have three levels.
  for (int i = 0; i < 7000 * scale; ++i) {
    // Of 123 parts 85 add and 8 remove, so 7000 steps leave about 4400 records. Two levels hold at
    // most 62 + 63 * 62 = 3968 entries, so an index that takes every record needs a third.
    MixedStep(85, 8);
    if (HasFatalFailure()) return;
  }
  ExpectSound("grown");
  VerifyAll();
  if (HasFatalFailure()) return;
  CloseKeyedFile(kf_);
  // Index 1 is left out: it is unique with one-byte keys, so it holds at most 257 entries, too few
  // for three levels.
  for (int k : {0, 2, 3, 4, 5}) EXPECT_GE(Height(k), 3) << "key " << k + 1;
  Open();

  // Mixed work on the grown trees, reopened halfway.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1500 * scale; ++i) {
      // Equal weights keep the size roughly level while pages keep splitting and merging.
      MixedStep(30, 30);
      if (HasFatalFailure()) return;
    }
    Reopen();
  }
  ExpectSound("mixed");
  VerifyAll();
  if (HasFatalFailure()) return;

  // Shrink to nothing.
  while (!model_.records.empty()) {
    Remove(AnyRecord());
    if (Pick(10) == 0) Find();
    if (Pick(40) == 0) Walk();
    if (HasFatalFailure()) return;
  }
  ExpectSound("empty");
  VerifyAll();
  CloseKeyedFile(kf_);
  keyed::KeyedFileReader r;
  std::string error;
  ASSERT_TRUE(r.Open(Base(), error));
  for (int k = 1; k <= Keys; ++k) {
    EXPECT_EQ(r.index(k).root, 0);
    EXPECT_EQ(r.index(k).keyTotal, 0);
    // Freed pages stay in the file on the free chain, so in an emptied index the two counts agree;
    // a page lost on the way would make them differ. The data file's sections are held to the same
    // rule below.
    EXPECT_EQ(r.index(k).freeCount, r.index(k).pageCount);
  }
  EXPECT_EQ(r.data().freeCount, r.data().recordCount);
  Open();
}

}  // namespace

TEST_F(KeyedModel, RandomOperationsMatchTheModel) {
  // The scale multiplies both the seeds and the steps of each, so 3 means about nine times the
  // work.
  int seeds = Scale();
  for (int s = 0; s < seeds; ++s) {
    SCOPED_TRACE("seed " + std::to_string(s + 1));
    RunSeed(uint32_t(s + 1));
    if (HasFatalFailure()) return;
  }
}
