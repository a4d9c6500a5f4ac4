// Running the built programs as an operator would: fork, exec, standard
// input fed, standard output and standard error kept apart.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int code = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// The path of a program of the build ("arvolen", "arvolen-keyed", ...).
std::string BuiltProgram(const std::string& name);

// Runs program (a program of the build, or an absolute path) with args in directory cwd (empty: the current one), with
// input on its standard input, and waits for it.
ProgramRun RunBuilt(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd = "", const std::string& input = "");
