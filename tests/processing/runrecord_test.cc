// The run record: what it keeps comes back exactly, the renumbering it
// derives follows the list rule, and a record that is torn, damaged or of
// another version is refused as a whole.
#include "processing/runrecord.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "host/arealist.h"
#include "processing/backup.h"
#include "support/tempdir.h"

namespace {

// The awkward values are for the round trip: a checksum with its top bit set, a negative total, a
// database with no files. Each call builds a fresh, equal record, so a test may change its own
// copy.
RunRecord Sample() {
  RunRecord r;
  r.phase = RunPhase::Commit;
  r.started = "2026-12-22 05:59:01";
  r.removeFiles = 1;
  r.oldAreaCount = 5;
  // List order is the new order, and deleted areas take no number. Here 5 becomes 1, 1 becomes 2
  // and 4 becomes 3, while 2 and 3 become 0.
  r.areas = {{5, 0}, {1, AreaCleared}, {2, AreaDeleted}, {3, AreaDeleted | AreaCleared}, {4, 0}};
  r.hostFiles = {{"/srv/bbs/FILEAREA.DAT", "/srv/bbs/ARVOLEN.BAK/FILEAREA.DAT", true, 0xDEADBEEF},
                 {"/srv/bbs/FILEAREA.UX", "/srv/bbs/ARVOLEN.BAK/FILEAREA.UX", false, 0}};
  r.hasNodeInfo = true;
  r.nodeInfo = {"/srv/bbs/NODEINFO.DAT", "/srv/bbs/ARVOLEN.BAK/NODEINFO.DAT", true, 0};
  r.nodeInfoTotalAfter = -3;
  // Names with the separators of the format in them.
  r.databases = {{"ALLFILES", "/srv/bbs/file db/ALL\tFILES", RunDatabase::Done,
                  {{"/srv/a\\b.DAT", "/c/DB1.DAT", true, 0}, {"/srv/a\nb.QX", "/c/DB1.QX", false, 0}}},
                 {"GAMES", "/srv/bbs/GAMES", RunDatabase::Changing, {}}};
  // Set although the phase is Commit: StepText then names only the commit, not GAMES.
  r.current = {"GAMES"};
  return r;
}

// Comparing the formatted texts covers whatever the formatter writes, but a field it left out
// would be missing from both, so some fields are also compared directly. Both records need at
// least one host file and a first database with two files, as Sample gives, because these are
// indexed without a check.
void ExpectSame(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(FormatRunRecord(a), FormatRunRecord(b));
  EXPECT_EQ(a.phase, b.phase);
  EXPECT_EQ(a.removeFiles, b.removeFiles);
  // Ends only this helper on a mismatch, before databases[0] is read; the calling test goes on.
  ASSERT_EQ(a.databases.size(), b.databases.size());
  EXPECT_EQ(a.databases[0].base, b.databases[0].base);
  EXPECT_EQ(a.databases[0].files[1].original, b.databases[0].files[1].original);
  EXPECT_EQ(a.hostFiles[0].crcAfter, b.hostFiles[0].crcAfter);
  EXPECT_EQ(a.nodeInfoTotalAfter, b.nodeInfoTotalAfter);
}

TEST(RunRecord, EverythingItKeepsComesBackExactly) {
  const RunRecord r = Sample();
  RunRecord back;
  std::string reason;
  ASSERT_TRUE(ParseRunRecord(FormatRunRecord(r), back, reason)) << reason;
  // Must follow ParseRunRecord into the same record, since the area list is checked against what
  // the record says of it.
  ASSERT_TRUE(ParseAreaList(FormatAreaList(r), back, reason)) << reason;
  ExpectSame(r, back);
  ASSERT_EQ(back.areas.size(), r.areas.size());
  for (size_t i = 0; i < r.areas.size(); ++i) {
    EXPECT_EQ(back.areas[i].number, r.areas[i].number);
    EXPECT_EQ(back.areas[i].flags, r.areas[i].flags);
  }
  EXPECT_EQ(back.StepText(), "the commit of the host files");
}

// Databases changed side by side: the record names each, in order, and so
// does the step its reader is told about.
TEST(RunRecord, NamesEveryDatabaseInProgress) {
  RunRecord r = Sample();
  // The databases in progress appear in the step text in this phase, not in Commit. GRAPHICS has
  // no entry in databases, and the name is still kept.
  r.phase = RunPhase::Databases;
  r.current = {"ALLFILES", "GAMES", "GRAPHICS"};
  RunRecord back;
  std::string reason;
  ASSERT_TRUE(ParseRunRecord(FormatRunRecord(r), back, reason)) << reason;
  EXPECT_EQ(back.current, r.current);
  EXPECT_EQ(back.StepText(), "the file databases (ALLFILES, GAMES, GRAPHICS)");
}

TEST(RunRecord, NumbersFollowTheListRule) {
  const RunRecord r = Sample();
  struct Case {
    uint16_t old, now;
    // True for a cleared area as well as a deleted one: area 1 removes and yet gets number 2. Area
    // 9 is not in the list, so it gets 0 but removes nothing.
    bool removes;
  } cases[] = {{5, 1, false}, {1, 2, true}, {2, 0, true}, {3, 0, true}, {4, 3, false}, {9, 0, false}};
  // The table must agree with NewNumber and Removes, and must be indexable past oldAreaCount: 9 is
  // looked up where the count is 5.
  const RunRecord::Numbering table = r.NumberingTable();
  for (const Case& c : cases) {
    EXPECT_EQ(r.NewNumber(c.old), c.now) << c.old;
    EXPECT_EQ(r.Removes(c.old), c.removes) << c.old;
    EXPECT_EQ(table.newNumber[c.old], c.now) << c.old;
    EXPECT_EQ(table.removes[c.old], c.removes) << c.old;
  }
}

// Each damage of a sound record, and what the reader must say.
TEST(RunRecord, DamagedTornOrForeignRecordsAreRefused) {
  const std::string good = FormatRunRecord(Sample());
  // Seals a body with a checksum that fits, so that a refusal comes from the content and not from
  // the checksum. The sum covers the bytes before the end line.
  const auto withCrc = [](std::string body) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
    return body + "end\t" + crc + "\n";
  };
  // All lines without the end line, so that one more can be added and the whole sealed again.
  const std::string body = good.substr(0, good.rfind("end\t"));
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "is damaged"},
      {"torn before its end", good.substr(0, good.size() / 2), "is damaged"},
      {"end line cut", good.substr(0, good.size() - 3), "is damaged"},
      {"byte changed", [&] {
         std::string b = good;
         // Flips one bit in the body and leaves the end line alone, so the stored checksum no
         // longer fits.
         b[40] ^= 0x20;
         return b;
       }(), "is damaged"},
      {"other version", withCrc("ARVOLEN.RUN\t2\nphase\t1\n"), "was written by another version (format 2)"},
      {"unknown line", withCrc(body + "colour\tred\n"), "is damaged"},
      {"phase out of range", withCrc("ARVOLEN.RUN\t1\nphase\t9\n"), "is damaged"},
      {"area number zero", withCrc("ARVOLEN.RUN\t1\narea\t0\t0\n"), "is damaged"},
      {"file of no database", withCrc("ARVOLEN.RUN\t1\ndbfile\t/a\t/b\t1\n"), "is damaged"},
      {"not a number", withCrc("ARVOLEN.RUN\t1\ncount\t12x\n"), "is damaged"},
  };
  for (const Case& c : cases) {
    RunRecord r;
    std::string reason;
    EXPECT_FALSE(ParseRunRecord(c.bytes, r, reason)) << c.label;
    // The whole reason is compared, not a part of it.
    EXPECT_EQ(reason, c.reason) << c.label;
  }
  // The area list must be the one the record names, whole.
  RunRecord r;
  std::string reason;
  ASSERT_TRUE(ParseRunRecord(good, r, reason));
  const std::string areas = FormatAreaList(Sample());
  RunRecord other = Sample();
  other.areas.pop_back();
  // One list lacks its last byte, one is well formed but has four areas where the record was made
  // with five, and one is empty.
  for (const std::string& bytes : {areas.substr(0, areas.size() - 1), FormatAreaList(other), std::string()}) {
    EXPECT_FALSE(ParseAreaList(bytes, r, reason));
    EXPECT_EQ(reason, "has a damaged area list");
  }
}

