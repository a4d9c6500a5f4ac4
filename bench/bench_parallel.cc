// The whole processing run on the seven-database demo host (120 areas,
// ALLFILES and six group databases, as arvolen-mkhost --records N writes
// it), with the last area moved to the front so that every record of every
// database is renumbered: the databases cleaned one after the other and
// side by side, at 100,000 records (and 1,000,000 with
// ARVOLEN_BENCH_MILLION=1, side by side only).
//
// The floor is a synced copy of the databases' bytes on the same disk: each
// file of the database directory read and written to a new file, which is
// then flushed, as the run's backup copies and its closing flushes them.
// The summary prints, per size, the fastest run of each way, and the floor
// line: the side-by-side run as a ratio to the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/arealist.h"
#include "host/host.h"
#include "keyed/engine.h"
#include "mkhost/lib/demohost.h"
#include "processing/processing.h"
#include "screen/scripted.h"
#include "support/benchhost.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Hosts {
  std::string root = MakeScratchDirectory("arvolen-parallel-");
  std::map<int, std::string> bySize;
  ~Hosts() { RemoveScratchDirectory(root); }
  const std::string& Get(int records) {
    auto it = bySize.find(records);
    if (it != bySize.end()) return it->second;
    DemoHostOptions o;  // 120 areas, six groups
    o.fileRecords = records;
    o.writeRecordFiles = false;
    const std::string dir = root + "host" + std::to_string(records) + "/";
    std::string error;
    if (!WriteDemoHost(dir, o, error)) throw std::runtime_error(error);
    return bySize[records] = dir;
  }
};

Hosts& TheHosts() {
  static Hosts hosts;
  return hosts;
}

// The fastest time of each way and size.
std::map<std::string, double>& Best() {
  static std::map<std::string, double> best;
  return best;
}

void Note(const std::string& what, int records, double ms) {
  const std::string key = what + " " + std::to_string(records);
  auto it = Best().find(key);
  if (it == Best().end() || ms < it->second) Best()[key] = ms;
}

std::string CopyHost(const std::string& from) { return CopyHostTo(from, TheHosts().root + "work/"); }

void Run(benchmark::State& state, int atOnce, const char* what) {
  const int records = int(state.range(0));
  const std::string& host = TheHosts().Get(records);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  RunOptions options;
  options.databasesAtOnce = atOnce;
  for (auto _ : state) {
    state.PauseTiming();
    CopyHost(host);
    ::sync();  // a host at rest
    MoveLastToFront();
    ScriptedScreen screen({KeyEnter, KeyEnter, KeyEnter});
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ProcessChanges(options);
    Note(what, records, Ms(t0, Clock::now()));
    state.PauseTiming();
    FreeAreaList();
    state.ResumeTiming();
  }
  state.counters["records"] = records;
}

// Copies every file of the databases' directory to a new file and flushes
// it, as a durable copy of the databases' bytes is made.
void Floor(benchmark::State& state) {
  const int records = int(state.range(0));
  const std::string db = TheHosts().Get(records) + "FILEDB/";
  const std::string to = TheHosts().root + "floor/";
  std::vector<char> buffer(size_t(1) << 20);
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    ::sync();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    for (const auto& e : fs::directory_iterator(db)) {
      if (!e.is_regular_file()) continue;
      const int in = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open((to + e.path().filename().string()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (in < 0 || out < 0) throw std::runtime_error("floor copy");
      for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
        if (::write(out, buffer.data(), size_t(n)) != n) throw std::runtime_error("floor write");
      ::fdatasync(out);
      ::close(in);
      ::close(out);
    }
    const int dir = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
    Note("floor", records, Ms(t0, Clock::now()));
  }
}

void BM_WholeRunOneAtATime(benchmark::State& state) { Run(state, 1, "sequential"); }
void BM_WholeRunSideBySide(benchmark::State& state) { Run(state, 0, "side-by-side"); }
// Two and four at once, beside the default (as many as the cores).
void BM_WholeRunTwoAtOnce(benchmark::State& state) { Run(state, 2, "two"); }
void BM_WholeRunFourAtOnce(benchmark::State& state) { Run(state, 4, "four"); }
void BM_SyncedCopyOfTheDatabases(benchmark::State& state) { Floor(state); }

bool Million() { return std::getenv("ARVOLEN_BENCH_MILLION") != nullptr; }

void Register() {
  for (auto* b : {benchmark::RegisterBenchmark("BM_WholeRunOneAtATime", BM_WholeRunOneAtATime),
                  benchmark::RegisterBenchmark("BM_WholeRunTwoAtOnce", BM_WholeRunTwoAtOnce),
                  benchmark::RegisterBenchmark("BM_WholeRunFourAtOnce", BM_WholeRunFourAtOnce)})
    b->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  auto* side = benchmark::RegisterBenchmark("BM_WholeRunSideBySide", BM_WholeRunSideBySide);
  auto* floor = benchmark::RegisterBenchmark("BM_SyncedCopyOfTheDatabases", BM_SyncedCopyOfTheDatabases);
  for (auto* b : {side, floor}) {
    b->Arg(100000);
    if (Million()) b->Arg(1000000);
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

void Summary() {
  std::printf("\nSeven-database demo host, last area to the front (fastest of 3, ms):\n");
  std::printf("%10s %12s %8s %8s %14s %10s %10s %12s\n", "records", "sequential", "two", "four", "side by side",
              "floor", "seq/side", "side/floor");
  for (const int records : {100000, 1000000}) {
    const auto get = [&](const char* what) {
      auto it = Best().find(std::string(what) + " " + std::to_string(records));
      return it == Best().end() ? 0.0 : it->second;
    };
    const double seq = get("sequential"), side = get("side-by-side"), floor = get("floor");
    if (side == 0) continue;
    std::printf("%10d %12.0f %8.0f %8.0f %14.0f %10.0f %9.2fx %11.2fx\n", records, seq, get("two"), get("four"), side,
                floor, seq > 0 ? seq / side : 0.0, floor > 0 ? side / floor : 0.0);
  }
  for (const int records : {100000, 1000000}) {
    auto side = Best().find("side-by-side " + std::to_string(records));
    auto floor = Best().find("floor " + std::to_string(records));
    if (side == Best().end() || floor == Best().end()) continue;
    std::printf("floor %d records: side by side %.0f ms / synced copy %.0f ms = %.2fx (target <= 1.5x)\n", records,
                side->second, floor->second, side->second / floor->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary();
  return 0;
}
