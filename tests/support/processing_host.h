// Small hosts for the processing tests, written byte by byte.
//
// A ProcessingHost is a temporary home directory holding MAKEWILD.DAT,
// FILEAREA.DAT with its two name indexes, SECLEVEL.DAT, CONFDESC.DAT and
// GROUPS.DAT. Every byte the program does not interpret is random (from a
// seed), bitmap padding included, so that a test can check it is carried
// unchanged and that padding never leaks into the new numbering. The object
// points HomePath and MakewildRecord at the host, builds the area list in
// load order, makes the directory current (the log goes there) and undoes
// all of that when it goes out of scope.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/tempdir.h"

struct ProcessingHostLayout {
  std::vector<std::string> areaNames = {"A", "B", "C"};
  int secLevels = 2;
  int conferences = 2;
  int groups = 2;
  uint16_t secLevelMapCount = 5;
  uint64_t seed = 1;
  bool withIndexes = true;  // FILEAREA.IX and FILEAREA.UX
};

// The host files the processing reads and replaces.
extern const std::vector<std::string> ProcessedHostFiles;  // the six upper-case names
// The six host files and MAKEWILD.DAT of the host in dir, by name (those
// that are there).
std::map<std::string, std::string> HostFiles(const TempDir& dir);

class ProcessingHost {
 public:
  explicit ProcessingHost(const ProcessingHostLayout& layout = ProcessingHostLayout());
  ~ProcessingHost();
  ProcessingHost(const ProcessingHost&) = delete;
  ProcessingHost& operator=(const ProcessingHost&) = delete;

  const TempDir& dir() const { return dir_; }
  std::string Read(const std::string& name) const { return dir_.Read(name); }
  void Write(const std::string& name, const std::string& bytes) const { dir_.Write(name, bytes); }
  bool Exists(const std::string& name) const { return dir_.Exists(name); }
  // Every file name in the directory, sorted.
  std::vector<std::string> Listing() const;
  // The content of each of the six host files and MAKEWILD.DAT by name
  // (missing files are left out).
  std::map<std::string, std::string> Snapshot() const;

  // Rebuilds the area list: the old numbers in list order with their flags.
  void Arrange(const std::vector<std::pair<uint16_t, uint8_t>>& order) const;
  // Reloads MakewildRecord and the area list from the files on disk, as a
  // second run of the program would.
  void Reload() const;

 private:
  TempDir dir_;
  std::string previousDir_;
};

// One record of the FILEAREA.DAT written for area name `name` (random
// bytes behind the name from `seed`).
std::string AreaRecordBytes(const std::string& name, uint64_t seed);
