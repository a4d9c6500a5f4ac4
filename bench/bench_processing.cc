// The whole processing run on generated hosts of 1,000 areas with 10,000,
// 100,000 and (with ARVOLEN_BENCH_MILLION=1) 1,000,000 file records, with
// two edits: the last area moved to the front, so that every record is
// renumbered, and ten areas deleted. Each host is generated once per
// process and copied for every iteration (the copy is not timed).
//
// The edits run on two hosts with the same records: one without Save, and
// one whose MAKEWILD.DAT asks for Save (byte 688 = 2). There the databases
// open with their before-image journal, and the run changes them key by
// key (no record write-back, no index rebuild): every change is journaled
// and the journal synced before the pages it covers are written, so it is
// much slower. From 100,000 records on, the runs with Save take minutes
// and run once instead of three times.
//
// Beside them, at every size, SQLite does the same work on the same
// records: an ordinary (rowid) table holding each record whole, with the
// four indexes of the file database, with prepared statements. SQLite is
// given the memory the engine gives its own caches (cache_size set to the
// engine's budgets together), and journal and sync as the engine has them:
// - against the host without Save, which neither journals nor syncs: no
//   journal, no synchronous writes, one UPDATE (and one DELETE) in one
//   transaction;
// - against the host with Save, which keeps the files whole through any
//   failure at the price of a journal on the disk: the write-ahead log with
//   synchronous=NORMAL (synced at its checkpoints), the same statements in
//   one transaction; the same with every record's change a transaction of
//   its own (by rowid, in the order of the engine's walk), as every change
//   of the engine stands alone; and that with synchronous=FULL, the log
//   synced at every commit as the engine syncs its journal at every
//   change. These keep their lock between transactions
//   (locking_mode=EXCLUSIVE): the run holds the host's lock, and no one
//   else opens its databases.
// SQLite's time runs up to its closed connection, as the engine's run ends
// with its databases closed (with the log, closing writes what it still
// holds back into the database).
//
// The floor is the time to copy the databases' bytes on the same machine:
// read and written through the system's page cache, once synced to disk
// and once left in memory. The summary at the end gives, per edit, host
// and size, the engine's and SQLite's times (fastest and slowest of the
// repetitions), their ratio, the ratio to the floor, and the peak resident
// memory of the run beside the size of the database files.
//
// ns_per_record should stay flat as the host grows. The move is also run
// without the run's backup, so that what the backup adds in time and disk
// (backup_MB) can be read beside it.
//
// The move runs as well on hosts with network locking 1 and 2 (the same
// records; the engine started with the host's locking, the databases
// changed in batches under their exclusive lock), alone and beside a
// probe station: a second process that opens ALLFILES as a station and,
// all through the run, takes its exclusive lock, adds a record and lets
// go. The summary gives the networked run against the local one and
// SQLite in WAL mode, the file calls a record of each run (reads, writes,
// locks and lock tests, sizes, truncations and flushes, counted through
// --wrap at link time), and the probe's longest waits for the lock, when
// they began, and whether every record it added is there afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/flow.h"
#include "host/arealist.h"
#include "host/host.h"
#include "db/filedatabase.h"
#include "keyed/engine.h"
#include "mkhost/lib/demohost.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "processing/processing.h"
#include "processing/steps.h"
#include "screen/scripted.h"
#include "support/benchhost.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
constexpr int Areas = 1000;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The fastest and slowest time of the repetitions, and the peak memory.
struct Figures {
  double minMs = 1e300, maxMs = 0;
  long long peakRssKiB = 0;
  int64_t backupBytes = 0;  // what the run's backup took on the disk
  double callsPerRecord = 0;  // the run's file system calls (the most of the repetitions)
  // The probe station beside a networked run (the worst of the repetitions).
  double probeWaitMs = -1;
  int probeAdded = 0, probeMissing = 0;
  std::string probeLongest;  // its longest waits and when they began
  void Add(double ms) {
    minMs = std::min(minMs, ms);
    maxMs = std::max(maxMs, ms);
  }
};

// By "system/edit/records".
std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> r;
  return r;
}

std::string ResultName(const char* system, const char* edit, int records) {
  return std::string(system) + "/" + edit + "/" + std::to_string(records);
}

// The kernel's peak resident set of this process, in KiB (VmHWM), and its
// reset to the present resident set, so that one run's peak can be taken.
long long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}
void ResetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string TempRoot() { return MakeScratchDirectory("arvolen-bench-"); }

