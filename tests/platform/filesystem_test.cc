// The file system behind the DOS file primitives: another one standing in
// for the POSIX calls, and the fault decorator over it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "platform/durable.h"
#include "platform/faultfs.h"
#include "support/tempdir.h"

namespace {

// Answers each call with a code of its own and notes what it was asked;
// names are taken as written, as in memory.
class RecordingFiles : public ForwardingFileSystem {
 public:
  RecordingFiles() : ForwardingFileSystem(PosixFiles()) {}
  int Open(const std::string& name, bool readWrite, int& fd) override {
    calls.push_back("open " + name + (readWrite ? " rw" : " r"));
    // Differs from the 41 that Create hands out, so a later "close 40" in the log can only be the
    // descriptor that came from an open.
    fd = 40;
    return 0;
  }
  // The mode is logged in decimal: 0666 shows as 438 and 0600 as 384.
  int Create(const std::string& name, CreateHow how, uint32_t mode, int& fd) override {
    calls.push_back("create " + name + (how == CreateHow::Exclusive ? " excl" : "") + " " + std::to_string(mode));
    fd = 41;
    return 0;
  }
  int Close(int fd) override { return Note("close", fd, 6); }
  // The answer is offset plus length, so one number shows that both arrived: offset 10 and length
  // 3 give 13. The buffer must hold at least one byte, whatever length is asked.
  int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) override {
    static_cast<char*>(buf)[0] = 'm';
    got = 1;
    return Note("read", fd, int(offset + int64_t(len)));
  }
  // Reports one byte fewer than asked, while the answer carries the offset. The length must be at
  // least 1, because the subtraction is unsigned.
  int WriteAt(int fd, int64_t offset, const void*, size_t len, size_t& put) override {
    put = len - 1;
    return Note("write", fd, int(offset));
  }
  int Size(int fd, int64_t& size) override {
    size = 1234;
    return Note("size", fd, 0);
  }
  int Truncate(int fd, int64_t size) override { return Note("truncate", fd, int(size)); }
  int Flush(int fd) override { return Note("commit", fd, 29); }
  int Unlink(const std::string& name) override {
    calls.push_back("erase " + name);
    return 2;
  }
  int Rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    return 5;
  }
  // A name without an entry in codes answers 0, that is, found. The FileInfo is left as the caller
  // passed it.
  int Stat(const std::string& name, bool, FileInfo&) override {
    calls.push_back("stat " + name);
    return codes.count(name) ? codes.at(name) : 0;
  }
  std::string FindName(const std::string& name) override { return name; }

  std::vector<std::string> calls;
  // Keyed by the full path as the caller passes it, not by the bare file name.
  std::map<std::string, int> codes;

 private:
  // Logs only the operation and its descriptor; offsets and sizes show up through the answer
  // instead.
  int Note(const char* what, int fd, int answer) {
    calls.push_back(std::string(what) + " " + std::to_string(fd));
    return answer;
  }
};

// Installs a file system for the DOS layer for the lifetime of the object.
struct ScopedDosFiles {
  // The file system is borrowed, so it must be declared before this object and outlive it. The
  // destructor puts back the default, not whatever was installed before, so these objects do not
  // nest.
  explicit ScopedDosFiles(FileSystem* fs) { SetDosFiles(fs); }
  ~ScopedDosFiles() { SetDosFiles(nullptr); }
};

}  // namespace

TEST(DosFiles, EveryPrimitiveGoesToTheFileSystemInForceAndNothingReachesTheDisk) {
  TempDir dir;
  RecordingFiles files;
  std::vector<int> answers;
  {
    ScopedDosFiles installed(&files);
    int fd = -1;
    char buf[4] = {};
    size_t n = 0;
    int64_t size = 0;
    // The elements of a braced list are evaluated from left to right, so the log has the same
    // order as the answers. The read and the write share n, and the write's count is the one that
    // remains.
    answers = {DosOpen(dir.File("A.DAT"), true, fd), DosCreate(dir.File("B.DAT"), fd),
               DosCreateExclusive(dir.File("C.DAT"), fd), DosClose(7), DosReadAt(7, 10, buf, 3, n),
               DosWriteAt(7, 20, buf, 3, n), DosFileSize(7, size), DosTruncate(7, 5), DosCommit(7),
               DosErase(dir.File("D.DAT")), DosRename(dir.File("E.DAT"), dir.File("F.DAT"))};
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(n, 2u);  // the short write reaches the caller as it is
    EXPECT_TRUE(DosFileExists(dir.File("G.DAT")));  // through the open and close
  }
  // Each code comes back unchanged, among them 13 from the read (10 + 3), 20 from the write's
  // offset and 5 from the truncate's size.
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 6, 13, 20, 0, 5, 29, 2, 5}));
  const std::vector<std::string> expected = {
      "open " + dir.File("A.DAT") + " rw", "create " + dir.File("B.DAT") + " 438",
      "create " + dir.File("C.DAT") + " excl 384", "close 7", "read 7", "write 7", "size 7",
      "truncate 7", "commit 7", "erase " + dir.File("D.DAT"),
      "rename " + dir.File("E.DAT") + " " + dir.File("F.DAT"),
      "open " + dir.File("G.DAT") + " rw", "close 40"};
  EXPECT_EQ(files.calls, expected);
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT", "G.DAT"}) EXPECT_FALSE(dir.Exists(name)) << name;
}

