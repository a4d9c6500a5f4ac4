// Small hosts with file databases.
#include "support/file_faults.h"
#include "support/cleandb_host.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "host/makewild.h"
#include "db/filedatabase.h"
#include "db/qxcheck.h"
#include "keyed/checker.h"
#include "platform/bytes.h"
#include "platform/hostpath.h"
#include "processing/steps.h"
#include "support/arealist_fixture.h"

namespace {

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

FileDatabaseOptions OptionsFor(const TempDir& dir) {
  FileDatabaseOptions o;
  o.nodeInfoFile = dir.File("NODEINFO.DAT");
  return o;
}

}  // namespace

// Writes the host's files first, then points the program's globals at them, and last builds the
// area list in file order with no flags set.
CleanDbHost::CleanDbHost(const std::vector<CleanDbArea>& areas, const std::vector<std::string>& groups,
                         int32_t total) {
  const int n = int(areas.size());
  MakewildData m;
  m.SetFileAreaCount(uint16_t(n));
  m.SetFileDatabasePath("C:\\FILEDB\\");
  m.SetNodeInfoPath("C:\\");
  dir_.Write("MAKEWILD.DAT", Bytes(m.bytes.data(), m.bytes.size()));

  // All records share one zeroed buffer and are filled in place: area 3 begins at twice
  // RecordSize.
  std::string fileArea(size_t(n) * FileAreaFormat::RecordSize, '\0');
  for (int k = 1; k <= n; ++k) {
    uint8_t* r = reinterpret_cast<uint8_t*>(fileArea.data()) + size_t(k - 1) * FileAreaFormat::RecordSize;
    FileAreaFormat::SetName(r, areas[size_t(k - 1)].name);
    FileAreaFormat::SetPath(r, "C:\\FILES\\AREA" + std::to_string(k) + "\\");
    FileAreaFormat::SetGroup(r, areas[size_t(k - 1)].group);
    dir_.MakeDir(AreaDir(k));
  }
  dir_.Write("FILEAREA.DAT", fileArea);
  // The size of a group record depends on the number of areas, so it is worked out from n and not
  // taken as a constant.
  const size_t gsize = GroupFormat::RecordSize(n);
  std::string g(gsize * groups.size(), '\0');
  for (size_t i = 0; i < groups.size(); ++i)
    PutPString(reinterpret_cast<uint8_t*>(g.data()) + i * gsize + GroupFormat::NameOffset,
               GroupFormat::NameField, groups[i]);
  dir_.Write("GROUPS.DAT", g);
  // The record is filled with a non-zero byte and only the total is then written over it; Total
  // reads it back from the same offset.
  std::string node(NodeInfoFormat::RecordSize, '\x5A');
  PutI32(reinterpret_cast<uint8_t*>(node.data()) + NodeInfoFormat::TotalFilesOffset, total);
  dir_.Write("NODEINFO.DAT", node);
  dir_.MakeDir("FILEDB");

  ClearDriveMap();
  SetDrive('C', dir_.path());
  HomePath = dir_.path();
  // The same bytes went into MAKEWILD.DAT, so the record in memory and the one on disk agree.
  std::copy(m.bytes.begin(), m.bytes.end(), MakewildRecord.bytes.begin());
  std::vector<std::pair<uint16_t, uint8_t>> order;
  for (int k = 1; k <= n; ++k) order.push_back({uint16_t(k), 0});
  Arrange(order);
}

// Takes off a file hook the test may have left installed before the host is forgotten. The members
// go after this body in reverse order of declaration, so the engine stops before dir_ is
// destroyed.
CleanDbHost::~CleanDbHost() {
  SetProcessingFileHook(nullptr);
  ForgetHost();
  ClearDriveMap();
}

// Opens and closes the database on each call, so it is not held open between calls. Answers 0 when
// the database can't be opened or the record can't be added, and then writes no file.
int32_t CleanDbHost::Add(const std::string& db, uint16_t area, const std::string& name, uint16_t flags,
                         const std::string& ownDir, bool noFile) {
  // Each call takes the next seed, starting at 1, so records differ from each other but come out
  // the same on each run.
  std::mt19937_64 rng(seed_++);
  FileDbRecord rec = MakeFileRecord(area, name, "Description of " + name, "Long text " + name);
  for (size_t at : {4, 5, 6, 7, 21, 30, 35, 42, 47, 158, 161}) rec.bytes[at] = uint8_t(rng());
  rec.SetKey3Long(int32_t(rng() % 100000));
  rec.SetFlags(flags);
  if (!ownDir.empty()) rec.SetFilePath("C:\\" + ownDir + "\\");
  FileDatabase d;
  int32_t ref = 0;
  if (!d.Init(Base(db), OptionsFor(dir_))) return 0;
  // Whatever a failed Add left in ref must not pass for a reference.
  if (!d.Add(ref, &rec)) ref = 0;
  d.Done();
  if (!noFile && ref != 0) {
    // Both branches give a path relative to the home directory, as Write is handed here; substr
    // cuts the home directory off the front of what MakeDir answers.
    const std::string where = ownDir.empty() ? AreaDir(area) : dir_.MakeDir(ownDir).substr(dir_.path().size());
    dir_.Write(where + name, "file " + name + " of area " + std::to_string(area));
  }
  return ref;
}

std::map<int32_t, std::string> CleanDbHost::Records(const std::string& db) const {
  return ReadDatabaseRecords(Base(db), OptionsFor(dir_));
}

// A file that isn't there adds "-", so a missing file and an empty one compare as different.
std::string CleanDbHost::Files(const std::string& db) const {
  std::string all;
  for (const char* ext : {".DAT", ".IX", ".QX"})
    all += dir_.Exists("FILEDB/" + db + ext) ? dir_.Read("FILEDB/" + db + ext) : std::string("-");
  return all;
}

int32_t CleanDbHost::Total() const {
  const std::string node = dir_.Read("NODEINFO.DAT");
  return GetI32(reinterpret_cast<const uint8_t*>(node.data()) + NodeInfoFormat::TotalFilesOffset);
}

// Builds new nodes and replaces the whole list. The position in order is an area's new place while
// Number keeps its old one: the order 2, 1 gives a list that starts with number 2.
// MakewildRecord's area count is left as it is.
void CleanDbHost::Arrange(const std::vector<std::pair<uint16_t, uint8_t>>& order) const {
  std::vector<AreaNode> nodes;
  for (const auto& [number, flags] : order) {
    AreaNode& node = nodes.emplace_back();
    // The name comes from the number, not from the CleanDbArea the host was built with.
    node.Name = "Area " + std::to_string(number);
    node.Number = number;
    node.Flags = flags;
  }
  ProgramAreaList().Assign(std::move(nodes));
  NewAreaCount = uint16_t(order.size());
}

uint16_t AreaOf(const std::string& bytes) {
  return GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + FileDbFormat::AreaNumberOffset);
}

std::string WithoutArea(const std::string& bytes) {
  std::string b = bytes;
  // The area number is 16 bits wide, hence two bytes; the caller's string must be long enough to
  // hold them.
  b[FileDbFormat::AreaNumberOffset] = b[FileDbFormat::AreaNumberOffset + 1] = 0;
  return b;
}

std::vector<std::string> DatabaseProblems(const std::string& base) {
  // The keyed-file checker's findings come first, and the keyword check is handed the same list to
  // add to.
  std::vector<std::string> problems = keyed::CheckKeyedFile(base);
  CheckKeywordIndex(base + ".QX", problems);
  return problems;
}