// One generated host per size, mode (with Save or without) and network
// type (0 none, 1 or 2: network locking), removed at exit.
struct GeneratedHosts {
  std::string root = TempRoot();
  std::map<std::tuple<int, bool, int>, std::string> bySize;
  ~GeneratedHosts() { RemoveScratchDirectory(root); }
  const std::string& Get(int records, bool save = false, int network = 0) {
    auto it = bySize.find({records, save, network});
    if (it != bySize.end()) return it->second;
    DemoHostOptions o;
    o.areas = Areas;
    o.groups = 0;
    o.filesPerArea = 0;
    o.fileRecords = records;
    o.writeRecordFiles = false;
    o.save = save;
    o.networkType = network;
    const std::string dir = root + "host" + std::to_string(records) + (save ? "-save" : "") +
                            (network ? "-net" + std::to_string(network) : "") + "/";
    std::string error;
    if (!WriteDemoHost(dir, o, error)) throw std::runtime_error(error);
    return bySize[{records, save, network}] = dir;
  }
};

GeneratedHosts& Hosts() {
  static GeneratedHosts hosts;
  return hosts;
}

// A fresh copy of the host, with the program pointed at it.
std::string CopyHost(const std::string& from) { return CopyHostTo(from, Hosts().root + "work/"); }

// The bytes of the regular files in dir (0 when it does not exist).
int64_t DirectoryBytes(const std::string& dir) {
  std::error_code ec;
  int64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) bytes += int64_t(e.file_size(ec));
  return bytes;
}

void DeleteTen() {
  int k = 0;
  for (AreaNode* n = AreaList; n; n = n->Next, ++k)
    if (k % (Areas / 10) == 5) n->Flags |= AreaDeleted;
}

}  // namespace

// While on, the program's flushes return at once (see
// BM_ProcessMoveLastToFrontNoFlush); the bench links with --wrap for them.
static bool flushes_off = false;
extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);
extern "C" int __real_sync_file_range(int fd, off64_t offset, off64_t n, unsigned flags);
static bool counting_calls = false;
static long long file_calls = 0;
extern "C" int __wrap_fsync(int fd) {
  file_calls += counting_calls;
  return flushes_off ? 0 : __real_fsync(fd);
}
extern "C" int __wrap_fdatasync(int fd) {
  file_calls += counting_calls;
  return flushes_off ? 0 : __real_fdatasync(fd);
}
extern "C" int __wrap_sync_file_range(int fd, off64_t offset, off64_t n, unsigned flags) {
  return flushes_off ? 0 : __real_sync_file_range(fd, offset, n, flags);
}

// The program's calls on files while a run is timed: reads, writes, locks
// and lock tests, sizes, truncations and flushes (the bench links with
// --wrap for them). Only this process counts: the probe station's calls
// are its own.
extern "C" ssize_t __real_pread(int fd, void* buf, size_t n, off_t at);
extern "C" ssize_t __real_pwrite(int fd, const void* buf, size_t n, off_t at);
extern "C" int __real_fcntl(int fd, int cmd, ...);
extern "C" int __real_fstat(int fd, struct stat* st);
extern "C" int __real_ftruncate(int fd, off_t size);
extern "C" ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t at) {
  file_calls += counting_calls;
  return __real_pread(fd, buf, n, at);
}
extern "C" ssize_t __wrap_pwrite(int fd, const void* buf, size_t n, off_t at) {
  file_calls += counting_calls;
  return __real_pwrite(fd, buf, n, at);
}
extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  file_calls += counting_calls;
  return __real_fcntl(fd, cmd, arg);
}
extern "C" int __wrap_fstat(int fd, struct stat* st) {
  file_calls += counting_calls;
  return __real_fstat(fd, st);
}
extern "C" int __wrap_ftruncate(int fd, off_t size) {
  file_calls += counting_calls;
  return __real_ftruncate(fd, size);
}

