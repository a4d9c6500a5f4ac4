// Environment lookup and the search for a program file.
#include "platform/environ.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "support/tempdir.h"

namespace {

// Runs the search from inside a temporary tree with its own PATH and
// program directory, and puts the process state back afterwards.
class FindOnPathTest : public ::testing::Test {
 protected:
  // The old directory and PATH are saved before either is changed, since both belong to the whole
  // process and would leak into later tests.
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    oldCwd = buf;
    if (const char* p = ::getenv("PATH")) oldPath = p;
    for (const char* d : {"cwd", "prog", "p1", "p2"}) dir.MakeDir(d);
    ASSERT_EQ(::chdir(dir.File("cwd").c_str()), 0);
    SetProgramDirectory(dir.File("prog"));
    ::setenv("PATH", (dir.File("p1") + ":" + dir.File("p2")).c_str(), 1);
  }
  // Leaves the temporary tree while it still exists: dir is destroyed only after TearDown has run.
  void TearDown() override {
    SetProgramDirectory("");
    if (oldPath) ::setenv("PATH", oldPath->c_str(), 1);
    else ::unsetenv("PATH");
    EXPECT_EQ(::chdir(oldCwd.c_str()), 0);
  }
  // A failed search also shows what the output holds, so a test can check both the result and the
  // untouched name.
  std::string Find(const std::string& name) {
    std::string full;
    return FindOnPath(name, full) ? full : "(none: " + full + ")";
  }
  TempDir dir;
  std::string oldCwd;
  // Empty when PATH was not set at all, which TearDown restores by unsetting it; a PATH set to
  // empty text is a different state.
  std::optional<std::string> oldPath;
};

// Files are added from the last place searched to the first, so each new one must hide those
// before it. Their spellings differ, which shows that case does not matter and that the answer has
// the name as stored on disk.
TEST_F(FindOnPathTest, CurrentDirectoryThenProgramDirectoryThenPath) {
  dir.Write("p2/WILDCAT.EXE", "");
  EXPECT_EQ(Find("WILDCAT.EXE"), dir.File("p2/WILDCAT.EXE"));
  dir.Write("p1/wildcat.exe", "");
  EXPECT_EQ(Find("WILDCAT.EXE"), dir.File("p1/wildcat.exe"));
  dir.Write("prog/WildCat.Exe", "");
  EXPECT_EQ(Find("WILDCAT.EXE"), dir.File("prog/WildCat.Exe"));
  dir.Write("cwd/WILDCAT.EXE", "");
  // Only the end is compared, so the spelling of the path up to the current directory is left
  // open.
  EXPECT_TRUE(Find("wildcat.exe").ends_with("/cwd/WILDCAT.EXE")) << Find("wildcat.exe");
}

TEST_F(FindOnPathTest, ExactSpellingWinsInOneDirectory) {
  dir.Write("p1/WILDCAT.EXE", "");
  dir.Write("p1/wildcat.exe", "");
  EXPECT_EQ(Find("wildcat.exe"), dir.File("p1/wildcat.exe"));
  EXPECT_EQ(Find("WILDCAT.EXE"), dir.File("p1/WILDCAT.EXE"));
  // Neither file is spelled this way; W (0x57) sorts before w (0x77), so the upper-case name is
  // taken.
  EXPECT_EQ(Find("Wildcat.exe"), dir.File("p1/WILDCAT.EXE"));  // first in byte order
}

TEST_F(FindOnPathTest, NotFoundLeavesTheNameUnchanged) {
  EXPECT_EQ(Find("WILDCAT.EXE"), "(none: WILDCAT.EXE)");
}

TEST(Environ, ValuesAndMemory) {
  ::setenv("ARVOLEN_TEST_VALUE", "C:\\WC", 1);
  EXPECT_EQ(EnvValue("ARVOLEN_TEST_VALUE"), "C:\\WC");
  ::unsetenv("ARVOLEN_TEST_VALUE");
  // An unset variable reads as empty text, so callers cannot tell it from one set to nothing.
  EXPECT_EQ(EnvValue("ARVOLEN_TEST_VALUE"), "");
  EXPECT_GT(FreeMemoryBytes(), 0);
}

}  // namespace
