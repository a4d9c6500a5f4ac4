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
//   host N DIGEST         the plan is for a host of N areas whose FILEAREA.DAT
//                         has the digest DIGEST (8 hex digits), as the dry
//                         run prints it; on any other host it is refused
//
// AREAS is one or more numbers or ranges N-M (N <= M, blanks allowed
// around the dash); areas are named by their number before the run. A
// number may be followed by the area's name in double quotes (3 "Archivers
// & Compression"), which must then be the name the area has. '#' outside
// a name starts a comment to the end of the line, blank lines are ignored, words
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

// An area named with its number and its name, to be checked against the host.
struct PlanAreaName {
  uint16_t area = 0;
  std::string name;
  int line = 0;
};

struct Plan {
  std::vector<PlanCommand> commands;
  std::vector<PlanAreaName> names;
  // The host line, when the plan has one (line 0: none).
  int hostLine = 0;
  uint32_t hostAreas = 0, hostDigest = 0;
  std::vector<std::string> texts;  // each line as the problems show it (index: line number)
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

// The digest of a file's bytes as plans and the host's record of the last
// plan write it: CRC-32, 8 upper-case hex digits.
std::string HexDigest(const std::string& bytes);
// The host line of a host: its area count and the digest of its
// FILEAREA.DAT, as "host N DIGEST".
std::string PlanHostLine(int areaCount, const std::string& fileArea);
// Checks a parsed plan against the host it is given: its host line, and
// the names it gives areas (names: by old area number - 1). False with the
// first problem.
bool CheckPlanAgainstHost(const Plan& plan, int areaCount, const std::string& fileArea,
                          const std::vector<std::string>& names, PlanProblem& problem);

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
