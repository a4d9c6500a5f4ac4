// Reading and writing the run record.
#include "processing/runrecord.h"

#include <array>
#include <cstdio>

#include "host/arealist.h"
#include "processing/backup.h"

namespace {

// Turns a RunRecord into checksummed, tab-separated text and back, and answers how the run's area
// list renumbers old areas. Both formats are built by Line and taken apart by Fields, so Escape
// and Unescape must stay inverses. The area list is a second file that the record ties to itself
// by count and CRC: loading parses the record first, because ParseAreaList checks against the
// areasCrc and areasCount that this leaves in r.
constexpr int Version = 1;
const char Magic[] = "ARVOLEN.RUN";

// The backslash must be escaped too: a name holding a backslash followed by n would otherwise come
// back from Unescape as a line feed. A raw tab or line feed is then always a separator, so the
// parsers can split before they unescape.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char n = s[++i];
    out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
  }
  return out;
}

// Gives at least one field, even for an empty line, so callers may read f[0] unchecked. Empty
// fields are kept: "started", a tab and nothing more gives two fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    f.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

void Line(std::string& out, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) out += '\t';
    out += Escape(f);
    first = false;
  }
  out += '\n';
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// A decimal field in [lo, hi]; false for anything else.
bool Number(const std::string& s, long long lo, long long hi, long long& v) {
  // Twelve characters hold the largest value read here, 4294967295, and keep v far from overflow.
  if (s.empty() || s.size() > 12) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  return v >= lo && v <= hi;
}

// at is the index of the original path; for a "file" line it is 1, so the copy is f[2] and the
// existed mark f[3]. An empty copy passes, since a file that did not exist has none, but an empty
// original is refused.
bool ParseSaved(const std::vector<std::string>& f, size_t at, SavedFile& s) {
  long long existed = 0;
  if (f.size() < at + 3 || !Number(f[at + 2], 0, 1, existed)) return false;
  s.original = f[at];
  s.copy = f[at + 1];
  s.existed = existed == 1;
  return !s.original.empty();
}

}  // namespace

// Works byte by byte through a table built on the first call. The inversions at entry and exit
// cancel between calls, so Crc32(b, Crc32(a)) equals the CRC of a followed by b; empty input with
// crc 0 gives 0.
uint32_t Crc32(const std::string& bytes, uint32_t crc) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Counts the areas kept ahead of old in the new order. With the list 3, 1 (deleted), 2, area 3
// becomes 1, area 1 gives 0 and area 2 becomes 2. An area that is only cleared keeps a number,
// though Removes is true for it.
uint16_t RunRecord::NewNumber(uint16_t old) const {
  uint16_t next = 1;
  for (const RunArea& a : areas) {
    const bool deleted = (a.flags & AreaDeleted) != 0;
    if (a.number == old) return deleted ? 0 : next;
    if (!deleted) ++next;
  }
  return 0;
}

bool RunRecord::Removes(uint16_t old) const {
  for (const RunArea& a : areas)
    if (a.number == old) return (a.flags & (AreaDeleted | AreaCleared)) != 0;
  return false;
}

RunRecord::Numbering RunRecord::NumberingTable() const {
  Numbering t;
  t.newNumber.assign(65536, 0);
  t.removes.assign(65536, false);
  std::vector<bool> seen(65536, false);
  uint16_t next = 1;
  for (const RunArea& a : areas) {
    const bool deleted = (a.flags & AreaDeleted) != 0;
    // The first node that carries a number decides, as NewNumber finds it.
    if (!seen[a.number]) {
      seen[a.number] = true;
      t.newNumber[a.number] = deleted ? 0 : next;
      t.removes[a.number] = (a.flags & (AreaDeleted | AreaCleared)) != 0;
    }
    // A repeated number still takes up a place here, as in NewNumber; moving this under the check
    // above would shift the areas after it.
    if (!deleted) ++next;
  }
  return t;
}

