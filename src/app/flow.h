// The program's spine: start screen, main sequence and closing sequence.
#pragma once

#include <string>
#include <vector>

#include "version.h"

// The banner on row 1, and the version the command line reports in the
// form every tool of the package uses ("TOOL VERSION").
constexpr const char* ProgramBanner = " Arvolen4.10 v" ARVOLEN_VERSION;
constexpr const char* ProgramVersion = "arvolen " ARVOLEN_VERSION;

// True when the first argument, upper-cased, is "/D".
bool MemoryReportWanted(const std::vector<std::string>& args);

// Paints the start screen, asks for the home path (SelectHomePath), starts
// the keyed engine with the host's locking method, hides the cursor, writes
// the key bar on row 25 and adds the list screen's five pick-list commands.
// ESC in the home-path window ends the program (ProgramExit{0}).
void ShowStartScreen();

// The list screen and what follows it: F10 processes the changes (when
// AnyChanges) and returns; ESC after a move, confirmed, returns (the caller
// then runs the closing sequence). The other ends (ESC without a move, F10
// with nothing changed) run the closing sequence and throw ProgramExit{0}.
// Returns at once when the list window cannot be made.
void EditAreaList();

// Puts the screen's windows in force for the area list's load
// (SetAreaLoadView) and as the processing steps' default operator
// (SetDefaultOperator). main() does this once at start; so does the main
// of every test program that runs them on a screen.
void UseScreenWindows();

// The main sequence on the backend in force, from the start screen to the
// closing message and the "/D" report. args are the program's arguments
// without the program name and without the options main() handled. Answers
// the exit code: 0 on every normal end, the code of a ProgramExit otherwise
// (1 after a fatal error).
int RunProgram(const std::vector<std::string>& args);

// What the screen holds for the normal terminal once the program has left
// the full screen: rows 1 up to the cursor row, trailing blanks trimmed, as
// UTF-8 lines (the cursor row only when it holds text).
std::string ScreenTranscript();
