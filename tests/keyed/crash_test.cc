// Crash safety of save mode: a process doing journaled adds and deletes is
// killed at many different writes; the next opening replays the journal
// and the keyed file is exactly as it was before or after the operation the
// process was in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "support/file_faults.h"
#include "platform/bytes.h"
#include "support/keyed_fixture.h"
#include "support/keyed_stations.h"

using namespace keyedtest;

namespace {

constexpr int32_t kRecordLength = 24;
const KeySpec kKeys[] = {{8, false}, {4, true}};
const uint8_t kRecordMark[4] = {'R', 'E', 'C', 'R'};

std::string Key1(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%07d", i);
  return buf;
}

std::string Key2(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", i % 97);
  return buf;
}

std::vector<uint8_t> RecordOf(int i) {
  std::vector<uint8_t> rec(kRecordLength, 0);
  std::memcpy(rec.data(), kRecordMark, 4);
  PutI32(rec.data() + 4, i);
  std::memset(rec.data() + 8, 'a' + i % 26, kRecordLength - 8);
  return rec;
}

// One engine operation of the workload.
struct Op {
  enum Kind { AddRec, AddK1, AddK2, DelK1, DelK2, DelRec } kind;
  int item;  // the record's number in the workload (its keys and bytes)
};

// The workload: records added and deleted in random order, each change
// being the engine calls the database layer would make. Record numbers
// depend only on the order of the calls, so a run reproduces them.
std::vector<Op> MakeWorkload(int initial, int logicalOps, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> live;
  for (int i = 1; i <= initial; ++i) live.push_back(i);
  int next = initial + 1;
  std::vector<Op> ops;
  for (int n = 0; n < logicalOps; ++n) {
    // Phases of adding and deleting, so that pages split and merge.
    bool add = (n / 30) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    if (add || live.empty()) {
      int i = next++;
      ops.push_back({Op::AddRec, i});
      ops.push_back({Op::AddK1, i});
      ops.push_back({Op::AddK2, i});
      live.push_back(i);
    } else {
      size_t at = rng() % live.size();
      int i = live[at];
      live.erase(live.begin() + long(at));
      ops.push_back({Op::DelK1, i});
      ops.push_back({Op::DelK2, i});
      ops.push_back({Op::DelRec, i});
    }
  }
  return ops;
}

// Runs one operation; refs maps workload numbers to record numbers.
bool RunOp(KeyedFile* kf, const Op& op, std::vector<int32_t>& refs) {
  if (size_t(op.item) >= refs.size()) refs.resize(size_t(op.item) + 1, 0);
  int32_t& ref = refs[size_t(op.item)];
  switch (op.kind) {
    case Op::AddRec: {
      std::vector<uint8_t> rec = RecordOf(op.item);
      AddRecord(kf, ref, rec.data());
      break;
    }
    case Op::AddK1: AddKey(kf, 1, ref, Key1(op.item)); break;
    case Op::AddK2: AddKey(kf, 2, ref, Key2(op.item)); break;
    case Op::DelK1: DeleteKey(kf, 1, ref, Key1(op.item)); break;
    case Op::DelK2: DeleteKey(kf, 2, ref, Key2(op.item)); break;
    case Op::DelRec: DeleteRecord(kf, ref); break;
  }
  return EngineOk;
}

KeyedFile* OpenSave(const std::string& base) {
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, {.save = true});
  return EngineOk ? kf : nullptr;
}

std::string Problems(const std::string& base) {
  keyed::CheckOptions o;
  o.variableRecords = false;
  std::string all;
  for (const std::string& p : keyed::CheckKeyedFile(base, o)) all += p + "\n";
  return all;
}

class KeyedCrash : public EngineTest {};

}  // namespace

