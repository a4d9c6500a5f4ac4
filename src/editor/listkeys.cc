// Type-ahead, text search, the key window and the preview of the area list.
//
// A search walks the list once from its head, remembering the first match
// at or after the starting position and the first match of all, so it costs
// one pass over the list whatever the starting point (a host may have
// thousands of areas).
#include "editor/listkeys.h"

#include <cstdint>

#include "db/strings.h"
#include "editor/preview_window.h"
#include "host/arealist.h"
#include "platform/clock.h"
#include "screen/dialogs.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t WindowAttr = 0x1F;
constexpr uint8_t FieldAttr = 0x70;
constexpr uint8_t NoteAttr = 0x1E;
constexpr uint8_t ControlAttr = 0x1E;
constexpr size_t NameMax = 30;  // an area name's longest form
constexpr KeyCode KeyAltN = 0x3100;

// The type-ahead: what was typed so far and when the last letter came.
std::string gTyped;
int64_t gTypedAt = 0;
std::string gLastSearch;  // the text "/" offers again

// The position of the first node from `from` on (wrapping) whose upper-cased
// name satisfies match; 0 when none does.
template <typename Match>
int FindArea(int from, Match match) {
  int first = 0, position = 0;
  for (const AreaNode* n = AreaList; n; n = n->Next) {
    ++position;
    if (!match(UpperString(n->Name))) continue;
    if (position >= from) return position;
    if (first == 0) first = position;
  }
  return first;
}

bool IsTypeAheadKey(KeyCode key) {
  // Characters only (no scan code); Space is the tag key and '/' the search.
  return key > 0x20 && key <= 0xFE && key != '/' && key != 0x7F;
}

void TypeAhead(KeyCode key, int& highlighted) {
  const int64_t now = Clock().NowMs();
  int from = highlighted;
  if (gTyped.empty() || now - gTypedAt > TypeAheadPauseMs) {
    gTyped.clear();
    from = highlighted + 1;  // a new search looks past the current area
  }
  gTypedAt = now;
  gTyped += char(key);
  if (int found = FindAreaByPrefix(gTyped, from)) highlighted = found;
}

// Opens a framed window in the list's blue; false when it cannot be made.
bool OpenWindow(Window*& w, int left, int top, int right, int bottom, const std::string& header) {
  w = OpenFramedWindow(left, top, right, bottom, {WindowAttr, WindowAttr, WindowAttr}, header);
  return w != nullptr;
}

void CloseWindow(Window*& w) { CloseFramedWindow(w); }

// "/": asks for a text and moves to the next area whose name contains it.
void Search(int& highlighted) {
  Window* w = nullptr;
  if (!OpenWindow(w, 15, 10, 65, 14, " Find an area ")) return;
  bool escaped = false;
  std::string text = gLastSearch;
  EditLine("Name contains: ", 12, 18, 31, WindowAttr, FieldAttr, ControlAttr, escaped, text,
           int(NameMax));
  if (!escaped && !text.empty()) {
    gLastSearch = text;
    if (int found = FindAreaContaining(text, highlighted + 1)) {
      highlighted = found;
    } else {
      WriteCentred("No area name contains that text.", 3, NoteAttr);
      WaitKey();
    }
  }
  CloseWindow(w);
}

// Alt+N: asks for a number and highlights the area shown with it.
void GoToNumber(int& highlighted) {
  const int count = NewAreaCount;
  if (count <= 0) return;
  Window* w = nullptr;
  if (!OpenWindow(w, 15, 10, 65, 14, " Go to an area ")) return;
  const std::string range = "Number (1-" + std::to_string(count) + "): ";
  bool escaped = false;
  std::string text;
  EditLine(range, 12, 18, 6, WindowAttr, FieldAttr, ControlAttr, escaped, text, 5);
  if (!escaped && !text.empty()) {
    const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    const long n = digits ? std::stol(text) : 0;
    if (n >= 1 && n <= count) {
      highlighted = int(n);
    } else {
      WriteCentred("No area has that number.", 3, NoteAttr);
      WaitKey();
    }
  }
  CloseWindow(w);
}

// F1: every key of the list, until a key is pressed.
void ShowKeys() {
  int lines = 0;
  while (ListKeyHelp[lines]) ++lines;
  Window* w = nullptr;
  if (!OpenWindow(w, 6, 3, 74, 3 + lines + 3, " Keys of the area list ")) return;
  for (int i = 0; i < lines; ++i) WriteInWindow(ListKeyHelp[i], i + 1, 2, WindowAttr);
  WriteCentred("Press any key to return to the list", lines + 2, NoteAttr);
  WaitKey();
  CloseWindow(w);
}

bool HandleKey(KeyCode key, int& highlighted) {
  if (IsTypeAheadKey(key)) {
    TypeAhead(key, highlighted);
    return true;
  }
  gTyped.clear();
  switch (key) {
    case '/':
      Search(highlighted);
      return true;
    case KeyF1:
      ShowKeys();
      return true;
    case KeyF2:
      ShowPreviewWindow();
      return true;
    case KeyAltN:
      GoToNumber(highlighted);
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* const ListKeyHelp[] = {
    "Space        tag the highlighted area, or untag it",
    "Alt+I        move the tagged areas behind the highlighted one",
    "Alt+C        mark the area to be cleared (again: unmark)",
    "Alt+D        mark the area to be deleted (again: unmark)",
    "Alt+S        sort the tagged areas (none tagged: all) by name",
    "Alt+G        sort them by group, then name",
    "F10          process: renumber and rewrite the host's files",
    "ESC          leave the program",
    "Arrows, PgUp, PgDn, Home, End    move the highlight",
    "Letters      jump to the next area whose name starts with them",
    "             (a short pause starts a new search)",
    "/            find the next area whose name contains a text",
    "Alt+N        go to the area with a number",
    "Mouse        a click highlights an area, the wheel scrolls",
    "F1           this window",
    "F2           preview what F10 would do now (writes nothing)",
    nullptr,
};

ListKeysScope::ListKeysScope() {
  gTyped.clear();
  gLastSearch.clear();
  PickListSetKeyHandler(HandleKey);
}

ListKeysScope::~ListKeysScope() {
  PickListSetKeyHandler(nullptr);
  gTyped.clear();
}

int FindAreaByPrefix(const std::string& prefix, int from) {
  if (prefix.empty()) return 0;
  const std::string want = UpperString(prefix);
  return FindArea(from, [&](const std::string& name) { return name.compare(0, want.size(), want) == 0; });
}

int FindAreaContaining(const std::string& text, int from) {
  if (text.empty()) return 0;
  const std::string want = UpperString(text);
  return FindArea(from, [&](const std::string& name) { return name.find(want) != std::string::npos; });
}
