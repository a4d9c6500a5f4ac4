// The whole content of a directory tree, for tests that must show a run
// wrote nothing (or exactly what it should).
#pragma once

#include <map>
#include <string>

// Every entry under dir (relative path to a description: a regular file's
// bytes, a link's target, "<dir>" for a directory), with each entry's mode.
std::map<std::string, std::string> TreeContents(const std::string& dir);
