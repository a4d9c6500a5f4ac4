// arvolen-keyed on a generated host: check and dump as an operator runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/demohost_fixture.h"
#include "support/tree_digest.h"

namespace {

// These tests run the built arvolen-keyed through a shell and judge it by exit status and printed
// text. Execute joins Tool's path with the caller's arguments, and Lines counts newlines so that
// the length of a dump can be held against the host's record count. The KeyedTool tests share one
// generated host, made before the first of them and deleted after the last, so a file that one
// test adds there stays for the next. The network test builds a host of its own and compares
// digests of its tree before and after.
struct ToolRun {
  int code = -1;
  std::string out;
};

// The environment variable wins over the compiled-in directory, so one test binary can be pointed
// at another build.
std::string Tool() {
  const char* build = std::getenv("ARVOLEN_BUILD_DIR");
  return std::string(build ? build : ARVOLEN_BUILD_DIR) + "/arvolen-keyed";
}

// The arguments reach the shell as they stand, so callers must quote paths themselves. Error
// output is folded into out, and Lines counts it too. The code stays -1 when popen fails or the
// command does not exit normally.
ToolRun Execute(const std::string& args) {
  ToolRun r;
  FILE* p = ::popen((Tool() + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class KeyedTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DemoHostOptions o;
    o.areas = 12;
    o.groups = 2;
    o.fileRecords = 300;
    host_ = new DemoHostDir(o);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static std::string Base(const std::string& name) { return "'" + host_->path() + "FILEDB/" + name + "'"; }
  static DemoHostDir* host_;
};

DemoHostDir* KeyedTool::host_ = nullptr;

TEST_F(KeyedTool, CheckFindsASoundDatabaseAndItsKeywordIndex) {
  ToolRun r = Execute("check " + Base("ALLFILES"));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("ALLFILES: no problems found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ALLFILES.QX: no problems found"), std::string::npos) << r.out;
  // Names the index file itself, and in lower case, while the tool reports it as ALLFILES.QX.
  EXPECT_EQ(Execute("check " + Base("allfiles.qx")).code, 0);
}

TEST_F(KeyedTool, CheckReportsDamageWithItsExitStatus) {
  // A keyword index whose bucket heads all point past the end of the file.
  std::string qx = host_->path() + "FILEDB/DAMAGED.QX";
  {
    // The inner block closes the stream, so the bytes are written out before the tool reads the
    // file.
    std::ofstream f(qx, std::ios::binary);
    std::string heads(16384, '\xFF');
    f << heads;
  }
  ToolRun r = Execute("check '" + qx + "'");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_GT(Lines(r.out), 0);
  // A missing database is a failed check with status 1; a missing argument or unknown command
  // gives 2. For dump, a missing database gives 2 as well.
  EXPECT_EQ(Execute("check '" + host_->path() + "FILEDB/NOSUCH'").code, 1);
  EXPECT_EQ(Execute("check").code, 2);
  EXPECT_EQ(Execute("frobnicate x").code, 2);
}

TEST_F(KeyedTool, DumpPrintsOneLinePerRecordOfEveryDatabase) {
  // fileRecords covers all databases of the host together, so lines are summed over ALLFILES and
  // the groups before the comparison.
  int lines = 0;
  for (const std::string& name : {std::string("ALLFILES")}) {
    ToolRun r = Execute("dump " + Base(name));
    EXPECT_EQ(r.code, 0) << r.out;
    lines += Lines(r.out);
  }
  for (const std::string& group : host_->summary().groupNames) {
    ToolRun r = Execute("dump " + Base(group));
    EXPECT_EQ(r.code, 0) << r.out;
    lines += Lines(r.out);
  }
  // One line per record, plus one closing count line per database.
  EXPECT_EQ(lines, host_->summary().fileRecords + 1 + int(host_->summary().groupNames.size()));
  EXPECT_EQ(Execute("dump " + Base("NOSUCH")).code, 2);
}

// A network host's databases keep a station table in their DIA files; the
// tools open them without locking, read-only, and leave every file as it is.
TEST(KeyedToolOnANetworkHost, DumpAndCheckReadEveryDatabaseAndChangeNothing) {
  DemoHostOptions o;
  o.areas = 12;
  o.groups = 2;
  o.fileRecords = 200;
  o.networkType = 2;
  DemoHostDir host(o);
  const TreeDigest before = DigestTree(host.path());
  // Without a DIA file the test could pass without meeting a station table at all.
  ASSERT_NE(before.count("FILEDB/ALLFILES.DIA"), 0u) << "no station table to read past";
  std::vector<std::string> names{"ALLFILES"};
  for (const std::string& g : host.summary().groupNames) names.push_back(g);
  int lines = 0;
  for (const std::string& name : names) {
    const std::string base = "'" + host.path() + "FILEDB/" + name + "'";
    const ToolRun dump = Execute("dump " + base);
    EXPECT_EQ(dump.code, 0) << name << ": " << dump.out;
    lines += Lines(dump.out);
    const ToolRun check = Execute("check " + base);
    EXPECT_EQ(check.code, 0) << name << ": " << check.out;
  }
  // With 200 records in three databases the sum is 203, one closing line for each.
  EXPECT_EQ(lines, host.summary().fileRecords + int(names.size()));
  EXPECT_EQ(DigestTree(host.path()), before);
}

}  // namespace
