// Erasing the files of a database's deleted records together, with the
// run's backup on: the list of erased files is written and flushed once,
// before the first file leaves its name; each directory is flushed once;
// a directory that cannot be flushed gives its files their names back;
// a file that is no longer a regular file when its turn comes is kept.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "support/file_faults.h"
#include "host/host.h"
#include "processing/backup.h"
#include "processing/cleandb_erase.h"
#include "processing/steps.h"
#include "support/arealist_fixture.h"
#include "support/tempdir.h"

namespace {

struct Op {
  ProcessingFileOp op;
  std::string path;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A home directory with the run's backup and three area directories of
// three files each; erase-aside on while it lives.
class ErasingHost {
 public:
  ErasingHost() {
    HomePath = home_.path();
    for (const char* dir : {"A1", "A2", "A3"}) {
      const std::string d = home_.MakeDir(dir);
      dirs_.push_back(d.back() == '/' ? d : d + "/");
      for (const char* f : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) home_.Write(std::string(dir) + "/" + f, f);
    }
    std::string reason;
    EXPECT_TRUE(CreateBackupDirectory(reason)) << reason;
    aside.emplace();
  }
  ~ErasingHost() {
    SetProcessingFileHook(nullptr);
    aside.reset();
  }
  std::optional<EraseAside> aside;
  const std::string& Dir(int k) const { return dirs_[size_t(k)]; }
  const TempDir& home() const { return home_; }

 private:
  ScopedHostState state_;
  TempDir home_;
  std::vector<std::string> dirs_;
};

TEST(EraseBatch, ListsOnceFlushesEachDirectoryOnceAndKeepsWhatCannotGo) {
  ErasingHost host;
  std::vector<Op> ops;
  SetProcessingFileHook([&](ProcessingFileOp op, const std::string& path) {
    ops.push_back({op, path});
    // The third directory cannot be flushed.
    return op == ProcessingFileOp::Flush && path == host.Dir(2) + "/" ? 29 : 0;
  });
  EraseBatch batch;
  // The walk meets the files in name order, across the directories.
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"})
    for (int d = 0; d < 3; ++d) EXPECT_EQ(batch.Add(host.Dir(d), name, host.Dir(d) + name), EraseOutcome::Erased);
  // A second record of a file queued already finds it gone; a name no
  // entry has is not found.
  EXPECT_EQ(batch.Add(host.Dir(0), "one.zip", "again"), EraseOutcome::NotFound);
  EXPECT_EQ(batch.Add(host.Dir(0), "NONE.ZIP", "none"), EraseOutcome::NotFound);
  // Replaced by a link to another file after it was found: the link stays.
  ASSERT_EQ(::unlink((host.Dir(1) + "TWO.ZIP").c_str()), 0);
  ASSERT_EQ(::symlink((host.Dir(0) + "ONE.ZIP").c_str(), (host.Dir(1) + "TWO.ZIP").c_str()), 0);
  const size_t found = ops.size();

  const std::vector<EraseBatch::Done> done = batch.Finish();
  ASSERT_EQ(done.size(), 9u);
  std::vector<std::string> erased, kept;
  for (const EraseBatch::Done& d : done) (d.erased ? erased : kept).push_back(d.shown);
  // In the order they were added.
  EXPECT_EQ(erased, (std::vector<std::string>{host.Dir(0) + "ONE.ZIP", host.Dir(1) + "ONE.ZIP", host.Dir(0) + "TWO.ZIP",
                                              host.Dir(0) + "THREE.ZIP", host.Dir(1) + "THREE.ZIP"}));
  EXPECT_EQ(kept, (std::vector<std::string>{host.Dir(2) + "ONE.ZIP", host.Dir(1) + "TWO.ZIP", host.Dir(2) + "TWO.ZIP",
                                            host.Dir(2) + "THREE.ZIP"}));
  EXPECT_TRUE(IsLink(host.Dir(1) + "TWO.ZIP"));
  // The files of the third directory went aside and came back when its
  // flush failed.
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
    EXPECT_EQ(host.home().Read(std::string("A3/") + name), name);
    EXPECT_FALSE(host.home().Exists(std::string("A1/") + name));
  }

