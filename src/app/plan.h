// A plan: the list screen's edits written down, one command a line, for
// runs without the screen.
//
//   delete AREAS          remove these areas and their records
//   clear AREAS           empty these areas (they keep their place)
//   move AREAS after N    move these areas, in the order given, behind area N
//   move AREAS before N   move them in front of area N
//   order AREAS           the whole new order; must name every area once
//   sort [AREAS] by name  these areas (all when none is given) in order of
//   sort [AREAS] by group   name, or of group then name, where the first
//                           of them stands (host/areasort.h)
//
// AREAS is one or more numbers or ranges N-M (N <= M, blanks allowed
// around the dash); areas are named by their number before the run. '#'
// starts a comment to the end of the line, blank lines are ignored, words
// are separated by blanks, keywords are case-insensitive. Lines may end in
// CR LF; a byte-order mark at the start and a DOS end-of-file byte (^Z,
// with anything after it) are ignored. The commands apply in file order.
//
// A plan is checked whole before anything is applied. It is applied to
// AreaList through the list screen's own commands (tag, insert, clear,
// delete), so the list ends exactly as after the same keys on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlanCommand {
  enum class Kind { Delete, Clear, MoveAfter, MoveBefore, Order, SortByName, SortByGroup } kind = Kind::Delete;
  std::vector<uint16_t> areas;  // old numbers, in the order written (a sort: empty for all)
  uint16_t anchor = 0;          // N of a move
  int line = 0;
};

struct Plan {
  std::vector<PlanCommand> commands;
};

// What is wrong with a plan: "LINE N: TEXT: REASON", or with the plan's
// file name "FILE:N: TEXT: REASON", the form editors jump to.
struct PlanProblem {
  int line = 0;
  std::string text;  // the line without its comment, blanks trimmed
  std::string reason;
  std::string Message() const;
  std::string Message(const std::string& file) const;
};

// Parses and checks a plan for a host of areaCount areas (numbered 1 to
// areaCount). False with the first problem.
bool ParsePlan(const std::string& text, int areaCount, Plan& plan, PlanProblem& problem);

// One command of the list screen as the plan used it: the key, at the
// 1-based list position highlighted when it was pressed.
struct PlanEdit {
  enum class Key { Tag, Insert, Clear, Delete, SortByName, SortByGroup } key = Key::Tag;
  int position = 0;
};

// Applies a checked plan to AreaList through the list screen's commands.
// The edits made are appended to edits when it is given (a test plays
// them as keys on the screen): a sort is a Space on each of its areas and
// the sort key (Alt+S, Alt+G), which the screen can repeat for at most 50
// areas. groups are the areas' groups by number, for a sort by group
// (ReadAreaGroups).
void ApplyPlan(const Plan& plan, std::vector<PlanEdit>* edits = nullptr,
               const std::vector<std::string>& groups = {});
// Whether a plan sorts by group (the caller then reads the groups).
bool PlanSortsByGroup(const Plan& plan);
