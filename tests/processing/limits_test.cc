// Hosts at the format's limit: 65,535 areas, the most the 16-bit area count
// of MAKEWILD.DAT holds, with the last area number, list position and
// bitmap entry at 65,535. Each plan runs as the operator would (a separate
// process): arvolen check before and after, the dry run, then the run. The
// result is the one worked out from the host before: the host files as the
// independent model rebuilds them (the security levels' 3-bit bitmaps of
// 24,576 bytes, the 1-bit ones of 8,192), the log's block with a line for
// every changed area, every record under its new number or gone with its
// file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "db/strings.h"
#include "host/bitmaps.h"
#include "host/hostrecords.h"
#include "support/cleandb_host.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/processing_host.h"
#include "support/processing_model.h"
#include "support/program_run.h"
#include "support/tempdir.h"

namespace {

constexpr int Limit = 65535;

struct LimitPlan {
  const char* name;
  const char* plan;  // "REVERSE" stands for the order of every area reversed
  bool removeFiles;
  // The edited list from the host's areas 1..Limit in order.
  std::vector<ModelArea> (*edit)(std::vector<ModelArea> list);
  const char* dryRunSays;  // a line the dry run prints
};

std::vector<ModelArea> Reversed(std::vector<ModelArea> list) {
  std::reverse(list.begin(), list.end());
  return list;
}

// The plan of the second case: the first and last 300 areas deleted (the
// last area number among them), the 300 beside each cleared, 36 areas from
// near the end moved in front of area 601: every area behind moves.
const char EndsPlan[] = "delete 1-300 65236-65535\nclear 301-600 64936-65235\nmove 64900-64935 before 601\n";

std::vector<ModelArea> EndsDeletedAndCleared(std::vector<ModelArea> list) {
  auto mark = [&](int from, int to, uint8_t flag) {
    for (int n = from; n <= to; ++n) list[size_t(n - 1)].flags = flag;
  };
  mark(1, 300, 1);
  mark(65236, 65535, 1);
  mark(301, 600, 2);
  mark(64936, 65235, 2);
  const std::vector<ModelArea> moved(list.begin() + (64900 - 1), list.begin() + 64935);
  list.erase(list.begin() + (64900 - 1), list.begin() + 64935);
  list.insert(list.begin() + 600, moved.begin(), moved.end());
  return list;
}

void PrintTo(const LimitPlan& p, std::ostream* os) { *os << p.name; }

std::string PlanText(const LimitPlan& p) {
  if (std::string(p.plan) != "REVERSE") return p.plan;
  std::string text = "order";
  for (int n = Limit; n >= 1; --n) text += " " + std::to_string(n);
  return text + "\n";
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class AtTheLimit : public ::testing::TestWithParam<LimitPlan> {};

TEST_P(AtTheLimit, CheckDryRunAndRunEndAndGiveTheResultWorkedOutBefore) {
  const LimitPlan& c = GetParam();
  DemoHostOptions o;
  o.areas = Limit;
  o.groups = 2;
  o.filesPerArea = 0;
  o.fileRecords = 3000;
  DemoHostDir host(o);
  const std::vector<std::string> home{"--home", host.path()};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), home.begin(), home.end());
    return RunBuilt("arvolen", args, host.path());
  };
  {
    const ProgramRun check = run({"check"});
    ASSERT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No damage found"), std::string::npos) << check.out;
  }
  std::vector<ModelArea> list;
  for (int n = 1; n <= Limit; ++n) list.push_back({uint16_t(n), 0, host.summary().areaNames[size_t(n - 1)]});
  list = c.edit(list);
  std::map<uint16_t, uint16_t> to;  // old number -> new, 0 when its records go
  uint16_t next = 1;
  for (const ModelArea& a : list) {
    to[a.number] = a.flags ? 0 : next;
    if (!(a.flags & 1)) ++next;
  }
  const auto oldFiles = HostFiles(host.dir());
  const std::string oldAreas = host.dir().Read("FILEAREA.DAT");
  FileDatabaseOptions dbo;
  dbo.nodeInfoFile = host.path() + "NODEINFO.DAT";
  std::vector<std::string> databases{"ALLFILES"};
  for (const std::string& g : host.summary().groupNames) databases.push_back(g);
  std::map<std::string, std::map<int32_t, std::string>> before;
  {
    ScopedEngine engine;
    for (const std::string& db : databases) before[db] = ReadDatabaseRecords(host.path() + "FILEDB/" + db, dbo);
  }

  TempDir planDir;
  planDir.Write("limit.plan", PlanText(c));
  const ProgramRun dry = run({"plan", planDir.File("limit.plan"), "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find(c.dryRunSays), std::string::npos) << dry.out.substr(0, 400);
  EXPECT_EQ(HostFiles(host.dir()), oldFiles) << "the dry run wrote";

  const ProgramRun real =
      run({"plan", planDir.File("limit.plan"), "--yes", c.removeFiles ? "--remove-files" : "--keep-files"});
  ASSERT_EQ(real.code, 0) << real.err;

  const ModelResult model = ModelProcessing(oldFiles, list);
  const auto now = HostFiles(host.dir());
  for (const auto& [name, bytes] : model.files) {
    ASSERT_TRUE(now.count(name)) << name;
    EXPECT_TRUE(now.at(name) == bytes) << name << " differs from the model";
  }
  // The bitmaps at the limit: 24,576 bytes of 3-bit entries, 8,192 of 1-bit.
  EXPECT_EQ(Bits3Size(Limit), 24576);
  EXPECT_EQ(Bits1Size(Limit), 8192);
  EXPECT_EQ(now.at("CONFDESC.DAT").size() % ConfDescFormat::RecordSize(model.newCount), 0u);
  const std::string log = host.dir().Read("arvolen4.log");
  ASSERT_GE(log.size(), model.logBlock.size());
  EXPECT_TRUE(log.compare(0, model.logBlock.size(), model.logBlock) == 0) << "the log's block differs from the model";

  ScopedEngine engine;
  int64_t renumbered = 0, erased = 0;
  for (const std::string& db : databases) {
    SCOPED_TRACE(db);
    const std::string base = host.path() + "FILEDB/" + db;
    EXPECT_EQ(DatabaseProblems(base), std::vector<std::string>{});
    const auto after = ReadDatabaseRecords(base, dbo);
    for (const auto& [ref, bytes] : before[db]) {
      const uint16_t old = AreaOf(bytes);
      FileDbRecord r;
      std::copy(bytes.begin(), bytes.end(), r.bytes);
      if (to.at(old) == 0) {
        EXPECT_FALSE(after.count(ref)) << r.FileName() << " of area " << old;
        const uint8_t* area =
            reinterpret_cast<const uint8_t*>(oldAreas.data()) + size_t(old - 1) * FileAreaFormat::RecordSize;
        std::string dos = TrimBlanks(r.FilePath()).empty() ? FileAreaFormat::Path(area) : r.FilePath();
        std::replace(dos.begin(), dos.end(), '\\', '/');
        const bool gone = c.removeFiles && !r.OnCdRom() && !r.Offline();
        EXPECT_NE(Exists(host.path() + dos.substr(3) + r.FileName()), gone) << dos << r.FileName();
        erased += gone;
        continue;
      }
      ASSERT_TRUE(after.count(ref)) << r.FileName() << " of area " << old;
      EXPECT_EQ(WithoutArea(after.at(ref)), WithoutArea(bytes));
      EXPECT_EQ(AreaOf(after.at(ref)), to.at(old)) << r.FileName() << " of area " << old;
      renumbered += AreaOf(after.at(ref)) != old;
    }
  }
  EXPECT_GT(renumbered, 0);
  EXPECT_EQ(erased > 0, c.removeFiles);
  const ProgramRun check = run({"check"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No damage found"), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Areas65535, AtTheLimit,
    ::testing::Values(LimitPlan{"EveryAreaReversed", "REVERSE", false, Reversed, "Areas: 65535 -> 65535"},
                      LimitPlan{"EndsDeletedTheirNeighboursClearedSomeMoved", EndsPlan, true, EndsDeletedAndCleared,
                                "Areas: 65535 -> 64935"}),
    [](const ::testing::TestParamInfo<LimitPlan>& i) { return std::string(i.param.name); });

}  // namespace
