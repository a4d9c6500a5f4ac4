// Posting a file database's change in record count to NODEINFO.DAT.
//
// The read-add-write runs under a byte-range lock over the whole record,
// taken with the host's locking method, so that a node updating the same
// total at the same moment is never lost. The lock is released before a
// write error is reported, so a failed write never leaves the nodes locked
// out.
#include "db/nodeinfo.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "db/filedatabase.h"
#include "db/lockretry.h"
#include "keyed/engine.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/dosfile.h"

namespace {

constexpr int kLockAttempts = 50;

// Closes fd (ignoring a failure) and ends the program with message.
[[noreturn]] void FailClosing(FileDatabase& db, int fd, const std::string& message) {
  // The failure reported is the one that brought us here.
  if (fd >= 0) (void)DosClose(fd);
  db.Fail(message);
  std::abort();  // not reached: Fail never returns
}

}  // namespace

void PostFileCount(FileDatabase& db) {
  using namespace NodeInfoLayout;
  // Databases closed side by side post one after the other: without
  // network locking the region lock below is no lock at all.
  static std::mutex posting;
  std::lock_guard<std::mutex> one(posting);
  int fd = -1;
  if (DosOpen(db.Options().nodeInfoFile, true, fd) != 0) db.Fail("Unable to open NODEINFO.DAT.");

  int failures = 0;
  while (!LockRegion(0, RecordSize, fd, 768, 64)) {
    if (++failures >= kLockAttempts) FailClosing(db, fd, "Unable to lock NODEINFO.DAT.");
    DelayMs(int32_t(5 + Clock().Random(10)));
  }

  uint8_t record[RecordSize];
  size_t got = 0;
  if (DosReadAt(fd, 0, record, RecordSize, got) != 0 || got != RecordSize) {
    (void)UnlockRegion(0, RecordSize, fd);
    FailClosing(db, fd, "Unable to read from NODEINFO.DAT.");
  }

  int64_t total = int64_t(GetI32(record + TotalFilesOffset)) + db.FileCountDelta;
  if (total < 0) total = 0;
  if (total > INT32_MAX) total = INT32_MAX;
  PutI32(record + TotalFilesOffset, int32_t(total));

  size_t put = 0;
  const bool written = DosWriteAt(fd, 0, record, RecordSize, put) == 0 && put == RecordSize;
  if (!UnlockRegion(0, RecordSize, fd)) FailClosing(db, fd, "Error unlocking NODEINFO.DAT");
  if (!written) FailClosing(db, fd, "Unable to write to NODEINFO.DAT.");
  // The total is on the disk before the run goes on: the run's record says
  // "complete" only of a host whose files are there.
  if (DosCommit(fd) != 0) FailClosing(db, fd, "Unable to write to NODEINFO.DAT.");
  if (DosClose(fd) != 0) {
    fd = -1;
    FailClosing(db, fd, "Unable to write to NODEINFO.DAT.");
  }
  db.FileCountDelta = 0;
}
