// The demo-host generator: file sizes, consistency of the bitmaps with the
// groups, paths that translate, determinism and refusal to overwrite.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "host/bitmaps.h"
#include "host/hostrecords.h"
#include "host/makewild.h"
#include "mkhost/lib/demohost.h"
#include "platform/bytes.h"
#include "platform/hostpath.h"
#include "support/demohost_fixture.h"
#include "support/memory_tmpdir.h"
#include "support/program_run.h"
#include "support/tempdir.h"

namespace {

// Generates demo hosts in temporary directories, through DemoHostDir, WriteDemoHost or the
// arvolen-mkhost program, and checks what lands on disk. Tests that look into records read a whole
// file into a string, view it as bytes and step through it by record size, with area k at index k
// - 1. The record layouts and the path translation come from the host and platform headers, so a
// generated file is judged by the same definitions that readers of a host use. Each test builds
// its own hosts; the drive map is state outside them, which the path test clears first.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The files at the top of a host that must be equal byte for byte for equal options and seed. The
// databases under FILEDB are not in this list.
const char* const kHostFiles[] = {"MAKEWILD.DAT", "FILEAREA.DAT", "FILEAREA.IX",  "FILEAREA.UX",
                                  "SECLEVEL.DAT", "CONFDESC.DAT", "GROUPS.DAT",   "NODEINFO.DAT"};

struct Counts {
  int areas, groups, secLevels, conferences, secMap;
};

// The files of one area directory, name to content.
std::map<std::string, std::string> AreaFiles(const DemoHostDir& host, const std::string& rel) {
  // rel must end in a slash, as file names are appended to it directly. The map orders the names,
  // so two hosts compare equal whatever order the directory iterator returns them in.
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::directory_iterator(host.path() + rel))
    out[e.path().filename().string()] = host.dir().Read(rel + e.path().filename().string());
  return out;
}

class DemoHostSizes : public ::testing::TestWithParam<Counts> {};

TEST_P(DemoHostSizes, FileSizesAndStoredCountsFollowTheOptions) {
  // Declared before the host, so that it is destroyed after it and still in force while the host's
  // directory is removed.
  const MemoryTempDirs memory;  // the hosts on a memory file system
  const Counts c = GetParam();
  DemoHostOptions o;
  o.areas = c.areas;
  o.groups = c.groups;
  o.secLevels = c.secLevels;
  o.conferences = c.conferences;
  o.secLevelMapCount = c.secMap;
  // One file for each area keeps the row with 65535 areas to a bearable number of files.
  o.filesPerArea = 1;
  DemoHostDir host(o);
  const TempDir& d = host.dir();
  const size_t n = size_t(c.areas);

  std::string mw = d.Read("MAKEWILD.DAT");
  // The copy below runs for as many bytes as the file has, so a wrong size has to stop the test
  // before it.
  ASSERT_EQ(mw.size(), MakewildRecordSize);
  MakewildData m;
  std::copy(mw.begin(), mw.end(), m.bytes.begin());
  EXPECT_EQ(m.FileAreaCount(), c.areas);
  EXPECT_EQ(m.SecLevelMapCount(), c.secMap);
  EXPECT_EQ(m.NetworkType(), 0);

  EXPECT_EQ(d.Read("FILEAREA.DAT").size(), n * FileAreaFormat::RecordSize);
  EXPECT_EQ(d.Read("FILEAREA.IX").size(), n * AreaIndexFormat::RecordSize);
  EXPECT_EQ(d.Read("FILEAREA.UX").size(), n * AreaIndexFormat::RecordSize);
  EXPECT_EQ(d.Read("NODEINFO.DAT").size(), NodeInfoFormat::RecordSize);
  EXPECT_EQ(GetI32(U(d.Read("NODEINFO.DAT")) + NodeInfoFormat::TotalFilesOffset), 0);

  // These records grow with the options, so the step from record to record is computed for each
  // row of Counts and is no constant. A count field inside each record repeats the number of
  // areas.
  struct Sized {
    const char* file;
    size_t recordSize, countOffset;
    int records;
  } files[] = {
      {"SECLEVEL.DAT", SecLevelFormat::RecordSize(c.secMap, c.areas), SecLevelFormat::AreaCountOffset,
       c.secLevels},
      {"CONFDESC.DAT", ConfDescFormat::RecordSize(c.areas), ConfDescFormat::AreaCountOffset,
       c.conferences},
      {"GROUPS.DAT", GroupFormat::RecordSize(c.areas), GroupFormat::AreaCountOffset, c.groups},
  };
  for (const Sized& f : files) {
    std::string bytes = d.Read(f.file);
    // An assertion, because the loop below reads at offsets that lie in the file only if the size
    // is right. With 0 groups the file must be empty and the loop does not run.
    ASSERT_EQ(bytes.size(), f.recordSize * size_t(f.records)) << f.file;
    for (int r = 0; r < f.records; ++r)
      EXPECT_EQ(GetU16(U(bytes) + size_t(r) * f.recordSize + f.countOffset), c.areas) << f.file;
  }
}

