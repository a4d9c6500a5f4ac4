// The demo host's file databases, checked with the keyed-file checker, the
// keyword-index checker and the dump.
#include "mkhost/lib/filedbgen.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "db/dump.h"
#include "db/filedatabase.h"
#include "db/qxcheck.h"
#include "keyed/checker.h"
#include "platform/bytes.h"
#include "support/db_fixtures.h"
#include "support/tempdir.h"

namespace {

// Sets up a temporary host directory with twelve areas, a node info file and generator options.
// Tests adjust the options or areas first and then generate, since nothing is written to FILEDB
// during SetUp.
class FileDbGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 12; ++n) {
      char path[32];
      std::snprintf(path, sizeof path, "C:\\FILES\\AREA%03d\\", n);
      // The remainder spreads the areas evenly, four to a group: area 3 has an empty group, area 4
      // goes to GAMES and area 5 to UTILS. An empty group means ALLFILES.
      areas.push_back({n, "Area " + std::to_string(n), n % 3 == 0 ? "" : (n % 3 == 1 ? "GAMES" : "UTILS"), path});
    }
    dir.MakeDir("FILEDB");
    // The filler is not zero, so the total at offset 46 would read 0x11111111 until SetTotal(0)
    // clears it.
    dir.Write("NODEINFO.DAT", std::string(241, '\x11'));
    SetTotal(0);
    options.records = 600;
    options.seed = 7;
    options.hostDir = dir.path();
    options.nodeInfoFile = dir.File("NODEINFO.DAT");
  }
  // Rewrites bytes 46 to 49 and puts the rest of the file back unchanged. The file must already
  // exist and be at least 50 bytes long.
  void SetTotal(int32_t total) {
    std::string n = dir.Read("NODEINFO.DAT");
    PutI32(reinterpret_cast<uint8_t*>(n.data()) + 46, total);
    dir.Write("NODEINFO.DAT", n);
  }
  int32_t Total() {
    const std::string n = dir.Read("NODEINFO.DAT");
    return GetI32(reinterpret_cast<const uint8_t*>(n.data()) + 46);
  }
  // A failure is recorded here with the generator's error text; the returned flag lets the caller
  // stop through ASSERT_TRUE.
  bool Generate(int32_t& written) {
    std::string error;
    const bool ok = WriteDemoFileDatabases(dir.File("FILEDB"), areas, options, error, written);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // Every record of a database, read through the database layer.
  std::vector<FileDbRecord> Records(const std::string& name) {
    ScopedEngine engine;
    FileDatabaseOptions o;
    o.nodeInfoFile = dir.File("NODEINFO.DAT");
    FileDatabase db;
    std::vector<FileDbRecord> out;
    // A database that does not open yields an empty list, which the caller notices only through
    // its counts.
    if (!db.Init(dir.File("FILEDB/" + name), o)) return out;
    int32_t ref = 0;
    std::string key;
    // Resets the position on key 2, so that the NextEntry loop starts at the first entry and runs
    // until none is left.
    db.ClearKey(2);
    while (db.NextEntry(2, ref, key)) {
      out.emplace_back();
      db.GetRec(ref, &out.back());
    }
    db.Done();
    return out;
  }

  TempDir dir;
  std::vector<DemoFileArea> areas;
  FileDbGenOptions options;
};

}  // namespace

TEST_F(FileDbGenTest, DatabasesAreSoundAndCounted) {
  int32_t written = 0;
  ASSERT_TRUE(Generate(written));
  EXPECT_EQ(written, 600);
  EXPECT_EQ(Total(), 600);
  // Sums the records over the three databases; a record lost or stored twice would move it away
  // from 600.
  int32_t seen = 0;
  for (const char* name : {"ALLFILES", "GAMES", "UTILS"}) {
    const std::string base = dir.File("FILEDB/") + name;
    EXPECT_EQ(keyed::CheckKeyedFile(base), std::vector<std::string>{}) << name;
    std::vector<std::string> problems;
    KeywordIndexStats stats;
    // The message is evaluated only when the check fails, so problems[0] is not touched when the
    // list is empty after a success.
    EXPECT_TRUE(CheckKeywordIndex(base + ".QX", problems, &stats)) << name << ": " << problems[0];
    EXPECT_GT(stats.nodes, 20) << name;
    EXPECT_GT(stats.entries, 0) << name;
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(DumpFileDatabase(base, out, error)) << error;
    const std::vector<FileDbRecord> records = Records(name);
    seen += int32_t(records.size());
    // Records sit in the database of their area's group.
    for (const FileDbRecord& rec : records) {
      // Area numbers start at 1 and the vector at 0: a record in area 4 looks up areas[3], whose
      // group is GAMES.
      const DemoFileArea& area = areas[rec.AreaNumber() - 1];
      EXPECT_EQ(area.database.empty() ? "ALLFILES" : area.database, name);
    }
  }
  EXPECT_EQ(seen, 600);
  // Reading the databases back posted nothing more.
  EXPECT_EQ(Total(), 600);
}

