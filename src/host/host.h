// The host's home directory and main configuration, held for the run.
#pragma once

#include <cstdint>
#include <string>

#include "host/makewild.h"

// The home directory; after SelectHomePath it ends in a separator.
extern std::string HomePath;
// The one record of MAKEWILD.DAT, held whole.
extern MakewildData MakewildRecord;
