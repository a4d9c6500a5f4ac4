// Dumping a file database as readable lines.
#include "db/dump.h"

#include <cstdio>

#include "db/engine_words.h"
#include "db/filedbrecord.h"
#include "keyed/engine.h"

namespace {

// text as a quoted string with its unprintable bytes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string EngineFailure(const std::string& what, const std::string& base) {
  return EngineFailureText(what, EngineError, base);
}

}  // namespace

std::string DumpLine(int32_t ref, const FileDbRecord& rec) {
  char head[64];
  std::snprintf(head, sizeof head, "#%d area %u ", ref, unsigned(rec.AreaNumber()));
  std::string line = head + Quoted(rec.FileName());
  char flags[32];
  std::snprintf(flags, sizeof flags, " flags 0x%04X", unsigned(rec.Flags()));
  line += flags;
  if (rec.OnCdRom()) line += " cdrom";
  if (rec.Offline()) line += " offline";
  line += " desc " + Quoted(rec.Description());
  line += " extra " + Quoted(rec.ExtraText());
  line += " key3 " + std::to_string(rec.Key3Word()) + "/" + std::to_string(rec.Key3Long());
  line += " key4 " + std::to_string(rec.Key4Long());
  line += " keywords ";
  bool first = true;
  for (int k = 1; k <= FileDbFormat::KeywordCount; ++k) {
    const std::string word = rec.Keyword(k);
    if (word.empty()) continue;
    if (!first) line += ",";
    line += Quoted(word);
    first = false;
  }
  if (first) line += "-";
  line += " path " + Quoted(rec.FilePath());
  line += " long " + std::to_string(rec.LongDescLength()) + " " + Quoted(rec.LongDescription());
  if (rec.StoredLongDescLength() != rec.LongDescLength())
    line += " (stored length " + std::to_string(rec.StoredLongDescLength()) + ")";
  return line;
}

bool ForEachRecordByName(KeyedFile* kf, const std::function<void(int32_t, const FileDbRecord&, uint16_t)>& f,
                         int32_t& failedRef) {
  failedRef = 0;
  ClearKeyPosition(kf, 2);
  for (;;) {
    int32_t ref = 0;
    std::string key;
    NextKey(kf, 2, ref, key);
    if (!EngineOk) return EngineErrorClass() == ClassAnswer;  // the end of the index, or a failure
    FileDbRecord rec;
    uint16_t length = uint16_t(FileDbFormat::MaxRecordLength);
    GetVariableRecord(kf, ref, rec.bytes, length);
    if (!EngineOk) {
      failedRef = ref;
      return false;
    }
    f(ref, rec, length);
  }
}

bool DumpFileDatabase(const std::string& base, std::ostream& out, std::string& error) {
  EngineForJob engine;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, {.readOnly = true});
  if (!EngineOk || kf == nullptr) {
    error = EngineFailure("cannot open " + base, base);
    return false;
  }
  if (KeyCountOf(kf) < 2) {
    CloseKeyedFile(kf);
    error = base + " is not a file database (it has fewer than 2 indexes)";
    return false;
  }
  long count = 0;
  int32_t failedRef = 0;
  const bool ok = ForEachRecordByName(
      kf,
      [&](int32_t ref, const FileDbRecord& rec, uint16_t length) {
        out << DumpLine(ref, rec);
        if (length != rec.RecLength()) out << " (record of " << length << " bytes)";
        out << '\n';
        ++count;
      },
      failedRef);
  if (!ok)
    error = EngineFailure(failedRef == 0 ? "cannot read index 2 of " + base
                                         : "cannot read record " + std::to_string(failedRef) + " of " + base,
                         base);
  CloseKeyedFile(kf);
  if (ok) out << count << (count == 1 ? " record\n" : " records\n");
  return ok;
}
