// Small hosts for the processing tests.
#include "support/file_faults.h"
#include "support/processing_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "db/strings.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "processing/steps.h"
#include "support/arealist_fixture.h"

// Builds a host by filling records with seeded random bytes and then patching in the names,
// numbers and counts that matter. The constructor writes the files, enters the directory and calls
// Reload, which sets the program's globals from what is on disk. One generator serves nearly all
// files in turn, so the order of the draws is part of what a seed means. The globals are shared by
// the whole process, so only one host can be current at a time.
const std::vector<std::string> ProcessedHostFiles = {"FILEAREA.DAT", "FILEAREA.IX", "FILEAREA.UX",
                                                     "SECLEVEL.DAT", "CONFDESC.DAT", "GROUPS.DAT"};

// A missing file gets no entry, which keeps it apart from an empty one.
std::map<std::string, std::string> HostFiles(const TempDir& dir) {
  std::map<std::string, std::string> files;
  std::vector<std::string> names = ProcessedHostFiles;
  names.push_back("MAKEWILD.DAT");
  for (const std::string& name : names)
    if (dir.Exists(name)) files[name] = dir.Read(name);
  return files;
}

namespace {

// Takes one draw per byte, so an added or moved call changes every later byte drawn from the same
// generator.
std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

// Low byte first: 300 (0x012C) is stored as 2C 01. The string must already reach at + 1.
void PutWord(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

// A length-prefixed string at `at`, the bytes behind it left as they are.
void PutName(std::string& s, size_t at, const std::string& name) {
  // As many bytes are replaced as are put in, so the record keeps its size and the later offsets
  // hold.
  s[at] = char(name.size());
  s.replace(at + 1, name.size(), name);
}

// The name field is 31 bytes with its length byte, so a name of up to 30 characters stays clear of
// the number at 31.
std::string IndexRecord(std::mt19937_64& rng, const std::string& name, uint16_t number) {
  std::string r = RandomBytes(rng, 33);
  PutName(r, 0, name);
  PutWord(r, 31, number);
  return r;
}

// Bits rounded up to whole bytes: 3 areas need 9 bits, and (9 - 1) / 8 + 1 = 2. With no areas, -1
// / 8 truncates to 0, which still leaves one byte.
int Bytes3(int n) { return (3 * n - 1) / 8 + 1; }
int Bytes1(int n) { return (n - 1) / 8 + 1; }

void FillList(const std::vector<std::string>& names) {
  std::vector<AreaNode> nodes(names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    nodes[k].Name = names[k];
    nodes[k].Number = uint16_t(k + 1);
  }
  ProgramAreaList().Assign(std::move(nodes));
}

}  // namespace

// Has its own generator, so a test can make the same record again without the host. The
// constructor passes seed * 1000 + k: area 2 under seed 1 uses 1002.
std::string AreaRecordBytes(const std::string& name, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string r = RandomBytes(rng, 119);
  PutName(r, 0, name);
  return r;
}

ProcessingHost::ProcessingHost(const ProcessingHostLayout& layout) {
  char cwd[PATH_MAX];
  previousDir_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  std::mt19937_64 rng(layout.seed);
  const int n = int(layout.areaNames.size());

  std::string makewild = RandomBytes(rng, MakewildRecordSize);
  {
    MakewildData m;
    // The random bytes go in before the setters, which then replace just their own fields.
    std::copy(makewild.begin(), makewild.end(), m.bytes.begin());
    m.SetFileAreaCount(uint16_t(n));
    m.SetSecLevelMapCount(layout.secLevelMapCount);
    m.SetFileDatabasePath(dir_.path());
    m.SetNodeInfoPath(dir_.path());
    makewild.assign(m.bytes.begin(), m.bytes.end());
  }
  dir_.Write("MAKEWILD.DAT", makewild);

  std::string fileArea, ux, ix;
  for (int k = 1; k <= n; ++k) {
    fileArea += AreaRecordBytes(layout.areaNames[size_t(k - 1)], layout.seed * 1000 + uint64_t(k));
    // The UX gets upper-case names in area order, while the IX below keeps the names as given and
    // is sorted by them.
    ux += IndexRecord(rng, UpperString(layout.areaNames[size_t(k - 1)]), uint16_t(k));
  }
  dir_.Write("FILEAREA.DAT", fileArea);
  if (layout.withIndexes) {
    std::vector<int> byName(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) byName[size_t(k)] = k + 1;
    // Sorts area numbers, which are 1-based, hence the - 1. Equal names stay in area order.
    std::stable_sort(byName.begin(), byName.end(), [&](int a, int b) {
      return layout.areaNames[size_t(a - 1)] < layout.areaNames[size_t(b - 1)];
    });
    for (int k : byName) ix += IndexRecord(rng, layout.areaNames[size_t(k - 1)], uint16_t(k));
    // Records that name no area, and a second name for area 1.
    ix += IndexRecord(rng, "NOBODY", 0);
    ix += IndexRecord(rng, "BEYOND", uint16_t(n + 5));
    if (n > 0) ix += IndexRecord(rng, "ALIAS", 1);
    dir_.Write("FILEAREA.IX", ix);
    dir_.Write("FILEAREA.UX", ux);
  }

  std::string sec, conf, groups;
  for (int i = 0; i < layout.secLevels; ++i) {
    // Two bitmaps of three bits per entry follow the 279 fixed bytes. The default layout gives 279
    // + 2 + 2 = 283 bytes.
    std::string r = RandomBytes(rng, size_t(279 + Bytes3(layout.secLevelMapCount) + Bytes3(n)));
    PutWord(r, 227, uint16_t(n));
    sec += r;
  }
  for (int i = 0; i < layout.conferences; ++i) {
    // One bit per area here: three areas make 728 + 1 = 729 bytes.
    std::string r = RandomBytes(rng, size_t(728 + Bytes1(n)));
    PutWord(r, 676, uint16_t(n));
    conf += r;
  }
  for (int i = 0; i < layout.groups; ++i) {
    std::string r = RandomBytes(rng, size_t(268 + Bytes1(n)));
    PutName(r, 31, "GROUP" + std::to_string(i + 1));
    PutWord(r, 214, uint16_t(n));
    groups += r;
  }
  dir_.Write("SECLEVEL.DAT", sec);
  dir_.Write("CONFDESC.DAT", conf);
  dir_.Write("GROUPS.DAT", groups);

  if (::chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir to the test host failed");
  Reload();
}

// Leaves the directory in the body, since dir_ is destroyed only after it.
ProcessingHost::~ProcessingHost() {
  SetProcessingFileHook(nullptr);
  ForgetHost();
  if (::chdir(previousDir_.c_str()) != 0) {
    // Nothing sensible is left to do; the next test makes its own directory.
  }
}

// Although const, this replaces the program's globals. MAKEWILD.DAT must hold at least
// MakewildRecordSize bytes, as the copy does not check.
void ProcessingHost::Reload() const {
  HomePath = dir_.path();
  const std::string makewild = dir_.Read("MAKEWILD.DAT");
  std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
  const std::string fileArea = dir_.Read("FILEAREA.DAT");
  std::vector<std::string> names;
  // Takes whole records only: 250 bytes give two names, and the last 12 bytes are ignored.
  for (size_t at = 0; at + 119 <= fileArea.size(); at += 119)
    names.push_back(FileAreaFormat::Name(reinterpret_cast<const uint8_t*>(fileArea.data()) + at));
  FillList(names);
  // The count comes from MAKEWILD.DAT, not from the number of records just read.
  NewAreaCount = MakewildRecord.FileAreaCount();
}

void ProcessingHost::Arrange(const std::vector<std::pair<uint16_t, uint8_t>>& order) const {
  ArrangeLoadedList(order);
}

std::vector<std::string> ProcessingHost::Listing() const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir_.path().c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Unlike HostFiles, this copes with a directory standing under a file's name, which gets a marker
// text instead of being read.
std::map<std::string, std::string> ProcessingHost::Snapshot() const {
  std::map<std::string, std::string> files;
  std::vector<std::string> names = ProcessedHostFiles;
  names.push_back("MAKEWILD.DAT");
  for (const std::string& name : names) {
    struct stat st;
    if (::stat(dir_.File(name).c_str(), &st) != 0) continue;
    files[name] = S_ISREG(st.st_mode) ? dir_.Read(name) : std::string("<not a file>");
  }
  return files;
}
