// Fixtures for the database layer's tests.
#include "support/db_fixtures.h"

#include <gtest/gtest.h>

#include "db/filedbrecord.h"
#include "db/keywordindex.h"
#include "keyed/engine.h"
#include "platform/exit.h"
#include "screen/kit.h"

FileDbRecord MakeFileRecord(uint16_t area, const std::string& name, const std::string& description,
                            const std::string& longDescription) {
  FileDbRecord rec;
  rec.SetAreaNumber(area);
  rec.SetFileName(name);
  rec.SetDescription(description);
  rec.SetLongDescription(longDescription);
  return rec;
}

std::string ScreenLine(int row) {
  std::string line;
  // Rows count from 1 here but from 0 in cells, while columns start at 0 in both.
  for (int c = 0; c < ScreenCols(); ++c) line += char(TheScreen().cells[row - 1][c].ch);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Rows are joined with nothing between them, so a word cut at the right edge reads on unbroken.
// Blanks at the end of an earlier row stay in the text, since only the very end is trimmed.
std::string ScreenText(int first, int last) {
  std::string text;
  for (int r = first; r <= last; ++r)
    for (int c = 0; c < ScreenCols(); ++c) text += char(TheScreen().cells[r - 1][c].ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Catches ProgramExit alone; other exceptions pass through to the test. When body returns
// normally, code is left untouched.
bool EndsProgram(const std::function<void()>& body, int* code) {
  try {
    body();
  } catch (const ProgramExit& e) {
    if (code) *code = e.code;
    return true;
  }
  return false;
}

ScopedFreeKeywordLocks::ScopedFreeKeywordLocks() {
  // Both hooks hold this object's address, so they must be replaced before it goes, which the
  // destructor does.
  SetKeywordLockHooks({[this](int) {
                         // Refused attempts count too, so locks can be higher than unlocks.
                         ++locks;
                         return !refuse;
                       },
                       [this](int) { ++unlocks; }});
}

ScopedFreeKeywordLocks::~ScopedFreeKeywordLocks() { SetKeywordLockHooks({}); }

ScopedEngine::ScopedEngine(uint8_t netType) {
  // An engine that is already running is stopped first, so that the new one starts with this
  // netType.
  if (EngineStarted()) ExitEngine();
  InitEngine(netType, 0x40000000, 0);
}

ScopedEngine::~ScopedEngine() {
  // The test may have stopped the engine itself.
  if (EngineStarted()) ExitEngine();
}

std::map<int32_t, std::string> ReadDatabaseRecords(const std::string& base,
                                                   const FileDatabaseOptions& options) {
  std::map<int32_t, std::string> out;
  FileDatabase d;
  if (!d.Init(base, options)) return out;
  int32_t ref = 0;
  std::string key;
  // Puts the position of index 2 back to the start, so the first NextEntry answers the first
  // entry.
  d.ClearKey(2);
  while (d.NextEntry(2, ref, key)) {
    FileDbRecord rec;
    d.GetRec(ref, &rec);
    // Keeps just the record's own length, not the whole buffer.
    out[ref] = std::string(reinterpret_cast<const char*>(rec.bytes), rec.RecLength());
  }
  d.Done();
  return out;
}

// Writes the data without any call that changes a key, which is what leaves the indexes stale. Its
// own ScopedEngine stops a running engine and leaves none running, so the caller can't keep keyed
// files open across the call.
void ChangeARecordBehindItsIndexes(const std::string& base) {
  ScopedEngine engine;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base);
  ASSERT_TRUE(EngineOk);
  int32_t ref = 0;
  std::string key;
  ClearKeyPosition(kf, 2);
  NextKey(kf, 2, ref, key);
  ASSERT_TRUE(EngineOk);
  FileDbRecord rec;
  uint16_t length = uint16_t(FileDbFormat::MaxRecordLength);
  GetVariableRecord(kf, ref, rec.bytes, length);
  // Area 1 becomes 2 and any other area becomes 1, so the number is sure to change: 7 turns into
  // 1.
  rec.SetAreaNumber(uint16_t(rec.AreaNumber() == 1 ? 2 : 1));
  PutVariableRecord(kf, ref, rec.bytes, length);
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf);
}
