// The program's spine on the scripted screen: start screen, key bar,
// closing message, the "/D" report and the exit codes; and the command
// line of the program itself.
#include "app/flow.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "host/arealist.h"
#include "host/host.h"
#include "editor/listscreen.h"
#include "screen/dialogs.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "screen/screen_notices.h"

namespace {

// Kept as an array, not a pointer, because the tests use sizeof on it: 54 characters plus the
// terminating zero give 55.
const char Closing[] = "Thanks for using Arvolen4.10, a WildCat v4.1x utility!";

// A row of nothing but blanks gives an empty string: find_last_not_of answers npos, and npos + 1
// wraps to 0.
std::string Trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// The host state, the drive map and the area list are shared by the whole process, so a test that
// skipped this fixture could see what an earlier one left behind.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramHost().Reset();
    ClearDriveMap();
  }
  // Also runs after a test whose program run has already released the list, so FreeAreaList has to
  // accept a null AreaList.
  void TearDown() override { FreeAreaList(); }
};

TEST_F(FlowTest, StartScreenWhileTheHomeWindowIsUp) {
  DemoHostDir host(HostPreset::TwelveAreas());
  ScopedEnv wchome("WCHOME", host.path());
  ScriptedScreen screen({KeyEsc});
  bool seen = false;
  // The hook runs while the program waits for a key. That is the moment to look at the window,
  // since the closing sequence has cleared the screen by the time RunProgram returns.
  screen.backend().onKey = [&](KeyCode) {
    seen = true;
    EXPECT_EQ(CellsText(1, 1, 18), " Arvolen4.10 v1.01");
    for (int col = 1; col <= 18; ++col) EXPECT_EQ(AttrAt(1, col), 0x30) << col;
    for (int col = 19; col <= 80; ++col) {
      EXPECT_EQ(CharAt(1, col), ' ') << col;
      EXPECT_EQ(AttrAt(1, col), 0x36) << col;
    }
    // '▒' on blue everywhere but row 1, the window and its shadow; the key
    // bar is not there yet.
    for (int row = 2; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        // The frame spans rows 10 to 15 and columns 12 to 68. Its shadow adds one row below and
        // two columns to the right, hence 16 and 70.
        bool window = row >= 10 && row <= 16 && col >= 12 && col <= 70;
        if (window) continue;
        // ASSERT leaves just this lambda, so the first wrong cell stops the scan instead of
        // reporting up to 1507 of them. The program run itself goes on.
        ASSERT_EQ(CharAt(row, col), 0xB1) << row << "," << col;
        ASSERT_EQ(AttrAt(row, col), 0x17) << row << "," << col;
      }
    EXPECT_EQ(CharAt(10, 12), 0xD5);
  };
  EXPECT_EQ(RunProgram({}), 0);
  // Without this check the test would pass even if the hook, and the expectations inside it, had
  // not run.
  EXPECT_TRUE(seen);
}

TEST_F(FlowTest, EscInTheHomeWindowEndsWithTheClosingMessageOnly) {
  // An empty directory holds no host, so this also shows that ESC ends the program before the
  // proposed path is checked.
  TempDir nowhere;
  ScopedEnv wchome("WCHOME", nowhere.path());
  for (const char* arg : {"", "/D"}) {
    ScriptedScreen screen({KeyEsc});
    std::vector<std::string> args;
    if (*arg) args.push_back(arg);
    EXPECT_EQ(RunProgram(args), 0) << arg;
    EXPECT_EQ(RowText(1), std::string(80, ' '));
    // sizeof counts the terminating zero, which the + 1 gives back: 80 - 55 + 1 = 26 blanks fill
    // the row after the 54 characters.
    EXPECT_EQ(RowText(2), std::string(Closing) + std::string(80 - sizeof Closing + 1, ' '));
    // The message is on row 2 and row 3 stays blank, which leaves the cursor on row 4, where the
    // memory report would begin.
    EXPECT_EQ(TheScreen().cursorRow, 4);
    EXPECT_EQ(TheScreen().cursorCol, 1);
    EXPECT_TRUE(TheScreen().cursorVisible);
    EXPECT_EQ(AttrAt(2, 1), 0x07);
    EXPECT_EQ(ScreenTranscript(), std::string(1, '\n').append(Closing).append("\n\n")) << arg;
  }
}

