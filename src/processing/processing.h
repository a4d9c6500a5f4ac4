// The processing run that F10 starts.
#pragma once

// True when the area list differs from the state in which it was loaded
// (an area moved or marked).
bool AnyChanges();

// Runs the steps in their fixed order: the file-area files, security levels
// and conference descriptions are rebuilt as temporary files, the file
// databases are cleaned, the groups rebuilt, the temporary files committed,
// the counters updated and the log written.
void ProcessChanges();