// The rows sit on edges: no areas and groups at all, a single area, 8 and 9 areas, where one bit
// for each area stops fitting in one byte, and 65535, the largest count a 16-bit field can hold.
INSTANTIATE_TEST_SUITE_P(Options, DemoHostSizes,
                         ::testing::Values(Counts{120, 6, 10, 8, 20}, Counts{0, 0, 1, 1, 0},
                                           Counts{1, 1, 2, 2, 1}, Counts{8, 3, 3, 3, 8},
                                           Counts{9, 2, 1, 4, 9}, Counts{1000, 12, 5, 3, 50},
                                           Counts{65535, 2, 2, 2, 20}),
                         [](const auto& info) {
                           // Test names must be unique within the suite. The map count is not part
                           // of the name, so two rows that differ in secMap alone would clash.
                           const Counts& c = info.param;
                           return "Areas" + std::to_string(c.areas) + "Groups" + std::to_string(c.groups) +
                                  "Levels" + std::to_string(c.secLevels) + "Conferences" +
                                  std::to_string(c.conferences);
                         });

// An area's group is stored twice, as a name in its own record and as a bit in the group's bitmap.
// The test compares the two for each pair of group and area, so a missing bit fails as well as a
// surplus one.
TEST(DemoHost, GroupRecordsMatchTheAreasGroups) {
  DemoHostOptions o;
  o.areas = 300;
  o.groups = 8;
  o.filesPerArea = 0;
  DemoHostDir host(o);
  const std::string areas = host.dir().Read("FILEAREA.DAT");
  const std::string groups = host.dir().Read("GROUPS.DAT");
  const size_t gsize = GroupFormat::RecordSize(o.areas);
  // The bitmap takes up the rest of the record after the fixed part.
  const size_t mapSize = gsize - GroupFormat::FixedSize;
  std::set<std::string> names;
  int blank = 0;
  for (int k = 1; k <= o.areas; ++k)
    if (FileAreaFormat::Group(U(areas) + size_t(k - 1) * FileAreaFormat::RecordSize).empty()) ++blank;
  // About a sixth of the areas belong to ALLFILES.
  EXPECT_GT(blank, o.areas / 12);
  // With 300 areas a sixth is 50, and the two bounds let 26 to 99 through, so another seed need
  // not hit the share exactly.
  EXPECT_LT(blank, o.areas / 3);

  int members = 0;
  for (int g = 0; g < o.groups; ++g) {
    const uint8_t* r = U(groups) + size_t(g) * gsize;
    std::string name = GroupFormat::DatabaseName(r);
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 8u);
    EXPECT_TRUE(names.insert(name).second) << "duplicate group " << name;
    const uint8_t* map = r + GroupFormat::FixedSize;
    // Areas count from 1, so 0 can mean that no member was found yet. A group without members is
    // expected to store 0 for both limits.
    int low = 0, high = 0;
    for (int k = 1; k <= o.areas; ++k) {
      const uint8_t* a = U(areas) + size_t(k - 1) * FileAreaFormat::RecordSize;
      bool member = FileAreaFormat::Group(a) == name;
      // GetBit1 takes the area number itself, counted from 1, while the record of the same area
      // lies at k - 1.
      EXPECT_EQ(GetBit1(map, mapSize, uint32_t(k)), member) << name << " area " << k;
      if (member) {
        ++members;
        if (!low) low = k;
        high = k;
      }
    }
    EXPECT_EQ(GetU16(r + GroupFormat::LowOffset), low) << name;
    EXPECT_EQ(GetU16(r + GroupFormat::HighOffset), high) << name;
    // Bits behind the last area must be clear. For 300 areas the bitmap has at least 38 bytes, or
    // 304 bits, so at least bits 301 to 304 are checked here.
    for (int k = o.areas + 1; k <= int(mapSize * 8); ++k) EXPECT_FALSE(GetBit1(map, mapSize, uint32_t(k)));
  }
  // The sum comes out right only if each area is blank or belongs to one of the listed groups. An
  // area naming a group that has no record would leave it short.
  EXPECT_EQ(members + blank, o.areas);
}

