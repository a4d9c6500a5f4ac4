// The whole-run recovery's fixture: the edit, the counting of a run's file
// operations and the choice of kill points.
#include "support/whole_run_recovery.h"

#include <mutex>

namespace whole_run {

// The edit: areas 9 and 10 to the front, 3 and 7 deleted, 5 cleared.
const std::vector<std::pair<uint16_t, uint8_t>> Edit = {
    {9, 0}, {10, 0}, {1, 0}, {2, 0}, {3, AreaDeleted}, {4, 0}, {5, AreaCleared}, {6, 0}, {7, AreaDeleted}, {8, 0}};

int op_count = 0;
int op_target = 0;
std::vector<std::string>* op_kinds = nullptr;
void (*op_at_kill)() = nullptr;

void CountOp(const char* kind) {
  // Databases cleaned side by side count from their threads.
  static std::mutex counting;
  std::lock_guard<std::mutex> lock(counting);
  ++op_count;
  if (op_kinds) op_kinds->push_back(kind);
  if (op_count == op_target) {
    if (op_at_kill) op_at_kill();
    ::raise(SIGKILL);
  }
}

bool (*op_records_waiting)() = nullptr;

bool CountEngineWrite() {
  CountOp(op_records_waiting && op_records_waiting() ? "database write, records waiting" : "database write");
  return true;
}

const char* KindOf(ProcessingFileOp op, const std::string& path) {
  // The copies of a database are written out while the step reads it: a
  // kind of their own, so that kills fall there too.
  if (path.find("ARVOLEN.BAK/DB") != std::string::npos) return "database backup";
  if (path.find("ARVOLEN.BAK") != std::string::npos) return "backup";
  if (path.find("ARVOLEN.RUN") != std::string::npos) return "run record";
  if (op == ProcessingFileOp::Erase || op == ProcessingFileOp::Rename) {
    if (!path.empty() && path.back() == '$') return "commit";
    return "erase";
  }
  return "temporary file";
}

std::vector<int> KillPoints(const std::vector<std::string>& kinds, size_t wanted) {
  std::map<std::string, std::vector<int>> byKind;
  for (size_t i = 0; i < kinds.size(); ++i) byKind[kinds[i]].push_back(int(i + 1));
  std::set<int> points;
  for (const auto& [kind, ops] : byKind) {
    const size_t share = std::min<size_t>(ops.size(), 20);
    for (size_t k = 0; k < share; ++k) points.insert(ops[k * ops.size() / share]);
  }
  for (size_t k = 0; points.size() < wanted && k < kinds.size(); ++k)
    points.insert(int(1 + k * kinds.size() / wanted));
  for (int n = 1; points.size() < wanted && n <= int(kinds.size()); ++n) points.insert(n);
  return {points.begin(), points.end()};
}

DemoHostDir* WholeRunRecovery::master_ = nullptr;
MemoryTempDirs* WholeRunRecovery::tmpdir_ = nullptr;

}  // namespace whole_run
