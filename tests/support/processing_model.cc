// The independent model of the processing run.
#include "support/processing_model.h"

#include "db/strings.h"
#include "host/arealist.h"

namespace {

// Works out the expected files purely from strings and the marked list. MakePlan first gives every
// area its new number; ModelProcessing then rebuilds the area records and both indexes itself and
// passes the three bitmap files through RebuildBitmapFile. Last come the count in MAKEWILD.DAT and
// the log text. CurrentAreas is the one place that looks at the program's live list.
uint16_t Word(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8));
}

void SetWord(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

// These sizes must match those the host fixture writes, or the walk over the records drifts off
// their starts.
int Bytes3(int n) { return (3 * n - 1) / 8 + 1; }
int Bytes1(int n) { return (n - 1) / 8 + 1; }

// Bits count from the lowest of each byte: position 10 is bit 2 of byte 1. Positions past the map
// read as 0.
bool Bit(const std::string& s, size_t base, size_t bytes, size_t position) {
  if (position / 8 >= bytes) return false;
  return (uint8_t(s[base + position / 8]) >> (position % 8)) & 1;
}

// Can only switch a bit on, so the map must start out zeroed.
void SetBit(std::string& s, size_t base, size_t bytes, size_t position) {
  if (position / 8 >= bytes) return;
  s[base + position / 8] = char(uint8_t(s[base + position / 8]) | (1u << (position % 8)));
}

std::string Get(const std::map<std::string, std::string>& files, const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? std::string() : it->second;
}

// Each area falls into exactly one of the three cases; deletion wins, so flags of 3 count as
// deleted and not as cleared.
struct Plan {
  std::vector<ModelArea> list;
  std::vector<uint16_t> newNumber;  // parallel to list; 0 when deleted
  bool Deleted(size_t i) const { return list[i].flags & 1; }
  bool Cleared(size_t i) const { return !Deleted(i) && (list[i].flags & 2); }
  bool Unmarked(size_t i) const { return (list[i].flags & 3) == 0; }
};

// Numbers follow list order, not the old numbers. Flags 0, 1, 2 give 1, 0, 2: a cleared area keeps
// a place, a deleted one does not.
Plan MakePlan(const std::vector<ModelArea>& list) {
  Plan p{list, {}};
  uint16_t counter = 0;
  for (const ModelArea& a : list) p.newNumber.push_back((a.flags & 1) ? 0 : ++counter);
  return p;
}

// Rebuilds a file of records with a bitmap behind a fixed part: keep is
// the number of leading bytes copied, then the old bitmap follows; `width`
// is 1 or 3 bits per area.
std::string RebuildBitmapFile(const std::string& old, const Plan& p, int oldCount, int newCount,
                              size_t keep, size_t countAt, int width, bool groups) {
  const size_t oldMap = size_t(width == 3 ? Bytes3(oldCount) : Bytes1(oldCount));
  const size_t newMap = size_t(width == 3 ? Bytes3(newCount) : Bytes1(newCount));
  const size_t oldSize = keep + oldMap;
  std::string out;
  for (size_t at = 0; at + oldSize <= old.size(); at += oldSize) {
    // Starting from a zeroed map keeps old padding bits out of the new one.
    std::string r = old.substr(at, keep) + std::string(newMap, '\0');
    SetWord(r, countAt, uint16_t(newCount));
    // Word 220 is not reset, so a group left without areas keeps its old value there.
    if (groups) SetWord(r, 218, 0);
    for (size_t i = 0; i < p.list.size(); ++i) {
      // A cleared area keeps its number but loses its bits. Deleted areas must be skipped, as
      // their new number 0 has no position.
      if (!p.Unmarked(i) || p.list[i].number > oldCount) continue;
      // With width 3, old area 4 becoming area 2 moves bits 9 to 11 to bits 3 to 5.
      const size_t from = size_t(p.list[i].number - 1) * size_t(width);
      const size_t to = size_t(p.newNumber[i] - 1) * size_t(width);
      bool any = false;
      for (int b = 0; b < width; ++b)
        if (Bit(old, at + keep, oldMap, from + size_t(b))) {
          SetBit(r, keep, newMap, to + size_t(b));
          any = true;
        }
      if (groups && any) {
        // New numbers rise along the list, so 218 keeps the first area with a bit and 220 ends up
        // with the last.
        if (Word(r, 218) == 0) SetWord(r, 218, p.newNumber[i]);
        SetWord(r, 220, p.newNumber[i]);
      }
    }
    out += r;
  }
  return out;
}

}  // namespace