namespace {

// The probe station: another process that opens ALLFILES of the host as
// a station of the network and, until told to stop, asks for the
// exclusive lock (as the engine asks for it: attempts every 64 ms, and
// the lock-retry rule's pauses after each time-out), adds a record of its
// own under it, and pauses 10 ms. It answers its longest wait for the
// lock and the names of the records it added; the bench checks after the
// run that every one of them is there.
class ProbeStation {
 public:
  ProbeStation(const std::string& home, int network) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      ::_exit(Body(home, network, down[0], up[1]));
    }
    ::close(up[1]);
    ::close(down[0]);
    from_ = up[0];
    to_ = down[1];
    char ready = 0;
    if (::read(from_, &ready, 1) != 1 || ready != 'r') throw std::runtime_error("probe station did not start");
  }
  ~ProbeStation() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Stops the station; its longest wait in ms and the names it added.
  double Stop(std::vector<std::string>& added) {
    ::close(to_);
    to_ = -1;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(from_, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("probe station failed: " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                               " " + text);
    double wait = std::atof(text.c_str());
    size_t at = text.find('\n');
    const size_t blank = text.find(' ');
    if (blank < at) longestOnes_ = text.substr(blank + 1, at - blank - 1);
    while (at != std::string::npos && at + 1 < text.size()) {
      const size_t end = text.find('\n', at + 1);
      added.push_back(text.substr(at + 1, end - at - 1));
      at = end;
    }
    return wait;
  }

 private:
  static int Body(const std::string& home, int network, int in, int out) {
    try {
      if (EngineStarted()) ExitEngine();
      InitEngine(uint8_t(network), 0x40000000, 0);
      FileDatabase db;
      FileDatabaseOptions o;
      o.net = true;
      o.nodeInfoFile = ResolveHostPath(home + "NODEINFO.DAT");
      if (!db.Init(home + "FILEDB/ALLFILES", o)) return 2;
      FileDbRecord rec;
      int32_t ref = 0;
      std::string key;
      db.ClearKey(2);
      if (!db.NextEntry(2, ref, key)) return 3;
      db.GetRec(ref, &rec);
      ::fcntl(in, F_SETFL, O_NONBLOCK);
      if (::write(out, "r", 1) != 1) return 4;
      double longest = 0;
      std::string names;
      std::vector<std::pair<double, double>> waits;  // (wait, when after the start)
      const auto start = Clock::now();
      for (int i = 0;; ++i) {
        char c;
        if (::read(in, &c, 1) == 0) break;  // the bench closed its end: stop
        const auto t0 = Clock::now();
        do LockFileBlock(db.File());
        while (!EngineOk && EngineErrorClass() == ClassRetry);
        if (!EngineOk) {
          const std::string why = "lock: " + std::to_string(EngineError) + "\n";
          if (::write(out, why.data(), why.size()) < 0) return 9;
          return 5;
        }
        longest = std::max(longest, Ms(t0, Clock::now()));
        waits.emplace_back(Ms(t0, Clock::now()), Ms(start, t0));
        char name[32];
        std::snprintf(name, sizeof name, "PRB%05d.ZIP", i % 100000);
        rec.SetFileName(name);
        if (!db.Add(ref, &rec)) return 6;
        names += std::string(name) + "\n";
        ::usleep(10000);
      }
      db.Done();
      std::sort(waits.rbegin(), waits.rend());
      std::string longestOnes;
      for (size_t k = 0; k < waits.size() && k < 3; ++k) {
        char w[64];
        std::snprintf(w, sizeof w, "%s%.0f ms at %.0f ms", k ? ", " : "", waits[k].first, waits[k].second);
        longestOnes += w;
      }
      const std::string text = std::to_string(longest) + " " + longestOnes + "\n" + names;
      if (::write(out, text.data(), text.size()) != ssize_t(text.size())) return 7;
      ::close(out);
      return 0;
    } catch (const FatalErrorExit& e) {
      const std::string why = e.Line() + "\n";
      if (::write(out, why.data(), why.size()) < 0) return 9;
      return 8;
    } catch (...) {
      return 8;
    }
  }

  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;

 public:
  // The three longest waits, with when they began after the station's start.
  std::string longestOnes_;
};

// The names of ALLFILES's records of the host at home.
std::set<std::string> RecordNames(const std::string& home) {
  std::set<std::string> names;
  FileDatabase db;
  FileDatabaseOptions o;
  o.nodeInfoFile = ResolveHostPath(home + "NODEINFO.DAT");
  if (!db.Init(home + "FILEDB/ALLFILES", o)) return names;
  int32_t ref = 0;
  std::string key;
  db.ClearKey(2);
  FileDbRecord rec;
  while (db.NextEntry(2, ref, key)) {
    db.GetRec(ref, &rec);
    names.insert(rec.FileName());
  }
  db.Done();
  return names;
}

