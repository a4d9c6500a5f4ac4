// What the processing run does when it cannot do its work: the check
// before anything is written, a rebuild step that fails before the file
// databases (nothing changes), the groups step failing after them (the rest
// is committed, GROUPS.DAT keeps its old content), and a failed rename.
#include <sys/stat.h>

#include <strings.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/file_faults.h"
#include "host/arealist.h"
#include "host/host.h"
#include "processing/steps.h"
#include "support/processing_host.h"
#include "support/processing_model.h"
#include "support/processing_run.h"

namespace {

// Host names ignore case: the file system sees the spelling on the disk.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && strcasecmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

// The host as the test left it before the run: file contents and the
// directory listing; a run that changes nothing leaves both as they were.
struct Before {
  // Reads the host at the moment of construction, so build it after the last deliberate change to
  // the host and before the run.
  explicit Before(const ProcessingHost& host) : files(host.Snapshot()), listing(host.Listing()) {}
  std::map<std::string, std::string> files;
  std::vector<std::string> listing;
};

void ExpectUntouched(const ProcessingHost& host, const Before& before) {
  EXPECT_EQ(host.Snapshot(), before.files);
  EXPECT_EQ(host.Listing(), before.listing);  // no temporary file, no log
}

struct PreflightCase {
  const char* label;
  // Applied after Arrange and before the state is recorded; it may damage files or only change
  // global records.
  std::function<void(ProcessingHost&)> spoil;
  // Only a fragment of the expected error, looked up with find, so the wording around it is free
  // to differ.
  const char* message;
};

class PreflightTest : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(PreflightTest, ProblemIsShownAndNothingIsWritten) {
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, 0}, {2, AreaDeleted}});
  GetParam().spoil(host);
  // Recorded after spoil, so the damage itself counts as the starting state and only changes made
  // by the run can fail the comparison.
  const Before before(host);
  ProcessingRunView view = RunProcessingScripted();
  // ASSERT rather than EXPECT, because the next line indexes errors[0] and must not be reached
  // with an empty list.
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(view.errors[0].find(GetParam().message), std::string::npos) << view.errors[0];
  ExpectUntouched(host, before);
}

// Puts a directory where the file was: the name still exists, but opening it for writing fails
// even for root, which taking away permission bits would not achieve. A failed ASSERT here leaves
// only this helper, not the calling test.
void ReplaceByDirectory(ProcessingHost& host, const std::string& name) {
  ASSERT_EQ(std::remove(host.dir().File(name).c_str()), 0);
  host.dir().MakeDir(name);
}

// Drops the last bytes of a file so that its size is no longer a multiple of the record size. Two
// 283-byte records make 566 bytes; cutting 7 leaves 559, the number the SECLEVEL.DAT case expects
// in its message. The strict size check keeps the subtraction from wrapping and leaves at least
// one byte.
void CutShort(ProcessingHost& host, const std::string& name, size_t bytes) {
  const std::string content = host.Read(name);
  ASSERT_GT(content.size(), bytes);
  host.Write(name, content.substr(0, content.size() - bytes));
}

