// File helpers: record files under the lock-retry rule, the fatal-error
// screen, and the string, path and key helpers.
#include "db/fatal.h"
#include "db/keys.h"
#include "db/lockretry.h"
#include "db/recordfile.h"
#include "db/strings.h"
#include "platform/notices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "keyed/engine.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/locks.h"
#include "screen/kit.h"
#include "screen/scripted.h"
#include "screen/screen_notices.h"
#include "support/db_fixtures.h"
#include "support/tempdir.h"

namespace {

// The screen's text with the row breaks taken out and the trailing blanks
// cut: a fatal line longer than 80 columns wraps onto the next row.
std::string ScreenMessage() {
  // Rows are joined with nothing between them, so a message that runs on from column 80 into the
  // next row reads as one string.
  std::string all;
  for (int row = 1; row <= ScreenRows(); ++row) all += CellsText(row, 1, ScreenCols());
  // On a blank screen the search gives npos, and npos + 1 is 0, so the answer is the empty string.
  // Tests that expect no message rely on that.
  return all.substr(0, all.find_last_not_of(' ') + 1);
}

// Runs f, which must end the program; answers the fatal text on the screen
// and checks the exit code.
std::string FatalText(const std::function<void()>& f) {
  // The program's end arrives here as an exception, so the test carries on after it and can read
  // the screen.
  try {
    f();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 1);
    return ScreenMessage();
  }
  // Reached only when f returns normally. The failure is recorded here, and the empty answer also
  // fails any comparison with an expected text.
  ADD_FAILURE() << "the program did not end";
  return {};
}

// A test clock that lets go of a lock held on another descriptor after a
// given number of pauses, as another station finishing its update would.
class ReleasingClock : public TestClock {
 public:
  // A negative releaseAfter means the lock is never let go. The descriptor stays the caller's: it
  // must be open while the clock is in use, and the caller closes it.
  ReleasingClock(int fd, int64_t offset, int64_t length, int releaseAfter)
      : fd_(fd), offset_(offset), length_(length), releaseAfter_(releaseAfter) {}
  void SleepMs(int64_t ms) override {
    // The pause is recorded before the count is tested, so releaseAfter = 3 unlocks at the end of
    // the third pause and the fourth attempt finds the range free. Testing for equality makes the
    // release happen once.
    pauses.push_back(ms);
    TestClock::SleepMs(ms);
    if (releaseAfter_ >= 0 && int(pauses.size()) == releaseAfter_) UnlockRange(fd_, offset_, length_);
  }
  std::vector<int64_t> pauses;

 private:
  int fd_;
  int64_t offset_, length_;
  int releaseAfter_;
};

// Puts a clock in force for one scope. The destructor sets null and not the earlier clock, so the
// fixture's own clock does not come back with it. Declare the guard after its clock: it is then
// destroyed first, and no pointer to a dead clock is left in force.
class ClockGuard {
 public:
  explicit ClockGuard(ClockService* c) { SetClock(c); }
  ~ClockGuard() { SetClock(nullptr); }
};

// Gives each test a screen, a test clock and a fresh directory with one small record file. The
// notices are declared after the screen they draw on, so they are destroyed before it.
class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFileHelpers();
    ClearEngineError();
    // With a record size of 4, record 1 is bytes 4 to 7 and record 2 is bytes 8 to 11. Record 3
    // would start at 12, where only two bytes are left.
    dir.Write("FILES.DAT", "AAAABBBBCCCCDD");  // three 4-byte records and a stub
    name = dir.File("FILES.DAT");
  }
  // A second, separate open of the same file plays the other station. Its locks must conflict with
  // those of the RecordFile although both belong to one process. The caller closes the descriptor.
  int OtherStation() {
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
  ScriptedScreen screen;
  ScreenNotices notices;  // the fatal screen and the corner show on it
  ScopedTestClock clock;
  TempDir dir;
  std::string name;
};

