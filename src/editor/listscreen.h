// The area list screen: every file area as one item of a two-column pick
// list, with the commands that tag, move, clear and delete areas.
//
// Nothing here writes to disk: the commands change only AreaList (the
// order and the marks) and the TagTable. The screen returns what the
// operator chose (F10: process, ESC: leave); the program's flow
// (EditAreaList, app/flow.h) acts on it. Item positions are 1-based list
// positions; the item count is NewAreaCount.
#pragma once

#include <string>

#include "editor/listcommands.h"
#include "host/host.h"

struct Window;

// How the list screen ended.
enum class ListChoice {
  NoWindow,  // the list window could not be made: nothing was shown
  Quit,      // ESC with no move made: leave at once
  Leave,     // ESC after a move, and the quit question answered yes
  Process,   // F10
};

// Runs the screen in a new list window, which stays open on return (so
// what follows is drawn over it) until CloseListScreen; null for NoWindow.
// With again the operator comes back to the list (a run refused or
// cancelled before anything was written): the tags and the record of
// changes made stay as they were.
ListChoice RunListScreen(Window*& list, bool again = false);
void CloseListScreen(Window*& list);

// The pick list's item text for the area at list position `item`: the mark
// ("(  )", the tag number, "(*C)" or "(*D)"), a blank, the position padded
// to the width of the area count, ". " and the name, cut to ItemTextMax().
std::string AreaItemText(int item);
// One less than a cell of the two-column list: 38 on 80 columns; wide
// enough for whole names from 86 columns on.
size_t ItemTextMax();

// What the title line tells of the list.
struct ListCounts {
  size_t areas = 0, tags = 0, deleted = 0, cleared = 0;
  bool modified = false;  // an area is marked or no longer at its number
};
ListCounts CountList();
// The title line's text right of the banner, `width` columns: the home
// path (its start cut off with "..." when it does not fit), then, at the
// right end, "N areas  Tags T of 50  *D D  *C C" and "  Modified" when the
// list differs from the host.
std::string TitleStatus(const std::string& home, const ListCounts& counts, size_t width);

// The tags are TagTable (host/host.h): slot i (1..50) is TagTable[i - 1].
// Filled slots are always 1..k without gaps; a node stands in at most one
// slot.
// The tag number of a node (its slot), 0 when it is not tagged.
int TagNumberOf(const AreaNode* node);

// ChangesMade (host/host.h) is set by Alt+I (even when nothing was
// tagged) and by a sort that changed the order (Alt+S, Alt+G), and read
// when ESC is pressed; tags and marks for deletion or clearing count as
// changes there too, since ESC would lose them. A sort takes the tagged
// areas (every area when none is tagged; host/areasort.h), puts the
// highlight on the first of them and empties the table.

// The commands, each on the highlighted position p. ToggleTag moves the
// highlight down one item but not past the last; ToggleCleared and
// ToggleDeleted move it down with no bound, so on the last item the next
// pick-list run starts again at item 1. A position without a node (an empty
// list) leaves everything as it is.
void ToggleTag(int& p);
void ToggleCleared(int& p);
void ToggleDeleted(int& p);
// Moves the tagged areas, in tag order, directly behind the area at p and
// empties the table. Refused (with an error window, nothing moved, tags
// kept) when p itself or the area behind it is tagged; the second window
// says which area and what to do.
void MoveTaggedAreas(int p);
// Untags the area at p; the areas tagged after it move down one slot.
void RemoveTag(int p);
// Empties all 50 slots.
void ClearTags();
