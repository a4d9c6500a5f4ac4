// Records of a file database that a run did not write: what another node
// added or changed while the run (or the host after it) was not holding
// the database.
//
// A run changes a record only in place (same reference): it removes
// records of removed areas and gives others their new area number. So a
// record of the database now is the run's own work when the copy taken
// before the run holds a record at the same reference with the same bytes
// apart from the area number, and the area is the old one or its new one.
// Every other record was written by someone else. Both databases are read
// through index 2, read-only; the copy's records are kept as a 16-byte
// digest each, so the check costs one pass over each file.
#pragma once

#include <string>
#include <vector>

#include "db/filedbrecord.h"
#include "processing/runrecord.h"

struct ForeignRecords {
  bool readable = true;  // false: a database could not be read (error says which)
  std::string error;
  std::vector<FileDbRecord> records;  // records nobody but another node wrote
};

// Compares the database at base (now) with its copy at copyBase (before
// the run), under the numbering of run. Needs the engine started.
ForeignRecords FindForeignRecords(const std::string& base, const std::string& copyBase, const RunRecord& run);
