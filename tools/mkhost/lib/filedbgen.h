// The demo host's file databases: ALLFILES for the areas without a group
// and one database per group, filled with realistic records through the
// database layer itself, so that keys and keyword indexes are the real
// thing, and with the files they describe on disk.
//
// Records are spread over the areas at random. File names repeat across
// areas (never twice in one area), descriptions and long descriptions come
// from a small vocabulary (with words like OS/2, e-mail and $100 that
// exercise the word splitting), some records carry keywords, a few are on
// CD-ROM (flag 0x10) or offline (0x20), and a few live in a directory of
// their own (FilePath C:\FILES\UPLOADS\). Every record's file is written,
// small, into its directory: also those marked CD-ROM or offline, so that
// tests can see that such files are never erased. Bytes of the record
// that the program does not interpret are random. The same seed always
// gives the same databases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file area as the databases see it.
struct DemoFileArea {
  int number = 0;        // area number, from 1
  std::string name;      // the area's name (used in texts only)
  std::string database;  // the group's database name; empty for ALLFILES
  std::string dosPath;   // the area's DOS directory, e.g. C:\FILES\AREA001\ .
};

struct FileDbGenOptions {
  int records = 5000;          // records over all databases, 0..2,000,000
  uint64_t seed = 1;
  bool writeFiles = true;      // write each record's file into its directory
  std::string hostDir;         // local directory that DOS drive C:\ stands for
  std::string nodeInfoFile;    // NODEINFO.DAT, which must exist; its total
                               // grows by the records written
  bool indexLongDescriptions = true;
  bool save = false;           // open the databases with the journal
  bool net = false;            // open them for shared use
};

// The DOS directory of the records that carry their own FilePath.
constexpr const char* DemoUploadsPath = "C:\\FILES\\UPLOADS\\";

// Writes the databases into dbDir (a local directory, which must exist):
// ALLFILES and every database named by an area, each created new (an
// existing database of that name is replaced). recordsWritten receives the
// number of records stored, which NODEINFO.DAT's total has grown by. Starts
// the engine without locking when it is not running, and stops it again.
// False with a message when an option is out of range, a directory or file
// cannot be written, or the database layer fails.
bool WriteDemoFileDatabases(const std::string& dbDir, const std::vector<DemoFileArea>& areas,
                            const FileDbGenOptions& options, std::string& error,
                            int32_t& recordsWritten);