TEST_F(FileHelpersTest, ReadsAndWritesRecordsByPosition) {
  RecordFile f;
  OpenRecordFile(f, dir.File("files.dat"), 4);  // found without case
  EXPECT_EQ(FileNameOf(f), dir.File("files.dat"));
  char buf[4];
  // Positions count records from 0, so position 1 reads from offset 4. The last argument asks for
  // the record lock.
  ReadRecordAt(f, 1, buf, false);
  EXPECT_EQ(std::string(buf, 4), "BBBB");
  WriteRecordAt(f, 2, "XYZW");  // never locked: the release failure stays silent
  // Record 4 starts at 16 but the file ends at 14, so bytes 14 and 15 become a gap of zeros and
  // the file ends up 20 bytes long.
  WriteRecordAt(f, 4, "EEEE");  // past the end: the file grows
  CloseRecordFile(f);
  EXPECT_EQ(f.handle, -1);
  // The length is given because the expected text holds two zero bytes, at which a plain literal
  // would be cut.
  EXPECT_EQ(dir.Read("FILES.DAT"), std::string("AAAABBBBXYZWDD\0\0EEEE", 20));
  EXPECT_EQ(ScreenMessage(), "");
  EXPECT_EQ(clock.clock().sleeps(), 0);
}

// Each case breaks one file operation and expects the exact line: the operation, the file's name
// and the code.
TEST_F(FileHelpersTest, FatalRecordFileErrors) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  } cases[] = {
      {"missing file",
       [&] {
         RecordFile f;
         OpenRecordFile(f, dir.File("MAKEWILD.DAT"), 4561);
       },
       "Fatal Error - Error opening file " + dir.File("MAKEWILD.DAT") + " Code - 2"},
      {"directory",
       [&] {
         RecordFile f;
         // A directory exists but cannot be opened as a record file, so its code differs from that
         // of a missing file.
         OpenRecordFile(f, dir.path(), 4);
       },
       "Fatal Error - Error opening file " + dir.path() + " Code - 5"},
      {"short read",
       [&] {
         RecordFile f;
         OpenRecordFile(f, name, 4);
         char buf[4];
         ReadRecordAt(f, 3, buf, false);  // only "DD" is there
       },
       "Fatal Error - Error reading file " + name + " Code - 100"},
      {"read past the end",
       [&] {
         RecordFile f;
         OpenRecordFile(f, name, 4);
         char buf[4];
         // Record 9 would start at 36, far past the end. Reading nothing gives the same code as
         // reading part of a record, also when the lock is asked for.
         ReadRecordAt(f, 9, buf, true);
       },
       "Fatal Error - Error reading file " + name + " Code - 100"},
      {"negative position",
       [&] {
         RecordFile f;
         OpenRecordFile(f, name, 4);
         char buf[4];
         // A negative position is refused by the seek, before anything is read.
         ReadRecordAt(f, -1, buf, false);
       },
       "Fatal Error - Error seeking file " + name + " Code - 12"},
      {"file not open",
       [&] {
         RecordFile f;
         // The name and size are filled in by hand and the file is never opened. The seek comes
         // before the write, so the message speaks of seeking.
         f.name = name;
         f.recordSize = 4;
         WriteRecordAt(f, 0, "ABCD");
       },
       "Fatal Error - Error seeking file " + name + " Code - 103"},
      {"closed twice",
       [&] {
         RecordFile f;
         OpenRecordFile(f, name, 4);
         CloseRecordFile(f);
         // The first close sets the handle to -1, so the second has nothing to close and is fatal.
         CloseRecordFile(f);
       },
       "Fatal Error - Error closing file " + name + " Code - 103"},
  };
  for (const Case& c : cases) {
    // A new screen for each case keeps one case's message from being read as the next one's.
    ScriptedScreen fresh;
    EXPECT_EQ(FatalText(c.run), c.message) << c.what;
  }
  EXPECT_FALSE(dir.Exists("MAKEWILD.DAT"));  // a missing file is never created
  EXPECT_EQ(clock.clock().sleeps(), 0);      // none of these is waited out
}

// What a fatal error shows depends on the sink in force, not on whether
// the window kit is part of the program: with none, the screen stays as
// it was and the error still ends the program with its line.
TEST(FileHelpersWithoutNotices, AFatalErrorLeavesTheScreenAsItWas) {
  // No ScreenNotices is made here, and that is the whole difference from the fixture's tests.
  ScriptedScreen screen;
  WriteAt("list", 3, 2, 0x1F);
  // Text and colours are both kept, since a cleared or recoloured screen would count as a change
  // too.
  const std::string before = ScreenText(1, 25), beforeAttrs = ScreenAttrs();
  RecordFile f;
  f.name = "FILES.DAT";
  f.recordSize = 4;
  try {
    WriteRecordAt(f, 0, "ABCD");
    ADD_FAILURE() << "the program did not end";
  } catch (const FatalErrorExit& e) {
    EXPECT_EQ(e.Line(), "Fatal Error - Error seeking file FILES.DAT Code - 103");
  }
  EXPECT_EQ(ScreenText(1, 25), before);
  EXPECT_EQ(ScreenAttrs(), beforeAttrs);
}

