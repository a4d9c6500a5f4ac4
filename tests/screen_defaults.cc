// Compiled into every test and benchmark program: the area list's load and
// the processing steps talk to the operator through the screen's windows,
// as in the program (main() puts the same ones in force).
#include "app/areaload.h"
#include "editor/screen_operator.h"

namespace {
const bool screen_defaults = (SetDefaultOperator(&ScreenRunOperator()), SetAreaLoadView(&ScreenAreaLoad()), true);
}  // namespace
