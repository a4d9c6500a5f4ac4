// The host state held for the run.
#include "host/host.h"

std::string HomePath;
MakewildData MakewildRecord;
