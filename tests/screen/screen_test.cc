// The screen object: each screen keeps its own grid, windows, pick-list
// keys, options and spinner, and the kit's functions work on the one in
// force.
#include <gtest/gtest.h>

#include "screen/dialogs.h"
#include "screen/kit.h"
#include "screen/scripted.h"

namespace {

TEST(ScreenObject, KeepsItsOwnStateWhileAnotherIsInForce) {
  ScriptedScreen outer({KeyAltC});
  PickListAddKey(16, 1, KeyAltC, 0);
  WindowShadow = true;
  AdvanceSpinner();
  Window* w = nullptr;
  ASSERT_TRUE(WindowCreate(w, 10, 5, 30, 9, true, true, false, 0x1F, 0x1F, 0x1F, " Outer "));
  ASSERT_TRUE(WindowShow(w));
  const std::string outerRow = RowText(5);
  {
    ScriptedScreen inner({KeyAltC, KeyEsc});
    // A fresh screen: blank, no window, default options, no added key.
    EXPECT_EQ(RowText(5), std::string(80, ' '));
    EXPECT_EQ(WindowCloseTop(), nullptr);
    EXPECT_FALSE(WindowShadow);
    EXPECT_EQ(Spinner, 0xB3);
    Window* list = nullptr;
    ASSERT_TRUE(WindowCreate(list, 1, 2, 80, 24, true, true, false, 0x1F, 0x1F, 0x1F, ""));
    ASSERT_TRUE(WindowShow(list));
    int highlighted = 1, first = 1;
    const PickAttrs attrs{{0x1F, 0x1F, 0x1F, 0x70, 0x17, 0x11, 0x07}};
    // Alt+C is no command here: the run goes on to ESC.
    EXPECT_EQ(PickListRun(list, [](int) { return std::string("x"); }, 3, attrs, false, highlighted, first),
              PickEsc);
    // Left shown: the screen frees it when it goes.
  }
  // The outer screen is as it was, and its key still ends a run.
  EXPECT_EQ(RowText(5), outerRow);
  EXPECT_TRUE(WindowShadow);
  EXPECT_EQ(Spinner, '/');
  int highlighted = 1, first = 1;
  const PickAttrs attrs{{0x1F, 0x1F, 0x1F, 0x70, 0x17, 0x11, 0x07}};
  EXPECT_EQ(PickListRun(w, [](int) { return std::string("y"); }, 3, attrs, false, highlighted, first), 16);
  EXPECT_EQ(WindowCloseTop(), w);
  WindowFree(w);
}

TEST(ScreenObject, InForceNestsAndFallsBackToAScreenOfItsOwn) {
  Screen& fallback = CurrentScreen();
  Screen a, b;
  {
    const ScreenInForce useA(a);
    EXPECT_EQ(&CurrentScreen(), &a);
    {
      const ScreenInForce useB(b);
      EXPECT_EQ(&CurrentScreen(), &b);
      WriteAt("B", 1, 1, 0x07);
    }
    EXPECT_EQ(&CurrentScreen(), &a);
    EXPECT_EQ(CharAt(1, 1), ' ');
  }
  EXPECT_EQ(&CurrentScreen(), &fallback);
  EXPECT_EQ(b.state().cells[0][0].ch, 'B');
  // A screen with no backend has no keys to give.
  const ScreenInForce useA(a);
  EXPECT_THROW(WaitKey(), ScriptExhausted);
}

}  // namespace
