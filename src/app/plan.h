// A plan: the list screen's edits written down, one command a line, for
// runs without the screen.
//
//   delete AREAS          remove these areas and their records
//   clear AREAS           empty these areas (they keep their place)
//   move AREAS after N    move these areas, in the order given, behind area N
//   move AREAS before N   move them in front of area N
//   order AREAS           the whole new order; must name every area once
//
// AREAS is one or more numbers or ranges N-M (N <= M); areas are named by
// their number before the run. '#' starts a comment to the end of the
// line, blank lines are ignored, words are separated by blanks, keywords
// are case-insensitive. The commands apply in file order.
//
// A plan is checked whole before anything is applied. It is applied to
// AreaList through the list screen's own commands (tag, insert, clear,
// delete), so the list ends exactly as after the same keys on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlanCommand {
  enum class Kind { Delete, Clear, MoveAfter, MoveBefore, Order } kind = Kind::Delete;
  std::vector<uint16_t> areas;  // old numbers, in the order written
  uint16_t anchor = 0;          // N of a move
  int line = 0;
};

struct Plan {
  std::vector<PlanCommand> commands;
};

// What is wrong with a plan: "LINE N: TEXT: REASON".
struct PlanProblem {
  int line = 0;
  std::string text;  // the line without its comment, blanks trimmed
  std::string reason;
  std::string Message() const;
};

// Parses and checks a plan for a host of areaCount areas (numbered 1 to
// areaCount). False with the first problem.
bool ParsePlan(const std::string& text, int areaCount, Plan& plan, PlanProblem& problem);

// One command of the list screen as the plan used it: the key, at the
// 1-based list position highlighted when it was pressed.
struct PlanEdit {
  enum class Key { Tag, Insert, Clear, Delete } key = Key::Tag;
  int position = 0;
};

// Applies a checked plan to AreaList through the list screen's commands.
// The edits made are appended to edits when it is given (a test plays
// them as keys on the screen).
void ApplyPlan(const Plan& plan, std::vector<PlanEdit>* edits = nullptr);
