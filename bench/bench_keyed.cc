// The keyed engine against SQLite on the same machine and the same work:
// 100,000 inserts of 15-byte keys in random order, as many lookups, a full
// ordered scan and the deletion of every record, once with small fixed
// records and once with 1,000-byte variable-length records. SQLite gets the
// schema a SQLite user would choose for each: for the small records a
// WITHOUT ROWID table on the record number with a unique index on the key
// (the engine's data file and index), for the large ones an ordinary rowid
// table with the same index (SQLite keeps large rows poorly in a WITHOUT
// ROWID tree). Both use prepared statements and one transaction,
// journal_mode=OFF and synchronous=OFF (the engine without Save neither
// journals nor syncs), and a page cache as large as the engine's caches
// together, on a file in a temporary directory. Each phase reports its time
// per operation; the summary at the end states the setup and gives the
// ratio engine / SQLite per phase, and the floor under the engine's
// figures: the engine writes each record it adds or frees to its file at
// once (SQLite keeps its rows in its cache until the commit), and the time
// of one such write on this machine is measured with plain writes of the
// same sizes. The engine runs a second time opened with record write-back,
// as the processing run opens a database while its backup holds a copy:
// records wait in the cache until closing, as SQLite's rows wait for the
// commit; the summary gives its ratio beside the first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keyed/engine.h"

namespace {

constexpr int N = 100000;
const char* const kPhases[] = {"insert", "lookup", "scan", "delete"};

struct Workload {
  std::vector<std::string> keys;  // unique, in random order
  std::vector<uint8_t> payload;
};

Workload MakeWorkload(size_t payloadSize) {
  Workload w;
  std::mt19937_64 rng(42);
  std::vector<std::string> keys;
  keys.reserve(N);
  for (int i = 0; i < N; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%07d%08llx", i, (unsigned long long)(rng() & 0xFFFFFFFF));
    keys.emplace_back(buf, 15);
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  w.keys = std::move(keys);
  w.payload.resize(payloadSize);
  for (auto& b : w.payload) b = uint8_t(rng());
  return w;
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/bench-keyed-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
         FTW_DEPTH | FTW_PHYS);
  }
};

// Per-operation microseconds by "system/workload/phase".
std::map<std::string, double>& Results() {
  static std::map<std::string, double> r;
  return r;
}

using Clock = std::chrono::steady_clock;
double Us(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

void Report(benchmark::State& state, const std::string& name, const double us[4]) {
  for (int p = 0; p < 4; ++p) {
    state.counters[std::string(kPhases[p]) + "_us"] = us[p] / N;
    Results()[name + "/" + kPhases[p]] = us[p] / N;
  }
  state.SetIterationTime((us[0] + us[1] + us[2] + us[3]) / 1e6);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed: %u\n", what, unsigned(EngineError));
    std::abort();
  }
}

// The engine: variable-length records when payload > S - 6, else one record.
// With writeBack the keyed file is opened as the processing run opens a
// database its backup holds: record writes wait in the cache with the
// index pages, until closing, as SQLite's rows wait for its commit.
void RunEngine(benchmark::State& state, bool variable, bool writeBack = false) {
  Workload w = MakeWorkload(variable ? 1000 : 17);
  for (auto _ : state) {
    TempDir dir;
    std::string base = dir.path + "/BENCH";
    if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
    const int32_t S = variable ? 316 : 32;
    KeySpec layout{15, false};
    CreateKeyedFile(base, S, 1, &layout);
    KeyedFile* kf = nullptr;
    KeyedOpenOptions options;
    options.recordWriteBack = writeBack;
    OpenKeyedFile(kf, base, options);
    Check(EngineOk, "open");
    std::vector<uint8_t> rec(size_t(S), 0), out(2000);
    std::vector<int32_t> refs(N);
    double us[4];

    auto t0 = Clock::now();
    for (int i = 0; i < N; ++i) {
      const std::string& key = w.keys[size_t(i)];
      if (variable) {
        AddVariableRecord(kf, refs[size_t(i)], w.payload.data(), uint16_t(w.payload.size()));
      } else {
        std::copy(key.begin(), key.end(), rec.begin());
        AddRecord(kf, refs[size_t(i)], rec.data());
      }
      AddKey(kf, 1, refs[size_t(i)], key);
    }
    Check(EngineOk, "insert");
    auto t1 = Clock::now();
    us[0] = Us(t0, t1);

    for (int i = 0; i < N; ++i) {
      int32_t ref = 0;
      FindKey(kf, 1, ref, w.keys[size_t(i)]);
      if (variable) {
        uint16_t len = uint16_t(out.size());
        GetVariableRecord(kf, ref, out.data(), len);
      } else {
        GetRecord(kf, ref, rec.data(), false);
      }
    }
    Check(EngineOk, "lookup");
    auto t2 = Clock::now();
    us[1] = Us(t1, t2);

    ClearKeyPosition(kf, 1);
    int scanned = 0;
    std::string key;
    int32_t ref = 0;
    for (;;) {
      NextKey(kf, 1, ref, key);
      if (!EngineOk) break;
      if (variable) {
        uint16_t len = uint16_t(out.size());
        GetVariableRecord(kf, ref, out.data(), len);
      } else {
        GetRecord(kf, ref, rec.data(), false);
      }
      ++scanned;
    }
    Check(scanned == N, "scan");
    auto t3 = Clock::now();
    us[2] = Us(t2, t3);

    for (int i = 0; i < N; ++i) {
      DeleteKey(kf, 1, refs[size_t(i)], w.keys[size_t(i)]);
      if (variable)
        DeleteVariableRecord(kf, refs[size_t(i)]);
      else
        DeleteRecord(kf, refs[size_t(i)]);
    }
    Check(EngineOk, "delete");
    CloseKeyedFile(kf);
    auto t4 = Clock::now();
    us[3] = Us(t3, t4);
    Report(state, std::string(writeBack ? "writeback/" : "engine/") + (variable ? "var1000" : "keys15"), us);
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err);
    std::abort();
  }
}

