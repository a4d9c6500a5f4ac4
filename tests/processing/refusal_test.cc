// Runs that cannot be finished are refused before anything is written, and
// the operator's ways back out: a damaged database stops the run (and the
// dry run says so) with the host untouched, ESC at the removal question
// takes the run back, and ESC after marks alone asks before losing them.
// Through the real programs, on pseudo-terminals where the screen is used.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/program_run.h"
#include "support/pty_program.h"
#include "support/tempdir.h"
#include "support/whole_host.h"

namespace {

// Writes bytes at offset of the file at path.
void Overwrite(const std::string& path, long offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

void CutTo(const std::string& path, long size) { ASSERT_EQ(::truncate(path.c_str(), size), 0) << path; }

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  return s;
}

// One damage to a database (its path without extension), and what the
// refusal says of it.
struct Damage {
  const char* name;
  std::function<void(const std::string& base)> apply;
  const char* said;
};

const Damage Damages[] = {
    {"an index cut short", [](const std::string& b) { CutTo(b + ".IX", 50000); }, ".IX: size 50000"},
    {"a free count out of range", [](const std::string& b) { Overwrite(b + ".DAT", 4, "\xff\xff\xff"); },
     ".DAT: free count"},
    // Deleting record 1 would make the chain loop back on itself, and the
    // host's next two new records would share one slot.
    {"a free chain whose head is a record in use",
     [](const std::string& b) { Overwrite(b + ".DAT", 0, Le32(1) + Le32(1)); }, ".DAT: free chain"},
    {"a keyword index cut short", [](const std::string& b) { CutTo(b + ".QX", 1000); }, ".QX: file is 1000 bytes"},
    {"the modified flag left set", [](const std::string& b) { Overwrite(b + ".DAT", 20, "\x01"); },
     "modified flag"},
    // A record's area changed behind its indexes' back: the run would look
    // it up by its old key and leave it in its old area.
    {"index keys that are not their records'", ChangeARecordBehindItsIndexes, "holds keys that are not its records'"},
};

TEST(DamagedDatabase, StopsTheRunBeforeAnythingIsWrittenAndTheDryRunSaysSo) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  TempDir work;
  const std::string plan = work.File("move.plan");
  { std::ofstream(plan) << "move 20 before 1\n"; }
  for (const Damage& d : Damages) {
    SCOPED_TRACE(d.name);
    TempDir host;
    CopyTree(demo.path(), host.path());
    const std::string db = demo.summary().groupNames.at(1);
    d.apply(host.path() + "FILEDB/" + db);
    const auto before = TreeSnapshot(host.path());
    for (const char* mode : {"--dry-run", "--yes"}) {
      SCOPED_TRACE(mode);
      const ProgramRun run = RunBuilt("arvolen", {"plan", plan, "--home", host.path(), mode, "--keep-files"});
      EXPECT_EQ(run.code, 1) << run.out << run.err;
      EXPECT_NE(run.err.find("Database " + db + " is damaged ("), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(d.said), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("arvolen-keyed rebuild " + host.path() + "FILEDB/" + db), std::string::npos) << run.err;
      EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
      EXPECT_FALSE(host.Exists("ARVOLEN.BAK"));
    }
    // The mend named works, and the run goes ahead after it.
    const std::string base = host.path() + "FILEDB/" + db;
    EXPECT_EQ(RunBuilt("arvolen-keyed", {"rebuild", base}).code, 0);
    const ProgramRun after = RunBuilt("arvolen", {"plan", plan, "--home", host.path(), "--yes", "--keep-files"});
    EXPECT_EQ(after.code, 0) << after.out << after.err;
  }
}

// Reads the screen until text shows after what was drawn so far.
bool WaitForNew(PtyProgram& pty, const std::string& text) {
  const size_t from = pty.drawn().size();
  return pty.WaitUntil([&] { return pty.drawn().find(text, from) != std::string::npos; });
}