TEST(DemoHost, StoredPathsTranslateUnderTheHostDirectory) {
  DemoHostOptions o;
  o.areas = 25;
  DemoHostDir host(o);
  MakewildData m;
  std::string mw = host.dir().Read("MAKEWILD.DAT");
  std::copy(mw.begin(), mw.end(), m.bytes.begin());
  // The translations below should rest on the host directory passed to them and not on a mapping
  // left by another test in the same process.
  ClearDriveMap();
  TranslatedPath db = TranslateDosPath(m.FileDatabasePath(), host.path());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.path, host.path() + "FILEDB/");
  TranslatedPath node = TranslateDosPath(m.NodeInfoPath(), host.path());
  ASSERT_TRUE(node.ok) << node.error;
  // The translated directory may come with or without its final slash; both spellings are
  // accepted.
  EXPECT_EQ(node.path.back() == '/' ? node.path : node.path + "/", host.path());

  const std::string areas = host.dir().Read("FILEAREA.DAT");
  for (int k = 1; k <= o.areas; ++k) {
    std::string dos = FileAreaFormat::Path(U(areas) + size_t(k - 1) * FileAreaFormat::RecordSize);
    EXPECT_EQ(dos, DemoAreaPath(k, o.areas));
    TranslatedPath t = TranslateDosPath(dos, host.path());
    ASSERT_TRUE(t.ok) << dos << ": " << t.error;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // path begins with the host directory.
    EXPECT_EQ(t.path.rfind(host.path(), 0), 0u) << t.path;
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(t.path)) {
      EXPECT_TRUE(e.is_regular_file());
      EXPECT_GT(e.file_size(), 0u);
      ++files;
    }
    EXPECT_GE(files, 1u) << dos;
    EXPECT_LE(files, size_t(o.filesPerArea)) << dos;
  }
}

// The two indexes are checked against each other. FILEAREA.IX is ordered by name and each record
// carries its area number; FILEAREA.UX is ordered by number and holds the name in upper case. The
// walk follows IX and uses each number to find the UX record.
TEST(DemoHost, NameIndexesCoverEveryAreaOnce) {
  DemoHostDir host;  // the default host, with a name of 30 characters
  const std::string ix = host.dir().Read("FILEAREA.IX");
  const std::string ux = host.dir().Read("FILEAREA.UX");
  const auto& names = host.summary().areaNames;
  ASSERT_EQ(names.size(), 120u);
  std::set<int> seen;
  std::string previous;
  bool sawThirty = false;
  for (size_t i = 0; i < names.size(); ++i) {
    const uint8_t* x = U(ix) + i * AreaIndexFormat::RecordSize;
    int number = AreaIndexFormat::Number(x);
    // The number is used as an index into the names and into UX below, so a value out of range has
    // to end the test here.
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 120);
    // 120 records with different numbers between 1 and 120 leave no area out.
    EXPECT_TRUE(seen.insert(number).second);
    EXPECT_EQ(AreaIndexFormat::Name(x), names[size_t(number - 1)]);
    std::string upper = AreaIndexFormat::Name(U(ux) + size_t(number - 1) * AreaIndexFormat::RecordSize);
    EXPECT_EQ(AreaIndexFormat::Number(U(ux) + size_t(number - 1) * AreaIndexFormat::RecordSize), number);
    // The order is that of the upper case names, so case plays no part in it, and equal names may
    // follow each other.
    EXPECT_GE(upper, previous) << "IX not sorted by name";
    previous = upper;
    for (char ch : upper) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << upper;
    sawThirty |= names[i].size() == 30;
    EXPECT_LE(names[i].size(), 30u);
  }
  EXPECT_TRUE(sawThirty);
}

