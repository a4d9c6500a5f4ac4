// Whole runs on generated hosts with thousands of file records: random
// edits through the scripted list screen, F10, Y or N to the question.
// Afterwards every database is sound, every record of a deleted or cleared
// area is gone (with its file when asked, never a CD-ROM or offline one),
// every other record carries its new number with its other bytes
// unchanged, NODEINFO.DAT's total is lower by exactly the records removed,
// and each record lies in the database of its area's group in the new
// FILEAREA.DAT.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "app/flow.h"
#include "db/filedbrecord.h"
#include "db/strings.h"
#include "editor/listscreen.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "platform/bytes.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/cleandb_host.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/scoped_env.h"

namespace {


FileDbRecord RecordOf(const std::string& bytes) {
  FileDbRecord r;
  std::copy(bytes.begin(), bytes.end(), r.bytes);
  return r;
}

int32_t Total(const DemoHostDir& host) {
  const std::string n = host.dir().Read("NODEINFO.DAT");
  return GetI32(reinterpret_cast<const uint8_t*>(n.data()) + NodeInfoFormat::TotalFilesOffset);
}

// Reads every database of the host (records by reference) through a
// CleanDbHost-like reader: the database layer, index 2.
std::map<int32_t, std::string> ReadDatabase(const DemoHostDir& host, const std::string& db);

std::vector<KeyCode> Edits(std::mt19937_64& rng, int count) {
  const KeyCode keys[] = {KeySpace, KeySpace, KeyDown, KeyDown, KeyRight, KeyUp, KeyPgDn,
                          KeyHome,  KeyEnd,   KeyAltI, KeyAltI, KeyAltC,  KeyAltD, KeyAltD};
  std::vector<KeyCode> out;
  for (int i = 0; i < count; ++i) out.push_back(keys[rng() % std::size(keys)]);
  return out;
}

// The local directory of a DOS directory of the demo host.
std::string Local(const DemoHostDir& host, const std::string& dos) {
  TranslatedPath t = TranslateDosPath(AddBackslash(dos), host.path());
  return t.ok ? t.path : std::string();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(WholeRun, ScriptedEditsLeaveDatabasesFilesAndHostInStep) {
  int runs = 0, asked = 0, networkRuns = 0;
  int64_t renumbered = 0, removedAll = 0;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed * 7919);
    DemoHostOptions options;
    options.areas = 30 + int(rng() % 90);
    options.groups = int(rng() % 5);
    options.filesPerArea = 0;
    options.fileRecords = 3000;
    options.seed = seed;
    // The last host is a network host: its databases are opened in network
    // mode under DOS region locks, as on a multi-node system.
    options.networkType = seed == 4 ? 2 : 0;
    DemoHostDir host(options);
    ScopedEngine engine(uint8_t(options.networkType));
    ScopedHostState state;
    ClearDriveMap();
    ScopedCwd here(host.path());
    std::vector<std::string> dbs{"ALLFILES"};
    for (const std::string& g : host.summary().groupNames) dbs.push_back(g);
    std::map<std::string, std::map<int32_t, std::string>> before;
    for (const std::string& db : dbs) before[db] = ReadDatabase(host, db);
    const int32_t total = Total(host);

    const bool yes = seed % 2 == 0;
    std::vector<KeyCode> keys = Edits(rng, 20 + int(rng() % 100));
    keys.insert(keys.end(), {KeyEnter, KeyF10, KeyCode(yes ? 'Y' : 'N')});
    for (int i = 0; i < 6; ++i) keys.push_back(KeyEnter);
    ScriptedScreen screen(keys);
    AddListScreenKeys();
    HomePath = host.path();
    const std::string makewild = host.dir().Read("MAKEWILD.DAT");
    std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
    LoadAreaList();
    try {
      EditAreaList();
    } catch (const ProgramExit&) {
      continue;  // F10 on an unchanged list ends at once
    }
    ++runs;
    if (options.networkType == 2) ++networkRuns;

    // The renumbering, walked here on its own.
    std::map<uint16_t, uint16_t> to;  // old -> new; 0: records removed
    bool removes = false;
    uint16_t next = 1;
    for (const AreaNode* n = AreaList; n; n = n->Next) {
      const bool del = n->Flags & AreaDeleted, clr = n->Flags & AreaCleared;
      to[n->Number] = del || clr ? 0 : next;
      removes = removes || del || clr;
      if (!del) ++next;
    }
    if (removes) ++asked;
    const bool erase = removes && yes;
    const std::string areas = host.dir().Read("FILEAREA.DAT");
    int32_t removed = 0;
    for (const std::string& db : dbs) {
      SCOPED_TRACE(db);
      EXPECT_EQ(DatabaseProblems(host.path() + "FILEDB/" + db), std::vector<std::string>{});
      const auto after = ReadDatabase(host, db);
      size_t kept = 0;
      for (const auto& [ref, bytes] : before[db]) {
        const uint16_t old = AreaOf(bytes);
        const FileDbRecord r = RecordOf(bytes);
        if (to.at(old) == 0) {
          ++removed;
          EXPECT_FALSE(after.count(ref)) << r.FileName() << " of area " << old;
          const std::string dir = Local(host, TrimBlanks(r.FilePath()).empty()
                                                  ? DemoAreaPath(old, options.areas)
                                                  : r.FilePath());
          const bool keep = !erase || r.OnCdRom() || r.Offline();
          EXPECT_EQ(Exists(dir + r.FileName()), keep) << dir << r.FileName();
          continue;
        }
        ++kept;
        ASSERT_TRUE(after.count(ref)) << r.FileName() << " of area " << old;
        EXPECT_EQ(WithoutArea(after.at(ref)), WithoutArea(bytes));
        const uint16_t now = AreaOf(after.at(ref));
        EXPECT_EQ(now, to.at(old)) << r.FileName() << " of area " << old;
        if (now != old) ++renumbered;
        // The database is the one of the area's group in the new host files.
        ASSERT_LE(size_t(now) * FileAreaFormat::RecordSize, areas.size());
        const std::string group = TrimBlanks(
            FileAreaFormat::Group(reinterpret_cast<const uint8_t*>(areas.data()) +
                                  size_t(now - 1) * FileAreaFormat::RecordSize));
        EXPECT_EQ(group.empty() ? std::string("ALLFILES") : group, db);
      }
      EXPECT_EQ(after.size(), kept);
      // A network host's databases keep a valid station table beside them:
      // 3 bytes and one 1-byte slot for each of 251 stations.
      const std::string dia = host.path() + "FILEDB/" + db + ".DIA";
      if (options.networkType == 2 && Exists(dia)) {
        const std::string table = host.dir().Read("FILEDB/" + db + ".DIA");
        ASSERT_EQ(table.size(), 254u);
        EXPECT_EQ(GetU16(reinterpret_cast<const uint8_t*>(table.data()) + 1), 2000);
      }
    }
    EXPECT_EQ(Total(host), total - removed);
    removedAll += removed;
  }
  EXPECT_GE(runs, 3);
  EXPECT_EQ(networkRuns, 1);
  EXPECT_GE(asked, 2);
  EXPECT_GT(renumbered, 1000);
  EXPECT_GT(removedAll, 100);
  std::printf("%d runs, %lld renumbered, %lld removed\n", runs, (long long)renumbered, (long long)removedAll);
}

}  // namespace

#include "db/filedatabase.h"

namespace {

std::map<int32_t, std::string> ReadDatabase(const DemoHostDir& host, const std::string& db) {
  FileDatabaseOptions o;
  o.nodeInfoFile = host.path() + "NODEINFO.DAT";
  return ReadDatabaseRecords(host.path() + "FILEDB/" + db, o);
}

}  // namespace
