// The demo-host generator.
//
// Each host file is built in memory from its record layout (host/makewild.h,
// host/hostrecords.h, host/bitmaps.h) and written whole. Uninterpreted bytes
// come from one seeded generator, drawn in a fixed order, so a seed always
// gives the same host byte for byte.
#include "mkhost/lib/demohost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/bitmaps.h"
#include "host/hostrecords.h"
#include "host/makewild.h"
#include "mkhost/lib/demorandom.h"
#include "mkhost/lib/filedbgen.h"
#include "platform/bytes.h"
#include "platform/hostpath.h"

namespace {


using Bytes = std::vector<uint8_t>;

// Names of the kind a 1990s host carried. One is exactly 30 characters
// long, one carries a code-page-437 accented letter (0x82, e acute).
const char* const kAreaTopics[] = {
    "Utilities - General",     "Utilities - Disk & File",  "Archivers & Compression",
    "Communications & Terminal Prgs", "BBS Doors - Games",  "BBS Doors - Utilities",
    "WildCat! Add-Ons",        "QWK Readers & Doors",      "Games - Arcade",
    "Games - Adventure",       "Games - Strategy",         "Games - Puzzles",
    "Games - Sports",          "Windows 3.1 Utilities",    "Windows Fonts",
    "Windows Drivers",         "OS/2 Programs",            "DESQview Utilities",
    "Programming - C/C++",     "Programming - Pascal",     "Programming - BASIC",
    "Programming - Assembler", "Business & Finance",       "Spreadsheets",
    "Word Processing",         "Databases",                "Education",
    "Science & Math",          "Medical & Health",         "Religion",
    "Music - MOD & S3M",       "Sound Blaster Utilities",  "Graphics - GIF Images",
    "Graphics - Viewers",      "Graphics - Ray Tracing",   "Animations (FLI/FLC)",
    "Ham Radio",               "Hobbies & Crafts",         "Genealogy",
    "Home & Family",           "Legal",                    "Virus Protection",
    "Hard Disk Tools",         "Printer Utilities",        "Memory Managers",
    "Batch File Utilities",    "Text Files & Info",        "Newsletters",
    "FidoNet Nodelists",       "Mail Tossers & Editors",   "Shareware Catalogs",
    "Sysop Utilities",         "Menu Systems",             "Screen Savers",
    "Astronomy",               "Cooking & Recipes",        "Sports Stats",
    "Travel",                  "Humor",                    "Magazines (Text)",
    "CD-ROM: Shareware Vol 1", "Uploads - New Files",      "Local Interest",
    "Caf\x82 Society Chat Logs",
};
constexpr int kTopicCount = int(sizeof kAreaTopics / sizeof kAreaTopics[0]);

// Database names of the first groups; later ones are GROUP7, GROUP8 ...
const char* const kGroupNames[] = {"PROGRAMS", "GAMES", "GRAPHICS", "SOUNDS", "TEXTS", "NETWORK"};
constexpr int kNamedGroups = int(sizeof kGroupNames / sizeof kGroupNames[0]);

const char* const kFileNames[] = {"README.TXT",  "FILE_ID.DIZ", "SETUP.EXE",   "INSTALL.BAT",
                                  "ORDER.FRM",   "WHATSNEW.TXT", "DEMO.ZIP",   "MANUAL.DOC",
                                  "VENDOR.DOC",  "LICENSE.TXT", "UPDATE.ZIP",  "SAMPLE.GIF"};
constexpr int kFileNameCount = int(sizeof kFileNames / sizeof kFileNames[0]);

// Area name n (from 1): the topics in turn, then again with a volume number.
std::string AreaName(int n) {
  int round = (n - 1) / kTopicCount;
  std::string name = kAreaTopics[(n - 1) % kTopicCount];
  if (round > 0) name += " #" + std::to_string(round + 1);
  if (name.size() > 30) name.resize(30);
  return name;
}

std::string GroupName(int g) {
  return g <= kNamedGroups ? std::string(kGroupNames[g - 1]) : "GROUP" + std::to_string(g);
}

// Stores s as a length-prefixed string, keeping the bytes past its length
// as they are (a host leaves old text there; the program must not care).
void PutPStringKeepTail(uint8_t* field, size_t fieldSize, const std::string& s) {
  size_t n = std::min({s.size(), fieldSize - 1, size_t(255)});
  field[0] = uint8_t(n);
  std::memcpy(field + 1, s.data(), n);
}

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    uint8_t u = uint8_t(c);
    if (u >= 'a' && u <= 'z') c = char(u - 32);
    if (u == 0x82) c = 'E';  // e acute, as the code-page-437 table maps it
  }
  return s;
}

