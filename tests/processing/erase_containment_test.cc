// Erasing the files of removed records never leaves the drive that the
// record's directory names: a ".." component or a symbolic link out of it
// keeps every file there, and the log lists what was kept and every file
// that was erased.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "host/arealist.h"
#include "host/hostrecords.h"
#include "support/cleandb_host.h"
#include "support/processing_run.h"
#include "support/scoped_env.h"
#include "support/tree_digest.h"

namespace {

const std::vector<std::string> VictimFiles = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"};

// The last component of a directory path ending in '/'.
std::string LastName(const std::string& dir) {
  const std::string d = dir.substr(0, dir.size() - 1);
  return d.substr(d.find_last_of('/') + 1);
}

void SetAreaPath(const CleanDbHost& host, int area, const std::string& dos) {
  std::string areas = host.dir().Read("FILEAREA.DAT");
  FileAreaFormat::SetPath(reinterpret_cast<uint8_t*>(areas.data()) + size_t(area - 1) * FileAreaFormat::RecordSize,
                          dos);
  host.dir().Write("FILEAREA.DAT", areas);
}

struct OutsideCase {
  const char* label;
  // Points area 2 at the victim directory; answers the DOS directory the
  // log names.
  std::function<std::string(const CleanDbHost&, const TempDir& victim)> aim;
};

class EraseOutsideTheDrive : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(EraseOutsideTheDrive, KeepsEveryFileThereAndTheLogListsKeptAndErasedFiles) {
  TempDir victim;  // a directory beside the host, outside drive C:
  for (const std::string& f : VictimFiles) victim.Write(f, "precious " + f);
  CleanDbHost host({{"A1", ""}, {"A2", ""}, {"A3", ""}}, {});
  ScopedCwd cwd(host.dir().path());  // the log goes here
  const std::string dosDir = GetParam().aim(host, victim);
  for (const std::string& f : VictimFiles) host.Add("ALLFILES", 2, f, 0, "", true);
  host.Add("ALLFILES", 3, "INSIDE.ZIP");  // a file of the drive, erased as asked
  host.Add("ALLFILES", 1, "KEEP.ZIP");
  host.Arrange({{1, 0}, {2, AreaCleared}, {3, AreaDeleted}});
  const TreeDigest victimBefore = DigestTree(victim.path());
  const ProcessingRunView view = RunProcessingScripted();  // Enter: yes, remove the files
  EXPECT_TRUE(view.errors.empty()) << view.errors[0];

  EXPECT_EQ(DigestTree(victim.path()), victimBefore);
  EXPECT_FALSE(host.dir().Exists(CleanDbHost::AreaDir(3) + "INSIDE.ZIP"));
  EXPECT_TRUE(host.dir().Exists(CleanDbHost::AreaDir(1) + "KEEP.ZIP"));
  const auto records = host.Records("ALLFILES");
  ASSERT_EQ(records.size(), 1u);  // the records go all the same
  const std::string log = host.dir().Read("arvolen4.log");
  std::string kept;
  for (const std::string& f : VictimFiles) kept += dosDir + f + ": outside its drive\r\n";
  EXPECT_NE(log.find("\r\nErased Files:\r\n\r\n" + host.dir().path() + CleanDbHost::AreaDir(3) +
                     "INSIDE.ZIP\r\n\r\nFiles Not Erased:\r\n\r\n" + kept),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Processing, EraseOutsideTheDrive,
    ::testing::Values(
        OutsideCase{"ParentStepOutOfTheDrive",
                    [](const CleanDbHost& h, const TempDir& v) {
                      const std::string dos = "C:\\..\\" + LastName(v.path()) + "\\";
                      SetAreaPath(h, 2, dos);
                      return dos;
                    }},
        OutsideCase{"ParentStepThatComesBack",
                    [](const CleanDbHost& h, const TempDir& v) {
                      // Inside the drive after all, but only a path without
                      // ".." is taken: the victim's files are linked in.
                      for (const std::string& f : VictimFiles)
                        EXPECT_EQ(::link(v.File(f).c_str(), h.dir().File(CleanDbHost::AreaDir(2) + f).c_str()), 0);
                      const std::string dos = "C:\\FILES\\..\\FILES\\AREA2\\";
                      SetAreaPath(h, 2, dos);
                      return dos;
                    }},
        OutsideCase{"AreaDirectoryIsALinkOutOfTheDrive",
                    [](const CleanDbHost& h, const TempDir& v) {
                      const std::string area = h.dir().File("FILES/AREA2");
                      EXPECT_EQ(::rmdir(area.c_str()), 0);
                      EXPECT_EQ(::symlink(v.path().c_str(), area.c_str()), 0);
                      return std::string("C:\\FILES\\AREA2\\");
                    }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
