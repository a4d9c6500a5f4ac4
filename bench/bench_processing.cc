// The whole processing run on generated hosts of 1,000 areas with 10,000,
// 100,000 and (with ARVOLEN_BENCH_MILLION=1) 1,000,000 file records, with
// two edits: the last area moved to the front, so that every record is
// renumbered, and ten areas deleted. Each host is generated once per
// process and copied for every iteration (the copy is not timed).
//
// Beside it, at every size, SQLite does the same work on the same records:
// an ordinary (rowid) table holding each record whole, with the four
// indexes of the file database, changed by one prepared UPDATE (and one
// DELETE) in one transaction. SQLite is given the memory the engine gives
// its own caches (cache_size set to the engine's budgets together), and
// journal and sync as the engine has them on a host without Save: no
// journal, no synchronous writes.
//
// The floor is the time to copy the databases' bytes on the same machine:
// read and written through the system's page cache, once synced to disk
// and once left in memory. The summary at the end gives, per edit and
// size, the engine's and SQLite's times (fastest and slowest of the
// repetitions), their ratio, the ratio to the floor, and the peak resident
// memory of the run beside the size of the database files.
//
// ns_per_record should stay flat as the host grows. The move is also run
// without the run's backup, so that what the backup adds in time and disk
// (backup_MB) can be read beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/arealist.h"
#include "host/host.h"
#include "db/filedatabase.h"
#include "keyed/engine.h"
#include "mkhost/lib/demohost.h"
#include "processing/processing.h"
#include "screen/scripted.h"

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

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  std::string pattern = std::string(t && *t ? t : "/tmp") + "/arvolen-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern + "/";
}

// One generated host per size, removed at exit.
struct GeneratedHosts {
  std::string root = TempRoot();
  std::map<int, std::string> bySize;
  ~GeneratedHosts() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  const std::string& Get(int records) {
    auto it = bySize.find(records);
    if (it != bySize.end()) return it->second;
    DemoHostOptions o;
    o.areas = Areas;
    o.groups = 0;
    o.filesPerArea = 0;
    o.fileRecords = records;
    o.writeRecordFiles = false;
    const std::string dir = root + "host" + std::to_string(records) + "/";
    std::string error;
    if (!WriteDemoHost(dir, o, error)) throw std::runtime_error(error);
    return bySize[records] = dir;
  }
};

GeneratedHosts& Hosts() {
  static GeneratedHosts hosts;
  return hosts;
}

// A fresh copy of the host, with the program pointed at it.
std::string CopyHost(const std::string& from) {
  const std::string to = Hosts().root + "work/";
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to, fs::copy_options::recursive);
  HomePath = to;
  std::string mw(MakewildRecordSize, '\0');
  FILE* f = std::fopen((to + "MAKEWILD.DAT").c_str(), "rb");
  if (!f || std::fread(mw.data(), 1, mw.size(), f) != mw.size()) throw std::runtime_error("MAKEWILD.DAT");
  std::fclose(f);
  std::copy(mw.begin(), mw.end(), MakewildRecord.bytes.begin());
  LoadAreaList();
  if (::chdir(to.c_str()) != 0) throw std::runtime_error("chdir");
  return to;
}

// The bytes of the regular files in dir (0 when it does not exist).
int64_t DirectoryBytes(const std::string& dir) {
  std::error_code ec;
  int64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) bytes += int64_t(e.file_size(ec));
  return bytes;
}

void MoveLastToFront() {
  AreaNode* prev = nullptr;
  AreaNode* n = AreaList;
  while (n && n->Next) {
    prev = n;
    n = n->Next;
  }
  if (!prev) return;
  prev->Next = nullptr;
  n->Next = AreaList;
  AreaList = n;
}

void DeleteTen() {
  int k = 0;
  for (AreaNode* n = AreaList; n; n = n->Next, ++k)
    if (k % (Areas / 10) == 5) n->Flags |= AreaDeleted;
}

void RunProcessing(benchmark::State& state, const char* name, void (*edit)(), const RunOptions& options = {}) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  int64_t backupBytes = 0;
  Figures& f = Results()[ResultName("engine", name, records)];
  for (auto _ : state) {
    state.PauseTiming();
    CopyHost(host);
    edit();
    // 'N' answers the question (deletions), Enter the completion window.
    ScopedScriptedScreen screen({KeyCode('N'), KeyEnter, KeyEnter, KeyEnter});
    ResetPeakRss();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ProcessChanges(options);
    f.Add(Ms(t0, Clock::now()));
    state.PauseTiming();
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
  RunProcessing(state, "move", MoveLastToFront);
}
// The same run without the backup of the databases and host files: the
// difference in time to BM_ProcessMoveLastToFront, and its backup_MB, are
// what the backup adds.
void BM_ProcessMoveLastToFrontNoBackup(benchmark::State& state) {
  RunOptions noBackup;
  noBackup.backup = false;
  RunProcessing(state, "move-nobackup", MoveLastToFront, noBackup);
}
void BM_ProcessDeleteTenAreas(benchmark::State& state) { RunProcessing(state, "delete", DeleteTen); }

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
BENCHMARK(BM_ProcessDeleteTenAreas)->Apply(Sizes);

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

