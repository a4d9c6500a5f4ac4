// The program pointed at a fresh copy of a generated host, and the edit the
// runs of the benchmarks make.
#pragma once

#include <string>

// Copies the host at from to to (removing what was there), points the
// program at it (HomePath, MAKEWILD.DAT, the area list) and makes it the
// current directory. Answers to. Throws when it cannot.
std::string CopyHostTo(const std::string& from, const std::string& to);
// Moves the last area of the loaded list to its front.
void MoveLastToFront();