// The third host differs from the first two in its seed alone, so a difference in bytes can come
// from nothing else.
TEST(DemoHost, SameSeedSameBytesOtherSeedOtherBytes) {
  DemoHostOptions o;
  o.areas = 40;
  o.seed = 77;
  DemoHostDir a(o), b(o);
  o.seed = 78;
  DemoHostDir c(o);
  for (const char* f : kHostFiles) EXPECT_EQ(a.dir().Read(f), b.dir().Read(f)) << f;
  EXPECT_EQ(AreaFiles(a, "FILES/AREA007/"), AreaFiles(b, "FILES/AREA007/"));
  EXPECT_NE(a.dir().Read("MAKEWILD.DAT"), c.dir().Read("MAKEWILD.DAT"));
  EXPECT_NE(a.dir().Read("SECLEVEL.DAT"), c.dir().Read("SECLEVEL.DAT"));
}

TEST(DemoHost, RefusesToOverwriteAHostUnlessForced) {
  TempDir d;
  DemoHostOptions o;
  o.areas = 5;
  std::string error;
  ASSERT_TRUE(WriteDemoHost(d.path(), o, error)) << error;
  const std::string before = d.Read("FILEAREA.DAT");
  // With 7 areas instead of 5, a run that wrote in spite of the refusal would show in the size of
  // FILEAREA.DAT.
  o.areas = 7;
  o.seed = 9;
  EXPECT_FALSE(WriteDemoHost(d.path(), o, error));
  EXPECT_NE(error.find("--force"), std::string::npos) << error;
  EXPECT_EQ(d.Read("FILEAREA.DAT"), before);

  o.force = true;
  ASSERT_TRUE(WriteDemoHost(d.path(), o, error)) << error;
  EXPECT_EQ(d.Read("FILEAREA.DAT").size(), 7u * FileAreaFormat::RecordSize);

  // A host whose files are spelled in lower case is a host all the same,
  // and a forced run replaces that spelling instead of adding a second one.
  TempDir lower;
  lower.Write("makewild.dat", std::string(4561, '\0'));
  o.force = false;
  EXPECT_FALSE(WriteDemoHost(lower.path(), o, error));
  o.force = true;
  ASSERT_TRUE(WriteDemoHost(lower.path(), o, error)) << error;
  EXPECT_FALSE(lower.Exists("MAKEWILD.DAT"));
  EXPECT_EQ(lower.Read("makewild.dat").size(), MakewildRecordSize);

  // So do the area directories of a host written over (those of a new
  // host are written as spelt, without a lookup of every name).
  std::filesystem::rename(d.File("FILES"), d.File("files"));
  // The parent directory has its new name by now, so this path starts with the lower case one.
  std::filesystem::rename(d.File("files/AREA001"), d.File("files/area001"));
  // The force option is still set from above, and this run needs it, as the directory already
  // holds a host.
  o.filesPerArea = 1;
  ASSERT_TRUE(WriteDemoHost(d.path(), o, error)) << error;
  EXPECT_FALSE(d.Exists("FILES"));
  EXPECT_FALSE(d.Exists("files/AREA001"));
  EXPECT_FALSE(std::filesystem::is_empty(d.File("files/area001")));
}

TEST(DemoHost, CreatesMissingDirectoriesAndRejectsBadOptions) {
  TempDir d;
  std::string error;
  DemoHostOptions o;
  o.areas = 3;
  ASSERT_TRUE(WriteDemoHost(d.path() + "a/b/host", o, error)) << error;
  EXPECT_TRUE(d.Exists("a/b/host/MAKEWILD.DAT"));

  // The faulty option by the name that the error must mention, with options that are otherwise the
  // defaults.
  struct Bad {
    const char* what;
    DemoHostOptions o;
  };
  std::vector<Bad> bad(4);
  bad[0] = {"--areas", {}};
  // One more than a 16-bit area count can hold.
  bad[0].o.areas = 65536;
  bad[1] = {"--areas", {}};
  bad[1].o.areas = -1;
  bad[2] = {"--network", {}};
  bad[2].o.networkType = 3;
  bad[3] = {"--groups", {}};
  bad[3].o.groups = 1000;
  for (const Bad& b : bad) {
    EXPECT_FALSE(WriteDemoHost(d.path() + "bad", b.o, error)) << b.what;
    EXPECT_NE(error.find(b.what), std::string::npos) << error;
  }
  // All four tries went to the same directory, so a file written by any of them would be seen
  // here.
  EXPECT_FALSE(d.Exists("bad/MAKEWILD.DAT"));
}