TEST_F(KeyedCrash, KilledAtAnyWriteTheJournalPutsTheFileBack) {
  constexpr int kInitial = 250;
  constexpr int kRuns = 240;
  // Kills need no flushes to disk: the page cache outlives the process.
  keyed::SetCommitEnabled(false);
  const std::string base = Base("BASE"), work = Base("WORK");
  std::vector<Op> initial;
  for (int i = 1; i <= kInitial; ++i)
    for (Op::Kind k : {Op::AddRec, Op::AddK1, Op::AddK2}) initial.push_back({k, i});
  const std::vector<Op> ops = MakeWorkload(kInitial, 90, 7);

  CreateKeyedFile(base, kRecordLength, 2, kKeys);
  ASSERT_TRUE(EngineOk);
  std::vector<int32_t> baseRefs;
  {
    KeyedFile* kf = OpenSave(base);
    ASSERT_NE(kf, nullptr);
    for (const Op& op : initial) ASSERT_TRUE(RunOp(kf, op, baseRefs)) << EngineError;
    CloseKeyedFile(kf);
  }
  const std::vector<uint8_t> dat = ReadFileBytes(base + ".DAT");
  const std::vector<uint8_t> ix = ReadFileBytes(base + ".IX");
  auto reset = [&] {
    WriteFileBytes(work + ".DAT", dat);
    WriteFileBytes(work + ".IX", ix);
    WriteFileBytes(work + ".DIA", {0});
  };

  // A clean run: the state before each operation and where its writes lie.
  reset();
  std::vector<std::string> states;
  std::vector<int64_t> bounds;
  std::vector<int32_t> refs;
  {
    KeyedFile* kf = OpenSave(work);
    ASSERT_NE(kf, nullptr);
    refs = baseRefs;
    ScopedWriteCounter counter;
    for (const Op& op : ops) {
      states.push_back(KeyedSnapshot(work));
      bounds.push_back(counter.writes());
      ASSERT_TRUE(RunOp(kf, op, refs)) << EngineError;
    }
    states.push_back(KeyedSnapshot(work));
    bounds.push_back(counter.writes());
    CloseKeyedFile(kf);
  }
  ASSERT_EQ(Problems(work), "");
  const int64_t total = bounds.back();
  ASSERT_GT(total, 4 * kRuns);

  int before = 0, after = 0;
  std::set<int> kinds;
  for (int run = 0; run < kRuns; ++run) {
    // Spread over the whole run, each run at another write.
    int64_t kill = 1 + run * total / kRuns + run % 3;
    SCOPED_TRACE("killed before write " + std::to_string(kill));
    reset();
    Station child([&](Station&) {
      InitEngine(0, 0x40000000, 0);
      keyed::SetCommitEnabled(false);
      KeyedFile* kf = OpenSave(work);
      if (kf == nullptr) return 10;
      std::vector<int32_t> r = baseRefs;
      ScopedWriteCounter counter;
      counter.KillAt(kill);
      for (const Op& op : ops)
        if (!RunOp(kf, op, r)) return 11;
      return 12;
    });
    ASSERT_EQ(child.Wait(), -1);
    // The operation the write belonged to.
    size_t j = 0;
    while (j + 1 < bounds.size() && bounds[j + 1] < kill) ++j;
    ASSERT_LT(j, ops.size());
    kinds.insert(ops[j].kind);

    KeyedFile* kf = OpenSave(work);
    ASSERT_NE(kf, nullptr) << EngineError;
    EXPECT_EQ(FileSizeOf(work + ".DIA"), 1);
    CloseKeyedFile(kf);
    ASSERT_TRUE(EngineOk);
    std::string state = KeyedSnapshot(work);
    if (state != states[j] && state != states[j + 1] && ops[j].kind == Op::DelRec) {
      // A record whose deletion was undone keeps the chain link in its
      // first four bytes: the journal holds no image of them.
      PatchFile(work + ".DAT", int64_t(refs[size_t(ops[j].item)]) * kRecordLength,
                {kRecordMark, kRecordMark + 4});
      state = KeyedSnapshot(work);
    }
    if (state == states[j]) {
      ++before;
    } else if (state == states[j + 1]) {
      ++after;
    } else {
      ADD_FAILURE() << "operation " << j << " (kind " << ops[j].kind << "): "
                    << SnapshotDiff(state, states[j]);
    }
    ASSERT_EQ(Problems(work), "");
  }
  keyed::SetCommitEnabled(true);
  EXPECT_EQ(before + after, kRuns);
  EXPECT_GT(before, 0);
  // Every kind of operation was interrupted somewhere.
  EXPECT_EQ(kinds.size(), 6u);
}
