// Dumping a file database as readable lines.
#include "db/dump.h"

#include <cstdio>

#include "db/engine_words.h"
#include "db/filedbreader.h"
#include "db/filedbrecord.h"
#include "keyed/engine.h"

namespace {

// text as a quoted string with its unprintable bytes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Because c is unsigned, a byte such as 0xE9 compares as 233 and prints as \xE9; a signed char
    // could be sign-extended to more than two digits. Escaping the backslash too keeps a literal
    // \x41 in the data distinct from an escape.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += char(c);
    } else {
      // Room for the backslash, the x, two hex digits and the closing zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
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
    // Empty slots are skipped, so the comma depends on first and not on k: with only keywords 2
    // and 3 set, no comma leads the list.
    if (word.empty()) continue;
    if (!first) line += ",";
    line += Quoted(word);
    first = false;
  }
  // The dash is unquoted, so a record without keywords differs from one whose keyword is "-".
  if (first) line += "-";
  line += " path " + Quoted(rec.FilePath());
  line += " long " + std::to_string(rec.LongDescLength()) + " " + Quoted(rec.LongDescription());
  if (rec.StoredLongDescLength() != rec.LongDescLength())
    line += " (stored length " + std::to_string(rec.StoredLongDescLength()) + ")";
  return line;
}

bool DumpFileDatabase(const std::string& base, std::ostream& out, std::string& error) {
  // Declared before db, so it is destroyed after it: the reader goes away while the engine object
  // still exists.
  EngineForJob engine;
  FileDbReader db;
  if (!db.Open(base)) {
    error = EngineFailureText("cannot open " + base, db.Code(), base);
    return false;
  }
  // The walk below reads index 2, so a file with fewer indexes is turned away first. No engine
  // call failed here, hence a message without an engine code.
  if (db.KeyCount() < 2) {
    error = base + " is not a file database (it has fewer than 2 indexes)";
    return false;
  }
  long count = 0;
  const FileDbReader::End end = db.WalkByName(-1, [&](const FileDbReader::Entry& e) {
    // Lines go out during the walk, so a failure midway leaves the earlier ones in out, without
    // the closing count.
    out << DumpLine(e.ref, e.rec);
    if (e.length != e.rec.RecLength()) out << " (record of " << e.length << " bytes)";
    out << '\n';
    ++count;
  });
  if (end != FileDbReader::End::Finished) {
    error = EngineFailureText(end == FileDbReader::End::RecordUnreadable
                                  ? "cannot read record " + std::to_string(db.FailedRef()) + " of " + base
                                  : "cannot read index 2 of " + base,
                              db.Code(), base);
    return false;
  }
  out << count << (count == 1 ? " record\n" : " records\n");
  return true;
}
