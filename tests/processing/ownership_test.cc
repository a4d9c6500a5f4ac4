// The commit gives each new host file the owner, group and mode of the file
// it replaces, as root (which may give any owner) and as another account
// (which may not, and says so in the log).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/arealist.h"
#include "support/other_account.h"
#include "support/processing_host.h"
#include "support/processing_run.h"
#include "support/tree_digest.h"

namespace {

struct Owned {
  unsigned mode, uid, gid;
  bool operator==(const Owned&) const = default;
};

Owned OwnerOf(const ProcessingHost& host, const std::string& name) {
  struct stat st;
  if (::stat(host.dir().File(name).c_str(), &st) != 0) return {0, 0, 0};
  return {unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid)};
}

// Everything of a digest line but the content: type, mode, owner, group.
std::string Attributes(const std::string& line) { return line.substr(0, line.find(" size=")); }

void ExpectSameAttributes(const TreeDigest& before, const TreeDigest& after) {
  for (const auto& [name, line] : before) {
    ASSERT_TRUE(after.count(name)) << name << " is gone";
    EXPECT_EQ(Attributes(after.at(name)), Attributes(line)) << name;
  }
}

void SetMode(const ProcessingHost& host, const std::string& name, mode_t mode) {
  ASSERT_EQ(::chmod(host.dir().File(name).c_str(), mode), 0);
}

TEST(CommitOwnership, RootGivesEveryNewFileTheOldOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, 0}, {2, AreaDeleted}});
  ASSERT_TRUE(GiveTo(host.dir().File("SECLEVEL.DAT"), NobodyId, NobodyId, false));
  ASSERT_TRUE(GiveTo(host.dir().File("GROUPS.DAT"), 0, NobodyId, false));
  SetMode(host, "SECLEVEL.DAT", 0444);
  SetMode(host, "GROUPS.DAT", 0660);
  SetMode(host, "FILEAREA.IX", 0600);
  const TreeDigest before = DigestTree(host.dir().path());
  const ProcessingRunView view = RunProcessingScripted();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(OwnerOf(host, "SECLEVEL.DAT"), (Owned{0444, NobodyId, NobodyId}));
  EXPECT_EQ(OwnerOf(host, "GROUPS.DAT"), (Owned{0660, 0, NobodyId}));
  ExpectSameAttributes(before, DigestTree(host.dir().path()));
  EXPECT_EQ(host.Read("arvolen4.log").find("not kept"), std::string::npos);
}

TEST(CommitOwnership, AnotherAccountKeepsTheModesAndLogsTheOwnerItMayNotGive) {
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, 0}, {2, AreaDeleted}});
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of two accounts";
  // The host belongs to the unprivileged account, except CONFDESC.DAT,
  // which root owns and the account may only read.
  ASSERT_TRUE(GiveTo(host.dir().path(), NobodyId, NobodyId));
  ASSERT_TRUE(GiveTo(host.dir().File("CONFDESC.DAT"), 0, 0, false));
  SetMode(host, "SECLEVEL.DAT", 0444);
  SetMode(host, "CONFDESC.DAT", 0644);
  const TreeDigest before = DigestTree(host.dir().path());
  const ChildOutcome child = RunAsNobody([] {
    const ProcessingRunView view = RunProcessingScripted();
    return view.errors.empty() ? 0 : 1;
  });
  if (!child.ran) GTEST_SKIP() << child.why;
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(OwnerOf(host, "SECLEVEL.DAT"), (Owned{0444, NobodyId, NobodyId}));
  // The account cannot give root the new file; the mode it keeps.
  EXPECT_EQ(OwnerOf(host, "CONFDESC.DAT"), (Owned{0644, NobodyId, NobodyId}));
  const TreeDigest after = DigestTree(host.dir().path());
  for (const char* same : {"SECLEVEL.DAT", "FILEAREA.DAT", "FILEAREA.IX", "FILEAREA.UX", "GROUPS.DAT",
                           "MAKEWILD.DAT"})
    EXPECT_EQ(Attributes(after.at(same)), Attributes(before.at(same))) << same;
  const std::string log = host.Read("arvolen4.log");
  EXPECT_NE(log.find("CONFDESC.DAT: owner and group of the old file not kept (access denied)"),
            std::string::npos)
      << log;
}

}  // namespace