TEST(DemoHost, NetworkAndSaveOptionsReachMakewildAndTheDatabases) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "no save");
    DemoHostOptions o;
    o.areas = 4;
    o.groups = 0;
    o.networkType = 2;
    o.save = save;
    o.fileRecords = 20;
    DemoHostDir host(o);
    const std::string makewild = host.dir().Read("MAKEWILD.DAT");
    // Read at plain offsets instead of through MakewildData, so the place of both bytes in the
    // record is checked too. Save mode is stored as 2, not as 1.
    EXPECT_EQ(uint8_t(makewild[687]), 2);
    EXPECT_EQ(uint8_t(makewild[688]), save ? 2 : 0);
    // A database written in save mode ends with an empty journal beside
    // it, which under network locking is the station table.
    EXPECT_TRUE(host.dir().Exists("FILEDB/ALLFILES.DIA"));
  }
  // The command line's switch sets the same byte.
  const char* build = std::getenv("ARVOLEN_BUILD_DIR");
  // The environment variable, when set, takes precedence over the build directory compiled into
  // the test.
  std::string tool = std::string(build ? build : ARVOLEN_BUILD_DIR) + "/arvolen-mkhost";
  struct stat st;
  if (::stat(tool.c_str(), &st) != 0) GTEST_SKIP() << tool << " not built";
  TempDir d;
  ASSERT_EQ(std::system((tool + " '" + d.path() + "h' --areas 3 --records 9 --save >/dev/null").c_str()), 0);
  EXPECT_EQ(uint8_t(d.Read("h/MAKEWILD.DAT")[688]), 2);
  EXPECT_EQ(d.Read("h/FILEDB/ALLFILES.DIA").size(), 1u);
}

TEST(MkhostCommand, WritesRefusesAndExplains) {
  const char* build = std::getenv("ARVOLEN_BUILD_DIR");
  std::string tool = std::string(build ? build : ARVOLEN_BUILD_DIR) + "/arvolen-mkhost";
  struct stat st;
  if (::stat(tool.c_str(), &st) != 0) GTEST_SKIP() << tool << " not built";
  TempDir d;
  std::string quiet = " >/dev/null 2>&1";
  EXPECT_EQ(std::system((tool + " --help" + quiet).c_str()), 0);
  EXPECT_EQ(std::system((tool + " '" + d.path() + "host' --areas 4 --groups 2 --seed 5" + quiet).c_str()), 0);
  EXPECT_EQ(d.Read("host/FILEAREA.DAT").size(), 4u * FileAreaFormat::RecordSize);
  EXPECT_NE(std::system((tool + " '" + d.path() + "host'" + quiet).c_str()), 0);
  // This also covers the spelling with an equals sign; the runs above give the value as a separate
  // argument.
  EXPECT_EQ(std::system((tool + " '" + d.path() + "host' --force --areas=6" + quiet).c_str()), 0);
  EXPECT_EQ(d.Read("host/FILEAREA.DAT").size(), 6u * FileAreaFormat::RecordSize);
  EXPECT_NE(std::system((tool + " '" + d.path() + "x' --areas lots" + quiet).c_str()), 0);
  EXPECT_NE(std::system((tool + quiet).c_str()), 0);
}

// A wrong option is refused before anything is written (exit status 2),
// so that the next try does not find a half host in its way.
TEST(MkhostCommand, ABadOptionWritesNothing) {
  TempDir d;
  const std::string host = d.path() + "host";
  // Each row needs at least three entries, as the checks below quote the second and third. Zero
  // areas are refused both with the default number of records and with 5 of them.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {host, "--areas", "0"}, {host, "--areas", "0", "--records", "5"}, {host, "--groups", "1000"},
           {host, "--network", "3"}}) {
    const ProgramRun r = RunBuilt("arvolen-mkhost", args);
    EXPECT_EQ(r.code, 2) << args[1] << " " << args[2] << ": " << r.err;
    EXPECT_NE(r.err.find(args[1]), std::string::npos) << r.err;
    // The directory itself must be absent, not just the files in it.
    EXPECT_FALSE(d.Exists("host")) << "written before the options were checked";
  }
  // Zero areas are accepted once there are zero records as well. The run uses the path of the
  // refused ones and no force option, so it also shows that they left nothing in its way.
  const ProgramRun none = RunBuilt("arvolen-mkhost", {host, "--areas", "0", "--records", "0"});
  EXPECT_EQ(none.code, 0) << none.err;
  const ProgramRun retry = RunBuilt("arvolen-mkhost", {d.path() + "again", "--areas", "3", "--records", "9"});
  EXPECT_EQ(retry.code, 0) << retry.err;
}

}  // namespace
