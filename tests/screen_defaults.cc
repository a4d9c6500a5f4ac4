// The main of the test programs that run the area list's load and the
// processing steps (host, app, editor, processing): they talk to the
// operator through the screen's windows, as main() of the program puts
// them in force. Each test makes the screen it draws on (ScriptedScreen)
// and, where it reads them, the notices' painter (ScreenNotices).
#include <gtest/gtest.h>

#include "app/flow.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  UseScreenWindows();
  return RUN_ALL_TESTS();
}
