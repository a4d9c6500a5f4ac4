// Small area lists for tests.
#include "support/arealist_fixture.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "editor/listcommands.h"
#include "screen/kit.h"

std::string DefaultAreaName(int k) { return "Area " + std::to_string(k); }

std::string FileAreaBytes(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    uint8_t r[FileAreaFormat::RecordSize] = {};
    FileAreaFormat::SetName(r, names[i]);
    FileAreaFormat::SetPath(r, "C:\\WC\\FILES\\A" + std::to_string(i + 1) + "\\");
    FileAreaFormat::SetGroup(r, "GENERAL");
    out.append(reinterpret_cast<const char*>(r), sizeof r);
  }
  return out;
}

std::string FileAreaBytes(int count) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) names.push_back(DefaultAreaName(k));
  return FileAreaBytes(names);
}

void UseHost(const std::string& dir, uint16_t areaCount) {
  HomePath = dir;
  // The whole record is replaced before the count is set; the other way round the fresh record
  // would wipe the count.
  MakewildRecord = MakewildData{};
  MakewildRecord.SetFileAreaCount(areaCount);
}

void ForgetHost() { ProgramHost().Reset(); }

void BuildAreaList(int count) {
  std::vector<AreaNode> nodes(static_cast<size_t>(std::max(count, 0)));
  for (int k = 1; k <= count; ++k) {
    nodes[size_t(k - 1)].Name = DefaultAreaName(k);
    nodes[size_t(k - 1)].Number = uint16_t(k);
  }
  ProgramAreaList().Assign(std::move(nodes));
  NewAreaCount = uint16_t(count);
  MakewildRecord.SetFileAreaCount(uint16_t(count));
}

std::vector<int> ListNumbers() {
  std::vector<int> out;
  for (AreaNode* n = AreaList; n; n = n->Next) out.push_back(n->Number);
  return out;
}

void AddListScreenKeys() {
  for (const ListCommand& c : ListCommands) PickListAddKey(c.command, 1, c.key, 0);
}

// The nodes stay where they are and only their links and flags change, so pointers to them remain
// good. With areas 1 to 3 loaded and the order 3, 1, 2, AreaList ends up pointing at node 3, then
// 1, then 2.
void ArrangeLoadedList(const std::vector<std::pair<uint16_t, uint8_t>>& order) {
  std::vector<AreaNode*> byNumber;
  for (AreaNode* n = AreaList; n; n = n->Next) byNumber.push_back(n);
  if (order.size() != byNumber.size()) throw std::invalid_argument("Arrange needs every area once");
  std::sort(byNumber.begin(), byNumber.end(),
            [](const AreaNode* a, const AreaNode* b) { return a->Number < b->Number; });
  // While last is null nothing is linked yet, and the first node goes into AreaList itself.
  AreaNode* last = nullptr;
  for (const auto& [number, flags] : order) {
    // Works only when the loaded numbers run 1..n without gaps, since number n is taken from
    // position n - 1 after the sort. Number 0 or one past the end makes at() throw.
    AreaNode* n = byNumber.at(size_t(number - 1));
    n->Flags = flags;
    // Clears the old link, or the node that ends up last would still lead back into the chain.
    n->Next = nullptr;
    (last ? last->Next : AreaList) = n;
    last = n;
  }
}
