// Key and colour translation of the terminal backend (no terminal needed).
#include <gtest/gtest.h>

#include <unistd.h>

#include "terminal/terminal.h"

namespace {

// Checks the functions that turn characters, characters after ESC and whole escape sequences into
// key codes, with 0 for input that has no key, and the mapping of DOS colours to curses. The
// tables call these functions directly, so no terminal is opened. The last test checks that the
// backend refuses to start without one.
TEST(TerminalKeysTest, Characters) {
  struct Case {
    char32_t ch;
    KeyCode key;
  };
  const Case table[] = {
      {U'\r', KeyEnter}, {U'\n', KeyEnter}, {0x7F, KeyBackspace}, {0x08, KeyBackspace},
      {0x1B, KeyEsc},    {U'\t', KeyTab},   {U' ', KeySpace},     {U'a', 'a'},
      {U'Z', 'Z'},       {U'\\', '\\'},     {U'é', 0x82},         {U'Ü', 0x9A},
      {U'▒', 0xB1},      {U'€', 0},         {0x01, 0x01},
  };
  for (const Case& c : table) EXPECT_EQ(KeyOfCharacter(c.ch), c.key) << uint32_t(c.ch);
}

TEST(TerminalKeysTest, EscapeThenFollower) {
  struct Case {
    char32_t ch;
    KeyCode key;
  };
  // The digit codes rise in steps of 0x100: '1' is 0x7800, so '9' is 0x7800 + 8 * 0x100 = 0x8000.
  const Case table[] = {
      {U'i', KeyAltI}, {U'I', KeyAltI}, {U'c', KeyAltC}, {U'd', KeyAltD}, {U'1', 0x7800},
      {U'9', 0x8000},  {U'0', 0x8100},  {U'-', 0x8200},  {U'=', 0x8300}, {U'[', 0},
      {0x1B, 0},       {U' ', 0},       {U'é', 0},
  };
  for (const Case& c : table) EXPECT_EQ(AltKeyOfFollower(c.ch), c.key) << uint32_t(c.ch);
}

TEST(TerminalKeysTest, DosColourOrderToCurses) {
  // black, blue, green, cyan, red, magenta, brown, light grey
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The two orders swap bits 0 and 2, blue and red: cyan is 3 (011) in DOS and 6 (110) in curses.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(CursesColourOfDos(c), expected[c]) << c;
}

}  // namespace

namespace {

TEST(TerminalKeysTest, UnknownEscapeSequences) {
  struct Case {
    const char* seq;
    KeyCode key;
  };
  // Sequences are passed without their ESC. A modifier is dropped, so [1;5C is plain KeyRight, and
  // unfinished or unknown sequences give 0.
  const Case table[] = {
      {"[A", KeyUp},      {"OB", KeyDown},    {"[1;5C", KeyRight}, {"[D", KeyLeft},
      {"[H", KeyHome},    {"OF", KeyEnd},     {"[1~", KeyHome},    {"[7~", KeyHome},
      {"[4~", KeyEnd},    {"[2~", KeyInsert}, {"[3~", KeyDelete},  {"[5~", KeyPgUp},
      {"[6~", KeyPgDn},   {"OP", KeyF1},      {"[11~", KeyF1},     {"[21~", KeyF10},
      {"[20~", 0x4300},   {"OM", KeyEnter},   {"[99~", 0},         {"[~", 0},
      {"[x", 0},          {"[", 0},           {"", 0},             {"X1", 0},
      {"[123~", 0},       {"[2$~", 0},
  };
  for (const Case& c : table) EXPECT_EQ(KeyOfEscapeSequence(c.seq), c.key) << c.seq;
}

}  // namespace

namespace {

TEST(TerminalBackendTest, RefusesWithoutATerminal) {
  // One redirected stream is enough for the refusal, so the test is skipped only when both are
  // terminals.
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) GTEST_SKIP() << "running in a terminal";
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartTerminalBackend(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("terminal"), std::string::npos);
}

}  // namespace
