// The whole processing run on generated hosts of 1,000 areas with 10,000,
// 100,000 and (with ARVOLEN_BENCH_MILLION=1) 1,000,000 file records: the
// last area moved to the front, so that every record is renumbered, and
// ten areas deleted. Each host is generated once per process and copied
// for every iteration (the copy is not timed). The 100,000-record
// renumbering is set beside SQLite doing the same: one UPDATE of the area
// number on a table holding the same records with the same four indexes,
// in one transaction, journal and synchronous writes off.
//
// ns_per_record should stay flat as the host grows. The move is also run
// without the run's backup, so that what the backup adds in time and disk
// (backup_MB) can be read beside it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/arealist.h"
#include "app/host.h"
#include "db/filedatabase.h"
#include "keyed/engine.h"
#include "mkhost/lib/demohost.h"
#include "processing/processing.h"
#include "processing/runguard.h"
#include "screen/scripted.h"

namespace {

namespace fs = std::filesystem;
constexpr int Areas = 1000;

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

void RunProcessing(benchmark::State& state, void (*edit)()) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  int64_t backupBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyHost(host);
    edit();
    // 'N' answers the question (deletions), Enter the completion window.
    ScopedScriptedScreen screen({KeyCode('N'), KeyEnter, KeyEnter, KeyEnter});
    state.ResumeTiming();
    ProcessChanges();
    state.PauseTiming();
    FreeAreaList();
    backupBytes = DirectoryBytes(HomePath + "ARVOLEN.BAK");
    state.ResumeTiming();
  }
  state.counters["records"] = records;
  state.counters["backup_MB"] = double(backupBytes) / 1e6;
  state.counters["ns_per_record"] =
      benchmark::Counter(double(records) / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_ProcessMoveLastToFront(benchmark::State& state) { RunProcessing(state, MoveLastToFront); }
// The same run without the backup of the databases and host files: the
// difference in time to BM_ProcessMoveLastToFront, and its backup_MB, are
// what the backup adds.
void BM_ProcessMoveLastToFrontNoBackup(benchmark::State& state) {
  SetBackupEnabled(false);
  RunProcessing(state, MoveLastToFront);
  SetBackupEnabled(true);
}
void BM_ProcessDeleteTenAreas(benchmark::State& state) { RunProcessing(state, DeleteTen); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000);
  const char* big = std::getenv("ARVOLEN_BENCH_MILLION");
  if (big && *big == '1') b->Arg(1000000);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ProcessMoveLastToFront)->Apply(Sizes);
BENCHMARK(BM_ProcessMoveLastToFrontNoBackup)->Apply(Sizes);
BENCHMARK(BM_ProcessDeleteTenAreas)->Apply(Sizes);

// ---------------------------------------------------------------------------
// SQLite doing the same renumbering on the same records.

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string e = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(e);
  }
}

// The records of the generated host's ALLFILES, as a SQLite table with the
// four indexes of the file database (not unique: SQLite checks uniqueness
// row by row, so an UPDATE that shifts numbers would collide on the way).
void FillSqlite(sqlite3* db, const std::string& host) {
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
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

void BM_SqliteMoveLastToFront(benchmark::State& state) {
  const int records = int(state.range(0));
  const std::string& host = Hosts().Get(records);
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = Hosts().root + "bench.sqlite";
    std::error_code ec;
    fs::remove(file, ec);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    FillSqlite(db, host);
    state.ResumeTiming();
    Exec(db, "BEGIN; UPDATE files SET area = CASE WHEN area = 1000 THEN 1 ELSE area + 1 END; COMMIT;");
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["records"] = records;
  state.counters["ns_per_record"] =
      benchmark::Counter(double(records) / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

BENCHMARK(BM_SqliteMoveLastToFront)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
