// Host path resolution and the DOS drive map.
#include "platform/hostpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/tempdir.h"

namespace {

// Checks how DOS and host paths become real host paths, and how the drive map steers that. Each
// fixture test gets a fresh temporary tree in SetUp and then resolves or translates names against
// it. The drive map is shared by the whole process: SetDrive, ParseDriveSpec and
// LoadDriveMapFromEnvironment fill it, and TranslateDosPath and MappedDrive read it. Tests that
// use it therefore clear it before and after. The HostNamesEqual and DirectoryPart tests work on
// strings alone.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mapping left by an earlier test would answer for the drive that the inference test expects
    // to be unmapped.
    ClearDriveMap();
    dir.MakeDir("Host");
    dir.Write("Host/MAKEWILD.DAT", "m");
    dir.Write("Host/FileArea.Dat", "f");
    dir.MakeDir("dup");
    // Three names that differ only in case need a case-sensitive file system. In byte order ABC
    // comes first, since 'A' is 0x41 and 'a' is 0x61.
    for (const char* n : {"abc", "aBc", "ABC"}) dir.Write(std::string("dup/") + n, n);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, b and
    // e would join \x81.
    dir.Write("dup/\x81" "ber", "u");  // u with diaeresis, lower case
  }
  void TearDown() override { ClearDriveMap(); }
  TempDir dir;
};

TEST_F(HostPathTest, ResolvesEachComponentWithoutCase) {
  const std::string r = dir.path();
  struct Case {
    std::string input, expected;
  } cases[] = {
      {r + "host/makewild.dat", r + "Host/MAKEWILD.DAT"},
      {r + "HOST/FILEAREA.DAT", r + "Host/FileArea.Dat"},
      // Exact spellings win over the others.
      {r + "dup/abc", r + "dup/abc"},
      {r + "dup/aBc", r + "dup/aBc"},
      // No exact spelling: the first in byte order.
      {r + "dup/Abc", r + "dup/ABC"},
      // Code-page-437 letters fold too: U with diaeresis matches u with it.
      {r + "dup/\x9A" "BER", r + "dup/\x81" "ber"},
      // Missing components stay as written, and so does everything after.
      {r + "host/NEWFILE.DA$", r + "Host/NEWFILE.DA$"},
      {r + "nodir/Host/makewild.dat", r + "nodir/Host/makewild.dat"},
      // A trailing separator is kept; backslashes are separators.
      {r + "HOST/", r + "Host/"},
      {r + "HOST\\makewild.dat", r + "Host/MAKEWILD.DAT"},
      {r + "host\\", r + "Host/"},
      {r + "host/./makewild.dat", r + "Host/./MAKEWILD.DAT"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveHostPath(c.input), c.expected) << c.input;
}

TEST(HostNamesEqual, FoldsAsciiAndCodePageLetters) {
  EXPECT_TRUE(HostNamesEqual("filearea.dat", "FILEAREA.DAT"));
  EXPECT_TRUE(HostNamesEqual("\x82t\x82", "\x45T\x45"));  // e acute folds to plain E
  EXPECT_FALSE(HostNamesEqual("FILEAREA.DAT", "FILEAREA.DA$"));
  EXPECT_FALSE(HostNamesEqual("ABC", "ABCD"));
}

TEST_F(HostPathTest, TranslatesThroughAnExplicitDriveMap) {
  dir.MakeDir("c/wc/Files");
  // The letter is set in lower case and looked up as C:, so the map must ignore its case.
  SetDrive('c', dir.path() + "c");
  TranslatedPath t = TranslateDosPath("C:\\WC\\FILES\\", dir.path() + "Host/");
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.path, dir.path() + "c/wc/Files/");
  // A file that does not exist yet in an existing directory is fine.
  t = TranslateDosPath("c:\\wc\\files\\ALLFILES.DAT", dir.path() + "Host/");
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.path, dir.path() + "c/wc/Files/ALLFILES.DAT");
}

TEST_F(HostPathTest, MappedDriveThatLacksThePathNamesTheMapping) {
  // The directory c is not created in this test, so the mapping exists but leads nowhere.
  SetDrive('C', dir.path() + "c");
  TranslatedPath t = TranslateDosPath("C:\\NOWHERE\\X.DAT", dir.path() + "Host/");
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.error.find("C:\\NOWHERE\\X.DAT"), std::string::npos) << t.error;
  EXPECT_NE(t.error.find("--drive C="), std::string::npos) << t.error;
}

TEST_F(HostPathTest, InfersAnUnmappedDriveFromTheHomeDirectory) {
  dir.MakeDir("bbs/c/WC/FILES");
  const std::string home = dir.path() + "bbs/c/WC/";
  // Home has no WC/FILES below it yet, so the search moves up to bbs/c, which has one.
  // ALLFILES.DAT need not exist; its directory is enough.
  TranslatedPath t = TranslateDosPath("C:\\WC\\FILES\\ALLFILES.DAT", home);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.path, dir.path() + "bbs/c/WC/FILES/ALLFILES.DAT");
  // The nearest ancestor wins: a deeper match under the home itself.
  dir.MakeDir("bbs/c/WC/WC/FILES");
  // The same DOS directory now resolves elsewhere, so the answer has to come from the disk as it
  // is at each call.
  t = TranslateDosPath("C:\\WC\\FILES\\", home);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.path, dir.path() + "bbs/c/WC/WC/FILES/");
}

