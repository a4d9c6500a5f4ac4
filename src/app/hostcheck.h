// A check of the whole host: every file the program reads or rewrites,
// read and never written, each problem named with what would mend it.
//
// It compares MAKEWILD.DAT's area count with FILEAREA.DAT, the two name
// indexes with the area names, the sizes and area counts of SECLEVEL.DAT,
// CONFDESC.DAT and GROUPS.DAT, runs the keyed-file and keyword-index
// checkers on every file database (ALLFILES and each group's), checks every
// record's area (in range, of that database's group), NODEINFO.DAT's file
// total against the records, the files the records name, and looks for
// what an interrupted run leaves behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostProblem {
  std::string file;  // the file the problem is in (as the host names it, or a local path)
  std::string what;  // what is wrong
  std::string mend;  // what would mend it
};

struct HostCheckReport {
  std::vector<HostProblem> problems;
  std::vector<std::string> missingFiles;  // local paths the records name that no disk holds
  int64_t records = 0;                     // file records walked in all databases
  int databases = 0;                       // databases checked
};

// Checks the host of HomePath and MakewildRecord.
HostCheckReport CheckHost();

// One line per problem: "FILE: WHAT (mend: MEND)"; verbose lists the
// missing files.
std::string HostCheckText(const HostCheckReport& r, bool verbose);
std::string HostCheckJson(const HostCheckReport& r);
