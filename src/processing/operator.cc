// The screen operator: the windows of the processing as F10 shows them.
#include "processing/operator.h"

#include "editor/messages.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t StatusAttr = 0x1F;
constexpr uint8_t StatusBright = 0x1E;
constexpr uint8_t QuestionAttr = 0x4E;
constexpr uint8_t QuestionText = 0x4F;

class ScreenOperator : public RunOperator {
 public:
  bool OpenStatus(int bottom) override { return OpenStatusWindow(status_, bottom); }
  void CloseStatus() override { CloseStatusWindow(status_); }
  void Caption(const std::string& text) override {
    WriteCentred(text, 2, StatusAttr);
    Refresh();
  }
  void Spin() override { ShowSpinner(); }
  void Finished(const std::string& text, const std::string& note) override {
    WriteCentred(text, 3, StatusAttr);
    if (!note.empty()) WriteCentred(note, 4, StatusAttr);
    WaitKey();
  }
  bool AskRemoveFiles(bool& removeFiles) override;
  bool OpenDatabase(const std::string& name) override;
  void CloseDatabase() override;
  void DatabaseText(const std::string& text, int row, int col, uint8_t attr) override {
    if (database_) WriteAt(text, row, col, attr);
  }
  void DatabaseNote(const std::string& text, int row, uint8_t attr) override {
    if (database_) WriteCentred(text, row, attr);
  }
  void DatabaseProgress() override {
    if (database_) Refresh();
  }
  void Error(const std::string& message) override { ShowError(message); }

 private:
  Window* status_ = nullptr;
  Window* database_ = nullptr;
};

bool ScreenOperator::AskRemoveFiles(bool& removeFiles) {
  WindowShadow = true;
  Window* w = nullptr;
  if (!WindowCreate(w, 15, 7, 65, 16, true, true, false, QuestionAttr, QuestionAttr, QuestionAttr,
                    " Input? "))
    return false;
  if (!WindowShow(w)) {
    WindowFree(w);
    return false;
  }
  WriteAt("You have marked one or more areas to be DELETED", 9, 17, QuestionText);
  WriteAt("or CLEARED, which means the file information is", 10, 17, QuestionText);
  WriteAt("going to be removed from the databases!        ", 11, 17, QuestionText);
  WriteAt("Would you like to physically remove these files", 13, 17, QuestionText);
  removeFiles = AskYesNo("as well?", 14, 17, QuestionText, 'Y');
  WindowCloseTop();
  WindowFree(w);
  return true;
}

bool ScreenOperator::OpenDatabase(const std::string& name) {
  WindowShadow = true;
  Window* w = nullptr;
  if (!WindowCreate(w, 15, 8, 65, 14, true, true, false, StatusAttr, StatusBright, StatusBright,
                    " Status (" + name + ".DAT) "))
    return false;
  if (!WindowShow(w)) {
    WindowFree(w);
    return false;
  }
  database_ = w;
  return true;
}

void ScreenOperator::CloseDatabase() {
  if (!database_) return;
  WindowCloseTop();
  WindowFree(database_);
  database_ = nullptr;
}

ScreenOperator screen_operator;
RunOperator* current = nullptr;

}  // namespace

RunOperator& Operator() { return current ? *current : screen_operator; }

void SetOperator(RunOperator* op) { current = op; }