// Random 3-bit entries 1..n of a bitmap; the bits past the last entry stay 0.
void RandomBits3(DemoRandom& rnd, uint8_t* map, size_t size, int n) {
  std::memset(map, 0, size);
  for (int k = 1; k <= n; ++k) OrBits3(map, size, uint32_t(k), uint8_t(rnd.Below(8)));
}

void RandomBits1(DemoRandom& rnd, uint8_t* map, size_t size, int n) {
  std::memset(map, 0, size);
  for (int k = 1; k <= n; ++k)
    if (rnd.Below(2)) SetBit1(map, size, uint32_t(k));
}

class HostWriter {
 public:
  HostWriter(std::string dir, std::string& error) : dir_(std::move(dir)), error_(error) {}

  // From now on, names below relative (a directory ending in '/') are
  // written as they are spelt, without the case-insensitive lookup of each
  // component: the caller found that directory missing and made it, so no
  // other spelling can stand there. The lookup reads the whole directory,
  // which for 65,535 area directories would cost minutes.
  void SpeltAsWritten(const std::string& relative) { fresh_ = relative; }

  // Writes bytes as the whole file dir + name. An existing file of another
  // spelling is the one replaced, so no second spelling is left behind.
  bool Write(const std::string& name, const Bytes& bytes) {
    std::string path = Local(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Refuse("cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = errno;
        ::close(fd);
        return Refuse("cannot write " + path + ": " + std::strerror(e));
      }
      done += size_t(n);
    }
    if (::close(fd) != 0) return Refuse("cannot write " + path + ": " + std::strerror(errno));
    return true;
  }

  bool MakeDir(const std::string& relative) {
    std::error_code ec;
    std::filesystem::create_directories(Local(relative), ec);
    if (ec) return Refuse("cannot create directory " + dir_ + relative + ": " + ec.message());
    return true;
  }

 private:
  bool Refuse(const std::string& message) {
    error_ = message;
    return false;
  }
  // The local path of dir + relative.
  std::string Local(const std::string& relative) const {
    if (!fresh_.empty() && relative.compare(0, fresh_.size(), fresh_) == 0) return dir_ + relative;
    return ResolveHostPath(dir_ + relative);
  }
  std::string dir_;
  std::string& error_;
  std::string fresh_;
};

struct Layout {
  std::vector<std::string> names;
  std::vector<int> group;  // 0 = ALLFILES, else 1..groups
};

Layout PlanAreas(DemoRandom& rnd, const DemoHostOptions& o) {
  Layout l;
  for (int n = 1; n <= o.areas; ++n) {
    l.names.push_back(AreaName(n));
    // About a sixth of the areas have no group: they belong to ALLFILES.
    bool none = o.groups == 0 || rnd.Below(6) == 0;
    l.group.push_back(none ? 0 : int(1 + rnd.Below(uint32_t(o.groups))));
  }
  return l;
}

