// Finding the host's home directory: the home-path window, and the same
// without the screen for the command line.
#pragma once

#include <string>

#include "host/host.h"

// Shows the home-path window, fills HomePath and reads MakewildRecord. ESC
// ends the program (closing message, exit code 0).
void SelectHomePath();

// The same without the screen, for the command line: given (a local or DOS
// path; empty for WCHOME or the directory of WILDCAT.EXE) becomes HomePath
// when it holds MAKEWILD.DAT, which is then read (opened for writing too
// when forWriting). False with a message otherwise; noAccess tells that
// MAKEWILD.DAT is there but could not be opened.
bool UseHomeDirectory(const std::string& given, bool forWriting, std::string& problem, bool& noAccess);