std::string RunRecord::StepText() const {
  switch (phase) {
    case RunPhase::Databases:
    {
      if (current.empty()) return "the file databases";
      std::string names;
      for (const std::string& c : current) names += (names.empty() ? "" : ", ") + c;
      return "the file databases (" + names + ")";
    }
    case RunPhase::Commit: return "the commit of the host files";
    case RunPhase::Complete: return "the end of the run";
    case RunPhase::Undo: return "an undo of the run";
  }
  return "an unknown step";
}

std::string FormatRunRecord(const RunRecord& r) {
  std::string out;
  Line(out, {Magic, std::to_string(Version)});
  Line(out, {"phase", std::to_string(int(r.phase))});
  Line(out, {"started", r.started});
  Line(out, {"remove", std::to_string(r.removeFiles)});
  Line(out, {"count", std::to_string(r.oldAreaCount)});
  // Count and CRC come from r.areas, not from areasCount and areasCrc, so the list must be in r
  // whenever the record is saved.
  Line(out, {"areas", std::to_string(r.areas.size()), std::to_string(Crc32(FormatAreaList(r)))});
  for (const SavedFile& s : r.hostFiles)
    Line(out, {"file", s.original, s.copy, s.existed ? "1" : "0", std::to_string(s.crcAfter)});
  if (r.hasNodeInfo)
    Line(out, {"nodeinfo", r.nodeInfo.original, r.nodeInfo.copy, r.nodeInfo.existed ? "1" : "0",
               std::to_string(r.nodeInfoTotalAfter)});
  for (const RunDatabase& d : r.databases) {
    Line(out, {"db", d.name, d.base, std::to_string(int(d.state))});
    for (const SavedFile& s : d.files) Line(out, {"dbfile", s.original, s.copy, s.existed ? "1" : "0"});
  }
  for (const std::string& c : r.current) Line(out, {"current", c});
  // The CRC is computed while the arguments are built, before Line appends to out, so it covers
  // exactly the bytes ahead of the end line.
  Line(out, {"end", Hex8(Crc32(out))});
  return out;
}

bool ParseRunRecord(const std::string& bytes, RunRecord& r, std::string& reason) {
  r = RunRecord{};
  reason = "is damaged";
  // The last match is wanted, as a path field ending in "end" puts the same bytes inside a line.
  // Requiring a line feed before it also guarantees that the loop below finds one for each line.
  const size_t endAt = bytes.rfind("end\t");
  if (endAt == std::string::npos || (endAt > 0 && bytes[endAt - 1] != '\n')) return false;
  const std::string tail = bytes.substr(endAt);
  if (tail != "end\t" + Hex8(Crc32(bytes.substr(0, endAt))) + "\n") return false;
  size_t start = 0;
  bool first = true;
  while (start < endAt) {
    const size_t nl = bytes.find('\n', start);
    const std::vector<std::string> f = Fields(bytes.substr(start, nl - start));
    start = nl + 1;
    long long v = 0;
    const std::string& k = f[0];
    if (first) {
      if (k != Magic || f.size() != 2) return false;
      if (f[1] != std::to_string(Version)) {
        reason = "was written by another version (format " + f[1] + ")";
        return false;
      }
      first = false;
    } else if (k == "phase") {
      if (f.size() != 2 || !Number(f[1], 1, 4, v)) return false;
      r.phase = RunPhase(v);
    } else if (k == "started" && f.size() == 2) {
      r.started = f[1];
    } else if (k == "remove") {
      if (f.size() != 2 || !Number(f[1], -1, 1, v)) return false;
      r.removeFiles = int8_t(v);
    } else if (k == "count") {
      if (f.size() != 2 || !Number(f[1], 0, 65535, v)) return false;
      r.oldAreaCount = uint16_t(v);
    } else if (k == "areas") {
      long long crc = 0;
      if (f.size() != 3 || !Number(f[1], 0, 65535, v) || !Number(f[2], 0, 0xFFFFFFFFll, crc)) return false;
      r.areasCount = uint32_t(v);
      r.areasCrc = uint32_t(crc);
    } else if (k == "file") {
      SavedFile s;
      if (f.size() != 5 || !ParseSaved(f, 1, s) || !Number(f[4], 0, 0xFFFFFFFFll, v)) return false;
      s.crcAfter = uint32_t(v);
      r.hostFiles.push_back(s);
    } else if (k == "nodeinfo") {
      if (f.size() != 5 || !ParseSaved(f, 1, r.nodeInfo) || !Number(f[4], INT32_MIN, INT32_MAX, v))
        return false;
      r.hasNodeInfo = true;
      r.nodeInfoTotalAfter = int32_t(v);
    } else if (k == "db") {
      if (f.size() != 4 || f[1].empty() || f[2].empty() || !Number(f[3], 0, 2, v)) return false;
      // Opens the entry that the dbfile lines after it fill; a dbfile line ahead of the first db
      // line is refused.
      r.databases.push_back(RunDatabase{f[1], f[2], RunDatabase::State(v), {}});
    } else if (k == "dbfile") {
      SavedFile s;
      if (r.databases.empty() || f.size() != 4 || !ParseSaved(f, 1, s)) return false;
      r.databases.back().files.push_back(s);
    } else if (k == "current" && f.size() == 2) {
      r.current.push_back(f[1]);
    } else {
      return false;
    }
  }
  // An end line alone, with CRC 00000000, passes the checksum; it holds no first line and is
  // refused here.
  if (first) return false;
  reason.clear();
  return true;
}

