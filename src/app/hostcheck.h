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
  // A note, not damage: something a working host may well show (records
  // whose files a sysop removed by hand, an area index whose names differ
  // from FILEAREA.DAT's). Notes are shown and fail the check only with
  // --strict.
  bool note = false;
};

struct HostCheckReport {
  std::vector<HostProblem> problems;
  std::vector<std::string> missingFiles;  // local paths the records name that no disk holds
  int64_t records = 0;                     // file records walked in all databases
  int databases = 0;                       // databases checked
};

// Checks the host of HomePath and MakewildRecord.
HostCheckReport CheckHost();

// The number of problems that are damage, and that are notes.
size_t DamageCount(const HostCheckReport& r);
size_t NoteCount(const HostCheckReport& r);
// The exit status of a check: 1 with damage (or, strict, with a note),
// else 0.
int HostCheckStatus(const HostCheckReport& r, bool strict);

// The problems as lines "FILE: WHAT (mend: MEND)", damage first, then the
// notes ("note: FILE: WHAT ..."), then a summary. Problems of one kind in
// one file (the same text but for its numbers, names in quotes and in
// parentheses) make one line with their count; verbose lists every one,
// and the missing files.
std::string HostCheckText(const HostCheckReport& r, bool verbose);
std::string HostCheckJson(const HostCheckReport& r);
