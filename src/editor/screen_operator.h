// The processing steps' operator on the screen: the status, question and
// error windows of the run as F10 has always shown them.
#pragma once

#include "processing/operator.h"

// The one screen operator; the program puts it in force as the default
// (SetDefaultOperator) before it starts.
RunOperator& ScreenRunOperator();
