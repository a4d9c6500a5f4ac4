// A file layer standing in for the POSIX calls of the DOS file primitives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "support/tempdir.h"

namespace {

// Answers each call with a code of its own and notes what it was asked.
class RecordingLayer : public DosFileLayer {
 public:
  int Open(const std::string& name, bool readWrite, int& fd) override {
    calls.push_back("open " + name + (readWrite ? " rw" : " r"));
    // Handles 40 and 41 are not real descriptors; a later "close 40" in the log shows that the
    // handle came from this open.
    fd = 40;
    return 0;
  }
  int Create(const std::string& name, bool exclusive, int& fd) override {
    calls.push_back("create " + name + (exclusive ? " excl" : ""));
    fd = 41;
    return 0;
  }
  int Close(int fd) override { return Note("close", fd, 6); }
  int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) override {
    // One byte is stored whatever the length, so callers must pass a buffer of at least one byte.
    static_cast<char*>(buf)[0] = 'm';
    got = 1;
    // The answer carries the arguments back: offset 10 and length 3 give 13, which shows that both
    // arrived.
    return Note("read", fd, int(offset + int64_t(len)));
  }
  int WriteAt(int fd, int64_t offset, const void*, size_t len, size_t& put) override {
    // One byte fewer than asked, so 3 becomes 2. A length of 0 would wrap around, as size_t has no
    // negative values.
    put = len - 1;
    return Note("write", fd, int(offset));
  }
  int FileSize(int fd, int64_t& size) override {
    size = 1234;
    return Note("size", fd, 0);
  }
  int Truncate(int fd, int64_t size) override { return Note("truncate", fd, int(size)); }
  int Commit(int fd) override { return Note("commit", fd, 29); }
  int Erase(const std::string& name) override {
    calls.push_back("erase " + name);
    return 2;
  }
  int Rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    return 5;
  }

  // Calls in the order they arrived; the tests compare the whole list, so an extra or missing call
  // fails them too.
  std::vector<std::string> calls;

 private:
  // Logs the name and handle, then hands the answer back, so an override can do both in one
  // statement. Offsets and sizes are not logged; the test sees them only through the answer.
  int Note(const char* what, int fd, int answer) {
    calls.push_back(std::string(what) + " " + std::to_string(fd));
    return answer;
  }
};

// Installs a layer for the lifetime of the object.
struct ScopedLayer {
  // Only the pointer is handed over, so the layer must outlive this object: declare the layer
  // first.
  explicit ScopedLayer(DosFileLayer* l) { SetDosFileLayer(l); }
  // Null puts the POSIX calls back, not a layer installed earlier, so nested objects would not
  // restore the outer one.
  ~ScopedLayer() { SetDosFileLayer(nullptr); }
};

}  // namespace

TEST(DosFileLayer, EveryPrimitiveGoesToTheLayerAndNothingReachesTheDisk) {
  TempDir dir;
  RecordingLayer layer;
  std::vector<int> answers;
  {
    ScopedLayer installed(&layer);
    int fd = -1;
    char buf[4] = {};
    size_t n = 0;
    int64_t size = 0;
    // A braced list is evaluated from left to right, so the log has the order written here. The
    // read sets n to 1 and the later write sets it to 2, the value checked below.
    answers = {DosOpen(dir.File("A.DAT"), true, fd), DosCreate(dir.File("B.DAT"), fd),
               DosCreateExclusive(dir.File("C.DAT"), fd), DosClose(7), DosReadAt(7, 10, buf, 3, n),
               DosWriteAt(7, 20, buf, 3, n), DosFileSize(7, size), DosTruncate(7, 5), DosCommit(7),
               DosErase(dir.File("D.DAT")), DosRename(dir.File("E.DAT"), dir.File("F.DAT"))};
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(n, 2u);  // the layer's short write reaches the caller as it is
    EXPECT_TRUE(DosFileExists(dir.File("G.DAT")));  // through the layer's open and close
  }
  // Answers that echo arguments are 13 = 10 + 3 for the read, 20 for the write's offset and 5 for
  // the truncated size.
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 6, 13, 20, 0, 5, 29, 2, 5}));
  const std::vector<std::string> expected = {
      "open " + dir.File("A.DAT") + " rw", "create " + dir.File("B.DAT"),
      "create " + dir.File("C.DAT") + " excl", "close 7", "read 7", "write 7", "size 7",
      "truncate 7", "commit 7", "erase " + dir.File("D.DAT"),
      "rename " + dir.File("E.DAT") + " " + dir.File("F.DAT"),
      "open " + dir.File("G.DAT") + " rw", "close 40"};
  EXPECT_EQ(layer.calls, expected);
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT", "G.DAT"}) EXPECT_FALSE(dir.Exists(name)) << name;
}

// Codes 2 and 3 mean that nothing is there, while 5 means that something is there but may not be
// opened. DISK.DAT is on the disk yet its open answers 2, so a lookup that went past the layer
// would give the wrong result.
TEST(DosFileLayer, AnEntryExistsUnlessTheLayersOpenFindsNoFileOrPath) {
  // Each name's open answers the code given; a file on the disk is not seen.
  class CodedOpens : public RecordingLayer {
   public:
    int Open(const std::string& name, bool readWrite, int& fd) override {
      // The base call logs the open and sets the handle to 40; its answer of 0 is dropped for the
      // code chosen by the case.
      RecordingLayer::Open(name, readWrite, fd);
      // at() throws for a name that was not registered, so an open of some other spelling cannot
      // pass as a success.
      return codes.at(name);
    }
    std::map<std::string, int> codes;
  };
  TempDir dir;
  dir.Write("DISK.DAT", "on the disk only");
  const struct {
    const char* name;
    int open;
    bool exists;
  } cases[] = {
      {"OPENS.DAT", 0, true},   {"MISSING.DAT", 2, false}, {"NOPATH.DAT", 3, false},
      {"DENIED.DAT", 5, true},  {"DISK.DAT", 2, false},
  };
  for (const auto& c : cases) {
    // A fresh layer for each case starts with an empty log, and it is declared before the object
    // that installs it, so it is removed before it is destroyed.
    CodedOpens layer;
    layer.codes[dir.File(c.name)] = c.open;
    ScopedLayer installed(&layer);
    EXPECT_EQ(DosEntryExists(dir.File(c.name)), c.exists) << c.name;
    std::vector<std::string> expected = {"open " + dir.File(c.name) + " r"};
    if (c.open == 0) expected.push_back("close 40");  // the handle it opened is closed again
    EXPECT_EQ(layer.calls, expected) << c.name;
  }
}

TEST(DosFileLayer, RemovingTheLayerPutsThePosixCallsBack) {
  TempDir dir;
  dir.Write("REAL.DAT", "disk");
  RecordingLayer layer;
  SetDosFileLayer(&layer);
  SetDosFileLayer(nullptr);
  int fd = -1;
  // The recording layer would answer 0 here as well; the bytes read and the empty log are what
  // prove that the real file was opened.
  ASSERT_EQ(DosOpen(dir.File("real.dat"), true, fd), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(DosReadAt(fd, 0, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "disk");
  EXPECT_EQ(DosClose(fd), 0);
  EXPECT_TRUE(layer.calls.empty());
}
