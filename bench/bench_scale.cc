// The program at the format's limits: hosts of 4,000, 16,000 and 65,535
// areas (the most a 16-bit area count holds), and the erasure of 10,000
// and 100,000 files.
//
// Each host has a record and a half per area in its file databases (no
// files on disk: the runs keep them). Two plans run on it through the
// program's own command line, in this process: the dry run of a plan that
// reverses the order of every area, and that plan run for real with the
// run's backup on a fresh copy of the host (the copy is not timed). The
// time per area should not grow with the host: a plan's moves, the
// preview and the run are all linear in the list.
//
// The erasure is the run's own: the files of deleted records, three to a
// directory as a host has them, found one by one (EraseBatch::Add) and
// erased together with the backup on (moved aside with their list of
// erased files flushed, one flush a directory), then removed when the run
// is complete (ForgetErasedFiles). Beside it the same number of files in
// the same directories are removed by plain unlinks, one a file and no
// flush: the floor of any erasure. The summary gives both, the time a
// file and their ratio.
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
#include <memory>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "host/host.h"
#include "mkhost/lib/demohost.h"
#include "processing/backup.h"
#include "processing/cleandb_erase.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string TempRoot() { return MakeScratchDirectory("arvolen-scale-"); }

// Everything the bench writes, removed at exit.
struct Scratch {
  std::string root = TempRoot();
  std::map<int, std::string> hosts;  // by area count
  ~Scratch() { RemoveScratchDirectory(root); }
};

Scratch& Dirs() {
  static Scratch s;
  return s;
}

// The fastest and slowest of the repetitions, by row name.
struct Figures {
  double minMs = 1e300, maxMs = 0;
  int64_t count = 0;  // areas or files
  void Add(double ms) {
    minMs = std::min(minMs, ms);
    maxMs = std::max(maxMs, ms);
  }
};
std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> r;
  return r;
}

// A generated host of n areas and the plan that reverses them, made once.
const std::string& HostOf(int areas) {
  auto it = Dirs().hosts.find(areas);
  if (it != Dirs().hosts.end()) return it->second;
  DemoHostOptions o;
  o.areas = areas;
  o.filesPerArea = 0;
  o.fileRecords = areas + areas / 2;
  o.writeRecordFiles = false;
  // Appended piece by piece: g++ 12 sees a false overlap in "..." + string&&.
  const std::string dir = std::string(Dirs().root).append("host").append(std::to_string(areas)).append("/");
  std::string error;
  if (!WriteDemoHost(dir, o, error)) throw std::runtime_error(error);
  std::string plan = "order";
  for (int n = areas; n >= 1; --n) plan.append(" ").append(std::to_string(n));
  plan += "\n";
  FILE* f = std::fopen((Dirs().root + "reverse" + std::to_string(areas) + ".plan").c_str(), "wb");
  if (!f || std::fwrite(plan.data(), 1, plan.size(), f) != plan.size()) throw std::runtime_error("plan");
  std::fclose(f);
  return Dirs().hosts[areas] = dir;
}

std::string PlanOf(int areas) { return Dirs().root + "reverse" + std::to_string(areas) + ".plan"; }

// Runs the program's command line with standard output and error sent to
// /dev/null; its exit status.
int Quietly(const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::dup(1), err = ::dup(2), null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ProgramHost().Reset();
  const int status = RunCommandLine(args);
  ProgramHost().Reset();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  ::close(null);
  return status;
}

void BM_DryRunReverseEveryArea(benchmark::State& state) {
  const int areas = int(state.range(0));
  const std::string& host = HostOf(areas);
  Figures& f = Results()["dry run/" + std::to_string(areas)];
  f.count = areas;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (Quietly({"plan", PlanOf(areas), "--home", host, "--dry-run"}) != 0) throw std::runtime_error("dry run failed");
    f.Add(Ms(t0, Clock::now()));
  }
  state.counters["ns_per_area"] =
      benchmark::Counter(double(areas) / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunReverseEveryArea(benchmark::State& state) {
  const int areas = int(state.range(0));
  const std::string& host = HostOf(areas);
  const std::string work = Dirs().root + "work/";
  Figures& f = Results()["run/" + std::to_string(areas)];
  f.count = areas;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::copy(host, work, fs::copy_options::recursive);
    if (::chdir(work.c_str()) != 0) throw std::runtime_error("chdir");
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (Quietly({"plan", PlanOf(areas), "--home", work, "--yes", "--keep-files"}) != 0)
      throw std::runtime_error("run failed");
    f.Add(Ms(t0, Clock::now()));
  }
  state.counters["ns_per_area"] =
      benchmark::Counter(double(areas) / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void AreaSizes(benchmark::internal::Benchmark* b) {
  for (int n : {4000, 16000, 65535}) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DryRunReverseEveryArea)->Apply(AreaSizes);
BENCHMARK(BM_RunReverseEveryArea)->Apply(AreaSizes);

// ---------------------------------------------------------------------------
// Erasing files.

constexpr int FilesPerDirectory = 3;

// n small files, three to a directory, under a fresh home directory; the
// program pointed at it. The local paths of the files.
std::vector<std::pair<std::string, std::string>> MakeFiles(int n) {
  const std::string home = Dirs().root + "erase/";
  std::error_code ec;
  fs::remove_all(home, ec);
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < n; ++i) {
    const std::string dir = home + "FILES/AR" + std::to_string(i / FilesPerDirectory) + "/";
    if (i % FilesPerDirectory == 0) fs::create_directories(dir);
    const std::string name = "FILE" + std::to_string(i % FilesPerDirectory) + ".ZIP";
    const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, "demo\r\n", 6) != 6) throw std::runtime_error("cannot write " + dir + name);
    ::close(fd);
    files.emplace_back(dir, name);
  }
  ::sync();
  HomePath = home;
  return files;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Times erase(files), which answers how many it erased, with the run's
