// An independent model of the processing run, for comparing what the
// program writes with what it should write.
//
// Given the old host files and the edited list (old numbers in list order
// with their marks), it derives every rebuilt file byte by byte with its
// own plain arithmetic: bits are moved one at a time, record sizes are
// computed from the area counts here, and nothing of the program's own
// renumbering or bitmap code is used.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ModelArea {
  uint16_t number;  // old number
  uint8_t flags;    // 1 deleted, 2 cleared
  std::string name;
};

// The current AreaList in list order.
std::vector<ModelArea> CurrentAreas();

struct ModelResult {
  // The six rebuilt host files and MAKEWILD.DAT, by upper-case name.
  std::map<std::string, std::string> files;
  uint16_t newCount = 0;
  // The block the log gains.
  std::string logBlock;
};

// old: the host files by upper-case name (as ProcessingHost::Snapshot);
// a file missing from it counts as empty.
ModelResult ModelProcessing(const std::map<std::string, std::string>& old,
                            const std::vector<ModelArea>& list);