// system names the results: "engine" on a host without Save, "engine-save"
// on one with it, "engine-net1" and "engine-net2" on hosts with network
// locking 1 or 2; with probe, a probe station works beside the run.
void RunProcessing(benchmark::State& state, const char* system, const char* name, void (*edit)(),
                   bool save = false, const RunOptions& options = {}, int network = 0, bool probe = false) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records, save, network);
  // The engine runs with the host's locking, as the program starts it.
  if (EngineStarted()) ExitEngine();
  InitEngine(uint8_t(network), 0x40000000, 0);
  int64_t backupBytes = 0;
  Figures& f = Results()[ResultName(system, name, records)];
  for (auto _ : state) {
    state.PauseTiming();
    CopyHost(host);
    // A host at rest, as a real one is: the copy is on the disk before the
    // timing starts, not written back while it runs.
    ::sync();
    if (MakewildRecord.SaveOption() != save) throw std::runtime_error("MAKEWILD.DAT: save option");
    edit();
    // 'N' answers the question (deletions), Enter the completion window.
    ScriptedScreen screen({KeyCode('N'), KeyEnter, KeyEnter, KeyEnter});
    ResetPeakRss();
    std::unique_ptr<ProbeStation> station;
    if (probe) station = std::make_unique<ProbeStation>(HomePath, network);
    file_calls = 0;
    counting_calls = true;
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ProcessChanges(options);
    f.Add(Ms(t0, Clock::now()));
    state.PauseTiming();
    counting_calls = false;
    f.callsPerRecord = std::max(f.callsPerRecord, double(file_calls) / records);
    if (station) {
      std::vector<std::string> added;
      const double wait = station->Stop(added);
      if (wait > f.probeWaitMs) f.probeLongest = station->longestOnes_ + " of a run of " + std::to_string(int(f.maxMs)) + " ms";
      f.probeWaitMs = std::max(f.probeWaitMs, wait);
      station.reset();
      const std::set<std::string> there = RecordNames(HomePath);
      f.probeAdded += int(added.size());
      for (const std::string& n : added) f.probeMissing += there.count(n) ? 0 : 1;
    }
    f.peakRssKiB = std::max(f.peakRssKiB, PeakRssKiB());
    FreeAreaList();
    backupBytes = DirectoryBytes(HomePath + "ARVOLEN.BAK");
    f.backupBytes = backupBytes;
    state.ResumeTiming();
  }
  state.counters["records"] = records;
  state.counters["backup_MB"] = double(backupBytes) / 1e6;
  state.counters["ns_per_record"] =
      benchmark::Counter(double(records) / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_ProcessMoveLastToFront(benchmark::State& state) {
  RunProcessing(state, "engine", "move", MoveLastToFront);
}
// The same run without the backup of the databases and host files: the
// difference in time to BM_ProcessMoveLastToFront, and its backup_MB, are
// what the backup adds.
void BM_ProcessMoveLastToFrontNoBackup(benchmark::State& state) {
  RunOptions noBackup;
  noBackup.backup = false;
  RunProcessing(state, "engine", "move-nobackup", MoveLastToFront, false, noBackup);
}
// The same run with every flush of the program made a no-op (fsync,
// fdatasync and sync_file_range, wrapped at link time): the difference to
// BM_ProcessMoveLastToFront is what keeping the run whole through a power
// cut costs.
void BM_ProcessMoveLastToFrontNoFlush(benchmark::State& state) {
  flushes_off = true;
  RunProcessing(state, "engine", "move-noflush", MoveLastToFront);
  flushes_off = false;
}
// The checks a run makes before it writes anything (the host files, and
// every database it will change as arvolen check checks it), alone: their
// share of BM_ProcessMoveLastToFront is in the summary.
void BM_ChecksBeforeTheRun(benchmark::State& state) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records, false);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  Figures& f = Results()[ResultName("engine", "checks", records)];
  for (auto _ : state) {
    state.PauseTiming();
    CopyHost(host);
    // A host at rest, as a real one is: the copy is on the disk before the
    // timing starts, not written back while it runs.
    ::sync();
    MoveLastToFront();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    std::string problem;
    if (!CheckBeforeProcessing(problem)) throw std::runtime_error("checks: " + problem);
    f.Add(Ms(t0, Clock::now()));
    state.PauseTiming();
    FreeAreaList();
    state.ResumeTiming();
  }
  state.counters["records"] = records;
}
void BM_ProcessDeleteTenAreas(benchmark::State& state) { RunProcessing(state, "engine", "delete", DeleteTen); }
// The move on a host whose nodes stay online: network locking 1 or 2
// (range 1), the databases changed in batches under the exclusive lock;
// beside it with a probe station asking for that lock all the time.
const char* NetworkSystem(int network) { return network == 1 ? "engine-net1" : "engine-net2"; }
void BM_ProcessNetworkMoveLastToFront(benchmark::State& state) {
  const int network = int(state.range(1));
  RunProcessing(state, NetworkSystem(network), "move", MoveLastToFront, false, {}, network);
}
void BM_ProcessNetworkMoveWithProbe(benchmark::State& state) {
  const int network = int(state.range(1));
  RunProcessing(state, NetworkSystem(network), "move-probe", MoveLastToFront, false, {}, network, true);
}
// The same edits on a host with Save: the databases open with their
// journal and the run changes them key by key, each change journaled and
// the journal synced before the pages it covers are written.
void BM_ProcessSaveMoveLastToFront(benchmark::State& state) {
  RunProcessing(state, "engine-save", "move", MoveLastToFront, true);
}
void BM_ProcessSaveDeleteTenAreas(benchmark::State& state) {
  RunProcessing(state, "engine-save", "delete", DeleteTen, true);
}

bool MillionWanted() {
  const char* big = std::getenv("ARVOLEN_BENCH_MILLION");
  return big && *big == '1';
}

std::vector<int> SizeList() {
  std::vector<int> sizes{10000, 100000};
  if (MillionWanted()) sizes.push_back(1000000);
  return sizes;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : SizeList()) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ProcessMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_ProcessMoveLastToFrontNoBackup)->Apply(Sizes);