TEST_F(HostPathTest, UnresolvablePathSaysHowToMapIt) {
  // The odd directory name keeps the search through the home's ancestors from finding a match by
  // chance.
  TranslatedPath t = TranslateDosPath("Q:\\ARVOLEN-NOWHERE-7\\X.DAT", dir.path() + "Host/");
  EXPECT_FALSE(t.ok);
  EXPECT_TRUE(t.path.empty());
  EXPECT_NE(t.error.find("Q:\\ARVOLEN-NOWHERE-7\\X.DAT"), std::string::npos) << t.error;
  EXPECT_NE(t.error.find("--drive Q=DIR"), std::string::npos) << t.error;
  EXPECT_NE(t.error.find("ARVOLEN_DRIVES=Q=DIR"), std::string::npos) << t.error;
}

TEST_F(HostPathTest, OtherPathForms) {
  const std::string home = dir.path() + "Host/";
  // Relative to the home directory.
  TranslatedPath t = TranslateDosPath("makewild.dat", home);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.path, home + "MAKEWILD.DAT");
  // A local absolute path is only resolved.
  t = TranslateDosPath(dir.path() + "HOST/FILEAREA.DAT", home);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.path, home + "FileArea.Dat");
  // Network paths and empty paths are refused with a message.
  t = TranslateDosPath("\\\\SERVER\\SHARE\\X.DAT", home);
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.error.find("\\\\SERVER\\SHARE\\X.DAT"), std::string::npos) << t.error;
  t = TranslateDosPath("", home);
  EXPECT_FALSE(t.ok);
  EXPECT_FALSE(t.error.empty());
}

TEST(DriveSpec, ParsesListsAndRejectsMalformedItems) {
  ClearDriveMap();
  std::string error;
  // The trailing semicolon leaves an empty item, which is accepted.
  EXPECT_TRUE(ParseDriveSpec("c=/srv/bbs/c;D=/mnt/cdrom;", error)) << error;
  EXPECT_EQ(MappedDrive('C').value_or(""), "/srv/bbs/c");
  EXPECT_EQ(MappedDrive('d').value_or(""), "/mnt/cdrom");
  EXPECT_FALSE(MappedDrive('E').has_value());
  EXPECT_TRUE(ParseDriveSpec("", error));
  // In turn: no equals sign, a digit as the letter, a relative directory, an empty directory, a
  // letter alone and no letter.
  for (const char* bad : {"C:/srv", "1=/srv", "C=relative", "C=", "C", "=/srv"}) {
    // Without this, text left from the previous item could satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseDriveSpec(bad, error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
  ClearDriveMap();
}

TEST(DriveSpec, ReadsTheEnvironment) {
  ClearDriveMap();
  std::string error;
  ::unsetenv("ARVOLEN_DRIVES");
  // An unset variable counts as success with nothing mapped.
  EXPECT_TRUE(LoadDriveMapFromEnvironment(error));
  EXPECT_FALSE(MappedDrive('C').has_value());
  ::setenv("ARVOLEN_DRIVES", "C=/srv/bbs/c;D=/mnt/cdrom", 1);
  EXPECT_TRUE(LoadDriveMapFromEnvironment(error)) << error;
  EXPECT_EQ(MappedDrive('C').value_or(""), "/srv/bbs/c");
  EXPECT_EQ(MappedDrive('D').value_or(""), "/mnt/cdrom");
  ::setenv("ARVOLEN_DRIVES", "C=/ok;D:/mnt", 1);
  // One malformed item fails the load even though the item before it is valid.
  EXPECT_FALSE(LoadDriveMapFromEnvironment(error));
  EXPECT_NE(error.find("D:/mnt"), std::string::npos) << error;
  ::unsetenv("ARVOLEN_DRIVES");
  ClearDriveMap();
}

TEST(HostPath, DirectoryPart) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case table[] = {
      {"C:\\WC\\", "C:\\WC"},     {"C:\\WC", "C:\\"},
      {"C:\\", "C:\\"},           {"D:\\BBS\\WILDCAT.EXE", "D:\\BBS"},
      {"\\WILDCAT.EXE", "\\"},    {"WILDCAT.EXE", ""},
      {"", ""},                   {"C:WILDCAT.EXE", "C:"},
      {"/srv/wc/", "/srv/wc"},    {"/srv", "/"},
      {"/", "/"},                 {"/srv/bbs\\WC\\", "/srv/bbs\\WC"},
      {"name", ""},               {"/srv/wc/WILDCAT.EXE", "/srv/wc"},
  };
  for (const Case& c : table) EXPECT_EQ(DirectoryPart(c.path), c.dir) << c.path;
}

}  // namespace
