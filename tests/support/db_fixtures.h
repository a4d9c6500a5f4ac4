// Fixtures for the database layer's tests: file records, the screen's
// first line, captured program ends, keyword-index lock hooks that need
// no engine, and an engine started for the length of one test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "db/filedatabase.h"
#include "db/filedbrecord.h"

// A file record with the fields most tests set; the rest is zero.
FileDbRecord MakeFileRecord(uint16_t area, const std::string& name, const std::string& description,
                            const std::string& longDescription = "");

// The text of screen row `row` (1-based), trailing blanks removed.
std::string ScreenLine(int row);
// Rows first..last joined (a long message wraps), trailing blanks removed.
std::string ScreenText(int first = 1, int last = 2);

// Runs body; when it ends the program (ProgramExit), answers true and sets
// code. False when body returned normally.
bool EndsProgram(const std::function<void()>& body, int* code = nullptr);

// Keyword-index lock hooks that always lock, counting the calls; the
// engine's hooks are put back at the end of the scope.
class ScopedFreeKeywordLocks {
 public:
  ScopedFreeKeywordLocks();
  ~ScopedFreeKeywordLocks();
  int locks = 0;
  int unlocks = 0;
  bool refuse = false;  // answer "not locked" instead
};

// Starts the engine with a locking method (0 none, 2 region locks) and
// stops it at the end of the scope, closing what the test left open.
class ScopedEngine {
 public:
  explicit ScopedEngine(uint8_t netType = 0);
  ~ScopedEngine();
};

// Every record of the file database base (its path without extension),
// by reference: the stored bytes, walked in the order of index 2. Empty
// when the database cannot be opened.
std::map<int32_t, std::string> ReadDatabaseRecords(const std::string& base,
                                                   const FileDatabaseOptions& options);

// Changes the area of the first record (by index 2) of the file database at
// base behind its indexes' back: its data holds the other area, its keys
// the old one (as a record changed by a tool that ignores the indexes).
void ChangeARecordBehindItsIndexes(const std::string& base);