TEST_F(FlowTest, KeyBarCommandsAndHiddenCursorOnTheListScreen) {
  DemoHostDir host(HostPreset::TwelveAreas());
  ScopedEnv wchome("WCHOME", host.path());
  ScriptedScreen screen({KeyEnter, KeyEsc});
  int keys = 0;
  screen.backend().onKey = [&](KeyCode) {
    // The first key is read by the home window, the second by the list screen. The post-increment
    // compares 0 and then 1, so the checks run at the second key and the counter ends at 2.
    if (keys++ != 1) return;
    // Both column bounds are inclusive: {7, 10} holds the four characters of " Tag".
    struct Segment {
      int from, to;
      const char* text;
      uint8_t attr;
    } segments[] = {
        {1, 6, " SPACE", 0x74},     {7, 10, " Tag", 0x70},      {11, 18, "   Alt+I", 0x74},
        {19, 25, " Insert", 0x70},  {26, 33, "   Alt+C", 0x74}, {34, 39, " Clear", 0x70},
        {40, 47, "   Alt+D", 0x74}, {48, 54, " Delete", 0x70},  {55, 60, "   F10", 0x74},
        {61, 68, " Process", 0x70}, {69, 74, "   ESC", 0x7E},   {75, 80, " Exit ", 0x70},
    };
    // Checks the table along with the screen: a segment has to start right after the one before
    // it, and the last has to end at 80, so no column of the key bar goes unchecked.
    int expectedCol = 1;
    for (const Segment& s : segments) {
      EXPECT_EQ(s.from, expectedCol);
      EXPECT_EQ(CellsText(25, s.from, s.to), s.text);
      for (int col = s.from; col <= s.to; ++col) EXPECT_EQ(AttrAt(25, col), s.attr) << col;
      expectedCol = s.to + 1;
    }
    EXPECT_EQ(expectedCol, 81);
    EXPECT_FALSE(TheScreen().cursorVisible);
    EXPECT_EQ(CellsText(1, 1, 18), " Arvolen4.10 v1.01");
  };
  EXPECT_EQ(RunProgram({"/D"}), 0);  // ESC without changes: no report
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(ScreenTranscript(), std::string(1, '\n').append(Closing).append("\n\n"));
  EXPECT_EQ(AreaList, nullptr);  // released by the closing sequence
}

// The option counts in either case, but it must be the whole first argument: "/DD" and a "/D" in
// second place give no report.
TEST_F(FlowTest, MemoryReportFollowsTheFirstArgumentOnly) {
  DemoHostDir host(HostPreset::TwelveAreas());
  ScopedEnv wchome("WCHOME", host.path());
  struct Case {
    std::vector<std::string> args;
    bool report;
  } cases[] = {
      {{"/D"}, true},  {{"/d"}, true},  {{"/D", "extra"}, true}, {{"x", "/D"}, false},
      {{}, false},     {{"/DD"}, false}, {{"-d"}, false},
  };
  // regex_match has to cover the full 80-column row, hence the trailing " *". The figures differ
  // between runs, so just their form is compared.
  const std::regex start("Starting memory: [0-9]+ *"), end("  Ending memory: [0-9]+ *"),
      budget("   Cache budget: [0-9]+ \\(file blocks [0-9]+, index pages [0-9]+\\) *");
  for (const Case& c : cases) {
    // A move marks the list changed; ESC then asks, and Y returns to the
    // main flow, which writes the report.
    ScriptedScreen screen({KeyEnter, KeyAltI, KeyEsc, KeyCode('Y')});
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(RunProgram(c.args), 0) << label;
    EXPECT_EQ(CellsText(2, 1, 54), Closing) << label;
    if (c.report) {
      EXPECT_TRUE(std::regex_match(RowText(4), start)) << label << ": " << RowText(4);
      EXPECT_TRUE(std::regex_match(RowText(5), end)) << label << ": " << RowText(5);
      EXPECT_TRUE(std::regex_match(RowText(6), budget)) << label << ": " << RowText(6);
      // Three report lines on rows 4 to 6 move the cursor from row 4 to row 7.
      EXPECT_EQ(TheScreen().cursorRow, 7);
      EXPECT_EQ(ScreenTranscript(), std::string(1, '\n').append(Closing).append("\n\n") + Trimmed(RowText(4)) + "\n" +
                                        Trimmed(RowText(5)) + "\n" + Trimmed(RowText(6)) + "\n");
    } else {
      EXPECT_EQ(RowText(4), std::string(80, ' ')) << label;
      EXPECT_EQ(TheScreen().cursorRow, 4);
    }
  }
}

TEST_F(FlowTest, FatalErrorEndsWithCodeOneAndItsLineOnly) {
  TempDir host;
  host.Write("MAKEWILD.DAT", std::string(10, '\0'));  // too short for its record
  ScopedEnv wchome("WCHOME", host.path());
  ScriptedScreen screen({KeyEnter});
  // Has to exist before RunProgram starts, or the error line would not reach the scripted screen.
  const ScreenNotices notices;  // the fatal error's line, as main() shows it
  EXPECT_EQ(RunProgram({"/D"}), 1);
  std::string t = ScreenTranscript();
  // rfind with position 0 tests for a prefix: it finds the text at the very start or not at all.
  EXPECT_EQ(t.rfind("Fatal Error - Error reading file ", 0), 0u) << t;
  // The file name follows a temporary path of unknown length. The transcript joins a line that
  // wraps at column 80, so the search works where a single row might hold half the name.
  EXPECT_NE(t.find("MAKEWILD.DAT Code - 100\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Thanks"), std::string::npos);
  EXPECT_EQ(t.find("memory"), std::string::npos);
}

