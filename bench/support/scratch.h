// Scratch directories of the benchmarks.
#pragma once

#include <string>

// Makes a new directory under $TMPDIR (or /tmp) named prefix followed by
// six random characters; its path, ending in '/'. Throws when it cannot.
std::string MakeScratchDirectory(const std::string& prefix);
// Removes dir and everything below it; no error when it is not there.
void RemoveScratchDirectory(const std::string& dir);