BENCHMARK(BM_ProcessMoveLastToFrontNoFlush)->Apply(Sizes);
BENCHMARK(BM_ChecksBeforeTheRun)->Apply(Sizes);
BENCHMARK(BM_ProcessDeleteTenAreas)->Apply(Sizes);
void NetworkSizes(benchmark::internal::Benchmark* b) {
  for (int network : {1, 2})
    for (int n : SizeList()) b->Args({n, network});
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_ProcessNetworkMoveLastToFront)->Apply(NetworkSizes);
BENCHMARK(BM_ProcessNetworkMoveWithProbe)->Apply(NetworkSizes);
// With Save a run takes some 2 ms a record here (20 to 30 s at 10,000
// records, well over three minutes at 100,000), nearly all of it syncing
// the journal: from 100,000 records on it runs once instead of three times.
constexpr int SaveRepeatedUpTo = 10000;
void SaveSizesRepeated(benchmark::internal::Benchmark* b) {
  for (int n : SizeList())
    if (n <= SaveRepeatedUpTo) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}
void SaveSizesOnce(benchmark::internal::Benchmark* b) {
  for (int n : SizeList())
    if (n > SaveRepeatedUpTo) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}

BENCHMARK(BM_ProcessSaveMoveLastToFront)->Apply(SaveSizesRepeated);
BENCHMARK(BM_ProcessSaveMoveLastToFront)->Apply(SaveSizesOnce);
BENCHMARK(BM_ProcessSaveDeleteTenAreas)->Apply(SaveSizesRepeated);
BENCHMARK(BM_ProcessSaveDeleteTenAreas)->Apply(SaveSizesOnce);

// ---------------------------------------------------------------------------
// SQLite doing the same work on the same records.

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string e = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(e);
  }
}

// SQLite's page cache in KiB: what the engine's caches may take together.
long long SqliteCacheKiB() { return (long long)(EngineCacheBudget().Total() >> 10); }

// How SQLite journals and syncs, and how the work is cut into transactions.
struct SqliteMode {
  const char* system;   // the results' name
  const char* journal;  // the pragmas of locking, journal and sync
  bool eachChange;      // every record's change a transaction of its own
};

