// The file-database step. The databases are not processed yet: the step
// says so in its status window and returns without waiting for a key.
#include "editor/messages.h"
#include "processing/steps.h"

void CleanFileDatabases() {
  Window* status = nullptr;
  if (!OpenStatusWindow(status)) return;
  WriteCentred("File databases are not processed yet", 2, 0x1F);
  Refresh();
  CloseStatusWindow(status);
}
