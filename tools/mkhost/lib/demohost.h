// The demo-host generator: writes a complete, realistic WildCat host
// directory for trying the program out, for tests and for benchmarks.
//
// The host holds MAKEWILD.DAT, FILEAREA.DAT with its two name indexes
// (FILEAREA.IX sorted by name, FILEAREA.UX upper-cased by number),
// SECLEVEL.DAT, CONFDESC.DAT, GROUPS.DAT and NODEINFO.DAT, with record
// sizes and bitmaps consistent with the area count, and one directory per
// area (FILES/AREA001/ ...) holding a few small real files. With file
// records asked for, FILEDB/ holds ALLFILES and one database per group with
// their keyword indexes, every record's file lies in its directory, and
// NODEINFO.DAT's total counts the records. Paths inside
// the records are DOS paths on drive C: whose root is the host directory
// itself, so the drive inference finds them without a drive map.
//
// Every byte the program does not interpret is random, so that tests can
// check it is carried unchanged; the same seed always gives the same host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DemoHostOptions {
  int areas = 120;           // FileAreaCount, 0..65535
  int groups = 6;            // file-database groups in GROUPS.DAT, 0..999
  int secLevels = 10;        // records of SECLEVEL.DAT
  int conferences = 8;       // records of CONFDESC.DAT
  int secLevelMapCount = 20; // entries of SECLEVEL.DAT's first bitmap
  int networkType = 0;       // MAKEWILD NetworkType: 0, 1 or 2
  bool save = false;         // MAKEWILD asks for the file databases' Save option (journal)
  int filesPerArea = 3;      // at most this many files in each area directory
  int fileRecords = 0;       // file records in the file databases, 0..2,000,000;
                             // 0 writes no databases (arvolen-mkhost's default is 5000)
  bool writeRecordFiles = true;  // write each record's file (benchmarks of big hosts do not)
  uint64_t seed = 1;
  bool force = false;        // overwrite an existing host
};

// What was generated, for callers that check the files against it.
struct DemoHostSummary {
  std::vector<std::string> areaNames;   // by area number - 1
  std::vector<std::string> areaGroups;  // by area number - 1; blank for ALLFILES
  std::vector<std::string> groupNames;  // database names in GROUPS.DAT order
  int filesWritten = 0;                 // real files in the area directories
  int32_t fileRecords = 0;              // records stored in the file databases
};

// Checks the options; false with a message for the operator when one is
// out of range.
bool ValidateDemoHostOptions(const DemoHostOptions& options, std::string& error);

// Writes the host into dir (created with its parents when missing). Refuses
// (false, with a message) when dir already holds a host and force is not
// set, when an option is out of range, or when a file cannot be written.
bool WriteDemoHost(const std::string& dir, const DemoHostOptions& options, std::string& error,
                   DemoHostSummary* summary = nullptr);

// The DOS paths the generator stores.
constexpr const char* DemoFileDatabasePath = "C:\\FILEDB\\";
constexpr const char* DemoNodeInfoPath = "C:\\";
// The DOS directory of area n (from 1) in a host of areaCount areas, e.g.
// C:\FILES\AREA001\ (the number is at least three digits wide).
std::string DemoAreaPath(int area, int areaCount);
