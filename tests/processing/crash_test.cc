// A processing run killed at any point of its file work leaves every one
// of the six host files in place, wholly old or wholly new.
//
// A child process runs the processing on the host and kills itself with
// SIGKILL just before its N-th file operation (create, write, flush,
// rename ...), for every N from the first operation to past the last.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>

#include "support/file_faults.h"
#include "host/arealist.h"
#include "host/host.h"
#include "platform/hostpath.h"
#include "processing/steps.h"
#include "support/processing_host.h"
#include "support/processing_model.h"
#include "support/processing_run.h"
#include "support/tempdir.h"

namespace {

// Copies the host files of `from` into `to`, under the names given.
void CopyHost(const ProcessingHost& from, const std::map<std::string, std::string>& names,
              const std::string& to) {
  for (const auto& [name, spelling] : names) WriteWholeFile(to + spelling, from.Read(name));
}

// Runs the processing in a child on the host in `dir`, killed before its
// n-th file operation (never, when n is 0). Answers true when the child
// was killed.
bool RunChild(const std::string& dir, int n) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(3);
    HomePath = dir;
    int count = 0;
    SetProcessingFileHook([&](ProcessingFileOp, const std::string&) {
      if (++count == n) ::raise(SIGKILL);
      return 0;
    });
    RunProcessingScripted();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int CountOperations(const ProcessingHost& host) {
  int count = 0;
  SetProcessingFileHook([&](ProcessingFileOp, const std::string&) { return ++count, 0; });
  TempDir copy;
  std::map<std::string, std::string> names;
  for (const std::string& f : ProcessedHostFiles) names[f] = f;
  names["MAKEWILD.DAT"] = "MAKEWILD.DAT";
  CopyHost(host, names, copy.path());
  // The run changes the area count in memory: the killed runs must start
  // from the state this one started from.
  const std::string home = HomePath;
  const MakewildData makewild = MakewildRecord;
  const uint16_t areas = NewAreaCount;
  HomePath = copy.path();
  RunProcessingScripted();
  HomePath = home;
  MakewildRecord = makewild;
  NewAreaCount = areas;
  SetProcessingFileHook(nullptr);
  return count;
}

TEST(ProcessingCrash, EveryHostFileIsWhollyOldOrWhollyNewWhereverTheRunIsKilled) {
  ProcessingHostLayout layout;
  layout.areaNames = {"Games", "Utilities", "Graphics", "Music", "Text", "Sound", "Demos", "Misc", "Docs"};
  ProcessingHost host(layout);
  host.Arrange({{9, 0}, {1, AreaCleared}, {2, AreaDeleted}, {3, 0}, {5, 0}, {4, AreaDeleted}, {6, 0},
                {7, AreaCleared}, {8, 0}});
  const auto old = host.Snapshot();
  const ModelResult expected = ModelProcessing(old, CurrentAreas());
  const int operations = CountOperations(host);
  ASSERT_GT(operations, 12);

  // Half the runs find the host files under lower-case names, so that the
  // commit also has another spelling to remove.
  for (int n = 1; n <= operations + 1; ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    TempDir copy;
    std::map<std::string, std::string> names;
    for (const std::string& f : ProcessedHostFiles) {
      std::string spelling = f;
      if (n % 2)
        for (char& c : spelling) c = char(std::tolower(uint8_t(c)));
      names[f] = spelling;
    }
    names["MAKEWILD.DAT"] = "MAKEWILD.DAT";
    CopyHost(host, names, copy.path());
    const bool killed = RunChild(copy.path(), n);
    EXPECT_EQ(killed, n <= operations);
    int replaced = 0;
    for (const std::string& f : ProcessedHostFiles) {
      const std::string path = ResolveHostPath(copy.path() + f);
      ASSERT_EQ(::access(path.c_str(), F_OK), 0) << f << " is missing";
      const std::string now = ReadWholeFile(path);
      const bool isOld = now == old.at(f), isNew = now == expected.files.at(f);
      EXPECT_TRUE(isOld || isNew) << f << " is neither old nor new";
      replaced += isNew && !isOld;
    }
    if (!killed) {
      EXPECT_EQ(replaced, int(ProcessedHostFiles.size()));
    }
  }
}

}  // namespace