TEST_F(FileHelpersTest, ShortWriteIsCode101) {
  RecordFile f;
  // The device refuses every write for lack of space, which gives a failing write without filling
  // a disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  OpenRecordFile(f, "/dev/full", 8);
  EXPECT_EQ(FatalText([&] { WriteRecordAt(f, 0, "12345678"); }),
            "Fatal Error - Error writing file /dev/full Code - 101");
  ::close(f.handle);
}

// A file the user may not write is reported at once, with code 5: no other
// station can let go of a permission. The open runs in a child that gives
// up root first, since root may open any file.
TEST_F(FileHelpersTest, PermissionErrorIsFatalAtOnce) {
  // The child runs as another user and must be able to pass through the directory. Otherwise the
  // open would fail because of the directory and not because of the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Write permission is taken from everyone, the owner included, so the test also holds when it is
  // not run as root.
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string report;
    // The group is given up before the user: once the user id is no longer root, the group may not
    // be changed. A process that is not root skips both calls and goes straight to the open.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      report = "skip";
    } else {
      report = FatalText([&] {
        RecordFile f;
        OpenRecordFile(f, name, 4);
      });
      // The number of pauses goes along after a bar, so the parent can tell an error reported at
      // once from one that was waited out.
      report += "|" + std::to_string(clock.clock().sleeps());
    }
    // Only these bytes reach the parent; a failed expectation in the child would not. The child
    // then leaves through _exit, which runs no destructors, so the fixture's directory is not
    // removed under the parent.
    ssize_t n = ::write(pipeFd[1], report.data(), report.size());
    ::_exit(n == ssize_t(report.size()) ? 0 : 1);
  }
  ::close(pipeFd[1]);
  std::string report;
  char buf[512];
  // The read gives 0 once no write end is open any more, which is why the parent closes its own
  // copy first. With that copy open the loop would never end.
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  ::close(pipeFd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (report == "skip") GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(report, "Fatal Error - Error opening file " + name + " Code - 5|0");
}

TEST_F(FileHelpersTest, FileExistsNeverFails) {
  EXPECT_TRUE(FileExists(name));
  EXPECT_TRUE(FileExists(dir.File("files.DAT")));
  EXPECT_FALSE(FileExists(dir.File("NONE.DAT")));
  // A directory does not count as a file, even though the path exists.
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(dir.Exists("NONE.DAT"));
  EXPECT_EQ(ScreenMessage(), "");
}

TEST_F(FileHelpersTest, FileNameIsCutAtNulAndTo79Characters) {
  RecordFile f;
  // The name is 20 characters, then a zero byte, then four more: 25 in all. The length must be
  // given, or the constructor itself would stop at the zero and leave nothing to test.
  f.name = std::string("C:\\HOST\\MAKEWILD.DAT\0junk", 25);
  EXPECT_EQ(FileNameOf(f), "C:\\HOST\\MAKEWILD.DAT");
  f.name = std::string(100, 'N');
  EXPECT_EQ(FileNameOf(f), std::string(79, 'N'));
}