// The counterpart of the engine on a host without Save, which neither
// journals nor syncs: no journal, no synchronous writes, one transaction.
const SqliteMode SqliteNoJournal{"sqlite", "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", false};
// The counterparts of the engine on a host with Save, where every change is
// journaled and the journal synced before the pages it covers are written:
// the write-ahead log, synced at its checkpoints (NORMAL), the work in one
// transaction or every record's change a transaction of its own; and the
// same with the log synced at every commit (FULL), as the engine syncs at
// every change. The run holds the host's lock and nobody else opens the
// database: SQLite may keep its lock, and with it its cache, from one
// transaction to the next.
const SqliteMode SqliteWal{"sqlite-wal",
                           "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                           false};
const SqliteMode SqliteWalEach{"sqlite-wal-each", SqliteWal.journal, true};
const SqliteMode SqliteWalFullEach{"sqlite-wal-full-each",
                                   "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                                   true};

// The setup of a mode, with the engine's memory.
std::string SqliteSetup(const SqliteMode& mode = SqliteNoJournal) {
  return std::string(mode.journal) + " PRAGMA cache_size=-" + std::to_string(SqliteCacheKiB()) + ";";
}

// The records of the generated host's ALLFILES, as an ordinary table
// holding each record whole, with the four indexes of the file database
// (not unique: SQLite checks uniqueness row by row, so an UPDATE that
// shifts numbers would collide on the way).
void FillSqlite(sqlite3* db, const std::string& host) {
  Exec(db, SqliteSetup().c_str());
  Exec(db, "CREATE TABLE files(name TEXT, area INTEGER, k3w INTEGER, k3l INTEGER, descr TEXT, "
           "k4l INTEGER, rec BLOB);"
           "CREATE INDEX i1 ON files(area, name); CREATE INDEX i2 ON files(name, area);"
           "CREATE INDEX i3 ON files(area, k3w, k3l); CREATE INDEX i4 ON files(descr, k4l);");
  FileDatabaseOptions o;
  o.nodeInfoFile = host + "NODEINFO.DAT";
  FileDatabase d;
  if (!d.Init(host + "FILEDB/ALLFILES", o)) throw std::runtime_error("ALLFILES");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?,?,?,?,?,?,?)", -1, &ins, nullptr);
  Exec(db, "BEGIN");
  int32_t ref = 0;
  std::string key;
  d.ClearKey(2);
  while (d.NextEntry(2, ref, key)) {
    FileDbRecord r;
    d.GetRec(ref, &r);
    const std::string name = r.FileName(), descr = r.Description();
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, r.AreaNumber());
    sqlite3_bind_int(ins, 3, r.Key3Word());
    sqlite3_bind_int(ins, 4, r.Key3Long());
    sqlite3_bind_text(ins, 5, descr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 6, r.Key4Long());
    sqlite3_bind_blob(ins, 7, r.bytes, r.RecLength(), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(ins);
  d.Done();
}

// One prepared statement run to its end.
void Step(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
}

// The last area becomes number 1, every other one moves up by one.
int MovedArea(int area) { return area == Areas ? 1 : area + 1; }
void SqliteMove(sqlite3* db) {
  Step(db, "UPDATE files SET area = CASE WHEN area = 1000 THEN 1 ELSE area + 1 END");
}

// The areas DeleteTen marks are numbers 6, 106, ..., 906: their records go,
// and every later area moves down by the number of deleted areas before it.
bool DeletedArea(int area) { return area % (Areas / 10) == 6; }
int AreaAfterDelete(int area) { return area - (area + 93) / 100; }
void SqliteDelete(sqlite3* db) {
  Step(db, "DELETE FROM files WHERE area IN (6,106,206,306,406,506,606,706,806,906)");
  Step(db, "UPDATE files SET area = area - (area + 93) / 100 WHERE area > 6");
}

// The rowid and area of every record in the order of the engine's walk
// (name, then area), read whole before the first change: a statement still
// reading would keep the changes in one transaction.
std::vector<std::pair<sqlite3_int64, int>> RecordAreas(sqlite3* db) {
  std::vector<std::pair<sqlite3_int64, int>> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, area FROM files ORDER BY name, area", -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  while (sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1));
  sqlite3_finalize(st);
  return rows;
}

// Each record's change on its own, by rowid, in the walk's order: outside
// BEGIN, every one is a transaction of its own.
void ChangeEach(sqlite3* db, bool (*deleted)(int), int (*renumbered)(int)) {
  sqlite3_stmt *up = nullptr, *del = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE files SET area = ? WHERE rowid = ?", -1, &up, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "DELETE FROM files WHERE rowid = ?", -1, &del, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  for (const auto& [rowid, area] : RecordAreas(db)) {
    sqlite3_stmt* st = nullptr;
    if (deleted(area)) {
      st = del;
      sqlite3_bind_int64(del, 1, rowid);
    } else if (const int to = renumbered(area); to != area) {
      st = up;
      sqlite3_bind_int(up, 1, to);
      sqlite3_bind_int64(up, 2, rowid);
    } else {
      continue;
    }
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_finalize(up);
  sqlite3_finalize(del);
}
void SqliteMoveEach(sqlite3* db) {
  ChangeEach(db, [](int) { return false; }, MovedArea);
}
void SqliteDeleteEach(sqlite3* db) { ChangeEach(db, DeletedArea, AreaAfterDelete); }

// The time runs from the first statement to the closed connection: with the
// write-ahead log, closing writes what the log still holds back into the
// database, as the engine's run ends with its databases closed.
void RunSqlite(benchmark::State& state, const SqliteMode& mode, const char* name, void (*work)(sqlite3*)) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  Figures& f = Results()[ResultName(mode.system, name, records)];
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = Hosts().root + "bench.sqlite";
    std::error_code ec;
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(file + end, ec);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    FillSqlite(db, host);
    // A fresh connection, as the program opens its databases afresh.
    sqlite3_close(db);
    // On the disk before the timing starts, as the engine's host is.
    ::sync();
    sqlite3_open(file.c_str(), &db);
    Exec(db, SqliteSetup(mode).c_str());
    ResetPeakRss();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (!mode.eachChange) Exec(db, "BEGIN");
    work(db);
    if (!mode.eachChange) Exec(db, "COMMIT");
    if (sqlite3_close(db) != SQLITE_OK) throw std::runtime_error("sqlite3_close");
    f.Add(Ms(t0, Clock::now()));
    state.PauseTiming();
    f.peakRssKiB = std::max(f.peakRssKiB, PeakRssKiB());  // the high-water mark, closed or not
    state.ResumeTiming();
  }
  state.counters["records"] = records;
  state.counters["ns_per_record"] =
      benchmark::Counter(double(records) / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_SqliteMoveLastToFront(benchmark::State& state) { RunSqlite(state, SqliteNoJournal, "move", SqliteMove); }
void BM_SqliteDeleteTenAreas(benchmark::State& state) {
  RunSqlite(state, SqliteNoJournal, "delete", SqliteDelete);
}
void BM_SqliteWalMoveLastToFront(benchmark::State& state) { RunSqlite(state, SqliteWal, "move", SqliteMove); }
void BM_SqliteWalDeleteTenAreas(benchmark::State& state) { RunSqlite(state, SqliteWal, "delete", SqliteDelete); }
void BM_SqliteWalEachMoveLastToFront(benchmark::State& state) {
  RunSqlite(state, SqliteWalEach, "move", SqliteMoveEach);
}
void BM_SqliteWalEachDeleteTenAreas(benchmark::State& state) {
  RunSqlite(state, SqliteWalEach, "delete", SqliteDeleteEach);
}
void BM_SqliteWalFullEachMoveLastToFront(benchmark::State& state) {
  RunSqlite(state, SqliteWalFullEach, "move", SqliteMoveEach);
}
void BM_SqliteWalFullEachDeleteTenAreas(benchmark::State& state) {
  RunSqlite(state, SqliteWalFullEach, "delete", SqliteDeleteEach);
}

BENCHMARK(BM_SqliteMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_SqliteDeleteTenAreas)->Apply(Sizes);
BENCHMARK(BM_SqliteWalMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_SqliteWalDeleteTenAreas)->Apply(Sizes);
BENCHMARK(BM_SqliteWalEachMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_SqliteWalEachDeleteTenAreas)->Apply(Sizes);
BENCHMARK(BM_SqliteWalFullEachMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_SqliteWalFullEachDeleteTenAreas)->Apply(Sizes);

// ---------------------------------------------------------------------------
// The floor: copying the databases' bytes.

struct Floor {
  long long bytes = 0;
  double syncedMs = 0;  // read, written to new files, synced
  double memoryMs = 0;  // read and written through the page cache, not synced
};

// Copies every file of FILEDB/ of the host into dir; the best of three.
Floor CopyFloor(const std::string& host) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(host + "FILEDB")) files.push_back(e.path().string());
  std::vector<char> buf(size_t(1) << 20);
  Floor f;
  for (const std::string& p : files) f.bytes += (long long)fs::file_size(p);
  auto copyAll = [&](bool sync) {
    const std::string dir = Hosts().root + "floor/";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    const auto t0 = Clock::now();
    for (const std::string& p : files) {
      int in = ::open(p.c_str(), O_RDONLY);
      int out = ::open((dir + fs::path(p).filename().string()).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) throw std::runtime_error("floor copy");
      for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (::write(out, buf.data(), size_t(n)) != n) throw std::runtime_error("floor write");
      if (sync) ::fsync(out);
      ::close(in);
      ::close(out);
    }
    const double ms = Ms(t0, Clock::now());
    fs::remove_all(dir, ec);
    return ms;
  };
  f.syncedMs = f.memoryMs = 1e300;
  for (int i = 0; i < 3; ++i) {
    f.syncedMs = std::min(f.syncedMs, copyAll(true));
    f.memoryMs = std::min(f.memoryMs, copyAll(false));
  }
  return f;
}

