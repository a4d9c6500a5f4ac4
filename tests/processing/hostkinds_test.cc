// Whole runs of the program, as a separate process, over a table of host
// kinds (no locking, locking methods 1 and 2, save mode, locking with save
// mode) and of edits (a small move and deletion, the last area moved to the
// front, a third of the areas deleted, clears that keep or remove the
// files). Each host is generated from a seed; some keep part of their
// areas on a second DOS drive, some lack a group's database.
//
// The expected result is worked out here from the host before the run and
// the plan alone: the new number of every area, hence of every record; the
// records of deleted and cleared areas gone, with their files when asked
// (never those on CD-ROM or offline); every other record unchanged but for
// its area number; every index entry the key of its record; the rebuilt
// host files as the independent model has them; NODEINFO.DAT's total lower
// by the records removed. After the run `arvolen check` finds nothing and
// the engine's checkers find every database sound.
//
// ARVOLEN_SOAK_SEEDS=N runs N seeds per host kind and edit (make soak);
// make test runs two.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "db/strings.h"
#include "host/hostrecords.h"
#include "platform/bytes.h"
#include "support/cleandb_host.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_kinds.h"
#include "support/processing_host.h"
#include "support/processing_model.h"
#include "support/program_run.h"
#include "support/tempdir.h"

