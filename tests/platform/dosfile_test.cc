// File primitives and the DOS error table.
#include "platform/dosfile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"

namespace {

// The mapping is many to one: EACCES, EPERM and EROFS all give 5, so the errno cannot be recovered
// from the DOS code.
TEST(DosErrorFromErrno, MapsEveryListedErrno) {
  struct Case {
    int err, code;
  } cases[] = {
      {0, 0},       {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},  {EACCES, 5},
      {EPERM, 5},   {EROFS, 5},  {EBADF, 6},   {ENOMEM, 8}, {EINVAL, 12}, {EIO, 29},
      {EAGAIN, 31}, {ENOSPC, 31}, {EEXIST, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.code) << c.err;
}

TEST(DosFile, OpenAnswersDosCodes) {
  TempDir dir;
  dir.Write("DATA.DAT", "0123456789");
  dir.Write("plain", "x");
  dir.MakeDir("sub");
  int fd = -1;
  EXPECT_EQ(DosOpen(dir.File("missing.dat"), true, fd), 2);
  EXPECT_FALSE(dir.Exists("missing.dat"));  // never created
  // Here a file stands where a directory is needed, which gives 3, path not found, rather than the
  // 2 of a missing last component.
  EXPECT_EQ(DosOpen(dir.File("plain/x"), true, fd), 3);
  EXPECT_EQ(DosOpen(dir.File("sub"), true, fd), 5);
  ASSERT_EQ(DosOpen(dir.File("data.dat"), true, fd), 0);  // found without case
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(DosReadAt(fd, 6, buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 4u);  // a short read at the end is the caller's to judge
  EXPECT_EQ(std::string(buf, got), "6789");
  // A negative offset is an invalid argument, EINVAL, which the table turns into 12.
  EXPECT_EQ(DosReadAt(fd, -1, buf, 1, got), 12);
  size_t put = 0;
  // The write starts two bytes past the ten-byte end. The gap at offsets 10 and 11 reads as zeros,
  // and the size becomes 12 + 2 = 14.
  EXPECT_EQ(DosWriteAt(fd, 12, "AB", 2, put), 0);
  EXPECT_EQ(put, 2u);
  int64_t size = 0;
  EXPECT_EQ(DosFileSize(fd, size), 0);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(DosClose(fd), 0);
  // The descriptor is already closed, so this is EBADF, code 6. No file may be opened in between,
  // as it could be given the same number.
  EXPECT_EQ(DosClose(fd), 6);
  // The length is passed because the zero bytes would otherwise end the string after ten
  // characters.
  EXPECT_EQ(dir.Read("DATA.DAT"), std::string("0123456789\0\0AB", 14));
  EXPECT_TRUE(DosFileExists(dir.File("DATA.dat")));
  // A directory does not count as a file: opening it for reading and writing was refused with 5
  // above.
  EXPECT_FALSE(DosFileExists(dir.File("sub")));
  EXPECT_FALSE(DosFileExists(dir.File("missing.dat")));
}

TEST(DosFile, CreateTruncatesTheExistingSpelling) {
  TempDir dir;
  dir.Write("SORRY.DAT", "old contents");
  int fd = -1;
  // Creating under another spelling must empty the existing file, otherwise two files would answer
  // to one DOS name.
  ASSERT_EQ(DosCreate(dir.File("sorry.dat"), fd), 0);
  DosClose(fd);
  EXPECT_EQ(dir.Read("SORRY.DAT"), "");
  EXPECT_FALSE(dir.Exists("sorry.dat"));
  ASSERT_EQ(DosCreate(dir.File("New.Dat"), fd), 0);  // a new file gets the name as written
  DosClose(fd);
  EXPECT_TRUE(dir.Exists("New.Dat"));
  EXPECT_NE(DosCreateExclusive(dir.File("New.Dat"), fd), 0);
  ASSERT_EQ(DosCreateExclusive(dir.File("Other.Dat"), fd), 0);
  DosClose(fd);
}

TEST(DosFile, EraseMatchesWithoutCase) {
  TempDir dir;
  dir.Write("GROUPS.DA$", "x");
  EXPECT_EQ(DosErase(dir.File("groups.da$")), 0);
  EXPECT_FALSE(dir.Exists("GROUPS.DA$"));
  EXPECT_EQ(DosErase(dir.File("groups.da$")), 2);
}

TEST(DosRename, LeavesOnlyTheExactNameBehind) {
  TempDir dir;
  dir.MakeDir("host");
  dir.Write("host/GROUPS.DA$", "new");
  dir.Write("host/groups.dat", "old lower");
  dir.Write("host/Groups.Dat", "old mixed");
  dir.Write("host/GROUPS.BAK", "unrelated");
  // The directory is matched without case, but the last part of the target is used as written.
  // Both other spellings of the target go away, so a lookup without case cannot find stale
  // contents; GROUPS.BAK is a different name and stays.
  ASSERT_EQ(DosRename(dir.File("HOST/groups.da$"), dir.File("HOST/GROUPS.DAT")), 0);
  EXPECT_EQ(dir.Read("host/GROUPS.DAT"), "new");
  EXPECT_FALSE(dir.Exists("host/GROUPS.DA$"));
  EXPECT_FALSE(dir.Exists("host/groups.dat"));
  EXPECT_FALSE(dir.Exists("host/Groups.Dat"));
  EXPECT_EQ(dir.Read("host/GROUPS.BAK"), "unrelated");
}

TEST(DosRename, KeepsOtherSpellingsWhenTheRenameFails) {
  TempDir dir;
  dir.Write("groups.dat", "old");
  // The source is missing, so the rename fails with 2. Other spellings may be removed only after a
  // successful rename; removing them first would lose the old contents here.
  EXPECT_EQ(DosRename(dir.File("GROUPS.DA$"), dir.File("GROUPS.DAT")), 2);
  EXPECT_EQ(dir.Read("groups.dat"), "old");
  EXPECT_FALSE(dir.Exists("GROUPS.DAT"));
}

TEST(DosRename, ReplacesTheExactNameInPlace) {
  TempDir dir;
  dir.Write("FILEAREA.DA$", "new");
  dir.Write("FILEAREA.DAT", "old");
  // With the target present in its exact spelling, the rename replaces it, and clearing other
  // spellings must not remove the file just put there.
  ASSERT_EQ(DosRename(dir.File("FILEAREA.DA$"), dir.File("FILEAREA.DAT")), 0);
  EXPECT_EQ(dir.Read("FILEAREA.DAT"), "new");
  EXPECT_FALSE(dir.Exists("FILEAREA.DA$"));
}

}  // namespace
