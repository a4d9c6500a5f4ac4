// A file database as readable text: one line per record, in the order of
// index 2 (file name, then area), for operators and for tests.
//
// Each line reads
//   #REF area N NAME flags 0xFFFF [cdrom] [offline] desc "..." extra "..."
//   key3 W/L key4 L keywords "A","B" path "..." long N "..."
// with every byte outside the printable ASCII range (and the quote and
// backslash) written as \xHH, so a line is always one line. A last line
// counts the records. The database is opened read-only through the engine
// and is not changed.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

struct FileDbRecord;
struct KeyedFile;

// One record's line (without the line end).
std::string DumpLine(int32_t ref, const FileDbRecord& rec);

// Writes the lines of the file database base (a path without extension) to
// out. Starts the engine (without locking) when it is not running and stops
// it again afterwards. False with a message when the database cannot be
// opened or read.
bool DumpFileDatabase(const std::string& base, std::ostream& out, std::string& error);