TEST(RunRecord, SavedThroughATemporaryNameAndLoadedBack) {
  TempDir dir;
  const std::string path = dir.File("ARVOLEN.RUN"), areas = dir.File("AREAS");
  RunRecord r;
  std::string reason;
  EXPECT_EQ(LoadRunRecord(path, areas, r, reason), LoadResult::Missing);
  // Saved before its area list, so that the next load finds a sound record whose list is absent;
  // that counts as Damaged, not Missing.
  ASSERT_TRUE(SaveRunRecord(path, Sample(), reason)) << reason;
  EXPECT_FALSE(dir.Exists("ARVOLEN.RUN.new"));
  EXPECT_EQ(LoadRunRecord(path, areas, r, reason), LoadResult::Damaged);
  EXPECT_EQ(reason, "has lost its area list");
  ASSERT_TRUE(SaveAreaList(areas, Sample(), reason)) << reason;
  ASSERT_EQ(LoadRunRecord(path, areas, r, reason), LoadResult::Loaded) << reason;
  ExpectSame(Sample(), r);
  EXPECT_EQ(r.areas.size(), Sample().areas.size());
  // A first line with no end line is a torn record, refused even though the area list is in place.
  dir.Write("ARVOLEN.RUN", "ARVOLEN.RUN\t1\n");
  EXPECT_EQ(LoadRunRecord(path, areas, r, reason), LoadResult::Damaged);
}

}  // namespace