Bytes MakeMakewild(DemoRandom& rnd, const DemoHostOptions& o) {
  MakewildData m;
  rnd.Fill(m.bytes.data(), m.bytes.size());
  m.SetFileDatabasePath(DemoFileDatabasePath);
  m.SetNodeInfoPath(DemoNodeInfoPath);
  m.bytes[687] = uint8_t(o.networkType);
  // Save option 2: the file databases open with their before-image journal.
  m.bytes[688] = o.save ? 2 : 0;
  m.SetFileAreaCount(uint16_t(o.areas));
  m.SetSecLevelMapCount(uint16_t(o.secLevelMapCount));
  m.SetOptionSet(m.OptionSet() & ~0x00080000u);  // long descriptions not indexed
  return Bytes(m.bytes.begin(), m.bytes.end());
}

Bytes MakeFileAreas(DemoRandom& rnd, const DemoHostOptions& o, const Layout& l) {
  namespace F = FileAreaFormat;
  Bytes out(size_t(o.areas) * F::RecordSize);
  for (int n = 1; n <= o.areas; ++n) {
    uint8_t* r = out.data() + size_t(n - 1) * F::RecordSize;
    rnd.Fill(r, F::RecordSize);
    PutPStringKeepTail(r + F::NameOffset, F::NameField, l.names[size_t(n - 1)]);
    PutPStringKeepTail(r + F::PathOffset, F::PathField, DemoAreaPath(n, o.areas));
    int g = l.group[size_t(n - 1)];
    PutPStringKeepTail(r + F::GroupOffset, F::GroupField, g ? GroupName(g) : std::string());
  }
  return out;
}

// FILEAREA.IX sorted by name, FILEAREA.UX by number with upper-cased names.
Bytes MakeAreaIndex(const DemoHostOptions& o, const Layout& l, bool upper) {
  namespace X = AreaIndexFormat;
  std::vector<int> order(size_t(o.areas));
  for (int n = 1; n <= o.areas; ++n) order[size_t(n - 1)] = n;
  if (!upper)
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return UpperAscii(l.names[size_t(a - 1)]) < UpperAscii(l.names[size_t(b - 1)]);
    });
  Bytes out(size_t(o.areas) * X::RecordSize);
  for (size_t i = 0; i < order.size(); ++i) {
    uint8_t* r = out.data() + i * X::RecordSize;
    const std::string& name = l.names[size_t(order[i] - 1)];
    X::SetName(r, upper ? UpperAscii(name) : name);
    X::SetNumber(r, uint16_t(order[i]));
  }
  return out;
}

Bytes MakeSecLevels(DemoRandom& rnd, const DemoHostOptions& o) {
  namespace S = SecLevelFormat;
  const size_t first = size_t(Bits3Size(o.secLevelMapCount));
  const size_t areas = size_t(Bits3Size(o.areas));
  const size_t size = S::RecordSize(o.secLevelMapCount, o.areas);
  Bytes out(size * size_t(o.secLevels));
  for (int i = 0; i < o.secLevels; ++i) {
    uint8_t* r = out.data() + size_t(i) * size;
    rnd.Fill(r, S::FixedSize);
    PutU16(r + S::AreaCountOffset, uint16_t(o.areas));
    RandomBits3(rnd, r + S::FixedSize, first, o.secLevelMapCount);
    RandomBits3(rnd, r + S::FixedSize + first, areas, o.areas);
  }
  return out;
}

Bytes MakeConferences(DemoRandom& rnd, const DemoHostOptions& o) {
  namespace C = ConfDescFormat;
  const size_t size = C::RecordSize(o.areas);
  Bytes out(size * size_t(o.conferences));
  for (int i = 0; i < o.conferences; ++i) {
    uint8_t* r = out.data() + size_t(i) * size;
    rnd.Fill(r, C::FixedSize);
    PutU16(r + C::AreaCountOffset, uint16_t(o.areas));
    RandomBits1(rnd, r + C::FixedSize, size - C::FixedSize, o.areas);
  }
  return out;
}

