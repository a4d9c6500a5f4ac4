// Posting a file database's record balance to NODEINFO.DAT.
#include "db/nodeinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/filedatabase.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/locks.h"
#include "platform/faultfs.h"
#include "support/db_fixtures.h"
#include "support/callback_clock.h"
#include "support/tempdir.h"
#include "screen/kit.h"
#include "screen/screen_notices.h"

using ::testing::StartsWith;

namespace {

// A NODEINFO.DAT record with every byte set and the given total.
std::string NodeInfo(int32_t total) {
  std::string r(241, '\0');
  // Since 7 is odd, the 241 values are all different, so a byte that was moved shows up as well as
  // one that was changed.
  for (size_t i = 0; i < r.size(); ++i) r[i] = char(i * 7 + 3);
  // The total is a four-byte number at offset 46. It is written after the pattern, which would
  // otherwise overwrite it.
  PutI32(reinterpret_cast<uint8_t*>(r.data()) + 46, total);
  return r;
}

int32_t TotalOf(const std::string& r) { return GetI32(reinterpret_cast<const uint8_t*>(r.data()) + 46); }


// Each test gets its own directory, screen and clock. The network type defaults to 0; the derived
// fixture passes another to have the record locked. The screen is declared before the object that
// puts it in force, so it outlives it.
class NodeInfoTest : public ::testing::Test {
 protected:
  explicit NodeInfoTest(uint8_t netType = 0) : engine(netType) {}
  void SetUp() override {
    options.nodeInfoFile = dir.File("NODEINFO.DAT");
  }
  // Opens ALLFILES, lets body change it, and closes it.
  void Session(int32_t delta) {
    FileDatabase db;
    ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
    // The balance is set directly, without adding or deleting records; Done is what posts it.
    db.FileCountDelta = delta;
    db.Done();
    // Posting clears the balance, so the same change cannot be posted a second time.
    EXPECT_EQ(db.FileCountDelta, 0);
  }

  Screen screen;  // no key: the code under test asks none
  ScreenInForce useScreen{screen};
  ScreenNotices notices;  // a fatal error shows on the screen
  TempDir dir;
  ScopedEngine engine;
  ScopedTestClock clock;
  FileDatabaseOptions options;
};

// Network type 2 makes the posting take the record lock, so another station's lock is noticed.
class NodeInfoLockTest : public NodeInfoTest {
 protected:
  NodeInfoLockTest() : NodeInfoTest(2) {}
};

}  // namespace

TEST_F(NodeInfoTest, DeltaIsAddedAndOtherBytesKept) {
  // The sum is held at zero or above: 10 - 25 is -15 and becomes 0, and a stored -4 with 1 added
  // is -3 and also becomes 0.
  const struct {
    int32_t total, delta, expected;
  } cases[] = {{100, 0, 100}, {100, 5, 105}, {10, -25, 0}, {10, -10, 0}, {-4, 1, 0}, {7, -3, 4}};
  for (const auto& c : cases) {
    dir.Write("NODEINFO.DAT", NodeInfo(c.total));
    Session(c.delta);
    const std::string after = dir.Read("NODEINFO.DAT");
    ASSERT_EQ(after.size(), 241u);
    EXPECT_EQ(TotalOf(after), c.expected) << c.total << " " << c.delta;
    // The whole record is compared with a fresh one holding the new total, so a change to any
    // other byte fails the test.
    std::string expected = NodeInfo(c.expected);
    EXPECT_EQ(after, expected);
  }
}

TEST_F(NodeInfoTest, AddedAndDeletedRecordsArePosted) {
  dir.Write("NODEINFO.DAT", NodeInfo(40));
  FileDatabase db;
  ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
  int32_t ref = 0;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    const FileDbRecord rec = MakeFileRecord(1, name, "x");
    ASSERT_TRUE(db.Add(ref, &rec));
  }
  FileDbRecord gone = MakeFileRecord(1, "B.ZIP", "");
  ASSERT_TRUE(db.Delete(&gone));
  db.Done();
  // Three added and one deleted make a balance of 2, and 40 + 2 is 42.
  EXPECT_EQ(TotalOf(dir.Read("NODEINFO.DAT")), 42);
}