// The floor of each size, measured once.
const Floor& FloorOf(int records) {
  static std::map<int, Floor> floors;
  auto it = floors.find(records);
  if (it == floors.end()) it = floors.emplace(records, CopyFloor(Hosts().Get(records))).first;
  return it->second;
}

void PrintSummary() {
  const EngineCacheBudgets b = EngineCacheBudget();
  std::printf("\nSetup: engine caches %zu MiB (file blocks %zu MiB, index pages %zu MiB); SQLite "
              "rowid table + 4 indexes, prepared statements, cache_size=-%lld (KiB); the time up to "
              "the closed connection\n",
              b.Total() >> 20, b.fileBlocks >> 20, b.indexPages >> 20, SqliteCacheKiB());
  std::printf("host local (no Save) against sqlite: %s one transaction\n", SqliteNoJournal.journal);
  std::printf("host save (journal synced at every change) against wal: %s one transaction; "
              "wal-each: the same, every record's change a transaction of its own; wal-full-each: "
              "as wal-each with PRAGMA synchronous=FULL (the log synced at every commit)\n",
              SqliteWal.journal);
  std::printf("%-7s %-6s %-14s %8s %19s %19s %15s %9s %9s %7s %7s %9s %9s\n", "edit", "host", "against",
              "records", "engine ms", "sqlite ms", "ratio", "floor-s", "floor-m", "x-sync", "x-mem",
              "peak MiB", "db MiB");
  struct Row {
    const char* host;
    const char* engine;
    const char* against;
    const SqliteMode& sqlite;
  };
  const Row rows[] = {{"local", "engine", "sqlite", SqliteNoJournal},
                      {"save", "engine-save", "wal", SqliteWal},
                      {"save", "engine-save", "wal-each", SqliteWalEach},
                      {"save", "engine-save", "wal-full-each", SqliteWalFullEach}};
  for (const char* edit : {"move", "delete"}) {
    for (const Row& row : rows) {
      for (int n : SizeList()) {
        auto& r = Results();
        const std::string e = ResultName(row.engine, edit, n), q = ResultName(row.sqlite.system, edit, n);
        if (!r.count(e)) continue;
        const Floor& fl = FloorOf(n);
        const Figures& fe = r[e];
        char sq[32] = "-", ratio[32] = "-";
        if (r.count(q)) {
          const Figures& fq = r[q];
          std::snprintf(sq, sizeof sq, "%.0f-%.0f", fq.minMs, fq.maxMs);
          std::snprintf(ratio, sizeof ratio, "%.2f-%.2f", fe.minMs / fq.maxMs, fe.maxMs / fq.minMs);
        }
        char en[32];
        std::snprintf(en, sizeof en, "%.0f-%.0f", fe.minMs, fe.maxMs);
        std::printf("%-7s %-6s %-14s %8d %19s %19s %15s %9.1f %9.1f %7.1f %7.1f %9.1f %9.1f\n", edit, row.host,
                    row.against, n, en, sq, ratio, fl.syncedMs, fl.memoryMs, fe.minMs / fl.syncedMs,
                    fe.minMs / fl.memoryMs, double(fe.peakRssKiB) / 1024, double(fl.bytes) / (1 << 20));
      }
    }
  }
  for (int n : SizeList()) {
    auto& r = Results();
    const std::string with = ResultName("engine", "move", n), without = ResultName("engine", "move-nobackup", n);
    if (!r.count(with) || !r.count(without)) continue;
    const Figures &fw = r[with], &fo = r[without];
    std::printf("backup, move at %d records: %.0f-%.0f ms with it, %.0f-%.0f ms without (%+.1f%% fastest to "
                "fastest), %.1f MB on the disk\n",
                n, fw.minMs, fw.maxMs, fo.minMs, fo.maxMs, 100.0 * (fw.minMs / fo.minMs - 1),
                double(fw.backupBytes) / 1e6);
  }
  for (int n : SizeList()) {
    auto& r = Results();
    const std::string with = ResultName("engine", "move", n), without = ResultName("engine", "move-noflush", n);
    if (!r.count(with) || !r.count(without)) continue;
    const Figures &fw = r[with], &fo = r[without];
    std::printf("flushes, move at %d records: %.0f-%.0f ms with them, %.0f-%.0f ms without, %.2fx fastest to "
                "fastest\n",
                n, fw.minMs, fw.maxMs, fo.minMs, fo.maxMs, fw.minMs / fo.minMs);
  }
  for (int n : SizeList()) {
    auto& r = Results();
    const std::string run = ResultName("engine", "move", n), checks = ResultName("engine", "checks", n);
    if (!r.count(run) || !r.count(checks)) continue;
    std::printf("checks before the run, move at %d records: %.0f-%.0f ms, %.0f%% of the run (fastest to fastest)\n", n,
                r[checks].minMs, r[checks].maxMs, 100.0 * r[checks].minMs / r[run].minMs);
  }
  for (int network : {1, 2}) {
    for (int n : SizeList()) {
      auto& r = Results();
      const std::string net = ResultName(NetworkSystem(network), "move", n);
      const std::string local = ResultName("engine", "move", n), wal = ResultName("sqlite-wal", "move", n);
      const std::string probe = ResultName(NetworkSystem(network), "move-probe", n);
      if (!r.count(net) && !r.count(probe)) continue;
      std::printf("network locking %d, move at %d records", network, n);
      if (r.count(net)) {
        const Figures& fn = r[net];
        std::printf(": %.0f-%.0f ms, %.2f file calls a record", fn.minMs, fn.maxMs, fn.callsPerRecord);
        if (r.count(local))
          std::printf("; local %.0f-%.0f ms (%.2fx fastest to fastest, %.2f calls a record)", r[local].minMs,
                      r[local].maxMs, fn.minMs / r[local].minMs, r[local].callsPerRecord);
        if (r.count(wal))
          std::printf("; sqlite-wal %.0f-%.0f ms (%.2fx)", r[wal].minMs, r[wal].maxMs, fn.minMs / r[wal].minMs);
      }
      std::printf("\n");
      if (!r.count(probe)) continue;
      const Figures& fp = r[probe];
      std::printf("  with a probe station: %.0f-%.0f ms; its longest wait for the exclusive lock %.1f ms "
                  "(longest: %s); %d records added, %d missing afterwards\n",
                  fp.minMs, fp.maxMs, fp.probeWaitMs, fp.probeLongest.c_str(), fp.probeAdded, fp.probeMissing);
    }
  }
  std::printf("ratio: engine / SQLite (fastest/slowest to slowest/fastest; with Save above %d records "
              "the engine runs once); floor-s, floor-m: copy of the databases' bytes synced and in "
              "memory (ms); x-sync, x-mem: the engine's fastest run over them; peak MiB: the run's "
              "peak resident memory.\n",
              SaveRepeatedUpTo);
}

}  // namespace

int main(int argc, char** argv) {
  // The runs show their windows as the program's do.
  UseScreenWindows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
