// The operator in force for the processing steps.
#include "processing/operator.h"

namespace {

// Shows nothing and answers every question with what an unshown window
// answers: the steps run as they would with memory short for windows.
class QuietOperator : public RunOperator {
 public:
  bool OpenStatus(int) override { return false; }
  void CloseStatus() override {}
  void Caption(const std::string&) override {}
  void Spin() override {}
  void Finished(const std::string&, const std::string&) override {}
  RemoveAnswer AskRemoveFiles() override { return RemoveAnswer::Unasked; }
  bool OpenDatabase(const std::string&) override { return false; }
  void CloseDatabase(const std::string&) override {}
  void ShowDatabase(const std::string&, const DatabaseProgress&) override {}
  void Error(const std::string&) override {}
  bool AskInput(const std::vector<std::string>&, const std::string&, char, bool unshown) override {
    return unshown;
  }
  void Tell(const std::vector<std::string>&) override {}
};

QuietOperator quiet_operator;
RunOperator* default_operator = nullptr;
RunOperator* current = nullptr;

}  // namespace

RunOperator& Operator() {
  if (current) return *current;
  return default_operator ? *default_operator : quiet_operator;
}

void SetOperator(RunOperator* op) { current = op; }

void SetDefaultOperator(RunOperator* op) { default_operator = op; }
