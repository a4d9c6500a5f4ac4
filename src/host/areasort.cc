// Sorting file areas: the list is walked once into a vector, the chosen
// nodes are sorted apart (stable, so equal keys keep their order), and the
// chain is linked again with the sorted block in place of the first chosen
// node.
#include "host/areasort.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "db/strings.h"
#include "host/hostrecords.h"
#include "platform/dosfile.h"

namespace {

// The comparison form of a name or group: upper-cased, trailing blanks gone.
std::string SortForm(const std::string& s) {
  std::string out = UpperString(s);
  const size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

struct Keyed {
  AreaNode* node;
  std::string group, name;
};

}  // namespace

std::vector<std::string> ReadAreaGroups(const std::string& homePath, int count) {
  std::vector<std::string> groups(size_t(std::max(count, 0)) + 1);
  int fd = -1;
  if (DosOpen(homePath + "FILEAREA.DAT", false, fd) != 0) return groups;
  uint8_t record[FileAreaFormat::RecordSize];
  for (int k = 0; k < count; ++k) {
    size_t got = 0;
    if (DosReadAt(fd, int64_t(k) * FileAreaFormat::RecordSize, record, sizeof record, got) != 0 ||
        got != sizeof record)
      break;
    groups[size_t(k) + 1] = FileAreaFormat::Group(record);
  }
  DosClose(fd);
  return groups;
}

bool SortAreas(FileAreaList& list, const std::vector<AreaNode*>& chosen, AreaSortKey key,
               const std::vector<std::string>& groups) {
  const std::unordered_set<const AreaNode*> wanted(chosen.begin(), chosen.end());
  std::vector<AreaNode*> order;
  std::vector<Keyed> block;
  size_t blockAt = SIZE_MAX;
  for (AreaNode* n = list.head; n; n = n->Next) {
    if (!wanted.empty() && !wanted.count(n)) {
      order.push_back(n);
      continue;
    }
    if (blockAt == SIZE_MAX) {
      blockAt = order.size();
      order.push_back(nullptr);  // the block's place
    }
    const std::string group =
        key == AreaSortKey::Group && n->Number < groups.size() ? SortForm(groups[n->Number]) : std::string();
    block.push_back(Keyed{n, group, SortForm(n->Name)});
  }
  if (block.empty()) return false;
  std::stable_sort(block.begin(), block.end(), [](const Keyed& a, const Keyed& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.name < b.name;
  });

  std::vector<AreaNode*> sorted;
  sorted.reserve(order.size() + block.size());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i != blockAt) {
      sorted.push_back(order[i]);
      continue;
    }
    for (const Keyed& k : block) sorted.push_back(k.node);
  }
  bool changed = false;
  AreaNode* n = list.head;
  for (AreaNode* s : sorted) {
    changed = changed || s != n;
    n = n ? n->Next : nullptr;
  }
  if (!changed) return false;
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i]->Next = i + 1 < sorted.size() ? sorted[i + 1] : nullptr;
  list.head = sorted.front();
  return true;
}
