// Sorting file areas in the list: by name, or by group and then name.
//
// A sort is an edit of the list's order like a move: the chosen areas come
// together as one block that stands where the first of them stood, in the
// order of the key; the areas not chosen keep their places around the
// block. Names compare without regard to case (the code-page-437
// upper-casing) and without their trailing blanks; areas whose keys are
// equal keep the order they had.
#pragma once

#include <string>
#include <vector>

#include "host/arealist.h"

enum class AreaSortKey { Name, Group };

// The AreaGroup of every record of homePath + FILEAREA.DAT, indexed by the
// record's area number (index 0 unused), count records at most. A record
// that cannot be read has an empty group; so has every area of a file that
// cannot be opened.
std::vector<std::string> ReadAreaGroups(const std::string& homePath, int count);

// Sorts the chosen nodes of list (every node when chosen is empty) by key;
// groups are the areas' groups by Number (from ReadAreaGroups; a number it
// does not cover counts as an empty group), needed for AreaSortKey::Group
// only. Nodes in chosen that are not in the list are ignored. Answers
// whether the order changed. One pass over the list and one sort.
bool SortAreas(FileAreaList& list, const std::vector<AreaNode*>& chosen, AreaSortKey key,
               const std::vector<std::string>& groups);
