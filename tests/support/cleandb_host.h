// Small hosts with file databases, for the tests of the file-database step.
//
// A CleanDbHost is a temporary home directory that DOS drive C: is mapped
// to. It holds MAKEWILD.DAT (databases in C:\FILEDB\, NODEINFO.DAT in C:\),
// FILEAREA.DAT with one record per area (path C:\FILES\AREAn\, the group
// given), GROUPS.DAT naming the databases, NODEINFO.DAT with a known total,
// and the area directories. Records are added through the database layer,
// with random bytes in the fields the program does not interpret, and their
// files are written where the record says. The object starts the engine,
// points HomePath and MakewildRecord at the host, and undoes it all.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/filedbrecord.h"
#include "support/db_fixtures.h"
#include "support/tempdir.h"

struct CleanDbArea {
  std::string name;
  std::string group;  // blank: ALLFILES
};

class CleanDbHost {
 public:
  CleanDbHost(const std::vector<CleanDbArea>& areas, const std::vector<std::string>& groups,
              int32_t total = 1000);
  ~CleanDbHost();
  CleanDbHost(const CleanDbHost&) = delete;
  CleanDbHost& operator=(const CleanDbHost&) = delete;

  const TempDir& dir() const { return dir_; }
  // The local path of a database without extension.
  std::string Base(const std::string& db) const { return dir_.path() + "FILEDB/" + db; }
  // The area directory of area n, relative to the home directory.
  static std::string AreaDir(int n) { return "FILES/AREA" + std::to_string(n) + "/"; }

  // Adds a record to database db and (unless noFile) writes its file into
  // the area's directory, or into C:\<ownDir>\ when ownDir is given. The
  // record carries random bytes (from seed) where the program carries
  // bytes unchanged. Answers its reference.
  int32_t Add(const std::string& db, uint16_t area, const std::string& name, uint16_t flags = 0,
              const std::string& ownDir = "", bool noFile = false);

  // Every record of a database by reference: the stored bytes.
  std::map<int32_t, std::string> Records(const std::string& db) const;
  // The bytes of the database's files (.DAT, .IX, .QX), for comparing.
  std::string Files(const std::string& db) const;
  int32_t Total() const;

  // Rebuilds the area list: old numbers in list order with their flags.
  void Arrange(const std::vector<std::pair<uint16_t, uint8_t>>& order) const;

 private:
  TempDir dir_;
  ScopedEngine engine_;
  uint64_t seed_ = 1;
};

// The area number stored in record bytes.
uint16_t AreaOf(const std::string& bytes);
// The bytes with the area number blanked out, for comparing the rest.
std::string WithoutArea(const std::string& bytes);
// The problems the keyed-file checker and the keyword-index checker find
// in a database (empty when sound).
std::vector<std::string> DatabaseProblems(const std::string& base);