// One record per group; its bitmap and bounds follow FILEAREA.DAT's groups.
Bytes MakeGroups(DemoRandom& rnd, const DemoHostOptions& o, const Layout& l) {
  namespace G = GroupFormat;
  const size_t size = G::RecordSize(o.areas);
  Bytes out(size * size_t(o.groups));
  for (int g = 1; g <= o.groups; ++g) {
    uint8_t* r = out.data() + size_t(g - 1) * size;
    rnd.Fill(r, G::FixedSize);
    PutPString(r + G::NameOffset, G::NameField, GroupName(g));
    PutU16(r + G::AreaCountOffset, uint16_t(o.areas));
    uint8_t* map = r + G::FixedSize;
    std::memset(map, 0, size - G::FixedSize);
    uint16_t low = 0, high = 0;
    for (int n = 1; n <= o.areas; ++n) {
      if (l.group[size_t(n - 1)] != g) continue;
      SetBit1(map, size - G::FixedSize, uint32_t(n));
      if (!low) low = uint16_t(n);
      high = uint16_t(n);
    }
    PutU16(r + G::LowOffset, low);
    PutU16(r + G::HighOffset, high);
  }
  return out;
}

Bytes MakeNodeInfo(DemoRandom& rnd) {
  Bytes out(NodeInfoFormat::RecordSize);
  rnd.Fill(out.data(), out.size());
  // The total of file records in the file databases. There are none yet;
  // when the generator writes the databases, their record count goes here.
  PutI32(out.data() + NodeInfoFormat::TotalFilesOffset, 0);
  return out;
}

// A few small text files in an area's directory.
bool WriteAreaFiles(HostWriter& w, DemoRandom& rnd, const DemoHostOptions& o, int area,
                    const std::string& areaName, DemoHostSummary& summary) {
  std::string rel = DemoAreaPath(area, o.areas).substr(3);  // drop the drive and root
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (!w.MakeDir(rel)) return false;
  if (o.filesPerArea <= 0) return true;
  int count = 1 + int(rnd.Below(uint32_t(o.filesPerArea)));
  int start = int(rnd.Below(kFileNameCount));
  for (int i = 0; i < count && i < kFileNameCount; ++i) {
    std::string name = kFileNames[(start + i) % kFileNameCount];
    std::string text = name + " - demo file " + std::to_string(i + 1) + " of area " +
                       std::to_string(area) + " (" + areaName + ")\r\n";
    int lines = 1 + int(rnd.Below(8));
    for (int k = 0; k < lines; ++k) text += "Line " + std::to_string(k + 1) + " of this file.\r\n";
    if (!w.Write(rel + name, Bytes(text.begin(), text.end()))) return false;
    ++summary.filesWritten;
  }
  return true;
}

// ALLFILES and one database per group under FILEDB/, through the database
// layer; NODEINFO.DAT's total grows by the records written.
bool WriteDatabases(const std::string& dir, const DemoHostOptions& o, const Layout& l,
                    DemoHostSummary& summary, std::string& error) {
  std::vector<DemoFileArea> areas;
  for (int n = 1; n <= o.areas; ++n) {
    const int g = l.group[size_t(n - 1)];
    areas.push_back({n, l.names[size_t(n - 1)], g ? GroupName(g) : std::string(), DemoAreaPath(n, o.areas)});
  }
  FileDbGenOptions g;
  g.records = o.fileRecords;
  g.seed = o.seed;
  g.hostDir = dir;
  g.writeFiles = o.writeRecordFiles;
  g.nodeInfoFile = ResolveHostPath(dir + "NODEINFO.DAT");
  // As MAKEWILD.DAT says: the journal in save mode, long descriptions not
  // indexed, shared use when a locking method is set.
  g.indexLongDescriptions = false;
  g.save = o.save;
  g.net = o.networkType != 0;
  return WriteDemoFileDatabases(ResolveHostPath(dir + "FILEDB"), areas, g, error, summary.fileRecords);
}

