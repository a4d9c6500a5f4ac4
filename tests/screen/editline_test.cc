// The line editor and the yes/no prompt, driven by scripted keys.
#include <gtest/gtest.h>

#include "screen/kit.h"
#include "screen/scripted.h"

namespace {

// Runs EditLine in the home-path window's place: field from column 22 of
// screen row 12, `width` columns, text in 0x70.
struct EditRun {
  // True when Esc ended the edit; text then still holds the initial value.
  bool escaped = false;
  std::string text;
};

// Runs one edit from the first key to the last and returns its outcome. The keys must end with
// Enter or Esc, and neither may come earlier: a script that runs out throws, and one with keys
// left over fails the check on remaining().
EditRun Edit(std::vector<KeyCode> keys, std::string initial, int width = 40, int maxLength = 255) {
  ScriptedScreen screen(keys);
  Window* w = nullptr;
  EXPECT_TRUE(WindowCreate(w, 12, 10, 68, 15, true, true, false, 0x1F, 0x1F, 0x1F, ""));
  EXPECT_TRUE(WindowShow(w));
  EditRun r;
  r.text = std::move(initial);
  // Makes row 2, column 4 count from the window: screen row 10 + 2 = 12 and column 12 + 4 = 16,
  // where the 6-character prompt starts and puts the field at 22.
  WindowRelative = true;
  EditLine("Path: ", 2, 4, width, 0x1F, 0x70, 0x70, r.escaped, r.text, maxLength);
  // The option is global, so it is switched off again before other calls that expect screen
  // positions.
  WindowRelative = false;
  EXPECT_EQ(screen.backend().remaining(), 0u);
  WindowCloseTop();
  WindowFree(w);
  return r;
}

std::vector<KeyCode> Keys(const std::string& typed, std::vector<KeyCode> after = {KeyEnter}) {
  std::vector<KeyCode> k;
  // The unsigned type keeps bytes from 0x80 up as positive codes; a signed char would be
  // sign-extended to a different key.
  for (unsigned char c : typed) k.push_back(KeyCode(c));
  k.insert(k.end(), after.begin(), after.end());
  return k;
}

TEST(EditLineTest, PromptFieldAndPosition) {
  ScriptedScreen screen({KeyEnter});
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 12, 10, 68, 15, true, true, false, 0x1F, 0x1F, 0x1F,
                           " WildCat Home Path "));
  ASSERT_TRUE(WindowShow(w));
  // Starts as true so that the check below proves Enter sets it to false.
  bool escaped = true;
  std::string text = "C:\\WC\\";
  // Hidden first, to show that the editor turns the cursor on while it waits and then restores the
  // earlier state.
  HideCursor();
  screen.backend().onKey = [](KeyCode) {
    EXPECT_TRUE(TheScreen().cursorVisible);
    EXPECT_EQ(TheScreen().cursorRow, 12);
    EXPECT_EQ(TheScreen().cursorCol, 22 + 6);  // after the text
  };
  WindowRelative = true;
  EditLine("Path: ", 2, 4, 40, 0x1F, 0x70, 0x70, escaped, text);
  EXPECT_FALSE(escaped);
  EXPECT_EQ(text, "C:\\WC\\");
  EXPECT_FALSE(TheScreen().cursorVisible);  // hidden again, as before
  EXPECT_EQ(CellsText(12, 16, 21), "Path: ");
  EXPECT_EQ(AttrAt(12, 16), 0x1F);
  EXPECT_EQ(CellsText(12, 22, 27), "C:\\WC\\");
  // The field is 40 columns wide, 22 to 61, and is coloured to its full width, past the end of the
  // text.
  for (int col = 22; col <= 61; ++col) EXPECT_EQ(AttrAt(12, col), 0x70) << col;
  EXPECT_EQ(AttrAt(12, 62), 0x1F);
  EXPECT_EQ(AttrAt(12, 21), 0x1F);
  WindowCloseTop();
  WindowFree(w);
}

TEST(EditLineTest, AbsolutePositionWithoutRelativeOption) {
  ScriptedScreen screen({KeyEnter});
  bool escaped = false;
  std::string text = "x";
  EditLine("Name: ", 5, 10, 8, 0x1F, 0x70, 0x70, escaped, text);
  EXPECT_EQ(CellsText(5, 10, 16), "Name: x");
  // The prompt takes columns 10 to 15 and the 8-column field 16 to 23, so column 24 keeps the
  // screen's own attribute.
  EXPECT_EQ(AttrAt(5, 23), 0x70);
  EXPECT_EQ(AttrAt(5, 24), 0x07);
}

