// The screen operator: the windows of the processing as F10 shows them.
#include "editor/screen_operator.h"

#include <algorithm>
#include <utility>

#include "db/strings.h"
#include "processing/operator.h"
#include "screen/dialogs.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t StatusAttr = 0x1F;
constexpr uint8_t StatusBright = 0x1E;
constexpr uint8_t QuestionAttr = 0x4E;
constexpr uint8_t QuestionText = 0x4F;
// The databases' window: columns 15 to 65 from row 8; rows 8 to 14 for one
// database, a line for each (from row 9) when several are cleaned at once.
constexpr int DatabaseLeft = 15, DatabaseRight = 65, DatabaseTop = 8, DatabaseBottom = 14;

using Progress = RunOperator::DatabaseProgress;

// text with (40 - length) div 2 leading blanks, filled with blanks to 40.
std::string CentredIn40(const std::string& text) {
  // The test keeps the unsigned subtraction from wrapping on texts of 40 or more. A text of 35
  // gets 2 blanks before it and 3 after.
  const size_t lead = text.size() < 40 ? (40 - text.size()) / 2 : 0;
  return PadRight(std::string(lead, ' ') + text, 40);
}

// What stands beside the last record's name.
std::string OutcomeText(const Progress& p) {
  switch (p.outcome) {
    case Progress::Outcome::Renumbered: return "Change: " + LongToStr(p.from) + "->" + LongToStr(p.to);
    case Progress::Outcome::Deleted: return "Deleted!";
    case Progress::Outcome::None: break;
  }
  // No outcome gives an empty text, which the one-line layout in Draw pads to a blank column.
  return {};
}

// Keeps the status window and the database window under separate handles. The database window is
// drawn from open_ alone, so Lay can rebuild it whenever a database opens or closes. The questions
// and Tell use local windows, closed before they return.
class ScreenOperator : public RunOperator {
 public:
  bool OpenStatus(int bottom) override { return OpenStatusWindow(status_, bottom); }
  void CloseStatus() override { CloseStatusWindow(status_); }
  void Caption(const std::string& text) override {
    WriteCentred(text, 2, StatusAttr);
    Refresh();
  }
  void Spin() override { ShowSpinner(); }
  // Writes under the caption's row and holds the run until a key is pressed; the window stays open
  // until CloseStatus.
  void Finished(const std::string& text, const std::string& note) override {
    WriteCentred(text, 3, StatusAttr);
    if (!note.empty()) WriteCentred(note, 4, StatusAttr);
    WaitKey();
  }
  RemoveAnswer AskRemoveFiles() override;
  bool OpenDatabase(const std::string& name) override;
  void CloseDatabase(const std::string& name) override;
  void ShowDatabase(const std::string& name, const Progress& progress) override;
  void Error(const std::string& message) override { ShowError(message); }
  bool AskInput(const std::vector<std::string>& lines, const std::string& prompt, char defaultAnswer,
                bool unshown) override;
  void Tell(const std::vector<std::string>& lines) override;

 private:
  // Opens the window for the databases in progress (none: none) and shows
  // each; false when it cannot be made.
  bool Lay();
  // Draws entry `at` of open_; database_ must be open, which both callers check first.
  void Draw(size_t at);

  Window* status_ = nullptr;
  Window* database_ = nullptr;
  // The databases in progress, in the order they were opened.
  std::vector<std::pair<std::string, Progress>> open_;
};

RunOperator::RemoveAnswer ScreenOperator::AskRemoveFiles() {
  Window* w = OpenFramedWindow(15, 7, 65, 16, {QuestionAttr, QuestionAttr, QuestionAttr}, " Input? ");
  // A question that could not be shown has its own answer, so the caller can tell it from a No.
  if (!w) return RemoveAnswer::Unasked;
  WriteAt("You have marked one or more areas to be DELETED", 9, 17, QuestionText);
  WriteAt("or CLEARED, which means the file information is", 10, 17, QuestionText);
  WriteAt("going to be removed from the databases!        ", 11, 17, QuestionText);
  WriteAt("Would you like to physically remove these files", 13, 17, QuestionText);
  // ESC takes the run back: the operator returns to the list.
  const YesNoAnswer answer = AskYesNoOrEscape("as well?", 14, 17, QuestionText, 'Y');
  CloseFramedWindow(w);
  // Remove comes only from a Yes; whatever is neither Yes nor Escape keeps the files.
  return answer == YesNoAnswer::Escape ? RemoveAnswer::Cancel
         : answer == YesNoAnswer::Yes  ? RemoveAnswer::Remove
                                       : RemoveAnswer::Keep;
}

bool ScreenOperator::OpenDatabase(const std::string& name) {
  // The entry goes in before Lay, which takes the window's size and title from open_. If the
  // window cannot be made, the entry is taken out again and the window is laid anew for the
  // databases that were open before.
  open_.emplace_back(name, Progress{});
  if (Lay()) return true;
  open_.pop_back();
  Lay();
  return false;
}

