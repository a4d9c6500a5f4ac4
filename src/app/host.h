// The host's home directory and main configuration, held for the run.
#pragma once

#include <cstdint>
#include <string>

#include "app/makewild.h"

// The home directory; after SelectHomePath it ends in a separator.
extern std::string HomePath;
// The one record of MAKEWILD.DAT, held whole.
extern MakewildData MakewildRecord;

// Shows the home-path window, fills HomePath and reads MakewildRecord. ESC
// ends the program (closing message, exit code 0).
void SelectHomePath();

// The same without the screen, for the command line: given (a local or DOS
// path; empty for WCHOME or the directory of WILDCAT.EXE) becomes HomePath
// when it holds MAKEWILD.DAT, which is then read (opened for writing too
// when forWriting). False with a message otherwise; noAccess tells that
// MAKEWILD.DAT is there but could not be opened.
bool UseHomeDirectory(const std::string& given, bool forWriting, std::string& problem, bool& noAccess);