TEST(EditLineTest, EditingKeys) {
  struct Case {
    const char* name;
    std::string initial;
    std::vector<KeyCode> keys;
    std::string expected;
  };
  // The cursor starts at the end of the initial text. A character typed as the first key replaces
  // that text; after End, an arrow or another editing key it is inserted instead. For "C:\" and
  // Left, W and C go in before the backslash, giving "C:WC\". For "abcdef", Home and Delete leave
  // "bcdef", Right moves onto c, and Delete leaves "bdef".
  const Case table[] = {
      {"typing replaces a proposal", "C:\\", Keys("WC\\"), "WC\\"},
      {"End keeps it and types on", "C:\\", {KeyEnd, 'W', 'C', '\\', KeyEnter}, "C:\\WC\\"},
      {"an arrow keeps it", "C:\\", {KeyLeft, 'W', 'C', KeyEnter}, "C:WC\\"},
      {"only the first key replaces", "old", Keys("new"), "new"},
      {"empty start", "", Keys("D:\\BBS"), "D:\\BBS"},
      {"backspace", "C:\\WCX", {KeyBackspace, KeyEnter}, "C:\\WC"},
      {"backspace at start", "ab", {KeyHome, KeyBackspace, KeyEnter}, "ab"},
      {"home then insert", "WC", {KeyHome, 'C', ':', '\\', KeyEnter}, "C:\\WC"},
      {"delete at cursor", "abcdef", {KeyHome, KeyDelete, KeyRight, KeyDelete, KeyEnter}, "bdef"},
      {"delete at end", "ab", {KeyDelete, KeyEnter}, "ab"},
      {"left and insert", "ac", {KeyLeft, 'b', KeyEnter}, "abc"},
      {"left stops at start", "b", {KeyLeft, KeyLeft, KeyLeft, 'a', KeyEnter}, "ab"},
      {"right stops at end", "a", {KeyHome, KeyRight, KeyRight, 'b', KeyEnter}, "ab"},
      {"end after home", "ab", {KeyHome, KeyEnd, 'c', KeyEnter}, "abc"},
      {"other keys ignored", "ab", {KeyF10, KeyAltI, KeyUp, KeyTab, KeyEnter}, "ab"},
      {"code page letters", "", {0x82, 0x9A, KeyEnter}, "\x82\x9A"},
  };
  for (const Case& c : table) {
    EditRun r = Edit(c.keys, c.initial);
    EXPECT_FALSE(r.escaped) << c.name;
    EXPECT_EQ(r.text, c.expected) << c.name;
  }
}

TEST(EditLineTest, EscapeLeavesTheTextAndSaysSo) {
  // The working text had become "XY" by the time Esc came; the caller's string must not show any
  // of it.
  EditRun r = Edit(Keys("XYZ", {KeyBackspace, KeyEsc}), "C:\\WC\\");
  EXPECT_TRUE(r.escaped);
  EXPECT_EQ(r.text, "C:\\WC\\");
}

TEST(EditLineTest, LengthLimit) {
  // A proposal longer than maxLength is cut; typing past it is ignored.
  EditRun r = Edit({KeyEnd, 'x', 'y', 'z', KeyEnter}, "abcdefgh", 40, 5);
  EXPECT_EQ(r.text, "abcde");
  // No limit is passed, so the helper's default of 255 applies and the last 45 of the 300 keys are
  // dropped.
  r = Edit(Keys(std::string(300, 'p')), "", 40);
  EXPECT_EQ(r.text, std::string(255, 'p'));
}

TEST(EditLineTest, LongTextScrollsInTheField) {
  const std::string path = "/srv/bbs/hosts/wildcat/node-one/home";  // 36 characters
  ScriptedScreen screen({KeyHome, KeyRight, KeyEnd, 'X', KeyEnter});
  bool escaped = false;
  std::string text = path;
  std::vector<std::string> fields;
  std::vector<int> cursorCols;
  // The callback runs before a key takes effect, so entry i shows the field after i keys: entry 0
  // is the untouched start and entry 1 the result of Home.
  screen.backend().onKey = [&](KeyCode) {
    fields.push_back(CellsText(5, 7, 16));
    cursorCols.push_back(TheScreen().cursorCol);
  };
  EditLine("P: ", 5, 4, 10, 0x1F, 0x70, 0x4E, escaped, text);  // field: columns 7-16
  ASSERT_EQ(fields.size(), 5u);
  // At the end: a left marker, the last 8 characters, the cursor on a blank.
  EXPECT_EQ(fields[0], "<" + path.substr(28) + " ");
  EXPECT_EQ(cursorCols[0], 16);
  // Home: the start of the text and a right marker.
  EXPECT_EQ(fields[1], path.substr(0, 9) + ">");
  EXPECT_EQ(cursorCols[1], 7);
  EXPECT_EQ(fields[2], path.substr(0, 9) + ">");
  EXPECT_EQ(cursorCols[2], 8);
  // End brings back the very view the edit began with, marker and blank cursor cell included.
  EXPECT_EQ(fields[3], fields[0]);
  EXPECT_EQ(text, path + "X");
  // After Enter the field shows the start of the text, markers in controlAttr.
  EXPECT_EQ(CellsText(5, 7, 16), (path + "X").substr(0, 9) + ">");
  EXPECT_EQ(AttrAt(5, 16), 0x4E);
  EXPECT_EQ(AttrAt(5, 15), 0x70);
}