// The sizes in the messages depend on Arrange producing two records in these files: 2 x 729 - 7 =
// 1451 for CONFDESC.DAT, 2 x 269 - 7 = 531 for GROUPS.DAT, and 538 + 1 = 539 when a byte is added.
// If the fixture's record count changes, these texts must change too. The labels become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Processing, PreflightTest,
    ::testing::Values(
        PreflightCase{"HomeMissing", [](ProcessingHost&) { HomePath = "/nonexistent/arvolen/home/"; },
                      "home directory"},
        PreflightCase{"FileAreaMissing",
                      [](ProcessingHost& h) { std::remove(h.dir().File("FILEAREA.DAT").c_str()); },
                      "FILEAREA.DAT cannot be opened (file not found)"},
        PreflightCase{"FileAreaUnreadable",
                      [](ProcessingHost& h) { ReplaceByDirectory(h, "FILEAREA.DAT"); },
                      "FILEAREA.DAT cannot be opened (access denied)"},
        PreflightCase{"SecLevelUnreadable",
                      [](ProcessingHost& h) { ReplaceByDirectory(h, "SECLEVEL.DAT"); },
                      "SECLEVEL.DAT cannot be opened"},
        PreflightCase{"GroupsUnreadable", [](ProcessingHost& h) { ReplaceByDirectory(h, "GROUPS.DAT"); },
                      "GROUPS.DAT cannot be opened"},
        PreflightCase{"MakewildNotWritable",
                      [](ProcessingHost& h) { ReplaceByDirectory(h, "MAKEWILD.DAT"); },
                      "MAKEWILD.DAT cannot be opened"},
        PreflightCase{"DatabasePathUnresolvable",
                      [](ProcessingHost&) { MakewildRecord.SetFileDatabasePath("/nonexistent/db/"); },
                      "File databases"},
        PreflightCase{"NodeInfoPathEmpty", [](ProcessingHost&) { MakewildRecord.SetNodeInfoPath(""); },
                      "NODEINFO.DAT"},
        // A file cut inside its last record would lose that record on
        // rewrite (and GROUPS.DAT its last group's renumbering).
        PreflightCase{"SecLevelCutShort", [](ProcessingHost& h) { CutShort(h, "SECLEVEL.DAT", 7); },
                      "SECLEVEL.DAT holds 559 bytes, not a whole number of 283-byte records"},
        PreflightCase{"ConfDescCutShort", [](ProcessingHost& h) { CutShort(h, "CONFDESC.DAT", 7); },
                      "CONFDESC.DAT holds 1451 bytes, not a whole number of 729-byte records"},
        PreflightCase{"GroupsCutShort", [](ProcessingHost& h) { CutShort(h, "GROUPS.DAT", 7); },
                      "GROUPS.DAT holds 531 bytes, not a whole number of 269-byte records"},
        PreflightCase{"GroupsOneByteLong", [](ProcessingHost& h) { h.Write("GROUPS.DAT", h.Read("GROUPS.DAT") + "x"); },
                      "GROUPS.DAT holds 539 bytes"},
        PreflightCase{"MoreDeletedThanCounted",
                      [](ProcessingHost&) {
                        // Both counts go to zero while the arranged list still has one area marked
                        // deleted, so there are more deletions than counted areas. No file is
                        // touched.
                        MakewildRecord.SetFileAreaCount(0);
                        NewAreaCount = 0;
                      },
                      "MAKEWILD.DAT counts 0 areas"}),
    [](const auto& info) { return std::string(info.param.label); });

// A rebuild step before the databases whose window cannot be made.
struct WindowCase {
  int window;  // which WindowCreate of the run fails
  // Serves twice: as the file named in the expected error, and, cut to its first eight characters,
  // as the test name.
  const char* file;
};

class RebuildWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RebuildWindowTest, StopsTheRunBeforeTheDatabasesWithNothingChanged) {
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, AreaCleared}, {2, AreaDeleted}});
  const Before before(host);
  ProcessingRunView view = RunProcessingScripted(GetParam().window);
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0], std::string("Nothing was changed: ") + GetParam().file +
                                " has no window (memory short)");
  ExpectUntouched(host, before);
}

// The numbers follow the order in which the run makes its windows, so reordering the rebuild steps
// means renumbering here. The name is cut to eight characters ("FILEAREA.DA$" gives "FILEAREA")
// because GoogleTest does not accept the dot and dollar sign in test names.
INSTANTIATE_TEST_SUITE_P(Processing, RebuildWindowTest,
                         ::testing::Values(WindowCase{1, "FILEAREA.DA$"}, WindowCase{2, "SECLEVEL.DA$"},
                                           WindowCase{3, "CONFDESC.DA$"}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 8); });

// A file operation of a rebuild step before the databases that fails.
struct FileOpCase {
  const char* label;
  ProcessingFileOp op;
  // Compared case-sensitively with the end of the path the hook receives, hence the lower case
  // here although the messages show the names in upper case.
  const char* pathTail;
  int code;
  const char* message;
};

class RebuildFileOpTest : public ::testing::TestWithParam<FileOpCase> {};

TEST_P(RebuildFileOpTest, StopsTheRunAndRemovesTheTemporaryFiles) {
  ProcessingHost host;
  host.Arrange({{2, 0}, {3, AreaDeleted}, {1, 0}});
  const Before before(host);
  const FileOpCase& c = GetParam();
  int hits = 0;
  SetProcessingFileHook([&](ProcessingFileOp op, const std::string& path) {
    // Zero lets the operation go ahead normally.
    if (op != c.op || !EndsWith(path, c.pathTail)) return 0;
    ++hits;
    return c.code;
  });
  ProcessingRunView view = RunProcessingScripted();
  // The hook holds references to locals of this test, so it is removed before any ASSERT can
  // return early and leave it set for a later test.
  SetProcessingFileHook(nullptr);
  // Exactly one hit shows that the path tail matched something and that the run did not try the
  // failed operation again; a misspelt tail would give 0.
  EXPECT_EQ(hits, 1);
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0], std::string("Nothing was changed: ") + c.message);
  ExpectUntouched(host, before);
}

