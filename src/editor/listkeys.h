// The area list's keys for a long list: type-ahead, "/" search, the F1 key
// window and the F2 preview (editor/preview_window.h). None of them changes the list, the marks or
// the tags; they only move the highlight or show a window that any key
// closes again.
//
// They reach the pick list through its handler for unknown keys, which
// ListKeysScope installs for the life of the list screen. The type-ahead
// reads the clock service: a pause longer than TypeAheadPauseMs between two
// letters starts a new search.
#pragma once

#include <string>

constexpr int TypeAheadPauseMs = 1000;

// Installs the handler for the list screen's runs and removes it again.
class ListKeysScope {
 public:
  ListKeysScope();
  ~ListKeysScope();
  ListKeysScope(const ListKeysScope&) = delete;
  ListKeysScope& operator=(const ListKeysScope&) = delete;
};

// The list position of the first area at or after `from` whose name starts
// with prefix (CP437 letters in either case), going on from the top after
// the last area; 0 when there is none (or prefix is empty).
int FindAreaByPrefix(const std::string& prefix, int from);
// The same for a name that contains text anywhere.
int FindAreaContaining(const std::string& text, int from);

// The lines of the F1 window, one per key.
extern const char* const ListKeyHelp[];
