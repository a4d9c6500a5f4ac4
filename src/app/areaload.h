// The area list's load on the screen: the status window with the spinner,
// and the error window and closing sequence for a FILEAREA.DAT that does
// not match MAKEWILD.DAT.
#pragma once

#include "host/arealist.h"

// The one screen view; the program puts it in force (SetAreaLoadView)
// before it starts.
AreaLoadView& ScreenAreaLoad();