INSTANTIATE_TEST_SUITE_P(
    Processing, RebuildFileOpTest,
    ::testing::Values(
        FileOpCase{"CreateFileArea", ProcessingFileOp::Create, "filearea.da$", 5,
                   "FILEAREA.DA$ cannot be created (access denied)"},
        FileOpCase{"ReadFileAreaIndex", ProcessingFileOp::Read, "filearea.ix", 29,
                   "FILEAREA.IX cannot be read (write fault)"},
        FileOpCase{"FlushUpperIndex", ProcessingFileOp::Flush, "filearea.ux$", 29,
                   "FILEAREA.UX$ cannot be flushed (write fault)"},
        FileOpCase{"DiskFullSecLevel", ProcessingFileOp::Write, "seclevel.da$", HookShortWrite,
                   "SECLEVEL.DA$ cannot be written (disk full)"},
        FileOpCase{"OpenConfDesc", ProcessingFileOp::Open, "confdesc.dat", 5,
                   "CONFDESC.DAT cannot be opened (access denied)"},
        FileOpCase{"DiskFullConfDesc", ProcessingFileOp::Write, "confdesc.da$", HookShortWrite,
                   "CONFDESC.DA$ cannot be written (disk full)"}),
    [](const auto& info) { return std::string(info.param.label); });

// GROUPS.DA$ is written before the databases change. Without room for its
// window it is written all the same; when it cannot be written the run
// stops there with the host as it was. A commit that cannot rename a file
// puts every host file back, so the host is never half renumbered.
TEST(GroupsFailure, WindowThatCannotBeMadeStillWritesGroupsAndCommitsEverything) {
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, AreaCleared}, {2, AreaDeleted}});
  const auto old = host.Snapshot();
  // Worked out before the run, from the old contents and the area list as it stands at that point.
  const ModelResult expected = ModelProcessing(old, CurrentAreas());
  // Three rebuilds, then the groups.
  ProcessingRunView view = RunProcessingScripted(4);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(host.Snapshot(), expected.files);
  EXPECT_FALSE(host.Exists("groups.da$"));
  EXPECT_EQ(host.Read("arvolen4.log"), expected.logBlock);
}

struct LateFailureCase {
  const char* label;
  ProcessingFileOp op;
  // May include a directory: "ARVOLEN.BAK/SECLEVEL.DAT" matches the backup copy but not the host's
  // own SECLEVEL.DAT.
  const char* suffix;
  int code;
  const char* message;
};

class LateFailureTest : public ::testing::TestWithParam<LateFailureCase> {};

TEST_P(LateFailureTest, LeavesEveryHostFileAsItWasAndSaysNothingWasChanged) {
  const LateFailureCase& c = GetParam();
  ProcessingHost host;
  host.Arrange({{2, AreaDeleted}, {3, 0}, {1, 0}});
  const auto old = host.Snapshot();
  // Hits are not counted here; a hook that matched nothing would show up as a missing error below.
  SetProcessingFileHook([&](ProcessingFileOp op, const std::string& path) {
    return op == c.op && EndsWith(path, c.suffix) ? c.code : 0;
  });
  ProcessingRunView view = RunProcessingScripted();
  SetProcessingFileHook(nullptr);
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0], c.message);
  EXPECT_EQ(host.Snapshot(), old);
  // Covers temporary files as well as the run record and backup directory, which a stopped run
  // must also clear away.
  for (const char* temp : {"groups.da$", "confdesc.da$", "filearea.da$", "ARVOLEN.RUN", "ARVOLEN.BAK"})
    EXPECT_FALSE(host.Exists(temp)) << temp;
  EXPECT_FALSE(host.Exists("arvolen4.log"));
}

