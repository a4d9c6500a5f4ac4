// Status and error windows: geometry, spinner, key handling.
#include "screen/dialogs.h"

#include <gtest/gtest.h>

#include "screen/scripted.h"

namespace {

// Drives the error and status windows on a scripted screen and compares frame, text, attributes
// and cursor with expected cells. An error window is up only while ShowError waits for a key, so
// its look is checked in the onKey callback and the restored screen after the call returns. Status
// windows are opened, updated and closed by the tests themselves. The spinner character is global
// and carries on from one window to the next, and a creation hook that returns false makes opening
// a window fail.
constexpr uint8_t Bar = 0xB3;

struct ErrorGeometry {
  std::string message;
  // Frame columns and the first message column. One blank precedes the text and two follow it: 40
  // characters from 20 end at 59, blanks fill 60 and 61, and the frame is at 62.
  int left, right, textCol;
};

class ErrorWindowTest : public ::testing::TestWithParam<ErrorGeometry> {};

TEST_P(ErrorWindowTest, WindowSpansMessageWithMarginsAndRestoresScreen) {
  const ErrorGeometry& g = GetParam();
  ScriptedScreen screen({KeyEnter});
  // Row 10 gets a pattern so that cells the window clears, leaves alone and later restores can be
  // told from an empty screen.
  WriteAt(std::string(80, 'x'), 10, 1, 0x17);
  const std::string before = ScreenText(), beforeAttrs = ScreenAttrs();
  // Proves that the callback ran; otherwise its checks could be skipped and the test still pass.
  bool checked = false;
  screen.backend().onKey = [&](KeyCode) {
    checked = true;
    EXPECT_EQ(CharAt(8, g.left), 0xD5);
    EXPECT_EQ(CharAt(8, g.right), 0xB8);
    EXPECT_EQ(CharAt(12, g.left), 0xD4);
    EXPECT_EQ(CharAt(12, g.right), 0xBE);
    EXPECT_EQ(CharAt(10, g.left), 0xB3);
    EXPECT_EQ(CharAt(10, g.right), 0xB3);
    EXPECT_EQ(AttrAt(8, g.left), 0x4E);
    EXPECT_NE(CellsText(8, g.left, g.right).find(" ERROR! "), std::string::npos);
    EXPECT_EQ(CellsText(10, g.textCol, g.textCol + int(g.message.size()) - 1), g.message);
    EXPECT_EQ(CharAt(10, g.textCol - 1), ' ');  // interior cleared, margin blank
    EXPECT_EQ(AttrAt(10, g.textCol), 0x4E);
    EXPECT_EQ(AttrAt(10, g.textCol - 1), 0x4E);
    // Outside the window (and its shadow) nothing changed.
    EXPECT_EQ(CharAt(10, g.left - 1), 'x');
    EXPECT_FALSE(TheScreen().cursorVisible);
  };
  ShowError(g.message);
  EXPECT_TRUE(checked);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(ScreenAttrs(), beforeAttrs);
  EXPECT_TRUE(TheScreen().cursorVisible);
}

// Test names come from the message length, here 40, 50 and 32. They must be unique, so another
// message of one of these lengths needs a different naming scheme.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorWindowTest,
    ::testing::Values(ErrorGeometry{"Sorry, TAGGING limit is set to 50 areas!", 18, 62, 20},
                      ErrorGeometry{"You can't select a TAGGED area as an insert point!", 13, 67, 15},
                      ErrorGeometry{"This operation is not permitted!", 22, 58, 24}),
    [](const auto& info) { return "Width" + std::to_string(info.param.message.size()); });

TEST(ErrorWindow, AnyKeyClosesIt) {
  for (KeyCode key : {KeyCode('q'), KeyF10, KeyDown, KeyEsc, KeyAltD}) {
    // The second key is a spare: reading more than one key would show up as a count of 2.
    ScriptedScreen screen({key, KeyCode('z')});
    ShowError("Something went wrong");
    EXPECT_EQ(screen.backend().keysRead(), 1) << std::hex << key;
    // Row 8, column 28 is where the top left corner of a 20-character message's window stood.
    EXPECT_EQ(CharAt(8, 28), ' ') << "window still shown after key " << std::hex << key;
  }
}

