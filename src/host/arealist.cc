// The area list: the in-memory copy of the host's file areas.
//
// One AreaNode per record of FILEAREA.DAT, in file order, linked from the
// list's head; the list owns the nodes. After the load nodes are neither
// added nor removed; the list screen changes only their order and their
// Flags, and the processing reads the list to learn each area's new number.
// The list is always walked from its head.
#include "host/arealist.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/recordfile.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "platform/dosfile.h"
#include "platform/exit.h"

namespace {

constexpr size_t NameMax = 30;
const char* const FileAreaName = "FILEAREA.DAT";

// What stands in FILEAREA.DAT, found before anything is read: whether the
// file opens at all, and how many whole records and left-over bytes it holds.
struct FileAreaShape {
  bool opens = false;
  int64_t records = 0;
  int64_t extraBytes = 0;
};

FileAreaShape ExamineFileArea(const std::string& name) {
  FileAreaShape shape;
  int fd = -1;
  if (DosOpen(name, true, fd) != 0) return shape;
  int64_t size = 0;
  bool sized = DosFileSize(fd, size) == 0;
  DosClose(fd);
  if (!sized || size < 0) return shape;
  shape.opens = true;
  shape.records = size / FileAreaFormat::RecordSize;
  shape.extraBytes = size % FileAreaFormat::RecordSize;
  return shape;
}

// The operator's message when FILEAREA.DAT does not match MAKEWILD.DAT, or
// empty when it does. Each fits the error window (at most 74 characters).
std::string MismatchMessage(const FileAreaShape& shape, uint16_t expected) {
  const std::string says = "MAKEWILD.DAT says " + std::to_string(expected);
  if (!shape.opens) return std::string(FileAreaName) + " cannot be opened, " + says + " areas!";
  if (shape.extraBytes != 0)
    return std::string(FileAreaName) + " holds " + std::to_string(shape.records) + " areas and " +
           std::to_string(shape.extraBytes) + " bytes, " + says + "!";
  if (shape.records != expected)
    return std::string(FileAreaName) + " holds " + std::to_string(shape.records) + " areas, " +
           says + "!";
  return std::string();
}

constexpr uint64_t HashStart = 1469598103934665603ull;

// FNV-1a, carried on over several pieces; eight bytes a step while they
// last, by a pointer and fixed offsets from it, which cost the fuzz build's
// comparison hooks nothing, where an index would at every byte.
uint64_t HashBytes(uint64_t h, const uint8_t* p, size_t n) {
  constexpr uint64_t Prime = 1099511628211ull;
  const uint8_t* const end = p + n;
  for (; end - p >= 8; p += 8) {
    h = (h ^ p[0]) * Prime;
    h = (h ^ p[1]) * Prime;
    h = (h ^ p[2]) * Prime;
    h = (h ^ p[3]) * Prime;
    h = (h ^ p[4]) * Prime;
    h = (h ^ p[5]) * Prime;
    h = (h ^ p[6]) * Prime;
    h = (h ^ p[7]) * Prime;
  }
  for (; p != end; ++p) h = (h ^ *p) * Prime;
  return h;
}

// Reads `count` records of an open FILEAREA.DAT into nodes numbered 1..count
// in file order, and the hash of their bytes.
std::vector<AreaNode> ReadAreas(RecordFile& f, int count, AreaLoadView& view, uint64_t& hash) {
  uint8_t record[FileAreaFormat::RecordSize];
  std::vector<AreaNode> nodes(static_cast<size_t>(count));
  hash = HashStart;
  for (int k = 0; k < count; ++k) {
    view.Spin();
    ReadRecordAt(f, k, record, false);
    hash = HashBytes(hash, record, sizeof record);
    nodes[size_t(k)].Name = FileAreaFormat::Name(record).substr(0, NameMax);
    nodes[size_t(k)].Number = uint16_t(k + 1);
  }
  return nodes;
}

// Loads without showing anything; a mismatch ends the program.
class QuietLoadView : public AreaLoadView {
 public:
  bool Open() override { return true; }
  void Spin() override {}
  void Close() override {}
  void Mismatch(const std::string&) override { throw ProgramExit{0}; }
};

QuietLoadView quiet_view;
AreaLoadView* load_view = nullptr;

}  // namespace