TEST_F(FileHelpersTest, RecordLockHeldElsewhereIsWaitedOut) {
  // Record regions are locked through the engine's locking method.
  ScopedEngine engine(2);
  int other = OtherStation();
  // Bytes 4 to 7 are record 1, the region that the locked read below asks for.
  ASSERT_EQ(TryLockRange(other, 4, 4), RangeLock::Locked);
  ReleasingClock c(other, 4, 4, 3);
  ClockGuard guard(&c);
  RecordFile f;
  OpenRecordFile(f, name, 4);
  char buf[4];
  ReadRecordAt(f, 1, buf, true);
  EXPECT_EQ(std::string(buf, 4), "BBBB");
  // Three attempts fail and are each followed by a pause; the fourth gets the lock, so there is no
  // fourth pause.
  ASSERT_EQ(c.pauses.size(), 3u);
  for (int64_t ms : c.pauses) {
    EXPECT_GE(ms, 500);
    EXPECT_LE(ms, 999);
  }
  // A lock that is won sets the count back, so the next wait starts with its full number of
  // retries.
  EXPECT_EQ(LockRetryCount, 0);
  EXPECT_EQ(CurrentLockErrorCode(), 0);
  // The record is ours now; the write releases it.
  EXPECT_EQ(TryLockRange(other, 4, 4), RangeLock::Conflict);
  WriteRecordAt(f, 1, "bbbb");
  // The other station can lock the range only if the write gave it up.
  EXPECT_EQ(TryLockRange(other, 4, 4), RangeLock::Locked);
  EXPECT_EQ(ScreenMessage(), "");
  CloseRecordFile(f);
  ::close(other);
}

TEST_F(FileHelpersTest, RecordLocksFollowTheEnginesMethod) {
  // Without a locking method (network type 0) a record region is never
  // locked, so another station's lock is not waited for.
  ScopedEngine engine(0);
  int other = OtherStation();
  ASSERT_EQ(TryLockRange(other, 4, 4), RangeLock::Locked);
  RecordFile f;
  OpenRecordFile(f, name, 4);
  char buf[4];
  ReadRecordAt(f, 1, buf, true);
  EXPECT_EQ(std::string(buf, 4), "BBBB");
  // The region is locked by the other descriptor just as in the test above, yet the read neither
  // pauses nor leaves an error code.
  EXPECT_EQ(clock.clock().sleeps(), 0);
  EXPECT_EQ(CurrentLockErrorCode(), 0);
  CloseRecordFile(f);
  ::close(other);
}

TEST_F(FileHelpersTest, RecordLockNeverReleasedEndsAfter50Retries) {
  ScopedEngine engine(2);
  int other = OtherStation();
  ASSERT_EQ(TryLockRange(other, 8, 4), RangeLock::Locked);
  // With -1 the clock never unlocks and only records the pauses.
  ReleasingClock c(other, 8, 4, -1);
  ClockGuard guard(&c);
  RecordFile f;
  OpenRecordFile(f, name, 4);
  char buf[4];
  EXPECT_EQ(FatalText([&] { ReadRecordAt(f, 2, buf, true); }),
            "Fatal Error - Unable to lock file " + name + " Code - 10335");
  EXPECT_EQ(c.pauses.size(), 50u);  // 51 attempts in all
  // Fifty pauses of 500 to 999 ms add up to between 25000 and 49950 ms.
  EXPECT_GE(c.NowMs(), 50 * 500);
  EXPECT_LE(c.NowMs(), 50 * 999);
  ::close(f.handle);
  ::close(other);
}

TEST_F(FileHelpersTest, RetryRuleCountsAndResets) {
  // While the lock fails, the answer is false, meaning try again: the count goes up by one and a
  // pause follows. The pause is measured as the clock's advance over the call.
  for (int i = 1; i <= 50; ++i) {
    int64_t before = clock.clock().NowMs();
    EXPECT_FALSE(RetryOnLock(true, "X"));
    EXPECT_EQ(LockRetryCount, i);
    int64_t pause = clock.clock().NowMs() - before;
    EXPECT_GE(pause, 500);
    EXPECT_LE(pause, 999);
  }
  // A false first argument means the lock was won: the answer is true and the count returns to 0.
  EXPECT_TRUE(RetryOnLock(false, "X"));
  EXPECT_EQ(LockRetryCount, 0);
  // Setting the count to its limit by hand makes the next failure the 51st. No real lock was
  // refused, so the code shown is 0.
  LockRetryCount = 50;
  EXPECT_EQ(FatalText([] { RetryOnLock(true, "NAME.DAT"); }),
            "Fatal Error - Unable to lock file NAME.DAT Code - 0");
}

