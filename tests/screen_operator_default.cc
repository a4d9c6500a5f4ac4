// Compiled into every test and benchmark program: the processing steps talk
// to the operator through the screen's windows, as in the program (main()
// puts the same operator in force).
#include "editor/screen_operator.h"

namespace {
const bool screen_operator_default = (SetDefaultOperator(&ScreenRunOperator()), true);
}  // namespace
