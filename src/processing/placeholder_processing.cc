// Placeholder until the processing steps exist: nothing is processed.
#include "processing/processing.h"

bool AnyChanges() { return false; }
void ProcessChanges() {}
