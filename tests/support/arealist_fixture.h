// Small area lists for tests: FILEAREA.DAT files of N records, in-memory
// lists built directly, and the list screen's pick-list keys.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The default name of area k: "Area k".
std::string DefaultAreaName(int k);

// The bytes of a FILEAREA.DAT holding one record per name (path and group
// filled in, the bytes behind them left zero).
std::string FileAreaBytes(const std::vector<std::string>& names);
// The same for `count` areas with the default names.
std::string FileAreaBytes(int count);

// Points HomePath at dir (which ends in '/') and sets MakewildRecord to a
// zero record with the given area count.
void UseHost(const std::string& dir, uint16_t areaCount);

// Forgets the host the program was pointed at (ProgramHost().Reset()):
// frees the area list and clears NewAreaCount, the tags, ChangesMade,
// HomePath and MakewildRecord.
void ForgetHost();
// Calls ForgetHost when the scope ends.
struct ScopedHostState {
  ScopedHostState() = default;
  ScopedHostState(const ScopedHostState&) = delete;
  ScopedHostState& operator=(const ScopedHostState&) = delete;
  ~ScopedHostState() { ForgetHost(); }
};

// Replaces AreaList with `count` fresh nodes numbered 1..count in order
// (default names, no flags), sets NewAreaCount and MakewildRecord's area
// count to count.
void BuildAreaList(int count);
// Relinks the loaded area list in the order given, by old number, with the
// flags given (AreaDeleted, AreaCleared); every area is named once.
void ArrangeLoadedList(const std::vector<std::pair<uint16_t, uint8_t>>& order);
// The Numbers of the list's nodes in list order.
std::vector<int> ListNumbers();

// Adds the five pick-list commands of the list screen (Space 14, Alt+I 15,
// Alt+C 16, F10 17, Alt+D 18), as the start screen does.
void AddListScreenKeys();