TEST(DosFiles, AnEntryExistsUnlessTheLookupFindsNoFileOrPath) {
  // Each name's lookup answers the code given; a file on the disk is not seen.
  TempDir dir;
  dir.Write("DISK.DAT", "on the disk only");
  const struct {
    const char* name;
    int code;
    bool exists;
  } cases[] = {
      {"OPENS.DAT", 0, true}, {"MISSING.DAT", 2, false}, {"NOPATH.DAT", 3, false},
      {"DENIED.DAT", 5, true}, {"DISK.DAT", 2, false},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps the log down to that case's single lookup.
    RecordingFiles files;
    files.codes[dir.File(c.name)] = c.code;
    ScopedDosFiles installed(&files);
    EXPECT_EQ(DosEntryExists(dir.File(c.name)), c.exists) << c.name;
    // One stat and nothing else: unlike DosFileExists, this check opens no file.
    EXPECT_EQ(files.calls, std::vector<std::string>{"stat " + dir.File(c.name)}) << c.name;
  }
}

TEST(DosFiles, RemovingTheFileSystemPutsThePosixCallsBack) {
  TempDir dir;
  dir.Write("REAL.DAT", "disk");
  RecordingFiles files;
  SetDosFiles(&files);
  SetDosFiles(nullptr);
  int fd = -1;
  // The file was written as REAL.DAT, so the open succeeds only if the name is matched without
  // regard to case.
  ASSERT_EQ(DosOpen(dir.File("real.dat"), true, fd), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(DosReadAt(fd, 0, buf, sizeof buf, got), 0);
  // Eight bytes were asked for and four exist: the short read still answers 0, and got gives the
  // length because the buffer has no terminator.
  EXPECT_EQ(std::string(buf, got), "disk");
  EXPECT_EQ(DosClose(fd), 0);
  EXPECT_TRUE(files.calls.empty());
}

TEST(FaultFiles, TheHookSeesEachOperationWithItsPathAndItsAnswerIsTheOperations) {
  TempDir dir;
  ScopedFaults scoped(ScopedFaults::Layer::Run);
  std::vector<std::string> seen;
  const std::string file = dir.File("LOG.TXT");
  scoped.faults().SetHook([&](FileOp op, const std::string& path) {
    // Indexed by the numeric value of FileOp, so the names must stay in the order of that enum.
    static const char* names[] = {"open", "read", "create", "write", "flush", "rename", "erase"};
    // Noted before the answer is chosen, so the size includes the present operation: create makes
    // it 1, the first write 2, the second write 3.
    seen.push_back(std::string(names[int(op)]) + " " + path);
    // The second write finds the disk full; the rename is refused.
    if (op == FileOp::Write && seen.size() == 3) return FileShortWrite;
    // Zero lets the operation go ahead; another value becomes its answer.
    return op == FileOp::Rename ? 5 : 0;
  });
  FileSystem& fs = RunFiles();
  FileHandle h(fs);
  ASSERT_EQ(fs.Create(file, FileSystem::CreateHow::Truncate, 0644, h.out()), 0);
  size_t put = 0;
  EXPECT_EQ(fs.WriteAt(h.fd(), 0, "abc", 3, put), 0);
  EXPECT_EQ(fs.WriteAt(h.fd(), 3, "def", 3, put), FileShortWrite);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(fs.Flush(h.fd()), 0);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(fs.Rename(file, file + ".OLD"), 5);
  EXPECT_EQ(fs.FlushDirectory(dir.path()), 0);
  EXPECT_EQ(dir.Read("LOG.TXT"), "abc");
  // The close leaves no entry, a rename is noted under its source path, and a directory flush
  // appears as a flush whose path ends in a slash.
  const std::vector<std::string> expected = {"create " + file, "write " + file, "write " + file,
                                             "flush " + file, "rename " + file, "flush " + dir.path() + "/"};
  EXPECT_EQ(seen, expected);
}

TEST(FaultFiles, ADurableReplaceThatCannotFlushLeavesTheOldFileAndSaysWhy) {
  TempDir dir;
  dir.Write("HOST.DAT", "old");
  const struct {
    FileOp op;
    const char* suffix;
    const char* says;
  } cases[] = {
      {FileOp::Flush, ".new", "HOST.DAT.new cannot be written (write fault)"},
      {FileOp::Write, ".new", "HOST.DAT.new cannot be written (disk full)"},
      {FileOp::Rename, ".new", "HOST.DAT cannot be replaced (write fault)"},
  };
  for (const auto& c : cases) {
    ScopedFaults scoped(ScopedFaults::Layer::Run);
    // The rename's path here is its source, the .new file, so one suffix serves all three cases.
    scoped.faults().SetHook([&](FileOp op, const std::string& path) {
      if (op != c.op || path.find(c.suffix) == std::string::npos) return 0;
      return op == FileOp::Write ? FileShortWrite : 29;
    });
    std::string reason;
    EXPECT_FALSE(ReplaceFileDurably(RunFiles(), dir.File("HOST.DAT"), "new", reason));
    EXPECT_EQ(reason, c.says);
    // The old content survives each case, which lets the next one start from the same file.
    EXPECT_EQ(dir.Read("HOST.DAT"), "old");
    EXPECT_FALSE(dir.Exists("HOST.DAT.new"));
  }
  // A directory that cannot be flushed after the rename is a failure too:
  // the new file may not be there after a power cut.
  ScopedFaults scoped(ScopedFaults::Layer::Run);
  // The trailing slash singles out the directory, so the flush of the new file itself still
  // succeeds and the rename is reached.
  scoped.faults().SetHook([](FileOp op, const std::string& path) {
    return op == FileOp::Flush && path.back() == '/' ? 29 : 0;
  });
  std::string reason;
  EXPECT_FALSE(ReplaceFileDurably(RunFiles(), dir.File("HOST.DAT"), "new", reason));
  // Only the failure and its wording are checked here, not which content HOST.DAT holds, since the
  // rename has already been done.
  EXPECT_NE(reason.find("cannot be flushed (write fault)"), std::string::npos) << reason;
}