// For a rename the hook matches the temporary file being moved, while the message names the file
// it would replace: "confdesc.da$" is refused and CONFDESC.DAT is reported.
INSTANTIATE_TEST_SUITE_P(
    Processing, LateFailureTest,
    ::testing::Values(
        LateFailureCase{"GroupsDiskFull", ProcessingFileOp::Write, "groups.da$", HookShortWrite,
                        "Nothing was changed: GROUPS.DA$ cannot be written (disk full)"},
        LateFailureCase{"ConfDescRenameRefused", ProcessingFileOp::Rename, "confdesc.da$", 5,
                        "Nothing was changed: CONFDESC.DAT cannot be replaced (access denied)"},
        LateFailureCase{"FileAreaRenameRefused", ProcessingFileOp::Rename, "filearea.da$", 5,
                        "Nothing was changed: FILEAREA.DAT cannot be replaced (access denied)"},
        LateFailureCase{"BackupDiskFull", ProcessingFileOp::Write, "ARVOLEN.BAK/SECLEVEL.DAT", HookShortWrite,
                        "Nothing was changed: Backup: SECLEVEL.DAT cannot be copied (disk full)"},
        LateFailureCase{"RunRecordDiskFull", ProcessingFileOp::Write, "ARVOLEN.RUN.new", HookShortWrite,
                        "Nothing was changed: Backup: ARVOLEN.RUN.new cannot be written (disk full)"},
        // The backup's files are flushed together once all are written.
        LateFailureCase{"BackupCopyCannotBeFlushed", ProcessingFileOp::Flush, "ARVOLEN.BAK/CONFDESC.DAT", 29,
                        "Nothing was changed: Backup: CONFDESC.DAT cannot be copied (write fault)"},
        LateFailureCase{"AreaListCannotBeFlushed", ProcessingFileOp::Flush, "ARVOLEN.BAK/AREAS", HookShortWrite,
                        "Nothing was changed: Backup: AREAS cannot be written (disk full)"},
        LateFailureCase{"TemporaryFileCannotBeFlushed", ProcessingFileOp::Flush, "groups.da$", 29,
                        "Nothing was changed: GROUPS.DA$ cannot be flushed (write fault)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Windows of the later steps are decoration: the work is done without them.
class LateWindowTest : public ::testing::TestWithParam<int> {};

// The parameter is the number of the window that fails. The result must equal the model's in full,
// with no error reported.
TEST_P(LateWindowTest, CommitAndLogStillHappen) {
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, AreaCleared}, {2, AreaDeleted}});
  const auto old = host.Snapshot();
  const ModelResult expected = ModelProcessing(old, CurrentAreas());
  ProcessingRunView view = RunProcessingScripted(GetParam());
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(host.Snapshot(), expected.files);
  EXPECT_EQ(host.Read("arvolen4.log"), expected.logBlock);
}

// 4: the database step, 6: the commit, 7: the log.
INSTANTIATE_TEST_SUITE_P(Processing, LateWindowTest, ::testing::Values(4, 6, 7), [](const auto& info) {
  // Any value other than 4 and 6 is named "Log", so adding another, say 5, needs its own branch
  // here; otherwise two tests would share a name, which GoogleTest rejects.
  return std::string(info.param == 4 ? "DatabaseStep" : info.param == 6 ? "Commit" : "Log");
});

}  // namespace

namespace {

// The action log is the only lasting list of the files a run erased: a log
// that cannot be written is told, and the run is complete all the same.
TEST(ActionLog, AFailedWriteIsShownAndTheRunStillCompletes) {
  const struct {
    ProcessingFileOp op;
    int code;
  } cases[] = {{ProcessingFileOp::Write, 29}, {ProcessingFileOp::Write, HookShortWrite}, {ProcessingFileOp::Flush, 29}};
  for (const auto& c : cases) {
    const int code = c.code;
    SCOPED_TRACE(std::to_string(int(c.op)) + " " + std::to_string(code));
    ProcessingHost host;
    host.Arrange({{2, 0}, {3, AreaDeleted}, {1, 0}});
    const auto old = host.Snapshot();
    const ModelResult expected = ModelProcessing(old, CurrentAreas());
    int hits = 0;
    SetProcessingFileHook([&](ProcessingFileOp op, const std::string& path) {
      if (op != c.op || !EndsWith(path, "arvolen4.log")) return 0;
      ++hits;
      return code;
    });
    ProcessingRunView view = RunProcessingScripted();
    SetProcessingFileHook(nullptr);
    EXPECT_EQ(hits, 1);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("arvolen4.log cannot be written"), std::string::npos) << view.errors[0];
    const auto now = host.Snapshot();
    for (const auto& [name, bytes] : expected.files) EXPECT_TRUE(now.at(name) == bytes) << name;
  }
}

// The renames of the commit are flushed with the home directory: a flush
// that fails is told, since the new files may not be there after a power
// cut.
TEST(CommitFlush, AHomeDirectoryThatCannotBeFlushedIsTold) {
  ProcessingHost host;
  host.Arrange({{2, 0}, {3, AreaDeleted}, {1, 0}});
  bool renamed = false;
  SetProcessingFileHook([&](ProcessingFileOp op, const std::string& path) {
    if (op == ProcessingFileOp::Rename && EndsWith(path, ".da$")) renamed = true;
    const bool home = path == host.dir().path() + "/" || path == host.dir().path() + "//";
    return renamed && op == ProcessingFileOp::Flush && home ? 29 : 0;
  });
  ProcessingRunView view = RunProcessingScripted();
  SetProcessingFileHook(nullptr);
  ASSERT_TRUE(renamed);
  ASSERT_FALSE(view.errors.empty());
  EXPECT_NE(view.errors[0].find("The new host files may not be on the disk"), std::string::npos) << view.errors[0];
}

}  // namespace
