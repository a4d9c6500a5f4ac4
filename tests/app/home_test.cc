// The home-path window: the proposal from WCHOME or the search path, the
// accepted path, the retry after an invalid directory, ESC, and the read of
// MAKEWILD.DAT.
#include <optional>

#include <gtest/gtest.h>

#include "app/flow.h"
#include "app/home.h"
#include "db/recordfile.h"
#include "host/host.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/demohost_fixture.h"
#include "support/other_account.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "screen/screen_notices.h"

namespace {

// Calls SelectHomePath directly instead of through RunProgram, so SetUp also does InitFileHelpers.
class HomePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramHost().Reset();
    ClearDriveMap();
    InitFileHelpers();
  }
  // Some tests map drives onto their own temporary directories, which are gone afterwards.
  void TearDown() override { ClearDriveMap(); }

  // Runs SelectHomePath; answers the exit code when it ended the program.
  static std::optional<int> Select() {
    // The window ends the program by throwing ProgramExit. Catching it here keeps the test process
    // alive and tells three outcomes apart: no value for an accepted path, 0 after ESC, 1 after a
    // fatal error.
    try {
      SelectHomePath();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return std::nullopt;
  }

  // Tests move here so that a file in the directory the test binary was started from cannot
  // influence the proposal.
  TempDir work_;  // an empty current directory
};

// The keys that empty a field holding n characters (cursor at its end).
std::vector<KeyCode> Erase(size_t n) { return std::vector<KeyCode>(n, KeyBackspace); }

