// The real program on a pseudo-terminal, read back through a terminal
// emulator: the title line's counts, a terminal larger than 80x25, going to
// an area by its number, a proposed text replaced by typing, the sorts
// against the same sorts in a plan, and a terminal that cannot show the
// screen at all.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/program_run.h"
#include "support/pty_program.h"
#include "support/tempdir.h"
#include "support/tree_digest.h"

namespace {

const std::string AltD = "\x1b" "d", AltS = "\x1b" "s", AltG = "\x1b" "g", AltN = "\x1b" "n";
const std::string F10 = "\x1b[21~";

// The program on a host, past the home-path window, with its list shown.
class OnScreen {
 public:
  // keys answer the home-path window (Enter: the directory as proposed).
  OnScreen(const DemoHostDir& host, PtyShape shape = {}, const std::string& keys = "\r")
      : pty_(BuiltProgram("arvolen"), host.path(), work_.path(), shape) {
    pty_.Type(keys);
  }
  PtyProgram& pty() { return pty_; }
  // Row 1 once it shows text.
  bool TitleShows(const std::string& text) {
    return pty_.WaitUntil([&] { return pty_.screen().Row(1).find(text) != std::string::npos; });
  }

 private:
  TempDir work_;
  PtyProgram pty_;
};

TEST(ScreenOnATerminal, TheTitleLineCountsAreasTagsAndMarks) {
  DemoHostDir host(HostPreset::TwoGroupHost(12, 1));
  OnScreen s(host);
  PtyProgram& pty = s.pty();
  ASSERT_TRUE(s.TitleShows("12 areas  Tags 0 of 50  *D 0  *C 0")) << pty.screen().Text();
  EXPECT_NE(pty.screen().Row(1).find(host.path().substr(host.path().size() - 12)), std::string::npos)
      << "the home path's end: " << pty.screen().Row(1);
  EXPECT_EQ(pty.screen().Row(1).find("Modified"), std::string::npos);
  pty.Type("  ");  // tags areas 1 and 2
  ASSERT_TRUE(s.TitleShows("Tags 2 of 50  *D 0  *C 0")) << pty.screen().Row(1);
  pty.Type(AltD);  // area 3
  ASSERT_TRUE(s.TitleShows("Tags 2 of 50  *D 1  *C 0  Modified")) << pty.screen().Row(1);
  pty.Type("\x1b" "c");  // area 4
  ASSERT_TRUE(s.TitleShows("Tags 2 of 50  *D 1  *C 1  Modified")) << pty.screen().Row(1);
  pty.Type(" ");  // a third tag, on area 5
  ASSERT_TRUE(s.TitleShows("Tags 3 of 50")) << pty.screen().Row(1);
  // At 80 columns the key bar is the one it always was.
  EXPECT_EQ(pty.screen().Row(25).substr(0, 80),
            " SPACE Tag   Alt+I Insert   Alt+C Clear   Alt+D Delete   F10 Process   ESC Exit ");
  pty.Type("\x1b");  // the marks would be lost: ESC asks first
  ASSERT_TRUE(pty.WaitForScreen("still want to QUIT?")) << pty.screen().Text();
  pty.Type("y");
  EXPECT_NE(pty.Wait(), -1);
}

TEST(ScreenOnATerminal, ALargerTerminalShowsMoreRowsWholeNamesAndTheWholeKeyBar) {
  DemoHostDir host(HostPreset::TwoGroupHost(120, 1));
  const std::vector<std::string> names = FileAreaNames(host);
  ASSERT_EQ(names[3], "Communications & Terminal Prgs");  // 30 characters
  {
    OnScreen small(host);
    ASSERT_TRUE(small.pty().WaitForScreen("(  )  42.")) << small.pty().screen().Text();
    EXPECT_TRUE(small.pty().screen().Shows("4. Communications & Terminal Pr "));
    EXPECT_FALSE(small.pty().screen().Shows("(  )  43."));
  }
  OnScreen s(host, PtyShape{43, 132, "xterm", {}});
  PtyProgram& pty = s.pty();
  // 39 rows of two: items 1 to 78, each name whole.
  ASSERT_TRUE(pty.WaitUntil([&] { return pty.screen().Row(42).find("for more") != std::string::npos; }))
      << pty.screen().Text();
  ASSERT_TRUE(pty.WaitForScreen("Alt+S/G Sort")) << pty.screen().Text();
  ASSERT_TRUE(pty.WaitForScreen("(  )  78. " + names[77])) << pty.screen().Text();
  ASSERT_TRUE(pty.WaitForScreen("120 areas  Tags 0 of 50")) << pty.screen().Text();
  EXPECT_FALSE(pty.screen().Shows("(  )  79."));
  EXPECT_TRUE(pty.screen().Shows("(  )   4. Communications & Terminal Prgs ")) << pty.screen().Text();
  EXPECT_NE(pty.screen().Row(43).find("F1 Keys   F2 Preview   / Find   Alt+S/G Sort"), std::string::npos)
      << pty.screen().Row(43);
  pty.Type("\x1b");
  EXPECT_NE(pty.Wait(), -1);
}

TEST(ScreenOnATerminal, GoToANumberAndTypingReplacesAProposedText) {
  DemoHostDir host(HostPreset::TwoGroupHost(120, 1));
  const std::vector<std::string> names = FileAreaNames(host);
  // The home path typed whole replaces the one proposed (added to it, it
  // would name no host).
  OnScreen s(host, PtyShape{}, host.path() + "\r");
  PtyProgram& pty = s.pty();
  ASSERT_TRUE(s.TitleShows("120 areas")) << pty.screen().Text();
  pty.Type(AltN);
  ASSERT_TRUE(pty.WaitForScreen("Number (1-120):")) << pty.screen().Text();
  pty.Type("77\r");
  pty.Type(AltD);  // marks the area gone to
  ASSERT_TRUE(pty.WaitForScreen("(*D)  77. " + names[76])) << pty.screen().Text();

  // "/" proposes the last search; typing replaces it rather than adding to it.
  pty.Type("/");
  ASSERT_TRUE(pty.WaitForScreen("Name contains:")) << pty.screen().Text();
  pty.Type("Puzzles\r");
  pty.Type("/");
  ASSERT_TRUE(pty.WaitForScreen("Name contains: Puzzles")) << pty.screen().Text();
  pty.Type("Strategy\r");  // "PuzzlesStrategy" would match nothing
  pty.Type("\x1b" "c");
  ASSERT_TRUE(s.TitleShows("*C 1")) << pty.screen().Text();
  ASSERT_TRUE(pty.WaitForScreen("(*C)")) << pty.screen().Text();
  EXPECT_FALSE(pty.screen().Shows("No area name contains")) << pty.screen().Text();
  int cleared = 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (pty.screen().Shows("(*C) " + std::string(i + 1 < 10 ? "  " : i + 1 < 100 ? " " : "") + std::to_string(i + 1) +
                           ". " + names[i].substr(0, 28))) {
      EXPECT_NE(names[i].find("Strategy"), std::string::npos) << names[i];
      ++cleared;
    }
  EXPECT_EQ(cleared, 1) << pty.screen().Text();
  pty.Type("\x1b");
  ASSERT_TRUE(pty.WaitForScreen("still want to QUIT?")) << pty.screen().Text();
  pty.Type("y");
  EXPECT_NE(pty.Wait(), -1);
}

TEST(ScreenOnATerminal, ARefusedInsertSaysWhy) {
  DemoHostDir host(HostPreset::TwoGroupHost(12, 1));
  OnScreen s(host);
  PtyProgram& pty = s.pty();
  ASSERT_TRUE(s.TitleShows("12 areas")) << pty.screen().Text();
  pty.Type("\x1b[C ");  // tags area 2
  pty.Type("\x1b[D\x1b[D\x1b" "i");  // Alt+I on area 1, just before it
  ASSERT_TRUE(pty.WaitForScreen("This operation is not permitted!")) << pty.screen().Text();
  ASSERT_TRUE(pty.WaitForScreen("Area 2 behind it is tagged: untag it or insert elsewhere."))
      << pty.screen().Text();
  pty.Type("x");
  pty.Type("\x1b");
  ASSERT_TRUE(pty.WaitForScreen("still want to QUIT?")) << pty.screen().Text();
  pty.Type("y");
  EXPECT_NE(pty.Wait(), -1);
}

// A sort on the screen and the same sort in a plan leave the same host.
TEST(ScreenOnATerminal, SortsByNameAndByGroupAsAPlanDoes) {
  struct Case {
    const char* name;
    std::string keys;  // after the list shows
    const char* plan;
  } cases[] = {
      {"all by name", AltS, "sort by name\n"},
      {"tagged by group", "\x1b[C\x1b[C    " + AltG, "sort 3-6 by group\n"},  // tags 3 to 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoHostDir byKeys(HostPreset::TwoGroupHost(12, 1)), byPlan(HostPreset::TwoGroupHost(12, 1));
    {
      OnScreen s(byKeys);
      PtyProgram& pty = s.pty();
      ASSERT_TRUE(s.TitleShows("12 areas")) << pty.screen().Text();
      pty.Type(c.keys);
      ASSERT_TRUE(s.TitleShows("Tags 0 of 50  *D 0  *C 0  Modified")) << pty.screen().Text();
      pty.Type(F10);
      ASSERT_TRUE(pty.WaitForScreen("Press any key")) << pty.screen().Text();
      pty.Type("\r");
      const int status = pty.Wait();
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TempDir work;
    work.Write("sort.plan", c.plan);
    const ProgramRun r = RunBuilt("arvolen", {"plan", work.File("sort.plan"), "--home", byPlan.path(), "--yes"},
                                  work.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileAreaNames(byKeys), FileAreaNames(byPlan));
    EXPECT_NE(FileAreaNames(byKeys), FileAreaNames(DemoHostDir(HostPreset::TwoGroupHost(12, 1)))) << "the sort changed nothing";
    for (const char* file : {"FILEAREA.DAT", "FILEAREA.IX", "FILEAREA.UX", "SECLEVEL.DAT", "CONFDESC.DAT",
                             "GROUPS.DAT"})
      EXPECT_EQ(byKeys.dir().Read(file), byPlan.dir().Read(file)) << file;
  }
}

TEST(ScreenOnATerminal, ATerminalThatCannotMoveTheCursorIsRefusedWithTheWayWithoutIt) {
  DemoHostDir host(HostPreset::TwoGroupHost(12, 1));
  TempDir work;
  PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path(), PtyShape{25, 80, "dumb", {}});
  ASSERT_TRUE(pty.WaitFor("arvolen plan FILE --home DIR")) << pty.drawn();
  EXPECT_NE(pty.drawn().find("(TERM=dumb) cannot move the cursor"), std::string::npos) << pty.drawn();
  const int status = pty.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(pty.drawn().find("\x1b["), std::string::npos) << "no screen was drawn: " << pty.drawn();
}

// A plan run without --yes on a terminal shows its report first and asks
// after it; no to the questions changes nothing.
TEST(PlanOnATerminal, TheQuestionsComeAfterTheReport) {
  DemoHostDir host(HostPreset::TwoGroupHost(12, 1));
  TempDir work;
  work.Write("p.plan", "delete 3\n");
  const auto tree = TreeContents(host.path());
  PtyProgram pty(BuiltProgram("arvolen"), host.path(), work.path(),
                 PtyShape{25, 80, "xterm", {"plan", work.File("p.plan"), "--home", host.path()}});
  ASSERT_TRUE(pty.WaitFor("[y/N]")) << pty.drawn();
  const size_t report = pty.drawn().find("Files to erase with --remove-files:");
  const size_t question = pty.drawn().find("Remove the files of the deleted records from disk as well?");
  ASSERT_NE(report, std::string::npos) << pty.drawn();
  ASSERT_NE(question, std::string::npos) << pty.drawn();
  EXPECT_LT(report, question);
  pty.Type("n\r");
  ASSERT_TRUE(pty.WaitFor("Process these changes?")) << pty.drawn();
  pty.Type("n\r");
  ASSERT_TRUE(pty.WaitFor("nothing was changed")) << pty.drawn();
  const int status = pty.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(TreeContents(host.path()), tree);
  EXPECT_FALSE(work.Exists("arvolen4.log"));
}

}  // namespace
