// The engine's result codes in words, for what operators read: the dry
// run, F2, the check, the dump and the rebuild name what is wrong with the
// keyed file and how to mend it first, and give the code in parentheses
// for those who look it up.
#pragma once

#include <cstdint>
#include <string>

// What a code says of the keyed file, as words that follow the file's name
// ("is cut short: ..."), then " (engine error N)". A code without words of
// its own gives "failed (engine error N)".
std::string EngineErrorWords(uint16_t code);
// What would mend a keyed file that gave the code: "rebuild its index:
// arvolen-keyed rebuild BASE", "restore it from a backup", wait for the
// other stations; empty when nothing of the file's own is wrong.
std::string EngineErrorMend(uint16_t code, const std::string& base);
// A failure of the keyed file base in full: what + ": it " + the words,
// "; " + the mend when there is one, then " (engine error N)". For
// example "cannot be opened: it is cut short, ending before a record or
// index page it needs; rebuild its index: arvolen-keyed rebuild
// /srv/wc/FILEDB/ALLFILES (engine error 10070)".
std::string EngineFailureText(const std::string& what, uint16_t code, const std::string& base);