void SetAreaLoadView(AreaLoadView* view) { load_view = view; }

void FileAreaList::Assign(std::vector<AreaNode> nodes) {
  Free();
  nodes_ = std::move(nodes);
  for (size_t k = 0; k < nodes_.size(); ++k) nodes_[k].Next = k + 1 < nodes_.size() ? &nodes_[k + 1] : nullptr;
  head = nodes_.empty() ? nullptr : &nodes_[0];
}

void FileAreaList::Load(AreaLoadView& view, const std::string& homePath, uint16_t expected) {
  Free();
  newCount = 0;
  if (!view.Open()) return;

  const std::string name = homePath + FileAreaName;
  // A file that is missing, or whose size disagrees with MAKEWILD.DAT, ends
  // the run before anything is read: processing such a host would write
  // bitmaps of the wrong size.
  const std::string problem = MismatchMessage(ExamineFileArea(name), expected);
  if (!problem.empty()) {
    view.Close();
    view.Mismatch(problem);
    throw ProgramExit{0};  // a view that returns ends the program all the same
  }

  newCount = expected;
  RecordFile f;
  OpenRecordFile(f, name, FileAreaFormat::RecordSize);
  uint64_t hash = HashStart;
  Assign(ReadAreas(f, expected, view, hash));
  loaded_ = {true, int64_t(expected) * FileAreaFormat::RecordSize, hash};
  CloseRecordFile(f);
  view.Close();
}

void FileAreaList::Free() {
  loaded_ = {};
  head = nullptr;
  nodes_.clear();
  nodes_.shrink_to_fit();
}

AreaNode* FileAreaList::At(int p) const {
  AreaNode* n = p >= 1 ? head : nullptr;
  for (int i = 1; n && i < p; ++i) n = n->Next;
  return n;
}

int FileAreaList::Length() const {
  int length = 0;
  for (AreaNode* n = head; n; n = n->Next) ++length;
  return length;
}

bool FileAreaList::AsLoaded(const std::string& homePath) const {
  if (!loaded_.known) return true;
  int fd = -1;
  if (DosOpen(homePath + FileAreaName, false, fd) != 0) return false;
  int64_t size = 0;
  bool same = DosFileSize(fd, size) == 0 && size == loaded_.size;
  uint64_t hash = HashStart;
  // Read in blocks of up to 64 KB, no larger than the file; a file of
  // another size needs none.
  std::vector<uint8_t> block(same ? size_t(std::min<int64_t>(64 * 1024, size)) : 0);
  for (int64_t at = 0; same && at < size;) {
    size_t got = 0;
    const size_t want = size_t(std::min<int64_t>(int64_t(block.size()), size - at));
    if (DosReadAt(fd, at, block.data(), want, got) != 0 || got != want) same = false;
    hash = HashBytes(hash, block.data(), got);
    at += int64_t(got);
  }
  DosClose(fd);
  return same && hash == loaded_.hash;
}

std::vector<uint16_t> FileAreaList::NewNumberTable() const {
  uint16_t largest = 0;
  for (AreaNode* n = head; n; n = n->Next) largest = std::max(largest, n->Number);
  std::vector<uint16_t> table(size_t(largest) + 1, 0);
  ForEachNewNumber([&](const AreaNode& n, uint16_t newNumber) { table[n.Number] = newNumber; });
  return table;
}

void LoadAreaList() {
  ProgramAreaList().Load(load_view ? *load_view : quiet_view, HomePath, MakewildRecord.FileAreaCount());
}

AreaNode* NodeAt(int p) { return ProgramAreaList().At(p); }

int AreaListLength() { return ProgramAreaList().Length(); }

bool FileAreaAsLoaded() { return ProgramAreaList().AsLoaded(HomePath); }

void FreeAreaList() { ProgramAreaList().Free(); }

std::vector<uint16_t> NewNumberTable() { return ProgramAreaList().NewNumberTable(); }
