// Environment and PATH lookup for the start-up.
#pragma once

#include <string>

// The value of an environment variable; empty when unset.
std::string EnvValue(const std::string& name);

// Looks for a file by name (matched without regard to case) in the current
// directory, then in the program's own directory, then in each directory of
// PATH. Answers true with the full name, else false with the name unchanged.
bool FindOnPath(const std::string& name, std::string& fullName);

// Sets the program's own directory (from argv[0] or /proc/self/exe).
void SetProgramDirectory(const std::string& dir);

// Free memory as the system sees it (MemAvailable), in bytes.
long long FreeMemoryBytes();