// SQLite's memory: the engine's cache budgets together.
std::string SqliteSetup() {
  return "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
         std::to_string(EngineCacheBudget().Total() >> 10) + ";";
}

// With eachStatement every change is a transaction of its own, so that it
// reaches the file at once, as the engine's records written through do.
void RunSqlite(benchmark::State& state, bool variable, bool eachStatement = false) {
  Workload w = MakeWorkload(variable ? 1000 : 17);
  for (auto _ : state) {
    TempDir dir;
    sqlite3* db = nullptr;
    if (sqlite3_open((dir.path + "/bench.db").c_str(), &db) != SQLITE_OK) std::abort();
    Exec(db, SqliteSetup().c_str());
    // The engine runs here without network locking: SQLite may keep its
    // lock, and with it its cache, from one transaction to the next.
    if (eachStatement) Exec(db, "PRAGMA locking_mode=EXCLUSIVE;");
    Exec(db, variable ? "CREATE TABLE t(ref INTEGER PRIMARY KEY, key BLOB NOT NULL, data BLOB);"
                        "CREATE UNIQUE INDEX t_key ON t(key);"
                      : "CREATE TABLE t(ref INTEGER PRIMARY KEY, key BLOB NOT NULL, data BLOB) "
                        "WITHOUT ROWID; CREATE UNIQUE INDEX t_key ON t(key);");
    if (!eachStatement) Exec(db, "BEGIN");
    sqlite3_stmt *ins, *get, *scan, *del;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT ref, data FROM t WHERE key=?", -1, &get, nullptr);
    sqlite3_prepare_v2(db, "SELECT key, ref, data FROM t ORDER BY key", -1, &scan, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE key=?", -1, &del, nullptr);
    double us[4];
    int64_t sink = 0;

    auto t0 = Clock::now();
    for (int i = 0; i < N; ++i) {
      const std::string& key = w.keys[size_t(i)];
      sqlite3_bind_int(ins, 1, i + 1);
      sqlite3_bind_blob(ins, 2, key.data(), int(key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(ins, 3, w.payload.data(), int(w.payload.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    auto t1 = Clock::now();
    us[0] = Us(t0, t1);

    for (int i = 0; i < N; ++i) {
      const std::string& key = w.keys[size_t(i)];
      sqlite3_bind_blob(get, 1, key.data(), int(key.size()), SQLITE_STATIC);
      if (sqlite3_step(get) != SQLITE_ROW) std::abort();
      sink += sqlite3_column_int(get, 0) + sqlite3_column_bytes(get, 1);
      sqlite3_reset(get);
    }
    auto t2 = Clock::now();
    us[1] = Us(t1, t2);

    int scanned = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sink += sqlite3_column_bytes(scan, 0) + sqlite3_column_int(scan, 1) +
              sqlite3_column_bytes(scan, 2);
      ++scanned;
    }
    sqlite3_reset(scan);
    if (scanned != N) std::abort();
    auto t3 = Clock::now();
    us[2] = Us(t2, t3);

    for (int i = 0; i < N; ++i) {
      const std::string& key = w.keys[size_t(i)];
      sqlite3_bind_blob(del, 1, key.data(), int(key.size()), SQLITE_STATIC);
      if (sqlite3_step(del) != SQLITE_DONE) std::abort();
      sqlite3_reset(del);
    }
    if (!eachStatement) Exec(db, "COMMIT");
    auto t4 = Clock::now();
    us[3] = Us(t3, t4);
    benchmark::DoNotOptimize(sink);
    for (auto* s : {ins, get, scan, del}) sqlite3_finalize(s);
    sqlite3_close(db);
    Report(state, std::string(eachStatement ? "sqlite-each/" : "sqlite/") + (variable ? "var1000" : "keys15"), us);
  }
}

// Microseconds per write into a file in a temporary directory, as the
// engine writes records: N appends of `stride` bytes, then as many writes
// of n bytes over the start of each, in the same order.
struct WriteFloor {
  double append, over;
};
WriteFloor WriteUs(size_t stride, size_t n) {
  TempDir dir;
  const std::string path = dir.path + "/floor";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  std::vector<uint8_t> bytes(stride, 1);
  auto write = [&](size_t len, int i) {
    if (::pwrite(fd, bytes.data(), len, off_t(i) * off_t(stride)) != ssize_t(len)) std::abort();
  };
  auto t0 = Clock::now();
  for (int i = 1; i <= N; ++i) write(stride, i);
  auto t1 = Clock::now();
  for (int i = 1; i <= N; ++i) write(n, i);
  auto t2 = Clock::now();
  ::close(fd);
  return {Us(t0, t1) / N, Us(t1, t2) / N};
}

void BM_EngineKeys15(benchmark::State& s) { RunEngine(s, false); }
void BM_SqliteKeys15(benchmark::State& s) { RunSqlite(s, false); }
void BM_EngineVar1000(benchmark::State& s) { RunEngine(s, true); }
void BM_EngineWriteBackKeys15(benchmark::State& s) { RunEngine(s, false, true); }
void BM_EngineWriteBackVar1000(benchmark::State& s) { RunEngine(s, true, true); }
void BM_SqliteVar1000(benchmark::State& s) { RunSqlite(s, true); }
void BM_SqliteEachStatementKeys15(benchmark::State& s) { RunSqlite(s, false, true); }
void BM_SqliteEachStatementVar1000(benchmark::State& s) { RunSqlite(s, true, true); }

BENCHMARK(BM_EngineKeys15)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteKeys15)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVar1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteVar1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineWriteBackKeys15)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineWriteBackVar1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteEachStatementKeys15)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteEachStatementVar1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const EngineCacheBudgets b = EngineCacheBudget();
  std::printf("\nSetup: engine caches %zu MiB (file blocks %zu MiB, index pages %zu MiB); SQLite %s "
              "keys15: WITHOUT ROWID table + unique index; var1000: rowid table + unique index\n",
              b.Total() >> 20, b.fileBlocks >> 20, b.indexPages >> 20, SqliteSetup().c_str());
  std::printf("engine: records written through at once (as every station sees them); write-back: "
              "record writes wait in the cache until closing (as the run writes a database its "
              "backup holds); sqlite: one transaction; sqlite each: every change a transaction of "
              "its own (it reaches the file at once, as a record written through does), "
              "PRAGMA locking_mode=EXCLUSIVE\n");
  std::printf("%-8s %-7s %12s %12s %12s %12s %8s %10s %10s\n", "workload", "phase", "engine us/op",
              "write-back", "sqlite us/op", "sqlite each", "ratio", "ratio-wb", "ratio-each");
  for (const char* w : {"keys15", "var1000"}) {
    for (const char* p : kPhases) {
      auto& r = Results();
      const std::string e = std::string("engine/") + w + "/" + p, q = std::string("sqlite/") + w + "/" + p,
                        b = std::string("writeback/") + w + "/" + p,
                        x = std::string("sqlite-each/") + w + "/" + p;
      if (!r.count(e) || !r.count(q) || !r.count(b) || !r.count(x)) continue;
      std::printf("%-8s %-7s %12.2f %12.2f %12.2f %12.2f %8.2f %10.2f %10.2f\n", w, p, r[e], r[b], r[q], r[x],
                  r[e] / r[q], r[b] / r[q], r[e] / r[x]);
    }
  }
  // The sizes the engine writes: keys15 a 32-byte record, then its 4-byte
  // free link; var1000 four 316-byte sections in one write either way.
  const WriteFloor small = WriteUs(32, 4), large = WriteUs(1264, 1264);
  std::printf("Floor: the engine writes each record it adds or frees at once, one write per "
              "record; one write takes here: keys15 insert %.2f us, delete %.2f us; "
              "var1000 insert %.2f us, delete %.2f us\n",
              small.append, small.over, large.append, large.over);
  return 0;
}