TEST_F(FileDbGenTest, RecordsAreVariedAndTheirFilesExist) {
  int32_t written = 0;
  ASSERT_TRUE(Generate(written));
  // A set keeps each area once, so a name repeated within one area does not count as shared.
  std::map<std::string, std::set<int>> areasOfName;
  int cdrom = 0, offline = 0, ownPath = 0, longDesc = 0, keywords = 0;
  for (const char* name : {"ALLFILES", "GAMES", "UTILS"}) {
    for (const FileDbRecord& rec : Records(name)) {
      areasOfName[rec.FileName()].insert(rec.AreaNumber());
      cdrom += rec.OnCdRom();
      offline += rec.Offline();
      longDesc += rec.LongDescLength() > 0;
      keywords += !rec.Keyword(1).empty();
      std::string local;
      if (!rec.FilePath().empty()) {
        ++ownPath;
        EXPECT_EQ(rec.FilePath(), DemoUploadsPath);
        local = "FILES/UPLOADS/";
      } else {
        char path[32];
        std::snprintf(path, sizeof path, "FILES/AREA%03d/", rec.AreaNumber());
        local = path;
      }
      EXPECT_TRUE(dir.Exists(local + rec.FileName())) << local << rec.FileName();
    }
  }
  size_t shared = 0;
  for (const auto& [name, inAreas] : areasOfName) shared += inAreas.size() > 1;
  EXPECT_GT(shared, 10u);
  EXPECT_GT(cdrom, 5);
  EXPECT_GT(offline, 2);
  EXPECT_GT(ownPath, 10);
  EXPECT_GT(longDesc, 100);
  EXPECT_GT(keywords, 50);
}

TEST_F(FileDbGenTest, SameSeedGivesTheSameDatabases) {
  int32_t written = 0;
  options.writeFiles = false;
  ASSERT_TRUE(Generate(written));
  const std::string first = dir.Read("FILEDB/GAMES.DAT") + dir.Read("FILEDB/GAMES.QX");
  // Puts the total back to where the first run began, so the final 600 comes from the second run
  // alone.
  SetTotal(0);
  ASSERT_TRUE(Generate(written));  // replaces the databases
  EXPECT_EQ(dir.Read("FILEDB/GAMES.DAT") + dir.Read("FILEDB/GAMES.QX"), first);
  EXPECT_EQ(Total(), 600);
}

TEST_F(FileDbGenTest, BadOptionsAreRefused) {
  int32_t written = 0;
  std::string error;
  options.records = -1;
  EXPECT_FALSE(WriteDemoFileDatabases(dir.File("FILEDB"), areas, options, error, written));
  // Each step restores the previous bad value before spoiling another, so every refusal has a
  // single cause.
  options.records = 10;
  options.nodeInfoFile = dir.File("NONE.DAT");
  EXPECT_FALSE(WriteDemoFileDatabases(dir.File("FILEDB"), areas, options, error, written));
  EXPECT_NE(error.find("NODEINFO.DAT"), std::string::npos);
  options.nodeInfoFile = dir.File("NODEINFO.DAT");
  areas[0].dosPath = "D:\\CDROM\\";
  EXPECT_FALSE(WriteDemoFileDatabases(dir.File("FILEDB"), areas, options, error, written));
  EXPECT_NE(error.find("drive C:"), std::string::npos);
}