TEST_F(NodeInfoTest, MissingOrShortFileEndsTheProgram) {
  int code = 0;
  FileDatabase db;
  ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
  // Nothing was added or deleted, so the file is needed even when the balance is 0.
  EXPECT_TRUE(EndsProgram([&] { db.Done(); }, &code));
  EXPECT_EQ(code, 1);
  EXPECT_THAT(ScreenText(),
              StartsWith("Fatal Error - FILE DATABASE ALLFILES : Unable to open NODEINFO.DAT. Code - "));
  EXPECT_FALSE(dir.Exists("NODEINFO.DAT"));  // never created

  // 100 bytes are fewer than the 241 of a record, so the open succeeds and the read fails. The
  // file must then be left as it was.
  dir.Write("NODEINFO.DAT", std::string(100, 'x'));
  ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
  EXPECT_TRUE(EndsProgram([&] { db.Done(); }));
  EXPECT_THAT(ScreenText(),
              StartsWith("Fatal Error - FILE DATABASE ALLFILES : Unable to read from NODEINFO.DAT. Code - "));
  EXPECT_EQ(dir.Read("NODEINFO.DAT"), std::string(100, 'x'));
}

TEST_F(NodeInfoLockTest, PostingWaitsForTheRecordLock) {
  dir.Write("NODEINFO.DAT", NodeInfo(20));
  const int other = ::open(dir.File("NODEINFO.DAT").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(TryLockRange(other, 0, 241), RangeLock::Locked);

  // The other station lets go during the pauses of the third attempt.
  CallbackClock c;
  // An attempt makes 12 tries with 11 pauses between them, and one more pause comes before the
  // next attempt. Two attempts thus use 24 pauses, and the thirtieth falls within the third.
  c.at = 30;
  c.callback = [&] { UnlockRange(other, 0, 241); };
  SetClock(&c);
  Session(2);
  // The fixture's clock is put back before c goes out of scope.
  SetClock(&clock.clock());
  EXPECT_EQ(TotalOf(dir.Read("NODEINFO.DAT")), 22);
  // The lock was released again.
  EXPECT_EQ(TryLockRange(other, 0, 241), RangeLock::Locked);
  ::close(other);
}

TEST_F(NodeInfoLockTest, RecordLockedThroughoutEndsAfterFiftyAttempts) {
  dir.Write("NODEINFO.DAT", NodeInfo(20));
  const int other = ::open(dir.File("NODEINFO.DAT").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(TryLockRange(other, 0, 241), RangeLock::Locked);
  FileDatabase db;
  ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
  db.FileCountDelta = 3;
  // Time is taken after Init, so only the wait inside Done is measured.
  const int64_t start = clock.clock().NowMs();
  EXPECT_TRUE(EndsProgram([&] { db.Done(); }));
  EXPECT_EQ(ScreenText(),
            "Fatal Error - FILE DATABASE ALLFILES : Unable to lock NODEINFO.DAT. Code - 10140");
  // 50 attempts of 12 tries each, 49 pauses of 5..14 ms between them.
  const int64_t waited = clock.clock().NowMs() - start;
  // The tries account for 50 * 11 * 64 = 35200 ms and the pauses for 245 to 686 ms, so the wait
  // lies between 35445 and 35886 ms.
  EXPECT_GE(waited, 50 * 11 * 64 + 49 * 5);
  EXPECT_LE(waited, 50 * 11 * 64 + 49 * 14);
  // Without the lock nothing is written, so the balance of 3 does not reach the file.
  EXPECT_EQ(TotalOf(dir.Read("NODEINFO.DAT")), 20);
  ::close(other);
}

// The new total is flushed before the database is done with: a flush or a
// close that fails ends the program as a failed write does.
TEST_F(NodeInfoTest, AFlushThatFailsEndsTheProgramLikeAFailedWrite) {
  dir.Write("NODEINFO.DAT", NodeInfo(40));
  FileDatabase db;
  ASSERT_TRUE(db.Init(dir.File("ALLFILES"), options));
  db.FileCountDelta = 2;
  ScopedFaults faults(ScopedFaults::Layer::Dos);
  int flushes = 0;
  faults.faults().SetHook([&](FileOp op, const std::string& path) {
    // Answering 0 lets an operation go ahead. Only flushes of NODEINFO.DAT are failed, so the
    // database's own files work as usual.
    if (op != FileOp::Flush || path.find("NODEINFO.DAT") == std::string::npos) return 0;
    ++flushes;
    return 29;
  });
  EXPECT_TRUE(EndsProgram([&] { db.Done(); }));
  // One flush means the failure is final and not tried again.
  EXPECT_EQ(flushes, 1);
  EXPECT_THAT(ScreenText(),
              StartsWith("Fatal Error - FILE DATABASE ALLFILES : Unable to write to NODEINFO.DAT. Code - "));
}
