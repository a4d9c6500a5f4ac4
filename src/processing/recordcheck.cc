// Finding the records of a file database the run did not write.
#include "processing/recordcheck.h"

#include <cstring>
#include <functional>
#include <unordered_map>

#include "db/filedbreader.h"
#include "db/engine_words.h"
#include "db/filedbrecord.h"
#include "keyed/engine.h"

namespace {

// The walk parks records on area numbers above this one.
constexpr uint16_t ParkingFloor = 0xFFFF - 256;

struct Digest {
  uint64_t hash = 0;
  uint16_t area = 0;
};

// FNV-1a over the record's bytes with the area number blanked out.
uint64_t HashWithoutArea(FileDbRecord rec, uint16_t length) {
  rec.SetAreaNumber(0);
  uint64_t h = 1469598103934665603ull;
  for (uint16_t i = 0; i < length && i < sizeof rec.bytes; ++i) h = (h ^ rec.bytes[i]) * 1099511628211ull;
  return h ^ length;
}

// Reads every record of base through index 2; false with the reason.
bool EachRecord(const std::string& base, const std::function<void(int32_t, const FileDbRecord&, uint16_t)>& f,
                std::string& error) {
  FileDbReader db;
  if (!db.Open(base)) {
    error = EngineFailureText(base + ".DAT cannot be opened", db.Code(), base);
    return false;
  }
  const FileDbReader::End end =
      db.WalkByName(-1, [&](const FileDbReader::Entry& e) { f(e.ref, e.rec, e.length); });
  if (end == FileDbReader::End::Finished) return true;
  error = end == FileDbReader::End::RecordUnreadable
              ? base + ".DAT record " + std::to_string(db.FailedRef()) + " cannot be read"
              : EngineFailureText(base + ".IX cannot be read", db.Code(), base);
  return false;
}

}  // namespace

ForeignRecords FindForeignRecords(const std::string& base, const std::string& copyBase, const RunRecord& run) {
  ForeignRecords out;
  std::unordered_map<int32_t, Digest> before;
  out.readable = EachRecord(
      copyBase,
      [&](int32_t ref, const FileDbRecord& rec, uint16_t length) {
        before[ref] = Digest{HashWithoutArea(rec, length), rec.AreaNumber()};
      },
      out.error);
  if (!out.readable) return out;
  const RunRecord::Numbering numbers = run.NumberingTable();
  out.readable = EachRecord(
      base,
      [&](int32_t ref, const FileDbRecord& rec, uint16_t length) {
        // An index entry without a record behind it (no reference, no
        // bytes) is a torn write of the run's that a power cut left, not a
        // record anybody wrote.
        if (ref < 1 || length < FileDbFormat::FixedLength) return;
        auto it = before.find(ref);
        if (it != before.end() && it->second.hash == HashWithoutArea(rec, length)) {
          const uint16_t old = it->second.area, now = rec.AreaNumber();
          const uint16_t renumbered = numbers.newNumber[old];
          if (now == old || (renumbered != 0 && !numbers.removes[old] && now == renumbered)) return;
          // A record parked on one of the top numbers while a ring of
          // renumberings was opened.
          if (now > ParkingFloor) return;
        }
        out.records.push_back(rec);
      },
      out.error);
  return out;
}