// backup on, and the removal of what it moved aside once the run is
// complete; under the row name.
void EraseWithTheBackup(benchmark::State& state, const std::string& row, int (*erase)(const Files&)) {
  const int n = int(state.range(0));
  Figures& f = Results()[row + "/" + std::to_string(n)];
  f.count = n;
  for (auto _ : state) {
    state.PauseTiming();
    const Files files = MakeFiles(n);
    std::string reason;
    if (!CreateBackupDirectory(reason)) throw std::runtime_error(reason);
    auto aside = std::make_unique<EraseAside>();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const int erased = erase(files);
    ForgetErasedFiles();
    f.Add(Ms(t0, Clock::now()));
    state.PauseTiming();
    aside.reset();
    if (erased != n) throw std::runtime_error("only " + std::to_string(erased) + " erased");
    if (!RemoveBackupDirectory(reason)) throw std::runtime_error(reason);
    state.ResumeTiming();
  }
  state.counters["us_per_file"] =
      benchmark::Counter(double(n) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// As a run erases: found one by one, then erased together.
void BM_EraseAsTheRunDoes(benchmark::State& state) {
  EraseWithTheBackup(state, "erase", [](const Files& files) {
    EraseBatch batch;
    for (const auto& [dir, name] : files)
      if (batch.Add(dir, name, dir + name) != EraseOutcome::Erased) throw std::runtime_error("not found: " + name);
    int erased = 0;
    for (const EraseBatch::Done& d : batch.Finish()) erased += d.erased ? 1 : 0;
    return erased;
  });
}

// The same, a file at a time (a batch of one each): two flushes a file,
// as the run erased before its files were batched.
void BM_EraseOneByOne(benchmark::State& state) {
  EraseWithTheBackup(state, "one by one", [](const Files& files) {
    int erased = 0;
    for (const auto& [dir, name] : files) erased += EraseFileIn(dir, name) == EraseOutcome::Erased ? 1 : 0;
    return erased;
  });
}

// The floor: one plain unlink a file, nothing flushed.
void BM_PlainUnlinks(benchmark::State& state) {
  const int n = int(state.range(0));
  Figures& f = Results()["unlink/" + std::to_string(n)];
  f.count = n;
  for (auto _ : state) {
    state.PauseTiming();
    const auto files = MakeFiles(n);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    for (const auto& [dir, name] : files)
      if (::unlink((dir + name).c_str()) != 0) throw std::runtime_error("unlink " + name);
    f.Add(Ms(t0, Clock::now()));
  }
  state.counters["us_per_file"] =
      benchmark::Counter(double(n) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FileCounts(benchmark::internal::Benchmark* b) {
  for (int n : {10000, 100000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_EraseAsTheRunDoes)->Apply(FileCounts);
BENCHMARK(BM_EraseOneByOne)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(BM_PlainUnlinks)->Apply(FileCounts);

void PrintSummary() {
  auto& r = Results();
  std::printf("\nScale: a plan reversing every area (hosts of 1.5 records an area, files kept)\n");
  std::printf("%-8s %8s %17s %12s %9s\n", "what", "areas", "ms (min-max)", "us/area", "x 4,000");
  for (const char* what : {"dry run", "run"}) {
    double first = 0;
    for (int n : {4000, 16000, 65535}) {
      const std::string key = std::string(what) + "/" + std::to_string(n);
      if (!r.count(key)) continue;
      const Figures& f = r[key];
      const double perArea = 1000.0 * f.minMs / double(n);
      if (first == 0) first = perArea;
      char ms[32];
      std::snprintf(ms, sizeof ms, "%.1f-%.1f", f.minMs, f.maxMs);
      std::printf("%-8s %8d %17s %12.2f %9.2f\n", what, n, ms, perArea, perArea / first);
    }
  }
  std::printf("\nErasing files, three to a directory: as a run does (backup on: moved aside, listed, one "
              "flush a directory, removed at the end) against plain unlinks\n");
  std::printf("%8s %17s %10s %17s %10s %7s\n", "files", "erase ms", "us/file", "unlink ms", "us/file", "ratio");
  for (int n : {10000, 100000}) {
    const std::string e = "erase/" + std::to_string(n), u = "unlink/" + std::to_string(n);
    if (!r.count(e) || !r.count(u)) continue;
    const Figures &fe = r[e], &fu = r[u];
    char em[32], um[32];
    std::snprintf(em, sizeof em, "%.1f-%.1f", fe.minMs, fe.maxMs);
    std::snprintf(um, sizeof um, "%.1f-%.1f", fu.minMs, fu.maxMs);
    std::printf("%8d %17s %10.2f %17s %10.2f %7.2f\n", n, em, 1000.0 * fe.minMs / n, um, 1000.0 * fu.minMs / n,
                fe.minMs / fu.minMs);
  }
  if (r.count("one by one/10000") && r.count("unlink/10000")) {
    const Figures &f = r["one by one/10000"], &u = r["unlink/10000"];
    std::printf("%8d %17.1f %10.2f %17s %10s %7.2f   (one file at a time, two flushes a file)\n", 10000, f.minMs,
                1000.0 * f.minMs / 10000, "", "", f.minMs / u.minMs);
  }
  std::printf("us/area, us/file: the fastest repetition; x 4,000: against the host of 4,000 areas; ratio: "
              "fastest erase over fastest unlinks.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