// F10 on a host with a damaged database: the error names it, and the list
// comes back with its marks, from which the operator can leave.
TEST(DamagedDatabase, OnTheScreenTheListComesBackWithItsEdits) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  TempDir host, work;
  CopyTree(demo.path(), host.path());
  CutTo(host.path() + "FILEDB/" + demo.summary().groupNames.at(0) + ".IX", 50000);
  const auto before = TreeSnapshot(host.path());
  PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
  pty.Type("\r");
  ASSERT_TRUE(pty.WaitFor("(  )")) << pty.drawn();
  pty.Type("\x1b" "c");  // area 1 marked for clearing
  ASSERT_TRUE(pty.WaitFor("(*C)")) << pty.drawn();
  pty.Type("\x1b[21~");
  ASSERT_TRUE(WaitForNew(pty, "is damaged")) << pty.drawn();
  pty.Type("\r");
  // The list again, area 1 still marked; ESC asks before the mark is lost.
  ASSERT_TRUE(WaitForNew(pty, "(*C)")) << pty.drawn();
  pty.Type("\x1b");
  ASSERT_TRUE(WaitForNew(pty, "still want to QUIT?")) << pty.drawn();
  pty.Type("y");
  const int status = pty.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
}

// ESC at the removal question takes the run back: nothing of the host
// changes, and the list is there again with its marks.
TEST(WaysBack, EscAtTheRemovalQuestionWritesNothingAndGoesBackToTheList) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  TempDir host, work;
  CopyTree(demo.path(), host.path());
  const auto before = TreeSnapshot(host.path());
  PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
  pty.Type("\r");
  ASSERT_TRUE(pty.WaitFor("(  )")) << pty.drawn();
  pty.Type("\x1b" "d\x1b[21~");
  ASSERT_TRUE(pty.WaitFor("physically remove")) << pty.drawn();
  pty.Type("\x1b");
  ASSERT_TRUE(WaitForNew(pty, "(*D)")) << pty.drawn();
  EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
  EXPECT_FALSE(host.Exists("ARVOLEN.BAK"));
  EXPECT_FALSE(host.Exists("ARVOLEN.RUN"));
  // The run can still be made from there: F10 again, N keeps the files.
  pty.Type("\x1b[21~");
  ASSERT_TRUE(WaitForNew(pty, "physically remove")) << pty.drawn();
  pty.Type("n");
  ASSERT_TRUE(WaitForNew(pty, "Process is complete")) << pty.drawn();
  pty.Type("\r");
  const int status = pty.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
}

// ESC after marks alone (no move): a tag, a deletion or a clearing is
// asked about before it is lost; N keeps the list; with nothing marked ESC
// leaves at once.
TEST(WaysBack, EscAfterMarksAloneAsksTheQuitQuestion) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  for (const char* keys : {" ", "\x1b" "d", "\x1b" "c"}) {
    SCOPED_TRACE(keys[0] == ' ' ? "a tag" : keys[1] == 'd' ? "a deletion" : "a clearing");
    TempDir host, work;
    CopyTree(demo.path(), host.path());
    PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
    pty.Type("\r");
    ASSERT_TRUE(pty.WaitFor("(  )")) << pty.drawn();
    pty.Type(keys);
    ::usleep(200000);  // the mark drawn, and ESC not read as part of its key
    pty.Type("\x1b");
    ASSERT_TRUE(WaitForNew(pty, "still want to QUIT?")) << pty.drawn();
    pty.Type("n");
    ::usleep(200000);
    pty.Type("\x1b");
    ASSERT_TRUE(WaitForNew(pty, "still want to QUIT?")) << pty.drawn();
    pty.Type("y");
    const int status = pty.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  TempDir host, work;
  CopyTree(demo.path(), host.path());
  PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
  pty.Type("\r");
  ASSERT_TRUE(pty.WaitFor("(  )")) << pty.drawn();
  pty.Type("\x1b");
  const int status = pty.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pty.drawn().find("still want to QUIT?"), std::string::npos);
}

}  // namespace