void ScreenOperator::CloseDatabase(const std::string& name) {
  // Removes by name; an unknown name changes nothing in the list. When two databases become one,
  // Lay switches to the large layout and fills it from the progress kept for the one that remains.
  open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const auto& o) { return o.first == name; }),
              open_.end());
  Lay();
}

void ScreenOperator::ShowDatabase(const std::string& name, const Progress& progress) {
  if (!database_) return;
  for (size_t i = 0; i < open_.size(); ++i)
    if (open_[i].first == name) {
      // Stored before drawing, since Draw reads open_, and kept so that a later Lay can show it
      // again.
      open_[i].second = progress;
      Draw(i);
    }
  Refresh();
}

// The old window is closed first because the size depends on the number of databases: three take
// rows 8 to 12, with their lines in rows 9 to 11. With none in progress, having no window counts
// as success.
bool ScreenOperator::Lay() {
  if (database_) CloseFramedWindow(database_);
  if (open_.empty()) return true;
  const FrameAttrs colours{StatusAttr, StatusBright, StatusBright};
  if (open_.size() == 1)
    database_ = OpenFramedWindow(DatabaseLeft, DatabaseTop, DatabaseRight, DatabaseBottom, colours,
                                 " Status (" + open_[0].first + ".DAT) ");
  else
    database_ = OpenFramedWindow(DatabaseLeft, DatabaseTop, DatabaseRight, DatabaseTop + int(open_.size()) + 1,
                                 colours, " Status (" + std::to_string(open_.size()) + " databases) ");
  // open_ is left as it is here; OpenDatabase takes back the entry it added.
  if (!database_) return false;
  for (size_t i = 0; i < open_.size(); ++i) Draw(i);
  return true;
}

void ScreenOperator::Draw(size_t at) {
  const Progress& p = open_[at].second;
  if (open_.size() > 1) {
    // One line each: the name, the record met last, the count walked and
    // the last change.
    std::string line = PadRight(open_[at].first.substr(0, 8), 8) + " " + PadRight(p.scanning, 12) + " " +
                       PadRight(std::to_string(p.walked), 8) + " " + PadRight(OutcomeText(p), 18);
    // The padded fields and blanks come to 49 characters; the cut to 48 ends the line in column
    // 64, just inside the frame at column 65.
    WriteAt(line.substr(0, size_t(DatabaseRight - DatabaseLeft - 2)), DatabaseTop + 1 + int(at), DatabaseLeft + 2,
            StatusAttr);
    return;
  }
  // In the large layout an empty field is not written, so what an earlier call drew there stays.
  // The fixed widths let a short text cover a longer one before it.
  if (p.kept == Progress::Kept::OnCdRom)
    WriteCentred(CentredIn40("Actual file not deleted:  On CD-Rom"), 5, StatusBright);
  else if (p.kept == Progress::Kept::Offline)
    WriteCentred(CentredIn40("Actual file not deleted:  Offline"), 5, StatusBright);
  if (!p.last.empty()) WriteAt("Last Pro: " + PadRight(p.last, 12), 10, 18, StatusAttr);
  if (p.outcome != Progress::Outcome::None) WriteAt(PadRight(OutcomeText(p), 20), 10, 45, StatusBright);
  if (!p.scanning.empty()) WriteAt("Scanning: " + PadRight(p.scanning, 12), 11, 18, StatusAttr);
}

bool ScreenOperator::AskInput(const std::vector<std::string>& lines, const std::string& prompt,
                              char defaultAnswer, bool unshown) {
  Window* w = OpenFramedWindow(15, 7, 65, 16, {QuestionAttr, QuestionAttr, QuestionAttr}, " Input? ");
  // Without a window nobody can answer, so the caller's own value for that case is returned, not
  // defaultAnswer.
  if (!w) return unshown;
  // The lines start in row 9 and the prompt stands in row 14, so at most five lines fit above it.
  int row = 9;
  for (const std::string& line : lines) WriteAt(line, row++, 17, QuestionText);
  const bool yes = AskYesNo(prompt, 14, 17, QuestionText, defaultAnswer);
  CloseFramedWindow(w);
  return yes;
}

void ScreenOperator::Tell(const std::vector<std::string>& lines) {
  Window* w = nullptr;
  // Without a window the message is skipped and no key is waited for. The window is a local one,
  // so status_ is not touched.
  if (!OpenStatusWindow(w, 15)) return;
  // Rows 1 to 3 are for the message; a fourth line would be overwritten by the key prompt in row
  // 4.
  int row = 1;
  for (const std::string& line : lines) WriteCentred(line, row++, StatusAttr);
  WriteCentred("Press any key", 4, StatusAttr);
  WaitKey();
  CloseStatusWindow(w);
}

}  // namespace

RunOperator& ScreenRunOperator() {
  // Made on the first call and the same object on every later one, so its windows and open_ carry
  // over between calls.
  static ScreenOperator screen_operator;
  return screen_operator;
}
