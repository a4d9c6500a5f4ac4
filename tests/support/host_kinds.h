// The kinds of host every failure is tried on: no locking, network locking
// 1 and 2, Save mode, and locking 2 with Save.
#pragma once

#include <map>
#include <ostream>
#include <string>

struct HostKind {
  const char* name;  // also a test's name: letters and digits only
  int networkType;
  bool save;
};

inline void PrintTo(const HostKind& kind, std::ostream* os) { *os << kind.name; }

inline constexpr HostKind AllHostKinds[] = {
    {"Local", 0, false}, {"NetworkLocking1", 1, false}, {"NetworkLocking2", 2, false},
    {"Save", 0, true},   {"NetworkWithSave", 2, true},
};

// A host's files with the DIA files' contents left out: on a network host
// they hold the stations' table of news, which a run writes to as one of
// the stations; only whether each is there is compared.
inline std::map<std::string, std::string> WithoutStationTables(std::map<std::string, std::string> files) {
  for (auto& [path, bytes] : files)
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0) bytes.clear();
  return files;
}
