// The area list screen: every file area as one item of a two-column pick
// list, with the commands that tag, move, clear and delete areas.
//
// Nothing here writes to disk: the commands change only AreaList (the
// order and the marks) and the TagTable. F10 hands the list to the
// processing; ESC leaves the program.
#pragma once

#include <string>

struct AreaNode;

// Runs the screen. Returns when the F10 processing has finished, or when
// the operator confirmed the quit question (the caller then runs the
// closing sequence). Its other ends run the closing sequence themselves and
// throw ProgramExit{0}.
void EditAreaList();
