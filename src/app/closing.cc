// The closing sequence.
#include "app/closing.h"

#include "host/arealist.h"
#include "keyed/engine.h"
#include "screen/kit.h"

namespace {

// The console attribute in force when the program started.
uint8_t SavedAttr = 0x07;

}  // namespace

void NoteStartAttr(uint8_t attr) { SavedAttr = attr; }

void ShowClosingMessage() {
  if (EngineStarted()) ExitEngine();
  ResetTextWindow();
  SetTextAttr(SavedAttr);
  ClearWindowArea();
  GotoXY(1, 1);
  ConsoleWrite("\r\n");
  ConsoleWrite("Thanks for using Arvolen4.10, a WildCat v4.1x utility!");
  ConsoleWrite("\r\n\r\n");
  NormalCursor();
  FreeAreaList();
}