// The setup both sides of a comparison run with.
std::string SqliteSetup() {
  return "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
         std::to_string(SqliteCacheKiB()) + ";";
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
void SqliteMove(sqlite3* db) {
  Step(db, "UPDATE files SET area = CASE WHEN area = 1000 THEN 1 ELSE area + 1 END");
}

// The areas DeleteTen marks are numbers 6, 106, ..., 906: their records go,
// and every later area moves down by the number of deleted areas before it.
void SqliteDelete(sqlite3* db) {
  Step(db, "DELETE FROM files WHERE area IN (6,106,206,306,406,506,606,706,806,906)");
  Step(db, "UPDATE files SET area = area - (area + 93) / 100 WHERE area > 6");
}

void RunSqlite(benchmark::State& state, const char* name, void (*work)(sqlite3*)) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  Figures& f = Results()[ResultName("sqlite", name, records)];
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = Hosts().root + "bench.sqlite";
    std::error_code ec;
    fs::remove(file, ec);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    FillSqlite(db, host);
    // A fresh connection, as the program opens its databases afresh.
    sqlite3_close(db);
    sqlite3_open(file.c_str(), &db);
    Exec(db, SqliteSetup().c_str());
    ResetPeakRss();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    Exec(db, "BEGIN");
    work(db);
    Exec(db, "COMMIT");
    f.Add(Ms(t0, Clock::now()));
    state.PauseTiming();
    f.peakRssKiB = std::max(f.peakRssKiB, PeakRssKiB());
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["records"] = records;
  state.counters["ns_per_record"] =
      benchmark::Counter(double(records) / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_SqliteMoveLastToFront(benchmark::State& state) { RunSqlite(state, "move", SqliteMove); }
void BM_SqliteDeleteTenAreas(benchmark::State& state) { RunSqlite(state, "delete", SqliteDelete); }

BENCHMARK(BM_SqliteMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_SqliteDeleteTenAreas)->Apply(Sizes);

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

void PrintSummary() {
  const EngineCacheBudgets b = EngineCacheBudget();
  std::printf("\nSetup: engine caches %zu MiB (file blocks %zu MiB, index pages %zu MiB); SQLite "
              "rowid table + 4 indexes, prepared statements, one transaction, %s\n",
              b.Total() >> 20, b.fileBlocks >> 20, b.indexPages >> 20, SqliteSetup().c_str());
  std::printf("%-7s %8s %19s %19s %11s %9s %9s %7s %7s %9s %9s\n", "edit", "records", "engine ms",
              "sqlite ms", "ratio", "floor-s", "floor-m", "x-sync", "x-mem", "peak MiB",
              "db MiB");
  for (const char* edit : {"move", "delete"}) {
    for (int n : SizeList()) {
      auto& r = Results();
      const std::string e = ResultName("engine", edit, n), q = ResultName("sqlite", edit, n);
      if (!r.count(e)) continue;
      const Floor fl = CopyFloor(Hosts().Get(n));
      const Figures& fe = r[e];
      char sq[32] = "-", ratio[32] = "-";
      if (r.count(q)) {
        const Figures& fq = r[q];
        std::snprintf(sq, sizeof sq, "%.0f-%.0f", fq.minMs, fq.maxMs);
        std::snprintf(ratio, sizeof ratio, "%.2f-%.2f", fe.minMs / fq.maxMs, fe.maxMs / fq.minMs);
      }
      char en[32];
      std::snprintf(en, sizeof en, "%.0f-%.0f", fe.minMs, fe.maxMs);
      std::printf("%-7s %8d %19s %19s %11s %9.1f %9.1f %7.1f %7.1f %9.1f %9.1f\n", edit, n, en, sq,
                  ratio, fl.syncedMs, fl.memoryMs, fe.minMs / fl.syncedMs, fe.minMs / fl.memoryMs,
                  double(fe.peakRssKiB) / 1024, double(fl.bytes) / (1 << 20));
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
  std::printf("ratio: engine / SQLite (fastest/slowest to slowest/fastest); floor-s, floor-m: "
              "copy of the databases' bytes synced and in memory (ms); x-sync, x-mem: the "
              "engine's fastest run over them; peak MiB: the run's peak resident memory.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