std::string FormatAreaList(const RunRecord& r) {
  std::string out;
  for (const RunArea& a : r.areas) Line(out, {"area", std::to_string(a.number), std::to_string(a.flags)});
  Line(out, {"end", Hex8(Crc32(out))});
  return out;
}

bool ParseAreaList(const std::string& bytes, RunRecord& r, std::string& reason) {
  reason = "has a damaged area list";
  r.areas.clear();
  // The record's CRC covers the whole file, end line included, so an intact list with other
  // content is refused too, and the end line's own CRC need not be compared.
  if (Crc32(bytes) != r.areasCrc) return false;
  const size_t endAt = bytes.rfind("end\t");
  if (endAt == std::string::npos || (endAt > 0 && bytes[endAt - 1] != '\n')) return false;
  for (size_t start = 0; start < endAt;) {
    const size_t nl = bytes.find('\n', start);
    const std::vector<std::string> f = Fields(bytes.substr(start, nl - start));
    start = nl + 1;
    long long number = 0, flags = 0;
    if (f.size() != 3 || f[0] != "area" || !Number(f[1], 1, 65535, number) || !Number(f[2], 0, 255, flags))
      return false;
    r.areas.push_back(RunArea{uint16_t(number), uint8_t(flags)});
  }
  if (r.areas.size() != r.areasCount) return false;
  reason.clear();
  return true;
}

bool SaveRunRecord(const std::string& path, const RunRecord& r, std::string& reason) {
  return ReplaceFileDurably(RunFiles(), path, FormatRunRecord(r), reason);
}

bool SaveAreaList(const std::string& path, const RunRecord& r, std::string& reason) {
  return ReplaceFileDurably(RunFiles(), path, FormatAreaList(r), reason);
}

LoadResult LoadRunRecord(const std::string& path, const std::string& areasPath, RunRecord& r,
                         std::string& reason) {
  std::string bytes;
  const int code = ReadWholeFile(RunFiles(), path, bytes);
  // Only code 2 means there is no record; other failures count as Damaged, since Missing would
  // tell the next start that the host is unchanged.
  if (code == 2) return LoadResult::Missing;
  if (code != 0) {
    reason = "cannot be read";
    return LoadResult::Damaged;
  }
  if (!ParseRunRecord(bytes, r, reason)) return LoadResult::Damaged;
  if (ReadWholeFile(RunFiles(), areasPath, bytes) != 0) {
    reason = "has lost its area list";
    return LoadResult::Damaged;
  }
  return ParseAreaList(bytes, r, reason) ? LoadResult::Loaded : LoadResult::Damaged;
}
