// Progress of a command-line run on standard error.
#include "processing/console_operator.h"

#include <algorithm>

#include "platform/cp437.h"

namespace {

// The walk reports progress after this many records (see the clean-up).
constexpr int64_t RecordsPerProgress = 128;
constexpr int BarWidth = 30;
const char SpinnerChars[] = "|/-\\";

}  // namespace

ConsoleOperator::ConsoleOperator(bool removeFiles, bool bar, std::map<std::string, int64_t> records,
                                 std::FILE* out)
    : removeFiles_(removeFiles), bar_(bar), records_(std::move(records)), out_(out) {}

bool ConsoleOperator::OpenStatus(int) {
  caption_.clear();
  done_ = total_ = 0;
  database_ = false;
  return true;
}

void ConsoleOperator::CloseStatus() {
  if (caption_.empty()) return;
  if (bar_) {
    // The spinner's line becomes the step's last word, so that no spinner
    // character is left standing.
    std::string line = "\r" + caption_ + ": done";
    if (done_ > 0) line += " (" + std::to_string(done_) + ")";
    std::fputs((line + "\x1b[K").c_str(), out_);
    EndLine();
  } else {
    std::fprintf(out_, "%s: done\n", caption_.c_str());
  }
  caption_.clear();
}

void ConsoleOperator::Caption(const std::string& text) {
  if (!caption_.empty() && caption_ != text) {
    // A step with several files closes the line of the one before.
    CloseStatus();
  }
  caption_ = text;
  done_ = 0;
  if (bar_)
    Draw(true);
  else
    std::fprintf(out_, "%s\n", caption_.c_str());
}

void ConsoleOperator::Spin() {
  ++done_;
  if (bar_ && (done_ & 255) == 0) Draw(false);
}

void ConsoleOperator::Finished(const std::string&, const std::string& note) {
  CloseStatus();
  std::fprintf(out_, "Process is complete!\n");
  // The screen's note speaks of the command; here it is said in full.
  if (!note.empty()) std::fprintf(out_, "arvolen --undo puts the host back as before this run.\n");
  // The erased files it brings back are kept meanwhile: their room is told.
  if (const size_t at = note.find(", "); at != std::string::npos && note.find(" KB kept") != std::string::npos)
    std::fprintf(out_, "The files it erased are kept for it (%s); arvolen --drop-backup removes them now.\n",
                 note.substr(at + 2, note.size() - at - 3).c_str());
  std::fflush(out_);
}

RunOperator::RemoveAnswer ConsoleOperator::AskRemoveFiles() {
  return removeFiles_ ? RemoveAnswer::Remove : RemoveAnswer::Keep;
}

bool ConsoleOperator::OpenDatabase(const std::string& name) {
  caption_ = name + ".DAT";
  database_ = true;
  done_ = 0;
  auto it = records_.find(name);
  total_ = it == records_.end() ? 0 : it->second;
  if (bar_)
    Draw(true);
  else if (total_ > 0)
    std::fprintf(out_, "%s: %lld records\n", caption_.c_str(), static_cast<long long>(total_));
  else
    std::fprintf(out_, "%s\n", caption_.c_str());
  return true;
}

void ConsoleOperator::CloseDatabase() {
  done_ = std::max(done_, total_);
  if (bar_) {
    Draw(true);
    EndLine();
  } else {
    std::fprintf(out_, "%s: done\n", caption_.c_str());
  }
  caption_.clear();
  database_ = false;
}

void ConsoleOperator::DatabaseProgress() {
  done_ += RecordsPerProgress;
  if (total_ > 0) done_ = std::min(done_, total_);
  if (bar_) Draw(false);
}

void ConsoleOperator::Error(const std::string& message) {
  if (lineOpen_) EndLine();
  std::fprintf(out_, "arvolen: %s\n", ShowControlBytes(message).c_str());
  std::fflush(out_);
  ++errors_;
}

void ConsoleOperator::Draw(bool) {
  std::string line = "\r" + caption_ + " ";
  if (database_ && total_ > 0) {
    const int filled = int(done_ * BarWidth / total_);
    // Appended piece by piece: g++ 12 sees a false overlap in "[" + string&&
    // (-Wrestrict).
    line += '[';
    line.append(size_t(filled), '#').append(size_t(BarWidth - filled), '.');
    line.append("] ").append(std::to_string(done_)).append(1, '/').append(std::to_string(total_));
  } else {
    spinner_ = (spinner_ + 1) % 4;
    line += std::string("(") + SpinnerChars[spinner_] + ") " + std::to_string(done_);
  }
  line += "\x1b[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  lineOpen_ = true;
}

void ConsoleOperator::EndLine() {
  std::fputs("\n", out_);
  std::fflush(out_);
  lineOpen_ = false;
}