  // One write and one flush of the list, and its directory's, before the
  // first rename; each area directory flushed once, after its renames.
  std::vector<Op> finish(ops.begin() + long(found), ops.end());
  int listWrites = 0, listFlushes = 0, firstRename = -1, backupFlush = -1;
  std::map<std::string, int> dirFlushes;
  for (size_t i = 0; i < finish.size(); ++i) {
    const Op& o = finish[i];
    if (EndsWith(o.path, "ERASED.LST") && o.op == ProcessingFileOp::Write) ++listWrites;
    if (EndsWith(o.path, "ERASED.LST") && o.op == ProcessingFileOp::Flush) ++listFlushes;
    if (o.op == ProcessingFileOp::Flush && EndsWith(o.path, "ARVOLEN.BAK/")) backupFlush = int(i);
    if (o.op == ProcessingFileOp::Rename && firstRename < 0) firstRename = int(i);
    if (o.op == ProcessingFileOp::Flush && !EndsWith(o.path, "ARVOLEN.BAK/") && !EndsWith(o.path, "ERASED.LST"))
      ++dirFlushes[o.path];
  }
  EXPECT_EQ(listWrites, 1);
  EXPECT_EQ(listFlushes, 1);
  ASSERT_GE(firstRename, 0);
  EXPECT_LT(backupFlush, firstRename);
  // The third directory's flush failed: it is flushed again once its files
  // have their names back.
  EXPECT_EQ(dirFlushes, (std::map<std::string, int>{{host.Dir(0) + "/", 1}, {host.Dir(1) + "/", 1},
                                                    {host.Dir(2) + "/", 2}}));

  // The list names every file it meant to move; the run's completion
  // removes the hidden files and the list.
  EXPECT_EQ(ErasedFiles().size(), 9u);
  ForgetErasedFiles();
  EXPECT_TRUE(ErasedFiles().empty());
  for (const std::string& dir : {host.Dir(0), host.Dir(1), host.Dir(2)})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().rfind(".arvolen-", 0), std::string::npos) << e.path();
}

TEST(EraseBatch, APutBackBringsEveryFileOfEveryDirectoryBack) {
  ErasingHost host;
  EraseBatch batch;
  for (int d = 0; d < 3; ++d)
    for (const char* name : {"THREE.ZIP", "ONE.ZIP"}) ASSERT_EQ(batch.Add(host.Dir(d), name, name), EraseOutcome::Erased);
  for (const EraseBatch::Done& d : batch.Finish()) EXPECT_TRUE(d.erased) << d.shown;
  for (const char* dir : {"A1/", "A2/", "A3/"}) EXPECT_FALSE(host.home().Exists(std::string(dir) + "ONE.ZIP"));
  EXPECT_EQ(BringBackErasedFiles(), 0);
  for (const char* dir : {"A1/", "A2/", "A3/"})
    for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
      const std::string path = std::string(dir) + name;
      ASSERT_TRUE(host.home().Exists(path)) << path;
      EXPECT_EQ(host.home().Read(path), name);
    }
}

TEST(EraseBatch, WithoutTheBackupFilesAreUnlinkedAndTheRefusedOnesStay) {
  ErasingHost host;
  host.aside.reset();
  ASSERT_EQ(::mkdir((host.Dir(0) + "SUB.ZIP").c_str(), 0755), 0);
  EraseBatch batch;
  EXPECT_EQ(batch.Add(host.Dir(0), "SUB.ZIP", "dir"), EraseOutcome::Refused);
  EXPECT_EQ(batch.Add(host.Dir(0), "../A2/ONE.ZIP", "out"), EraseOutcome::Refused);
  EXPECT_EQ(batch.Add(host.Dir(1), "two.zip", "two"), EraseOutcome::Erased);  // the directory's spelling
  const auto done = batch.Finish();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].erased);
  EXPECT_FALSE(host.home().Exists("A2/TWO.ZIP"));
  EXPECT_TRUE(host.home().Exists("A2/ONE.ZIP"));
  EXPECT_TRUE(ErasedFiles().empty());
  EXPECT_TRUE(batch.Empty());
}

}  // namespace
