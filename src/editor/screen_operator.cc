// The screen operator: the windows of the processing as F10 shows them.
#include "editor/screen_operator.h"

#include "processing/operator.h"
#include "screen/dialogs.h"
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
  RemoveAnswer AskRemoveFiles() override;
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
  bool AskInput(const std::vector<std::string>& lines, const std::string& prompt, char defaultAnswer,
                bool unshown) override;
  void Tell(const std::vector<std::string>& lines) override;

 private:
  Window* status_ = nullptr;
  Window* database_ = nullptr;
};

RunOperator::RemoveAnswer ScreenOperator::AskRemoveFiles() {
  Window* w = OpenFramedWindow(15, 7, 65, 16, {QuestionAttr, QuestionAttr, QuestionAttr}, " Input? ");
  if (!w) return RemoveAnswer::Unasked;
  WriteAt("You have marked one or more areas to be DELETED", 9, 17, QuestionText);
  WriteAt("or CLEARED, which means the file information is", 10, 17, QuestionText);
  WriteAt("going to be removed from the databases!        ", 11, 17, QuestionText);
  WriteAt("Would you like to physically remove these files", 13, 17, QuestionText);
  // ESC takes the run back: the operator returns to the list.
  const YesNoAnswer answer = AskYesNoOrEscape("as well?", 14, 17, QuestionText, 'Y');
  CloseFramedWindow(w);
  return answer == YesNoAnswer::Escape ? RemoveAnswer::Cancel
         : answer == YesNoAnswer::Yes  ? RemoveAnswer::Remove
                                       : RemoveAnswer::Keep;
}

bool ScreenOperator::OpenDatabase(const std::string& name) {
  database_ = OpenFramedWindow(15, 8, 65, 14, {StatusAttr, StatusBright, StatusBright},
                               " Status (" + name + ".DAT) ");
  return database_ != nullptr;
}

void ScreenOperator::CloseDatabase() { CloseFramedWindow(database_); }

bool ScreenOperator::AskInput(const std::vector<std::string>& lines, const std::string& prompt,
                              char defaultAnswer, bool unshown) {
  Window* w = OpenFramedWindow(15, 7, 65, 16, {QuestionAttr, QuestionAttr, QuestionAttr}, " Input? ");
  if (!w) return unshown;
  int row = 9;
  for (const std::string& line : lines) WriteAt(line, row++, 17, QuestionText);
  const bool yes = AskYesNo(prompt, 14, 17, QuestionText, defaultAnswer);
  CloseFramedWindow(w);
  return yes;
}

void ScreenOperator::Tell(const std::vector<std::string>& lines) {
  Window* w = nullptr;
  if (!OpenStatusWindow(w, 15)) return;
  int row = 1;
  for (const std::string& line : lines) WriteCentred(line, row++, StatusAttr);
  WriteCentred("Press any key", 4, StatusAttr);
  WaitKey();
  CloseStatusWindow(w);
}

}  // namespace

RunOperator& ScreenRunOperator() {
  static ScreenOperator screen_operator;
  return screen_operator;
}