bool HasHost(const std::string& dir) {
  for (const char* name : {"MAKEWILD.DAT", "FILEAREA.DAT"}) {
    struct stat st;
    if (::stat(ResolveHostPath(dir + name).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

std::string DemoAreaPath(int area, int areaCount) {
  int width = std::max<int>(3, int(std::to_string(std::max(areaCount, 1)).size()));
  std::string digits = std::to_string(area);
  if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
  // Directory names stay within DOS's eight characters.
  std::string prefix = width <= 4 ? "AREA" : "AR";
  return "C:\\FILES\\" + prefix + digits + "\\";
}

bool ValidateDemoHostOptions(const DemoHostOptions& o, std::string& error) {
  struct Range {
    const char* name;
    int value, low, high;
  } ranges[] = {
      {"--areas", o.areas, 0, 65535},           {"--groups", o.groups, 0, 999},
      {"--seclevels", o.secLevels, 0, 65535},   {"--conferences", o.conferences, 0, 65535},
      {"--secmap", o.secLevelMapCount, 0, 65535}, {"--network", o.networkType, 0, 2},
      {"--files", o.filesPerArea, 0, kFileNameCount},
      {"--records", o.fileRecords, 0, 2000000},
  };
  for (const Range& r : ranges) {
    if (r.value < r.low || r.value > r.high) {
      error = std::string(r.name) + " must be from " + std::to_string(r.low) + " to " +
              std::to_string(r.high) + " (got " + std::to_string(r.value) + ")";
      return false;
    }
  }
  // Records need an area to belong to.
  if (o.areas == 0 && o.fileRecords > 0) {
    error = "--records " + std::to_string(o.fileRecords) + " needs at least one file area (give --records 0 with --areas 0)";
    return false;
  }
  return true;
}

bool WriteDemoHost(const std::string& dirIn, const DemoHostOptions& o, std::string& error,
                   DemoHostSummary* summaryOut) {
  if (!ValidateDemoHostOptions(o, error)) return false;
  if (dirIn.empty()) {
    error = "no host directory given";
    return false;
  }
  std::string dir = dirIn.back() == '/' ? dirIn : dirIn + "/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create directory " + dir + ": " + ec.message();
    return false;
  }
  if (!o.force && HasHost(dir)) {
    error = dir + " already holds a host (MAKEWILD.DAT or FILEAREA.DAT); use --force to overwrite it";
    return false;
  }

  DemoRandom rnd(o.seed);
  DemoHostSummary summary;
  Layout l = PlanAreas(rnd, o);
  HostWriter w(dir, error);
  bool ok = w.MakeDir("FILEDB/") && w.Write("MAKEWILD.DAT", MakeMakewild(rnd, o)) &&
            w.Write("FILEAREA.DAT", MakeFileAreas(rnd, o, l)) &&
            w.Write("FILEAREA.IX", MakeAreaIndex(o, l, false)) &&
            w.Write("FILEAREA.UX", MakeAreaIndex(o, l, true)) &&
            w.Write("SECLEVEL.DAT", MakeSecLevels(rnd, o)) &&
            w.Write("CONFDESC.DAT", MakeConferences(rnd, o)) &&
            w.Write("GROUPS.DAT", MakeGroups(rnd, o, l)) && w.Write("NODEINFO.DAT", MakeNodeInfo(rnd));
  // The area directories lie under FILES/; made new here, they are written
  // as spelt (a host written over keeps the lookup of every name).
  struct stat st;
  const bool filesNew = ::stat(ResolveHostPath(dir + "FILES").c_str(), &st) != 0;
  if (ok && filesNew) ok = w.MakeDir("FILES/");
  if (filesNew) w.SpeltAsWritten("FILES/");
  for (int n = 1; ok && n <= o.areas; ++n)
    ok = WriteAreaFiles(w, rnd, o, n, l.names[size_t(n - 1)], summary);
  if (ok && o.fileRecords > 0) ok = WriteDatabases(dir, o, l, summary, error);
  if (!ok) return false;

  summary.areaNames = l.names;
  for (int g : l.group) summary.areaGroups.push_back(g ? GroupName(g) : std::string());
  for (int g = 1; g <= o.groups; ++g) summary.groupNames.push_back(GroupName(g));
  if (summaryOut) *summaryOut = std::move(summary);
  return true;
}