namespace {

enum class Edit { Small, MoveLastToFront, DeleteThird, ClearKeepFiles, ClearRemoveFiles };

const struct {
  Edit edit;
  const char* name;
} Edits[] = {{Edit::Small, "small move and deletion"},
             {Edit::MoveLastToFront, "last area to the front"},
             {Edit::DeleteThird, "a third of the areas deleted"},
             {Edit::ClearKeepFiles, "clears, files kept"},
             {Edit::ClearRemoveFiles, "clears and deletions, files removed"}};

int SeedsPerCase() {
  const char* n = std::getenv("ARVOLEN_SOAK_SEEDS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 2;
}

// The edited list: old area numbers in their new order with their marks
// (1 deleted, 2 cleared), and the plan text that asks for it.
struct PlannedEdit {
  std::vector<ModelArea> list;
  std::string plan;
  bool removeFiles = false;
};

std::vector<uint16_t> Pick(std::mt19937_64& rng, int areas, int count) {
  std::vector<uint16_t> all;
  for (int n = 1; n <= areas; ++n) all.push_back(uint16_t(n));
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(size_t(std::min(count, areas)));
  std::sort(all.begin(), all.end());
  return all;
}

std::string Numbers(const std::vector<uint16_t>& areas) {
  std::string s;
  for (uint16_t a : areas) s += " " + std::to_string(a);
  return s;
}

PlannedEdit Plan(Edit edit, std::mt19937_64& rng, const std::vector<std::string>& names) {
  const int areas = int(names.size());
  PlannedEdit p;
  std::vector<uint16_t> order;
  for (int n = 1; n <= areas; ++n) order.push_back(uint16_t(n));
  std::map<uint16_t, uint8_t> marks;
  auto mark = [&](const std::vector<uint16_t>& which, uint8_t flag, const char* word) {
    for (uint16_t a : which) marks[a] = flag;
    if (!which.empty()) p.plan += std::string(word) + Numbers(which) + "\n";
  };
  switch (edit) {
    case Edit::Small: {
      const uint16_t from = uint16_t(1 + rng() % areas);
      uint16_t behind = uint16_t(1 + rng() % areas);
      if (behind == from) behind = uint16_t(from % areas + 1);
      order.erase(std::find(order.begin(), order.end(), from));
      order.insert(std::find(order.begin(), order.end(), behind) + 1, from);
      p.plan = "move " + std::to_string(from) + " after " + std::to_string(behind) + "\n";
      uint16_t gone = uint16_t(1 + rng() % areas);
      if (gone == from) gone = uint16_t(from % areas + 1);
      mark({gone}, 1, "delete");
      break;
    }
    case Edit::MoveLastToFront:
      order.pop_back();
      order.insert(order.begin(), uint16_t(areas));
      p.plan = "move " + std::to_string(areas) + " before 1\n";
      break;
    case Edit::DeleteThird:
      mark(Pick(rng, areas, areas / 3), 1, "delete");
      break;
    case Edit::ClearKeepFiles:
      mark(Pick(rng, areas, areas / 4), 2, "clear");
      break;
    case Edit::ClearRemoveFiles: {
      const std::vector<uint16_t> chosen = Pick(rng, areas, areas / 3);
      std::vector<uint16_t> clears, deletes;
      for (size_t i = 0; i < chosen.size(); ++i) (i % 2 ? deletes : clears).push_back(chosen[i]);
      mark(clears, 2, "clear");
      mark(deletes, 1, "delete");
      p.removeFiles = true;
      break;
    }
  }
  for (uint16_t a : order) p.list.push_back({a, marks.count(a) ? marks[a] : uint8_t(0), names[a - 1u]});
  return p;
}

// Old area number -> new one, 0 for an area whose records go.
std::map<uint16_t, uint16_t> NewNumbers(const std::vector<ModelArea>& list) {
  std::map<uint16_t, uint16_t> to;
  uint16_t next = 1;
  for (const ModelArea& a : list) {
    to[a.number] = a.flags ? 0 : next;
    if (!(a.flags & 1)) ++next;
  }
  return to;
}

int32_t Total(const TempDir& host) {
  const std::string n = host.Read("NODEINFO.DAT");
  return GetI32(reinterpret_cast<const uint8_t*>(n.data()) + NodeInfoFormat::TotalFilesOffset);
}

void SetTotal(const TempDir& host, int32_t total) {
  std::string n = host.Read("NODEINFO.DAT");
  PutI32(reinterpret_cast<uint8_t*>(n.data()) + NodeInfoFormat::TotalFilesOffset, total);
  host.Write("NODEINFO.DAT", n);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A generated host, with a share of its areas moved to drive D: (a
// directory outside the host) and, when asked, one group's database gone.
class KindHost {
 public:
  KindHost(const HostKind& kind, uint64_t seed) {
    std::mt19937_64 rng(seed * 2654435761u);
    options_.areas = 12 + int(rng() % 40);
    options_.groups = int(rng() % 4);
    options_.filesPerArea = 0;
    options_.fileRecords = 400 + int(rng() % 1200);
    options_.networkType = kind.networkType;
    options_.seed = seed;
    host_ = std::make_unique<DemoHostDir>(options_);
    // Save mode as a sysop turns it on for a host that has run without it:
    // the databases get their journal at the next opening. (Writing them
    // journaled from the start costs a flush for every record.)
    if (kind.save) {
      std::string makewild = dir().Read("MAKEWILD.DAT");
      makewild[688] = 2;
      dir().Write("MAKEWILD.DAT", makewild);
    }
    if (seed % 2 == 0) MoveAreasToDriveD(rng);
    if (seed % 3 == 0 && !summary().groupNames.empty()) DropDatabase(summary().groupNames.back());
  }

  const TempDir& dir() const { return host_->dir(); }
  const std::string& path() const { return host_->path(); }
  const DemoHostSummary& summary() const { return host_->summary(); }
  const DemoHostOptions& options() const { return options_; }
  bool usesDriveD() const { return !onD_.empty(); }
  std::string driveD() const { return driveD_.path(); }
  std::vector<std::string> databases() const {
    std::vector<std::string> dbs{"ALLFILES"};
    for (const std::string& g : summary().groupNames) dbs.push_back(g);
    return dbs;
  }
  std::string base(const std::string& db) const { return path() + "FILEDB/" + db; }

  // The local directory of a DOS directory of this host.
  std::string Local(std::string dos) const {
    std::replace(dos.begin(), dos.end(), '\\', '/');
    if (!dos.empty() && dos.back() != '/') dos += '/';
    const char drive = char(std::toupper(static_cast<unsigned char>(dos[0])));
    return (drive == 'D' ? driveD() : path()) + dos.substr(3);
  }

  // The arguments every command of the program gets for this host.
  std::vector<std::string> HostArgs() const {
    std::vector<std::string> args{"--home", path()};
    if (usesDriveD()) args.insert(args.end(), {"--drive", "D=" + driveD()});
    return args;
  }

 private:
  void MoveAreasToDriveD(std::mt19937_64& rng) {
    std::string dat = dir().Read("FILEAREA.DAT");
    for (int n = 1; n <= options_.areas; ++n) {
      if (rng() % 3 != 0) continue;
      uint8_t* r = reinterpret_cast<uint8_t*>(dat.data()) + size_t(n - 1) * FileAreaFormat::RecordSize;
      std::string dos = FileAreaFormat::Path(r);
      const std::string from = Local(dos);
      dos[0] = 'D';
      const std::string to = Local(dos);
      std::filesystem::create_directories(std::filesystem::path(to).parent_path().parent_path());
      std::filesystem::rename(from, to);
      FileAreaFormat::SetPath(r, dos);
      onD_.push_back(uint16_t(n));
    }
    dir().Write("FILEAREA.DAT", dat);
  }

  void DropDatabase(const std::string& db) {
    FileDatabaseOptions o;
    o.nodeInfoFile = path() + "NODEINFO.DAT";
    const size_t records = ReadDatabaseRecords(base(db), o).size();
    for (const char* ext : {".DAT", ".IX", ".QX", ".DIA"}) std::remove((base(db) + ext).c_str());
    SetTotal(dir(), Total(dir()) - int32_t(records));
  }

  DemoHostOptions options_;
  std::unique_ptr<DemoHostDir> host_;
  TempDir driveD_;
  std::vector<uint16_t> onD_;
};

FileDbRecord RecordOf(const std::string& bytes) {
  FileDbRecord r;
  std::copy(bytes.begin(), bytes.end(), r.bytes);
  return r;
}

// Every entry of every index of the database is the key its record gives,
// and every record's keys are there: the problems found, empty when none.
std::vector<std::string> IndexProblems(const std::string& base, const std::map<int32_t, std::string>& records,
                                       const std::string& nodeInfo) {
  std::vector<std::string> problems;
  FileDatabase db;
  FileDatabaseOptions o;
  o.nodeInfoFile = nodeInfo;
  if (!db.Init(base, o)) return {"cannot be opened"};
  for (uint16_t k = 1; k <= 4; ++k) {  // the four indexes of a file database
    size_t expected = 0;
    for (const auto& [ref, bytes] : records)
      if (!FileDbKey(RecordOf(bytes), k).empty()) ++expected;
    size_t seen = 0;
    db.ClearKey(k);
    int32_t ref = 0;
    std::string key;
    while (db.NextEntry(k, ref, key)) {
      ++seen;
      const auto r = records.find(ref);
      if (r == records.end()) {
        problems.push_back("index " + std::to_string(k) + " names record " + std::to_string(ref));
        continue;
      }
      std::string want = FileDbKey(RecordOf(r->second), k);
      want.resize(std::min(want.size(), size_t(Database::MaxKeyLength)));
      if (key != want) problems.push_back("index " + std::to_string(k) + ": record " + std::to_string(ref) + " has another key");
    }
    if (seen != expected)
      problems.push_back("index " + std::to_string(k) + " holds " + std::to_string(seen) + " entries, not " +
                         std::to_string(expected));
  }
  db.Done();
  return problems;
}


class HostKinds : public ::testing::TestWithParam<HostKind> {};

TEST_P(HostKinds, PlansGiveTheResultWorkedOutFromTheHostBefore) {
  const HostKind kind = GetParam();
  int64_t renumbered = 0, removed = 0, erased = 0;
  for (const auto& e : Edits)
    for (int s = 1; s <= SeedsPerCase(); ++s) {
      const uint64_t seed = uint64_t(s) * 31 + uint64_t(e.edit);
      SCOPED_TRACE(std::string(e.name) + ", seed " + std::to_string(seed));
      ScopedEngine engine(uint8_t(kind.networkType));
      KindHost host(kind, seed);
      FileDatabaseOptions dbo;
      dbo.nodeInfoFile = host.path() + "NODEINFO.DAT";
      std::map<std::string, std::map<int32_t, std::string>> before;
      for (const std::string& db : host.databases()) before[db] = ReadDatabaseRecords(host.base(db), dbo);
      const auto oldFiles = HostFiles(host.dir());
      const std::string oldAreas = host.dir().Read("FILEAREA.DAT");
      const int32_t total = Total(host.dir());
      ASSERT_EQ(RunBuilt("arvolen", [&] {
                  auto a = std::vector<std::string>{"check"};
                  auto h = host.HostArgs();
                  a.insert(a.end(), h.begin(), h.end());
                  return a;
                }()).code,
                0)
          << "the host is not sound before the run";

      std::mt19937_64 rng(seed);
      const PlannedEdit plan = Plan(e.edit, rng, host.summary().areaNames);
      TempDir planDir;
      planDir.Write("edit.plan", plan.plan);
      std::vector<std::string> args{"plan", planDir.File("edit.plan")};
      for (const std::string& a : host.HostArgs()) args.push_back(a);
      args.insert(args.end(), {"--yes", plan.removeFiles ? "--remove-files" : "--keep-files"});
      const ProgramRun run = RunBuilt("arvolen", args, host.path());
      ASSERT_EQ(run.code, 0) << plan.plan << run.out << run.err;

      // The host files as the model rebuilds them, and the log's block.
      const ModelResult model = ModelProcessing(oldFiles, plan.list);
      const auto now = HostFiles(host.dir());
      for (const auto& [name, bytes] : model.files) {
        ASSERT_TRUE(now.count(name)) << name;
        EXPECT_TRUE(now.at(name) == bytes) << name << " differs from the model";
      }
      // The log: the model's block, then the files erased, one a line.
      const std::string log = host.dir().Read("arvolen4.log");
      EXPECT_EQ(log.substr(0, model.logBlock.size()), model.logBlock);
      const std::string erasedHead = "\r\nErased Files:\r\n\r\n";
      const std::string listed = log.substr(std::min(log.size(), model.logBlock.size()));
      int64_t erasedHere = 0;

      const std::map<uint16_t, uint16_t> to = NewNumbers(plan.list);
      const std::string areas = host.dir().Read("FILEAREA.DAT");
      int32_t gone = 0;
      for (const std::string& db : host.databases()) {
        SCOPED_TRACE(db);
        if (!Exists(host.base(db) + ".DAT")) {
          EXPECT_TRUE(before[db].empty());
          continue;
        }
        EXPECT_EQ(DatabaseProblems(host.base(db)), std::vector<std::string>{});
        const auto after = ReadDatabaseRecords(host.base(db), dbo);
        EXPECT_EQ(IndexProblems(host.base(db), after, dbo.nodeInfoFile), std::vector<std::string>{});
        size_t kept = 0;
        for (const auto& [ref, bytes] : before[db]) {
          const uint16_t old = AreaOf(bytes);
          const FileDbRecord r = RecordOf(bytes);
          if (to.at(old) == 0) {
            ++gone;
            EXPECT_FALSE(after.count(ref)) << r.FileName() << " of area " << old;
            const uint8_t* area =
                reinterpret_cast<const uint8_t*>(oldAreas.data()) + size_t(old - 1) * FileAreaFormat::RecordSize;
            const std::string dos =
                TrimBlanks(r.FilePath()).empty() ? FileAreaFormat::Path(area) : r.FilePath();
            const bool keep = !plan.removeFiles || r.OnCdRom() || r.Offline();
            EXPECT_EQ(Exists(host.Local(dos) + r.FileName()), keep) << dos << r.FileName();
            if (!keep) ++erasedHere;
            continue;
          }
          ++kept;
          ASSERT_TRUE(after.count(ref)) << r.FileName() << " of area " << old;
          EXPECT_EQ(WithoutArea(after.at(ref)), WithoutArea(bytes));
          const uint16_t now = AreaOf(after.at(ref));
          EXPECT_EQ(now, to.at(old)) << r.FileName() << " of area " << old;
          if (now != old) ++renumbered;
          const std::string group = TrimBlanks(FileAreaFormat::Group(
              reinterpret_cast<const uint8_t*>(areas.data()) + size_t(now - 1) * FileAreaFormat::RecordSize));
          EXPECT_EQ(group.empty() ? std::string("ALLFILES") : group, db);
        }
        EXPECT_EQ(after.size(), kept);
        // Between runs a database's DIA file is empty: the journal's lead
        // byte in save mode, the station table under locking method 2.
        const std::string dia = host.base(db) + ".DIA";
        if (kind.networkType == 2 && Exists(dia)) {
          const std::string table = ReadWholeFile(dia);
          ASSERT_EQ(table.size(), 254u);
          EXPECT_EQ(GetU16(reinterpret_cast<const uint8_t*>(table.data()) + 1), 2000);
        } else if (kind.save && Exists(dia)) {
          EXPECT_EQ(ReadWholeFile(dia).size(), 1u);
        }
      }
      removed += gone;
      erased += erasedHere;
      if (erasedHere == 0) {
        EXPECT_EQ(listed, "");
      } else {
        ASSERT_EQ(listed.substr(0, erasedHead.size()), erasedHead);
        // The list to the next blank line; the room the kept files take last.
        const size_t end = listed.find("\r\n\r\n", erasedHead.size());
        ASSERT_NE(end, std::string::npos) << listed;
        EXPECT_EQ(std::count(listed.begin() + long(erasedHead.size()), listed.begin() + long(end), '\n') + 1, erasedHere);
        EXPECT_NE(listed.find("\r\n\r\nKept for arvolen --undo: " + std::to_string(erasedHere) + " erased files, "),
                  std::string::npos)
            << listed;
      }
      EXPECT_EQ(Total(host.dir()), total - gone);
      std::vector<std::string> checkArgs{"check"};
      for (const std::string& a : host.HostArgs()) checkArgs.push_back(a);
      const ProgramRun check = RunBuilt("arvolen", checkArgs);
      EXPECT_EQ(check.code, 0) << check.out << check.err;
    }
  // The table reached what it is for: many records renumbered, many
  // removed, and files erased.
  EXPECT_GT(renumbered, 1000);
  EXPECT_GT(removed, 500);
  EXPECT_GT(erased, 50);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HostKinds, ::testing::ValuesIn(AllHostKinds),
                         [](const ::testing::TestParamInfo<HostKind>& i) { return std::string(i.param.name); });

}  // namespace