TEST(ScreenTranscriptTest, RowsUpToTheCursorTrimmedAsUtf8) {
  ScriptedScreen screen;
  WriteAt("top   ", 1, 1, 0x07);
  WriteAt("\xB1 grey", 3, 3, 0x07);
  WriteAt("below the cursor", 9, 1, 0x07);
  // GotoXY takes the column first, WriteAt the row first. The cursor goes to row 5, so row 9 stays
  // out of the transcript.
  GotoXY(1, 5);
  EXPECT_EQ(ScreenTranscript(), "top\n\n  \xE2\x96\x92 grey\n\n");
  // The cursor's own row counts once it holds text. While blank, it added no line.
  WriteAt("half", 5, 1, 0x07);
  EXPECT_EQ(ScreenTranscript(), "top\n\n  \xE2\x96\x92 grey\n\nhalf\n");
  // A line wrapped at column 80 reads whole.
  WriteAt(std::string(80, 'w'), 2, 1, 0x07);
  // A row filled to column 80 gets no line break, so row 3 follows it directly, with its two
  // leading blanks.
  EXPECT_EQ(ScreenTranscript(), "top\n" + std::string(80, 'w') + "  \xE2\x96\x92 grey\n\nhalf\n");
}

// The program binary: options handled before the full screen starts.
class ProgramCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable lets a run choose another build directory; otherwise the path compiled in as a
    // macro applies.
    const char* build = std::getenv("ARVOLEN_BUILD_DIR");
    program_ = std::string(build ? build : ARVOLEN_BUILD_DIR) + "/arvolen";
    struct stat st;
    // A skip in SetUp also keeps the test body from running, so a missing binary does not count as
    // a failure.
    if (::stat(program_.c_str(), &st) != 0) GTEST_SKIP() << program_ << " not built";
  }
  // Runs the program with stdin from /dev/null; answers its exit code and
  // what it wrote to standard output and standard error.
  int Run(const std::string& args, std::string& out, std::string& err, const std::string& env = "") {
    // The shell splits args into words, so a caller quotes what must stay together. env is placed
    // before the command as an assignment and holds for this one run. The output files are
    // overwritten by the next call.
    std::string cmd = env + " '" + program_ + "' " + args + " </dev/null >'" + dir_.File("out") +
                      "' 2>'" + dir_.File("err") + "'";
    int status = std::system(cmd.c_str());
    out = dir_.Read("out");
    err = dir_.Read("err");
    // system() answers a wait status, not an exit code. -1 stands for an end that was not a normal
    // exit and matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string program_;
  TempDir dir_;
};

TEST_F(ProgramCommand, VersionHelpAndBadDriveMaps) {
  std::string out, err;
  EXPECT_EQ(Run("--version", out, err), 0);
  EXPECT_EQ(out, "arvolen 1.01\n");
  EXPECT_EQ(Run("/D --help", out, err), 0);
  for (const char* word : {"/D", "--drive", "WCHOME", "ARVOLEN_DRIVES"})
    EXPECT_NE(out.find(word), std::string::npos) << word;

  // The values are wrong in different ways: missing, without "=", with a relative directory, or
  // two maps in one option. In the last case one good entry does not save the bad one after it.
  // The inner quotes keep ";" from ending the shell command.
  struct Bad {
    std::string args, env;
  } bad[] = {
      {"--drive", ""},
      {"--drive C:/srv", ""},
      {"--drive=C=relative", ""},
      {"--drive 'C=/a;D=/b'", ""},
      {"", "ARVOLEN_DRIVES='C=/ok;bad'"},
  };
  for (const Bad& b : bad) {
    // Code 2 marks a bad command line, as opposed to 1 for a failure of the program itself.
    EXPECT_EQ(Run(b.args, out, err, b.env), 2) << b.args << b.env;
    EXPECT_NE(err.find("arvolen: "), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(ProgramCommand, NoTerminalIsAClearErrorWithCodeOne) {
  std::string out, err;
  // The arguments are valid, so the run gets past option handling. It then fails because Run
  // connects no terminal: input is /dev/null and output goes to files.
  EXPECT_EQ(Run("--drive C=/tmp /D", out, err), 1);
  EXPECT_NE(err.find("terminal"), std::string::npos) << err;
  EXPECT_TRUE(out.empty()) << out;
}

}  // namespace