TEST(ErrorWindow, TooWideMessageIsCutToFitTheScreen) {
  ScriptedScreen screen({KeyEnter});
  std::string message(90, 'M');
  screen.backend().onKey = [&](KeyCode) {
    EXPECT_EQ(CharAt(8, 1), 0xD5);
    EXPECT_EQ(CharAt(8, 79), 0xB8);
    // The frame spans columns 1 to 79, so with the same margins the text runs from 3 to 76, which
    // leaves 74 of the 90 characters.
    EXPECT_EQ(CellsText(10, 3, 76), std::string(74, 'M'));
  };
  ShowError(message);
  EXPECT_EQ(screen.backend().keysRead(), 1);
}

TEST(ErrorWindow, NoWindowMeansNoWaitAndNothingShown) {
  ScriptedScreen screen({KeyEnter});
  SetWindowCreateHook([] { return false; });
  const std::string before = ScreenText();
  ShowError("Sorry, TAGGING limit is set to 50 areas!");
  SetWindowCreateHook(nullptr);
  // A key was available but not taken, so the caller's next key isn't lost to a window nobody saw.
  EXPECT_EQ(screen.backend().keysRead(), 0);
  EXPECT_EQ(ScreenText(), before);
}

TEST(Spinner, CyclesThroughFourCharactersAndLeavesOthersAlone) {
  ScriptedScreen screen;  // a fresh screen's spinner is the bar
  const uint8_t expected[] = {'/', '-', '\\', Bar, '/', '-'};
  for (uint8_t e : expected) {
    AdvanceSpinner();
    EXPECT_EQ(Spinner, e);
  }
  // A character outside the cycle has no successor, so advancing must keep it.
  Spinner = '*';
  AdvanceSpinner();
  EXPECT_EQ(Spinner, '*');
}

TEST(StatusWindow, FrameHeaderAndSpinnerContinueAcrossWindows) {
  ScriptedScreen screen;
  Window* w = nullptr;
  ASSERT_TRUE(OpenStatusWindow(w));
  EXPECT_EQ(CharAt(10, 15), 0xD5);
  EXPECT_EQ(CharAt(14, 65), 0xBE);
  EXPECT_NE(CellsText(10, 15, 65).find(" Status "), std::string::npos);
  EXPECT_EQ(AttrAt(12, 40), 0x1F);
  EXPECT_EQ(AttrAt(15, 20), 0x08);  // shadow below
  ShowSpinner();
  EXPECT_EQ(CellsText(13, 39, 41), "(/)");  // the first spinner of a run is a slash
  ShowSpinner();
  EXPECT_EQ(CellsText(13, 39, 41), "(-)");
  CloseStatusWindow(w);
  // Closing also clears the caller's pointer, which lets it be handed to OpenStatusWindow again
  // below.
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(CharAt(10, 15), ' ');

  ASSERT_TRUE(OpenStatusWindow(w, 15));  // the log step's taller window
  // Only the bottom edge moves, from row 14 to 15; the spinner stays on row 13.
  EXPECT_EQ(CharAt(15, 15), 0xD4);
  // The first window stopped at '-', so the new one goes on with the backslash instead of starting
  // over.
  ShowSpinner();
  EXPECT_EQ(CellsText(13, 39, 41), "(\\)");
  ShowSpinner();
  EXPECT_EQ(CellsText(13, 39, 41), "(\xB3)");
  EXPECT_EQ(AttrAt(13, 40), 0x1F);
  CloseStatusWindow(w);
}

TEST(StatusWindow, FailsCleanlyWhenNoWindowCanBeMade) {
  ScriptedScreen screen;
  SetWindowCreateHook([] { return false; });
  // A dummy non-null value, never to be dereferenced: finding null afterwards proves that the
  // failed open wrote to the pointer.
  Window* w = reinterpret_cast<Window*>(1);
  EXPECT_FALSE(OpenStatusWindow(w));
  SetWindowCreateHook(nullptr);
  EXPECT_EQ(w, nullptr);
  CloseStatusWindow(w);  // harmless on a window that was never made
}

}  // namespace
