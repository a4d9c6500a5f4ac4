// Fuzz target: the plan of a run without the screen.
//
// The first byte of the input gives the host's area count (1 to 256), the
// rest is the plan's text. A plan the parser takes must name
// only areas of the host and, applied to a list of that many areas through
// the list screen's own commands, must leave the same areas in the list,
// each once; a plan it refuses must say which line and why, and the list
// is not touched.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/arealist.h"
#include "app/plan.h"

namespace {

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

// A list of count areas, numbered and named in load order.
void MakeList(int count) {
  std::vector<AreaNode> nodes(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) {
    nodes[size_t(i - 1)].Number = uint16_t(i);
    nodes[size_t(i - 1)].Name = "Area " + std::to_string(i);
  }
  ProgramAreaList().Assign(std::move(nodes));
  NewAreaCount = uint16_t(count);
}

void CheckList(int count) {
  std::set<int> seen;
  for (const AreaNode* n = AreaList; n; n = n->Next) {
    if (n->Number < 1 || n->Number > count || !seen.insert(n->Number).second)
      Broken("the list lost or doubled area " + std::to_string(n->Number));
    if (n->Name != "Area " + std::to_string(n->Number)) Broken("an area lost its name");
  }
  if (int(seen.size()) != count) Broken("the list lost an area");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int count = 1 + data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  MakeList(count);
  Plan plan;
  PlanProblem problem;
  if (!ParsePlan(text, count, plan, problem)) {
    const std::string message = problem.Message();
    if (problem.line < 1 || message.rfind("LINE " + std::to_string(problem.line) + ": ", 0) != 0 ||
        problem.reason.empty())
      Broken("a refused plan without its line and reason: " + message);
    CheckList(count);
    FreeAreaList();
    return 0;
  }
  for (const PlanCommand& c : plan.commands) {
    for (uint16_t a : c.areas)
      if (a < 1 || a > count) Broken("a plan names area " + std::to_string(a) + " of " + std::to_string(count));
    if ((c.kind == PlanCommand::Kind::MoveAfter || c.kind == PlanCommand::Kind::MoveBefore) &&
        (c.anchor < 1 || c.anchor > count))
      Broken("a move relative to an area the host does not have");
  }
  ApplyPlan(plan);
  CheckList(count);
  FreeAreaList();
  return 0;
}