// The path field: screen row 12, columns 22 to 61, "Path: " before it.
std::string FieldText() {
  // The field is 40 columns wide, so a longer path shows just in part. A blank field gives an
  // empty string.
  std::string t = CellsText(12, 22, 61);
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

// One WCHOME value and the proposal it should lead to; what names the case in a failure message.
struct ProposalCase {
  const char* what;
  std::string wchome;    // relative to the test's base directory where it starts with '@'
  std::string expected;  // likewise
};

// The proposal keeps the value up to its last separator, so "wc/" stays while "wc" is cut back to
// its parent. A name with no separator at all leaves a lone "/".
TEST_F(HomePathTest, ProposalFromWchome) {
  TempDir base;
  base.MakeDir("wc");
  base.MakeDir("Host");
  // Two directories that differ just in case: the exact spelling "Host/" has to win over a match
  // that ignores case.
  base.MakeDir("host");
  SetDrive('C', base.path());
  const std::string b = base.path();
  const ProposalCase cases[] = {
      {"trailing separator", b + "wc/", b + "wc/"},
      {"no trailing separator gives the parent", b + "wc", b},
      {"blanks and control characters trimmed", "  \t" + b + "wc/ \r\n", b + "wc/"},
      {"a local path keeps its case", b + "Host/", b + "Host/"},
      {"lower-case spelling of an existing local directory", b + "WC/", b + "wc/"},
      {"DOS path through the drive map", "C:\\WC\\", b + "wc/"},
      {"DOS path, lower case, no trailing backslash: the drive root", " c:\\wc ", b},
      {"DOS path that translates nowhere is shown as it is", "q:\\bbs\\wc\\", "Q:\\BBS\\WC\\"},
      {"relative path without separator", "host", "/"},
  };
  ScopedCwd cwd(work_.path());
  for (const ProposalCase& c : cases) {
    ScopedEnv env("WCHOME", c.wchome);
    ScriptedScreen screen({KeyEsc});
    std::string shown;
    // Read while the window is open, because the closing screen replaces the field before Select
    // returns.
    screen.backend().onKey = [&](KeyCode) { shown = FieldText(); };
    EXPECT_EQ(Select(), 0) << c.what;
    // ESC leaves the proposal in HomePath, so the result can be checked without accepting it or
    // having a real host there.
    EXPECT_EQ(HomePath, c.expected) << c.what;
    if (c.expected.size() <= 40) {
      EXPECT_EQ(shown, c.expected) << c.what;
    }
  }
}

TEST_F(HomePathTest, ProposalFromWildcatExeOnTheSearchPath) {
  TempDir bin;
  bin.Write("wildcat.exe", "MZ");  // names match without regard to case
  // The search path is consulted when WCHOME gives nothing, so the variable has to be absent,
  // whatever the environment of the test run holds.
  ScopedEnv wchome("WCHOME", std::nullopt);
  ScopedCwd cwd(work_.path());
  {
    // The missing directory comes first to show that the search goes on to the next entry.
    ScopedEnv path("PATH", "/nonexistent-dir:" + bin.path());
    ScriptedScreen screen({KeyEsc});
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(HomePath, bin.path());
  }
  {
    ScopedEnv path("PATH", "/nonexistent-dir");
    ScriptedScreen screen({KeyEsc});
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(HomePath, "/");  // found nowhere: a lone separator
  }
  {
    // In the current directory: that directory is proposed.
    ScopedEnv path("PATH", "/nonexistent-dir");
    // Changes directory for this block; leaving it returns to the empty one.
    ScopedCwd inBin(bin.path());
    ScriptedScreen screen({KeyEsc});
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(HomePath, bin.path());
  }
}

TEST_F(HomePathTest, TypedPathWithoutSeparatorIsResolvedAndMakewildRead) {
  TempDir base;
  DemoHostOptions o;
  // Differs from the 120 areas of a default demo host, so the count checked below identifies this
  // host.
  o.areas = 17;
  std::string error;
  ASSERT_TRUE(WriteDemoHost(base.path() + "Host", o, error)) << error;
  SetDrive('D', base.path());
  struct Typed {
    const char* what;
    std::string text;
  } typed[] = {
      {"exact, no final separator", base.path() + "Host"},
      {"other case", base.path() + "HOST"},
      {"DOS path through the drive map", "d:\\host"},
      {"relative to the current directory", "host"},
      {"from the user's home", "~/host/"},
  };
  // A proposal of exactly three characters, which the three backspaces of Erase(3) remove before
  // the text is typed.
  ScopedEnv wchome("WCHOME", "/x/");
  // The last two spellings depend on the environment: "~" resolves through HOME, and the bare
  // "host" through the current directory. Both point at the base directory.
  ScopedEnv user("HOME", base.path());
  ScopedCwd cwd(base.path());
  for (const Typed& t : typed) {
    // Starts each spelling from a reset host, so that a record read in the previous pass cannot
    // satisfy the checks.
    ProgramHost().Reset();
    ScriptedScreen screen(Erase(3));
    screen.backend().Type(t.text);
    screen.backend().Push(KeyEnter);
    // Part of the row where the window's upper edge will be, saved before it opens. Finding the
    // same text afterwards shows that the window put back what it covered.
    const std::string before = CellsText(10, 12, 70);
    EXPECT_EQ(Select(), std::nullopt) << t.what;
    EXPECT_EQ(HomePath, base.path() + "Host/") << t.what;
    EXPECT_EQ(MakewildRecord.FileAreaCount(), 17) << t.what;
    // Compares the record in memory byte for byte with the file, beyond the one count checked
    // above.
    EXPECT_EQ(MakewildRecord.bytes, [&] {
      MakewildData m;
      std::string raw = ReadWholeFile(base.path() + "Host/MAKEWILD.DAT");
      std::copy(raw.begin(), raw.end(), m.bytes.begin());
      return m.bytes;
    }()) << t.what;
    EXPECT_EQ(CellsText(10, 12, 70), before) << "window not closed: " << t.what;
    // One Enter was enough: no key was left over.
    EXPECT_EQ(screen.backend().remaining(), 0u);
  }
}

TEST_F(HomePathTest, InvalidDirectoryWarnsThenOffersTheProposalAgain) {
  TempDir empty;
  ScopedEnv wchome("WCHOME", empty.path());
  ScriptedScreen screen(Erase(empty.path().size()));
  screen.backend().Type("/tmp/typed-elsewhere");
  screen.backend().Push({KeyEnter, KeyF1, KeyEsc});
  int keyIndex = 0;
  // Counted from 0: n backspaces, the 20 characters of "/tmp/typed-elsewhere" and Enter take
  // indexes 0 to n + 20, so F1 at n + 21 is the key that meets the warning. A change to the typed
  // text must change the 20 too.
  const int warningKey = int(empty.path().size()) + 20 + 1;
  screen.backend().onKey = [&](KeyCode) {
    if (keyIndex == warningKey) {
      EXPECT_EQ(CellsText(14, 27, 52), "Invalid WildCat directory!");
      EXPECT_EQ(AttrAt(14, 27), 0x9C);
      EXPECT_EQ(AttrAt(14, 52), 0x9C);
      EXPECT_FALSE(TheScreen().cursorVisible);
    }
    if (keyIndex == warningKey + 1) {
      // F1 has dismissed the warning. Its 26 cells are blanked but keep their colour, and the
      // cursor is back in the field.
      EXPECT_EQ(CellsText(14, 27, 52), std::string(26, ' '));
      EXPECT_EQ(AttrAt(14, 27), 0x9C);
      EXPECT_TRUE(TheScreen().cursorVisible);
      if (empty.path().size() <= 40) {
        EXPECT_EQ(FieldText(), empty.path());
      }
    }
    ++keyIndex;
  };
  EXPECT_EQ(Select(), 0);
  // F1 and ESC follow the Enter, so the total is n + 23: no key was skipped or read twice.
  EXPECT_EQ(keyIndex, warningKey + 2);
  EXPECT_EQ(HomePath, empty.path());  // the proposal, not the rejected text
}

TEST_F(HomePathTest, WindowLookAndEscEndsWithoutReadingMakewild) {
  // A complete host, so the area count of 0 at the end means that ESC skipped the read, not that
  // there was nothing to read.
  DemoHostDir host;
  ScopedEnv wchome("WCHOME", host.path());
  ScriptedScreen screen({KeyEsc});
  screen.backend().onKey = [&](KeyCode) {
    EXPECT_EQ(CharAt(10, 12), 0xD5);
    EXPECT_EQ(CharAt(15, 68), 0xBE);
    EXPECT_NE(CellsText(10, 12, 68).find(" WildCat Home Path "), std::string::npos);
    EXPECT_EQ(CellsText(12, 16, 21), "Path: ");
    EXPECT_EQ(AttrAt(12, 16), 0x1F);
    EXPECT_EQ(AttrAt(12, 22), 0x70);
    EXPECT_EQ(AttrAt(12, 61), 0x70);
    // The first column after the field is back in the window's colour, which fixes the field's
    // width at 40.
    EXPECT_EQ(AttrAt(12, 62), 0x1F);
    EXPECT_EQ(AttrAt(16, 20), 0x08);  // the shadow
  };
  EXPECT_EQ(Select(), 0);
  EXPECT_EQ(MakewildRecord.FileAreaCount(), 0);
  EXPECT_EQ(CellsText(2, 1, 54), "Thanks for using Arvolen4.10, a WildCat v4.1x utility!");
}

TEST_F(HomePathTest, PathsLongerThanDosAllowsAreAccepted) {
  TempDir base;
  // The part after the base directory is 126 characters long by itself, so the path passes 120
  // wherever temporary directories are placed.
  std::string deep = base.path() + std::string(60, 'd') + "/" + std::string(60, 'e') + "/host";
  std::string error;
  ASSERT_TRUE(WriteDemoHost(deep, DemoHostOptions(), error)) << error;
  ASSERT_GT(deep.size(), 120u);
  ScopedEnv wchome("WCHOME", deep + "/");
  ScriptedScreen screen({KeyEnter});
  screen.backend().onKey = [&](KeyCode) {
    // The 40-column field scrolls: the end of the path is in view.
    EXPECT_EQ(CharAt(12, 22), '<');
    EXPECT_NE(CellsText(12, 22, 61).find("/host/"), std::string::npos);
  };
  EXPECT_EQ(Select(), std::nullopt);
  EXPECT_EQ(HomePath, deep + "/");
  EXPECT_EQ(MakewildRecord.FileAreaCount(), 120);
}

// Each warning tells what is wrong instead of "Invalid WildCat directory!"
// or a path cut without a word.
TEST_F(HomePathTest, AMakewildThatCannotBeWrittenIsToldAsSuch) {
  TempDir host;
  // Opening a directory for writing fails for root as well, whereas permission bits would not stop
  // root.
  host.MakeDir("MAKEWILD.DAT");  // exists, but no file to open for writing
  ScopedEnv wchome("WCHOME", host.path());
  // The first Enter accepts the path, the second dismisses the warning, and ESC leaves the window
  // that is offered again.
  ScriptedScreen screen({KeyEnter, KeyEnter, KeyEsc});
  std::vector<std::string> warnings;
  screen.backend().onKey = [&](KeyCode) {
    // The warning row between the window's side borders. It is blank at the first and third key,
    // so exactly one warning is collected.
    const std::string row = CellsText(14, 13, 67);
    if (row.find_first_not_of(' ') != std::string::npos) warnings.push_back(row);
  };
  EXPECT_EQ(Select(), 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("MAKEWILD.DAT cannot be opened (access denied)!"), std::string::npos) << warnings[0];
}

TEST_F(HomePathTest, AReadOnlyMakewildIsToldAsSuchToAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the host to another account";
  DemoHostDir host;
  ASSERT_TRUE(GiveTo(host.path(), NobodyId, NobodyId));
  // Root passes over permission bits, so the read-only file has its effect in the part run under
  // the other account.
  ASSERT_EQ(::chmod((host.path() + "MAKEWILD.DAT").c_str(), 0444), 0);
  ScopedEnv wchome("WCHOME", host.path());
  // The body reports through its return value instead of expectations: 0 for the right warning, 1
  // for a missing or different one, 2 when the window did not end through ESC.
  const ChildOutcome child = RunAsNobody([] {
    ScriptedScreen screen({KeyEnter, KeyEnter, KeyEsc});
    std::string warning;
    screen.backend().onKey = [&](KeyCode) {
      if (warning.empty() && CellsText(14, 13, 67).find("MAKEWILD") != std::string::npos)
        warning = CellsText(14, 13, 67);
    };
    if (Select() != 0) return 2;
    return warning.find("MAKEWILD.DAT cannot be opened (access denied)!") != std::string::npos ? 0 : 1;
  });
  // Being unable to run under the other account is a skip, kept apart from a wrong result.
  if (!child.ran) GTEST_SKIP() << child.why;
  EXPECT_EQ(child.status, 0);
}

TEST_F(HomePathTest, AHomePathLongerThan255CharactersIsToldAndNotCut) {
  TempDir base;
  ScopedCwd cwd(base.path());
  // A host whose path, cut to 255 characters, would be a shorter host.
  const std::string rel = std::string(120, 'a') + "/" + std::string(130, 'b');
  std::string error;
  // With that base of 20, the first 235 characters of rel complete a path of exactly 255, and a
  // real host is placed there. A cut path would therefore be accepted and its areas read.
  ASSERT_TRUE(WriteDemoHost(base.path() + rel.substr(0, 255 - base.path().size()), DemoHostOptions(), error))
      << error;
  ScopedEnv wchome("WCHOME", std::nullopt);
  ScopedEnv path("PATH", "");
  // With no home found the proposal is a lone separator, so one backspace empties the field.
  ScriptedScreen screen({KeyBackspace});
  screen.backend().Type(rel);
  screen.backend().Push({KeyEnter, KeyEnter, KeyEsc});
  std::vector<std::string> warnings;
  screen.backend().onKey = [&](KeyCode) {
    const std::string row = CellsText(14, 13, 67);
    if (row.find_first_not_of(' ') != std::string::npos) warnings.push_back(row);
  };
  EXPECT_EQ(Select(), 0);
  // Stops here when nothing was collected, since the next line reads the first element.
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("Home path longer than 255 characters!"), std::string::npos) << warnings[0];
  EXPECT_EQ(MakewildRecord.FileAreaCount(), 0) << "a cut path was taken for the home";
}