TEST(EditLineTest, MovingRightPastTheFieldScrollsOneColumn) {
  const std::string text26 = "abcdefghijklmnopqrstuvwxyz";
  std::vector<KeyCode> keys = {KeyHome};
  // Nine moves from the start put the cursor on index 9; entry 1 follows Home, so entry 1 + k
  // follows k moves.
  for (int i = 0; i < 9; ++i) keys.push_back(KeyRight);
  keys.push_back(KeyEnter);
  ScriptedScreen screen(keys);
  std::vector<std::string> fields;
  screen.backend().onKey = [&](KeyCode) { fields.push_back(CellsText(1, 1, 10)); };
  bool escaped = false;
  std::string text = text26;
  EditLine("", 1, 1, 10, 0x07, 0x70, 0x70, escaped, text);
  // Cursor on 'i' (index 8) still fits beside the marker; on 'j' the view moves.
  EXPECT_EQ(fields[9], "abcdefghi>");
  // The view now begins at index 1. The left marker covers 'b', c to j fill the eight columns
  // between, and the right marker covers 'k'.
  EXPECT_EQ(fields[10], "<cdefghij>");
  EXPECT_EQ(TheScreen().cursorCol, 1);  // drawn from the start afterwards
}

TEST(AskYesNoTest, AnswersAndDefault) {
  struct Case {
    std::vector<KeyCode> keys;
    char defaultAnswer;
    bool yes;
  };
  // Either letter counts in both cases and overrides the default, while Enter takes the default.
  // Other keys, Esc among them, are skipped and the wait goes on.
  const Case table[] = {
      {{'Y'}, 'Y', true},
      {{'y'}, 'N', true},
      {{'n'}, 'Y', false},
      {{'N'}, 'Y', false},
      {{KeyEnter}, 'Y', true},
      {{KeyEnter}, 'N', false},
      {{'x', KeyEsc, KeyF10, ' ', KeyDown, 'n'}, 'Y', false},
      {{'q', '1', 'Y'}, 'N', true},
  };
  for (const Case& c : table) {
    ScriptedScreen screen(c.keys);
    EXPECT_EQ(AskYesNo("Changes were made, still want to QUIT?", 12, 18, 0x4F, c.defaultAnswer),
              c.yes);
    // The answer is the last key of each script, so nothing left over means the keys before it
    // were read and passed by.
    EXPECT_EQ(screen.backend().remaining(), 0u);
  }
}

TEST(AskYesNoTest, PromptCursorAndEcho) {
  ScriptedScreen screen({'z', KeyEnter});
  HideCursor();
  int waits = 0;
  screen.backend().onKey = [&](KeyCode) {
    ++waits;
    EXPECT_TRUE(TheScreen().cursorVisible);
    EXPECT_EQ(TheScreen().cursorRow, 12);
    // The 38-character question and the 5 characters of " [Y] " make 43, filling columns 18 to 60
    // and leaving the cursor at 61.
    EXPECT_EQ(TheScreen().cursorCol, 18 + 43);
  };
  const std::string prompt = "Changes were made, still want to QUIT? [Y] ";
  EXPECT_TRUE(AskYesNo("Changes were made, still want to QUIT?", 12, 18, 0x4F, 'Y'));
  // One wait for the ignored 'z' and one for Enter.
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(CellsText(12, 18, 18 + 42), prompt);
  EXPECT_EQ(AttrAt(12, 18), 0x4F);
  EXPECT_EQ(AttrAt(12, 60), 0x4F);
  EXPECT_EQ(CharAt(12, 61), 'Y');  // the answer is echoed
  EXPECT_FALSE(TheScreen().cursorVisible);
}

TEST(ScriptTest, RunningOutOfKeysThrows) {
  ScriptedScreen screen({'a'});
  EXPECT_EQ(WaitKey(), 'a');
  // An empty script throws rather than waits, so a test with too few keys fails instead of
  // hanging.
  EXPECT_THROW(WaitKey(), ScriptExhausted);
  screen.backend().Type("ok");
  EXPECT_EQ(screen.backend().remaining(), 2u);
  EXPECT_EQ(WaitKey(), 'o');
  // Counts 'a' and 'o'; the wait that threw added nothing.
  EXPECT_EQ(screen.backend().keysRead(), 2);
}

}  // namespace
