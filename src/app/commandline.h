// The commands that run without the screen: `arvolen plan` and
// `arvolen check`.
#pragma once

#include <string>
#include <vector>

// True when args (without the program name) start with a command this
// module runs.
bool IsCommandLineRun(const std::vector<std::string>& args);

// Runs it and answers the exit status. Messages go to standard error, the
// reports to standard output.
int RunCommandLine(const std::vector<std::string>& args);

// What refuses a plan or an undo on a host an interrupted run left, with
// the commands that end that run.
std::string InterruptedRunMessage();