TEST_F(HomePathTest, AWchomeLongerThan255CharactersIsToldAndNotProposed) {
  ScopedEnv wchome("WCHOME", "/" + std::string(300, 'w') + "/");
  ScopedEnv path("PATH", "");
  ScriptedScreen screen({KeyEnter, KeyEsc});
  std::vector<std::string> warnings;
  std::string field;
  int keys = 0;
  screen.backend().onKey = [&](KeyCode) {
    // The value is rejected before anything is typed, so its warning is already up at the first
    // key. Enter dismisses it, and at the second key the counter has reached 2 and the field is
    // read.
    if (keys++ == 0) warnings.push_back(CellsText(14, 13, 67));
    if (keys == 2) field = FieldText();
  };
  EXPECT_EQ(Select(), 0);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("WCHOME is longer than 255 characters!"), std::string::npos) << warnings[0];
  // A stretch of the long value in the field would mean that it was proposed after all, whole or
  // cut.
  EXPECT_EQ(field.find("www"), std::string::npos) << field;
}

TEST_F(HomePathTest, DamagedMakewildIsAFatalError) {
  TempDir host;
  // The file exists and can be opened but is too short for its record. That ends the program with
  // code 1, where a wrong directory gives a warning and another try.
  host.Write("MAKEWILD.DAT", std::string(100, 'x'));
  ScopedEnv wchome("WCHOME", host.path());
  ScriptedScreen screen({KeyEnter});
  const ScreenNotices notices;  // the fatal error's line, as main() shows it
  EXPECT_EQ(Select(), 1);
  EXPECT_EQ(RowText(1).rfind("Fatal Error - Error reading file ", 0), 0u) << RowText(1);
  // Searches the transcript, not row 1, because the full path may carry the message past column 80
  // onto the next row.
  EXPECT_NE(ScreenTranscript().find(host.path() + "MAKEWILD.DAT Code - 100\n"), std::string::npos)
      << ScreenTranscript();
}

}  // namespace