namespace {

// ALLFILES missing (most often a wrong database path in MAKEWILD.DAT): the
// dry run says the databases will be created, a plan needs --yes for it,
// and the screen asks, N going back to the list with nothing written.
TEST(NewDatabases, AMissingAllFilesIsAnnouncedAndAskedFor) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  TempDir host, work;
  CopyTree(demo.path(), host.path());
  for (const char* ext : {".DAT", ".IX", ".QX"}) std::remove((host.path() + "FILEDB/ALLFILES" + ext).c_str());
  const auto before = TreeSnapshot(host.path());
  const std::string plan = work.File("move.plan");
  { std::ofstream(plan) << "move 20 before 1\n"; }

  const ProgramRun dry = RunBuilt("arvolen", {"plan", plan, "--home", host.path(), "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("ALLFILES: will be created, empty"), std::string::npos) << dry.out;
  const ProgramRun unasked = RunBuilt("arvolen", {"plan", plan, "--home", host.path(), "--keep-files"});
  EXPECT_EQ(unasked.code, 2) << unasked.err;
  EXPECT_NE(unasked.err.find("ALLFILES.DAT is not in " + host.path() + "FILEDB/"), std::string::npos) << unasked.err;
  EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});

  {
    PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path());
    pty.Type("\r");
    ASSERT_TRUE(pty.WaitFor("(  )")) << pty.drawn();
    // The last area moved behind the first: every area after it renumbered.
    pty.Type("\x1b[F \x1b[H\x1bi");
    ::usleep(300000);
    pty.Type("\x1b[21~");
    ASSERT_TRUE(pty.WaitFor("Go on and create them?")) << pty.drawn();
    pty.Type("n");
    ::usleep(300000);
    EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
    // Back at the list, with the move still to be made.
    pty.Type("\x1b");
    ASSERT_TRUE(WaitForNew(pty, "still want to QUIT?")) << pty.drawn();
    pty.Type("y");
    const int status = pty.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const ProgramRun run = RunBuilt("arvolen", {"plan", plan, "--home", host.path(), "--yes", "--keep-files"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(host.Exists("FILEDB/ALLFILES.DAT"));
}

}  // namespace

namespace {

// Bytes of the host's files in messages: a control byte is shown as ^X, so
// a database path holding ESC [2J cannot clear the terminal; a database
// name holding a NUL (which would cut the name short as a path) is refused
// before anything is written.
TEST(HostBytesInMessages, ControlBytesAreShownAndANulInADatabaseNameIsRefused) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  TempDir work;
  const std::string plan = work.File("move.plan");
  { std::ofstream(plan) << "move 20 before 1\n"; }
  struct Case {
    const char* name;
    std::function<void(const std::string& home)> damage;
    std::string said;
  } cases[] = {
      {"ESC [2J in the database path",
       [](const std::string& home) {
         const std::string path = "\x1b[2JX:\\NOWHERE\\";
         Overwrite(home + "MAKEWILD.DAT", 130, std::string(1, char(path.size())) + path);
       },
       "^[[2JX:\\NOWHERE\\"},
      {"a NUL in a group's database name",
       [](const std::string& home) {
         Overwrite(home + "GROUPS.DAT", 31, std::string("\x08" "GAM\0ES  ", 9));
       },
       "GROUPS.DAT: the database name \"GAM^@ES\" holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir host;
    CopyTree(demo.path(), host.path());
    c.damage(host.path());
    const auto before = TreeSnapshot(host.path());
    for (const char* mode : {"--dry-run", "--yes"}) {
      const ProgramRun run = RunBuilt("arvolen", {"plan", plan, "--home", host.path(), mode, "--keep-files"});
      EXPECT_EQ(run.code, 1) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      for (const std::string* text : {&run.out, &run.err})
        for (char ch : *text) EXPECT_FALSE(uint8_t(ch) < 0x20 && ch != '\n') << int(ch) << " in " << *text;
      EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
    }
  }
}

}  // namespace

namespace {

// A plan knows the host it was written for: the dry run's host line binds
// it, names given with numbers are checked, and the plan that last changed
// the host is refused when given again (its numbers now name other areas)
// unless --again says so. Each refusal writes nothing.
TEST(PlanForItsHost, AStaleHostLineWrongNamesAndAPlanGivenTwiceAreRefused) {
  const DemoHostDir demo(HostPreset::TwentyAreas());
  TempDir host, work;
  CopyTree(demo.path(), host.path());
  const std::string plan = work.File("reorg.plan");
  const auto write = [&](const std::string& text) { std::ofstream(plan, std::ios::trunc) << text; };
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"plan", plan, "--home", host.path(), "--keep-files"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunBuilt("arvolen", args);
  };
  write("delete 3\n");
  const ProgramRun dry = run({"--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  ASSERT_EQ(dry.out.rfind("Host: host 20 ", 0), 0u) << dry.out;
  const std::string hostLine = dry.out.substr(6, dry.out.find('\n') - 6);
  const std::string name3 = demo.summary().areaNames.at(2);

  struct Refusal {
    const char* name;
    std::string plan;
    std::string said;
  } refusals[] = {
      {"a host line of another host", "host 20 0BADF00D\ndelete 3\n",
       ":1: host 20 0BADF00D: the plan was written for a host of 20 areas whose FILEAREA.DAT is 0BADF00D; this "
       "host has 20 areas and its FILEAREA.DAT is "},
      {"a name that is not the area's", "delete 3 \"Not The Name\"\n",
       ":1: delete 3 \"Not The Name\": area 3 is \"" + name3 + "\", not \"Not The Name\""},
      {"a name without its number", "delete \"" + name3 + "\"\n", "follows no area number"},
  };
  const auto before = TreeSnapshot(host.path());
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    write(r.plan);
    const ProgramRun refused = run({"--yes"});
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_NE(refused.err.find(r.said), std::string::npos) << refused.err;
    EXPECT_EQ(TreeDifferences(before, TreeSnapshot(host.path())), std::vector<std::string>{});
  }

  // The plan with its host line and names, a '#' inside a name kept.
  write(hostLine + "\ndelete 3 \"" + name3 + "\"  # the old uploads\nmove 1 \"" +
        demo.summary().areaNames.at(0) + "\" after 5 \"" + demo.summary().areaNames.at(4) + "\"\n");
  const ProgramRun first = run({"--yes"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(host.Exists("ARVOLEN.PLN"));
  // Given again: its host line no longer fits, and without it the plan is
  // known as the one that changed the host.
  const ProgramRun again = run({"--yes"});
  EXPECT_EQ(again.code, 2) << again.err;
  write("delete 3 \"" + name3 + "\"  # the old uploads\nmove 1 after 5\n");
  EXPECT_EQ(run({"--yes"}).code, 2);  // area 3 has another name now
  write("delete 3\n");
  ASSERT_EQ(RunBuilt("arvolen", {"--undo", "--home", host.path(), "--yes"}).code, 0);
  ASSERT_EQ(run({"--yes"}).code, 0);
  const auto once = TreeSnapshot(host.path());
  const ProgramRun twice = run({"--yes"});
  EXPECT_EQ(twice.code, 2) << twice.err;
  EXPECT_NE(twice.err.find("this plan last changed this host ("), std::string::npos) << twice.err;
  EXPECT_NE(twice.err.find("--again"), std::string::npos) << twice.err;
  EXPECT_EQ(TreeDifferences(once, TreeSnapshot(host.path())), std::vector<std::string>{});
  EXPECT_EQ(run({"--dry-run"}).code, 2);
  const ProgramRun forced = run({"--yes", "--again"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(TreeDifferences(once, TreeSnapshot(host.path())), std::vector<std::string>{});
}

}  // namespace
