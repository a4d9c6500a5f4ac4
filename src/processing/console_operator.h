// The operator of a run started from the command line: progress on
// standard error, the removal answer given in advance, no key waits.
//
// On a terminal each step and each database gets one line that is redrawn
// in place (a spinner with a count for the steps, which ends as "STEP:
// done (COUNT)", a bar for a database whose record count is known; while
// several databases are cleaned at once, one line with the count of each);
// otherwise every step and database writes a plain line when it starts and
// when it ends, so that a log of the run reads well. Errors are written as "arvolen: " + message and counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "processing/operator.h"

class ConsoleOperator : public RunOperator {
 public:
  // removeFiles answers the removal question; bar draws the progress in
  // place (standard error is a terminal). records gives, by database name,
  // the records each holds, for its bar.
  ConsoleOperator(bool removeFiles, bool bar, std::map<std::string, int64_t> records = {},
                  std::FILE* out = stderr);

  bool OpenStatus(int bottom) override;
  void CloseStatus() override;
  void Caption(const std::string& text) override;
  void Spin() override;
  void Finished(const std::string& text, const std::string& note) override;
  RemoveAnswer AskRemoveFiles() override;
  bool OpenDatabase(const std::string& name) override;
  void CloseDatabase(const std::string& name) override;
  void ShowDatabase(const std::string& name, const DatabaseProgress& progress) override;
  void Error(const std::string& message) override;
  // The recovery and backup questions go to windows when some were given
  // (SetWindows); otherwise they get the answer of an unshown window.
  bool AskInput(const std::vector<std::string>& lines, const std::string& prompt, char defaultAnswer,
                bool unshown) override {
    return windows_ ? windows_->AskInput(lines, prompt, defaultAnswer, unshown) : unshown;
  }
  void Tell(const std::vector<std::string>& lines) override {
    if (windows_) windows_->Tell(lines);
  }
  void SetWindows(RunOperator* windows) { windows_ = windows; }

  // The errors reported so far.
  int errors() const { return errors_; }

 private:
  void Draw(bool force);
  void EndLine();
  // A database in progress: its name, records walked and held (0: unknown).
  struct Open {
    std::string name;
    int64_t done = 0, total = 0;
  };
  std::string BarOf(const Open& d) const;
  // The line of the databases in progress.
  void DrawDatabases();
  std::vector<Open> open_;

  bool removeFiles_;
  bool bar_;
  std::map<std::string, int64_t> records_;
  std::FILE* out_;
  std::string caption_;  // what the current line is about
  int64_t done_ = 0;  // units of the current step
  bool lineOpen_ = false;
  int spinner_ = 0;
  int errors_ = 0;
  RunOperator* windows_ = nullptr;
};
