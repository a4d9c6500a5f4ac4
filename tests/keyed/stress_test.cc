// Eight stations at once on one keyed file under DOS region locks: each
// adds, deletes and reads records with their keys, taking the exclusive
// lock around every change. Afterwards the file is sound and holds exactly
// what the stations say they left in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/reader.h"
#include "platform/bytes.h"
#include "support/keyed_fixture.h"
#include "support/keyed_stations.h"

using namespace keyedtest;

namespace {

constexpr int kStations = 8;
constexpr int kOpsPerStation = 2000;
constexpr int32_t kRecordLength = 32;
const KeySpec kKeys[] = {{12, false}, {3, true}};

std::string Key1(int station, int item) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "S%dI%06d", station, item);
  return buf;
}

std::string Key2(int item) { return std::to_string(item % 50); }

std::vector<uint8_t> RecordOf(int station, int item) {
  std::vector<uint8_t> rec(kRecordLength, uint8_t(station));
  PutI32(rec.data() + 4, station);
  PutI32(rec.data() + 8, item);
  return rec;
}

// Repeats an engine call while it fails with a passing condition (another
// station holds the lock); false when it fails otherwise.
template <class F>
bool Retried(F call) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    call();
    if (EngineOk) return true;
    if (EngineErrorClass() != ClassRetry) return false;
  }
  return false;
}

// One station's run; answers 0 and reports "adds deletes" on success,
// else a code naming the step that failed.
int RunStation(Station& s, const std::string& base, int station) {
  InitEngine(2, 0x40000000, 0);
  KeyedFile* kf = nullptr;
  if (!Retried([&] { OpenKeyedFile(kf, base, {.net = true}); })) return 10;
  s.Send("open");
  if (s.Receive() != "go") return 11;
  std::mt19937 rng(uint32_t(station) * 7919u + 1);
  struct Live {
    int item;
    int32_t ref;
  };
  std::vector<Live> live;
  int adds = 0, deletes = 0;
  for (int n = 0; n < kOpsPerStation; ++n) {
    uint32_t pick = rng() % 100;
    if (pick < 45 || live.empty()) {
      int item = n;
      std::vector<uint8_t> rec = RecordOf(station, item);
      int32_t ref = 0;
      if (!Retried([&] { LockFileBlock(kf); })) return 20;
      AddRecord(kf, ref, rec.data());
      if (!EngineOk) return 21;
      AddKey(kf, 1, ref, Key1(station, item));
      if (!EngineOk) return 22;
      AddKey(kf, 2, ref, Key2(item));
      if (!EngineOk) return 23;
      UnlockFileBlock(kf);
      if (!EngineOk) return 24;
      live.push_back({item, ref});
      ++adds;
    } else if (pick < 70) {
      size_t at = rng() % live.size();
      Live l = live[at];
      live.erase(live.begin() + long(at));
      if (!Retried([&] { LockFileBlock(kf); })) return 30;
      DeleteKey(kf, 1, l.ref, Key1(station, l.item));
      if (!EngineOk) return 31;
      DeleteKey(kf, 2, l.ref, Key2(l.item));
      if (!EngineOk) return 32;
      DeleteRecord(kf, l.ref);
      if (!EngineOk) return 33;
      UnlockFileBlock(kf);
      if (!EngineOk) return 34;
      ++deletes;
    } else {
      // Reads see this station's records through the others' changes.
      const Live& l = live[rng() % live.size()];
      int32_t ref = 0;
      if (!Retried([&] { FindKey(kf, 1, ref, Key1(station, l.item)); })) return 40;
      if (ref != l.ref) return 41;
      std::vector<uint8_t> rec(kRecordLength);
      if (!Retried([&] { GetRecord(kf, ref, rec.data(), false); })) return 42;
      if (rec != RecordOf(station, l.item)) return 43;
      std::string key = Key1(station, l.item);
      int32_t nextRef = ref;
      if (!Retried([&] { NextKey(kf, 1, nextRef, key); }) && EngineErrorClass() != ClassAnswer)
        return 44;
    }
  }
  CloseKeyedFile(kf);
  if (!EngineOk) return 50;
  s.Send(std::to_string(adds) + " " + std::to_string(deletes));
  return 0;
}

}  // namespace

TEST(KeyedStress, EightStationsKeepTheFileConsistent) {
  if (EngineStarted()) ExitEngine();
  ASSERT_EQ(InitEngine(2, 0x40000000, 0), 8);
  keyedtest::TempDir dir;
  const std::string base = dir / "STRESS";
  CreateKeyedFile(base, kRecordLength, 2, kKeys);
  ASSERT_TRUE(EngineOk);
  ExitEngine();

  std::vector<std::unique_ptr<Station>> stations;
  for (int s = 1; s <= kStations; ++s)
    stations.push_back(
        std::make_unique<Station>([&, s](Station& self) { return RunStation(self, base, s); }));
  // Every station opens before any takes a lock: opening waits while a
  // lock is held.
  for (auto& s : stations) ASSERT_EQ(s->Receive(), "open");
  for (auto& s : stations) s->Send("go");
  int64_t used = 0;
  for (auto& s : stations) {
    std::string report = s->Receive();
    int code = s->Wait();
    ASSERT_EQ(code, 0) << "station failed at step " << code;
    int adds = 0, deletes = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %d", &adds, &deletes), 2) << report;
    used += adds - deletes;
  }

  keyed::CheckOptions o;
  o.variableRecords = false;
  std::vector<std::string> problems = keyed::CheckKeyedFile(base, o);
  EXPECT_TRUE(problems.empty()) << problems.front();
  keyed::KeyedFileReader r;
  std::string error;
  ASSERT_TRUE(r.Open(base, error)) << error;
  EXPECT_EQ(r.data().recordCount - r.data().freeCount, used);
  EXPECT_EQ(r.index(1).keyTotal, used);
  EXPECT_EQ(r.index(2).keyTotal, used);
  EXPECT_EQ(r.data().modified, 0);
}