TEST_F(FileHelpersTest, FatalScreenHoldsOnlyTheMessage) {
  // Coloured cells, old text and an open window are put up first, so the checks below show that
  // the fatal screen clears all of them.
  SetTextAttr(0x1F);
  ClearWindowArea();
  WriteAt("old text", 5, 10, 0x4E);
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 15, 10, 65, 14, true, true, false, 0x1F, 0x1F, 0x1F, " Status "));
  ASSERT_TRUE(WindowShow(w));
  EXPECT_EQ(FatalText([] { FatalError("Something broke", -3); }),
            "Fatal Error - Something broke Code - -3");
  // The message is 39 characters long; the fortieth shows that a blank follows it.
  EXPECT_EQ(RowText(1).substr(0, 40), "Fatal Error - Something broke Code - -3 ");
  for (int row = 1; row <= ScreenRows(); ++row)
    for (int col = 1; col <= ScreenCols(); ++col) ASSERT_EQ(AttrAt(row, col), 0x07) << row << "," << col;
  EXPECT_EQ(TheScreen().cursorRow, 2);  // the line end was written
  EXPECT_EQ(TheScreen().cursorCol, 1);
}

TEST_F(FileHelpersTest, CornerStatusKeepsTheCursor) {
  // GotoXY takes the column first, so this is row 7, column 3.
  GotoXY(3, 7);
  ShowCornerStatus("Lock retry #3");
  EXPECT_EQ(CellsText(1, 65, 77), "Lock retry #3");
  EXPECT_EQ(TheScreen().cursorRow, 7);
  EXPECT_EQ(TheScreen().cursorCol, 3);
  // Blanks written through the same call erase the notice; 14 of them cover its 13 characters.
  ShowCornerStatus(std::string(14, ' '));
  EXPECT_EQ(CellsText(1, 60, 80), std::string(21, ' '));

  // In a full-width window: column 65 of the window's first row.
  Window* wide = nullptr;
  ASSERT_TRUE(WindowCreate(wide, 1, 2, 80, 24, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  ASSERT_TRUE(WindowShow(wide));
  ShowCornerStatus("Lock retry #4");
  // The window's frame takes screen row 2 and column 1, so its first inner row is 3 and its column
  // 65 is screen column 66.
  EXPECT_EQ(CellsText(3, 66, 78), "Lock retry #4");
  // In a status window, too narrow for column 65: the screen's top corner.
  Window* status = nullptr;
  ASSERT_TRUE(WindowCreate(status, 15, 10, 65, 14, true, true, false, 0x1F, 0x1F, 0x1F, " Status "));
  ASSERT_TRUE(WindowShow(status));
  GotoXY(2, 2);
  // GotoXY counted from the status window's corner, so the cursor's place on the screen is read
  // back for the comparison below.
  const int row = TheScreen().cursorRow, col = TheScreen().cursorCol;
  ShowCornerStatus("Lock retry #5");
  EXPECT_EQ(CellsText(1, 65, 77), "Lock retry #5");
  // Row 11 is the status window's first inner row, columns 16 to 64. It must stay blank, which
  // shows the notice went to the screen's corner instead.
  EXPECT_EQ(CellsText(11, 16, 64), std::string(49, ' '));
  EXPECT_EQ(TheScreen().cursorRow, row);
  EXPECT_EQ(TheScreen().cursorCol, col);
}

TEST(StringHelpers, ExamplesTable) {
  // The upper-case table must be loaded before the array below is built, since the helpers run
  // while its rows are initialised.
  InitFileHelpers();
  // Both slashes count as path separators. An extension starts at the first dot, even one in a
  // directory name: C:\WC.4\ALLFILES.DAT becomes C:\WC.QX, and A.TAR.GZ has the extension .TAR.GZ.
  struct Case {
    // Padding only lengthens: 14 characters padded to 12 stay as they are. Trimming takes control
    // characters as well as blanks but leaves the byte 0xFF in place.
    std::string got, want;
  } cases[] = {
      {UpperString("abc xyz 09"), "ABC XYZ 09"},
      {UpperString("\x81\x82\xA4\x87\xA5\xA6\xE1"), "\x9A\x45\xA5\x80\xA5\xA6\xE1"},
      {AddBackslash(""), "/"},
      {AddBackslash("C:\\HOST\\"), "C:\\HOST\\"},
      {AddBackslash("/srv/host/"), "/srv/host/"},
      {AddBackslash("/srv/host"), "/srv/host/"},
      {PadRight("ABC", 12), "ABC         "},
      {PadRight("ABCDEFGHIJKLMN", 12), "ABCDEFGHIJKLMN"},
      {PadRight("", 0), ""},
      {LongToStr(0), "0"},
      {LongToStr(-2147483647 - 1), "-2147483648"},
      {LongToStr(1000), "1000"},
      {TrimBlanks(" \t\x01 \r\n"), ""},
      {TrimBlanks("\x1F ALL FILES \x20\x10"), "ALL FILES"},
      {TrimBlanks("\xFFX\xFF"), "\xFFX\xFF"},
      {ForceExtension("C:\\HOST\\FILES\\ALLFILES", "QX"), "C:\\HOST\\FILES\\ALLFILES.QX"},
      {ForceExtension("NAME.DAT", "QX"), "NAME.QX"},
      {ForceExtension("C:\\WC.4\\ALLFILES.DAT", "QX"), "C:\\WC.QX"},
      {JustName("C:\\HOST\\FILES\\ALLFILES"), "ALLFILES"},
      {JustName("ALLFILES.DAT"), "ALLFILES"},
      {JustName("/srv/host/files/Games.DAT"), "Games"},
      {JustName("C:\\HOST\\"), ""},
      {JustExtension("PKZ204G.EXE"), ".EXE"},
      {JustExtension("README"), ""},
      {JustExtension("A.TAR.GZ"), ".TAR.GZ"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StringHelpers, UpperCharUsesTheLoadedTable) {
  InitFileHelpers();
  EXPECT_EQ(UpperChar('a'), 'A');
  EXPECT_EQ(UpperChar('{'), '{');
  EXPECT_EQ(UpperChar(0x81), 0x9A);
  EXPECT_EQ(UpperChar(0xA6), 0xA6);
  // The table starts at byte 0x80, so 0x81 is its entry 1. The changed entry must show in the very
  // next call.
  UpperCaseTable[0x81 - 0x80] = 0x55;
  EXPECT_EQ(UpperChar(0x81), 0x55);
  // The table is shared by the whole program; loading it again keeps the change out of later
  // tests.
  InitFileHelpers();
  EXPECT_EQ(UpperChar(0x81), 0x9A);
}

TEST(StringHelpers, BufferCompareAndSearch) {
  InitFileHelpers();
  EXPECT_TRUE(BytesEqual("abc", "abd", 2));
  EXPECT_FALSE(BytesEqual("abc", "abd", 3));
  // With a length of 0 the buffers are equal, even when both pointers are null.
  EXPECT_TRUE(BytesEqual(nullptr, nullptr, 0));
  // Offsets count from 0 and 0xFFFF means not found, which is also the answer for an empty
  // pattern. In zzzip a partial match fails twice before ZIP is found at 2, so the search must
  // start again one byte further on.
  struct Case {
    std::string buffer, pattern;
    uint16_t at;
  } cases[] = {
      {"FILE.ZIP", "zip", 5},   {"FILE.ZIP", "", 0xFFFF},   {"ZIP", "ZIPS", 0xFFFF},
      {"zzzip", "ZIP", 2},      {"NONE", "x", 0xFFFF},      {"\x9A" "BER", "\x81" "ber", 0},
      {"abc", "abc", 0},        {"aaab", "aab", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchUpper(c.buffer.data(), uint16_t(c.buffer.size()), c.pattern.data(),
                          uint16_t(c.pattern.size())),
              c.at)
        << c.buffer << " / " << c.pattern;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char would give a negative index into the digits.
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// PackKey cuts the bits into groups of seven from the left and sets the top bit of each output
// byte. The letter A is 01000001: 0100000 gives A0, and the last 1, filled up with zeros on the
// right, gives C0.
TEST(KeyEncodings, Examples) {
  struct Case {
    std::string key, hex;
  } cases[] = {
      {WordKey(0), "80 80 80"},          {WordKey(1), "80 80 A0"},
      {WordKey(1000), "81 FA 80"},       {WordKey(65535), "FF FF E0"},
      {LongKey(0), "81 80 80 80 80"},    {LongKey(1), "81 80 80 80 81"},
      {LongKey(1000), "81 80 80 87 E8"}, {LongKey(-1), "71 FF FF FF FF"},
      {LongKey(-2147483647 - 1), "01 80 80 80 80"},
      {PackKey("A"), "A0 C0"},           {PackKey(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.key), c.hex);
  EXPECT_EQ(PackKey(std::string(224, 'x')), "");
  // 223 bytes need 223 + 222 / 7 + 1 = 255 key bytes. One byte more would need 256, and the answer
  // is then the empty key.
  EXPECT_EQ(PackKey(std::string(223, 'x')).size(), 255u);
  // The lengths lie on both sides of a multiple of seven: 7 bytes are 56 bits and fill 8 key
  // bytes, while 8 bytes are 64 bits and need 10.
  for (size_t n : {1u, 6u, 7u, 8u, 14u, 15u})
    EXPECT_EQ(PackKey(std::string(n, '\xFF')).size(), n + (n - 1) / 7 + 1) << n;
}

// The number keys are PackKey of the number's big-endian bytes (the long
// with its sign bit flipped), for every word and across the longs.
TEST(KeyEncodings, NumberKeysArePackedBytes) {
  // The counter is wider than a word, since a 16-bit one would wrap from 65535 to 0 and the loop
  // would never end.
  for (uint32_t w = 0; w <= 0xFFFF; ++w)
    ASSERT_EQ(WordKey(uint16_t(w)), PackKey(std::string{char(w >> 8), char(w & 0xFF)})) << w;
  std::vector<int32_t> longs = {0, 1, -1, 127, 128, 65535, 65536, 2147483647, -2147483647 - 1};
  for (int s = 0; s < 31; ++s) {
    longs.push_back(int32_t(1u << s));
    longs.push_back(-int32_t(1u << s));
    // The product is formed unsigned, where overflow wraps, and adds values with mixed bits to the
    // plain powers of two.
    longs.push_back(int32_t((1u << s) * 2654435761u));
  }
  for (int32_t l : longs) {
    const uint32_t u = uint32_t(l) ^ 0x80000000u;
    ASSERT_EQ(LongKey(l), PackKey(std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)}))
        << l;
  }
}

TEST(KeyEncodings, PreserveOrderAndAvoidZeroBytes) {
  const std::vector<int32_t> longs = {-2147483647 - 1, -65536, -1000, -1, 0, 1, 127, 128,
                                      1000, 65535, 16777216, 2147483647};
  // Comparing neighbours is enough, because the list is in rising order. Strings compare their
  // bytes as unsigned, so bytes with the top bit set sort above the others.
  for (size_t i = 0; i + 1 < longs.size(); ++i)
    EXPECT_LT(LongKey(longs[i]), LongKey(longs[i + 1])) << longs[i];
  const std::vector<uint16_t> words = {0, 1, 127, 128, 255, 256, 1000, 32767, 32768, 65535};
  for (size_t i = 0; i + 1 < words.size(); ++i)
    EXPECT_LT(WordKey(words[i]), WordKey(words[i + 1])) << words[i];
  for (int32_t l : longs) EXPECT_EQ(LongKey(l).find('\0'), std::string::npos) << l;
  // The two inputs differ only in their last two bytes. The length is given because they begin
  // with zero bytes.
  const std::string a = PackKey(std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8));
  const std::string b = PackKey(std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8));
  EXPECT_LT(a, b);
  EXPECT_EQ(a.find('\0'), std::string::npos);
}

TEST(Pauses, DelayWaitsAtLeastTheTimeAsked) {
  ScopedTestClock t;
  DelayMs(1200);
  EXPECT_GE(t.clock().NowMs(), 1200);
  int64_t before = t.clock().NowMs();
  // Zero and negative times must return without moving the clock.
  DelayMs(0);
  DelayMs(-5);
  EXPECT_EQ(t.clock().NowMs(), before);
  ReleaseTimeSlice();
}

// A clock whose sleeps end early, as a sleep cut short by a signal would.
class EarlyClock : public TestClock {
 public:
  void SleepMs(int64_t ms) override { TestClock::SleepMs(ms > 40 ? 40 : ms); }
};

// DelayMs has to look at the clock after each sleep and go on until the time has passed. Sleeps
// capped at 40 ms need at least 25 rounds for 1000 ms, and the last one may overshoot by less than
// 40.
TEST(Pauses, DelaySurvivesShortSleeps) {
  EarlyClock c;
  ClockGuard guard(&c);
  DelayMs(1000);
  EXPECT_GE(c.NowMs(), 1000);
  EXPECT_LT(c.NowMs(), 1040);
  EXPECT_GE(c.sleeps(), 25);
}

}  // namespace