// Copies the nodes, so the result stays as it was when the list changes later.
std::vector<ModelArea> CurrentAreas() {
  std::vector<ModelArea> out;
  for (const AreaNode* n = AreaList; n; n = n->Next) out.push_back({n->Number, n->Flags, n->Name});
  return out;
}

ModelResult ModelProcessing(const std::map<std::string, std::string>& old,
                            const std::vector<ModelArea>& list) {
  ModelResult m;
  const Plan p = MakePlan(list);
  std::string makewild = Get(old, "MAKEWILD.DAT");
  const int oldCount = Word(makewild, 1105);
  const int secMap = Word(makewild, 1107);
  int deleted = 0;
  for (const ModelArea& a : list) deleted += (a.flags & 1) ? 1 : 0;
  m.newCount = uint16_t(oldCount - deleted);

  const std::string fileArea = Get(old, "FILEAREA.DAT");
  std::string dat, ux, ix;
  for (size_t i = 0; i < list.size(); ++i) {
    if (p.Deleted(i)) continue;
    std::string r(119, '\0');
    const size_t at = size_t(list[i].number - 1) * 119;
    // Data that ends early leaves zeros: with 100 bytes left, the last 19 of the record stay 0.
    if (at < fileArea.size()) r.replace(0, std::min<size_t>(119, fileArea.size() - at), fileArea, at, 119);
    if (p.Cleared(i)) {
      const std::string cleared = "Area CLEARED by Arvolen4";
      // Wipes the whole name field first, so that nothing of the old name remains behind the new
      // text. The other 88 bytes are kept.
      r.replace(0, 31, std::string(31, '\0'));
      r[0] = char(cleared.size());
      r.replace(1, cleared.size(), cleared);
    }
    dat += r;
    bool blank = true;
    // Control characters count as blank, and so does an empty name. The cast keeps characters
    // above 127 from comparing as negative.
    for (char c : list[i].name) blank = blank && uint8_t(c) <= 32;
    if (p.Unmarked(i) && !blank) {
      std::string u(33, '\0');
      const std::string name = UpperString(list[i].name).substr(0, 30);
      u[0] = char(name.size());
      u.replace(1, name.size(), name);
      SetWord(u, 31, p.newNumber[i]);
      ux += u;
    }
  }
  const std::string oldIx = Get(old, "FILEAREA.IX");
  // The old index is filtered in its own order, so a second name for an area survives. Records
  // whose number is not in the list, such as 0, drop out.
  for (size_t at = 0; at + 33 <= oldIx.size(); at += 33) {
    std::string r = oldIx.substr(at, 33);
    const uint16_t number = Word(r, 31);
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].number != number) continue;
      if (p.Unmarked(i)) {
        SetWord(r, 31, p.newNumber[i]);
        ix += r;
      }
      break;
    }
  }
  m.files["FILEAREA.DAT"] = dat;
  m.files["FILEAREA.UX"] = ux;
  m.files["FILEAREA.IX"] = ix;
  // The first bitmap counts as part of the fixed bytes and is copied unchanged; only the area
  // bitmap is renumbered.
  m.files["SECLEVEL.DAT"] = RebuildBitmapFile(Get(old, "SECLEVEL.DAT"), p, oldCount, m.newCount,
                                              size_t(279 + Bytes3(secMap)), 227, 3, false);
  m.files["CONFDESC.DAT"] =
      RebuildBitmapFile(Get(old, "CONFDESC.DAT"), p, oldCount, m.newCount, 728, 676, 1, false);
  m.files["GROUPS.DAT"] =
      RebuildBitmapFile(Get(old, "GROUPS.DAT"), p, oldCount, m.newCount, 268, 214, 1, true);
  // Without deletions the file stays as it was, byte for byte.
  if (deleted > 0) SetWord(makewild, 1105, m.newCount);
  m.files["MAKEWILD.DAT"] = makewild;

  std::string& log = m.logBlock;
  auto line = [&](const std::string& s) { log += s + "\r\n"; };
  line(std::string(79, '-'));
  line("Arvolen4.10 Log");
  line("");
  line("Deleted File Areas:");
  line("");
  for (const ModelArea& a : list)
    if (a.flags & 1) line("Area " + std::to_string(a.number) + " - " + a.name);
  line("");
  line("Changed File Areas: (* = CLEARED)");
  line("");
  // A cleared area is listed only if its number changed: with area 1 deleted and 3 cleared, the
  // line is "Area 3 -> 2 *".
  for (size_t i = 0; i < list.size(); ++i)
    if (!p.Deleted(i) && p.newNumber[i] != list[i].number)
      line("Area " + std::to_string(list[i].number) + " -> " + std::to_string(p.newNumber[i]) +
           (p.Cleared(i) ? " *" : ""));
  return m;
}
