// Progress of a command-line run on standard error.
#include "processing/console_operator.h"

#include <algorithm>

#include "platform/cp437.h"

namespace {

constexpr int BarWidth = 30;
// Draw steps through these four characters modulo 4, so the terminating null is not reached.
const char SpinnerChars[] = "|/-\\";

}  // namespace

ConsoleOperator::ConsoleOperator(bool removeFiles, bool bar, std::map<std::string, int64_t> records,
                                 std::FILE* out)
    : removeFiles_(removeFiles), bar_(bar), records_(std::move(records)), out_(out) {}

bool ConsoleOperator::OpenStatus(int) {
  caption_.clear();
  done_ = 0;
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
  // Redraws at 256, 512 and so on; the exact final count appears when CloseStatus draws once more.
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
  Open d;
  d.name = name;
  auto it = records_.find(name);
  d.total = it == records_.end() ? 0 : it->second;
  open_.push_back(d);
  if (bar_)
    DrawDatabases();
  else if (d.total > 0)
    std::fprintf(out_, "%s.DAT: %lld records\n", name.c_str(), static_cast<long long>(d.total));
  else
    std::fprintf(out_, "%s.DAT\n", name.c_str());
  return true;
}

void ConsoleOperator::CloseDatabase(const std::string& name) {
  auto it = std::find_if(open_.begin(), open_.end(), [&](const Open& d) { return d.name == name; });
  if (it == open_.end()) return;
  Open d = *it;
  open_.erase(it);
  d.done = std::max(d.done, d.total);
  if (bar_) {
    // Its own line ends as a full bar; the others' line follows it.
    std::fputs(("\r" + BarOf(d) + "\x1b[K").c_str(), out_);
    EndLine();
    if (!open_.empty()) DrawDatabases();
  } else {
    std::fprintf(out_, "%s.DAT: done\n", name.c_str());
  }
}

void ConsoleOperator::ShowDatabase(const std::string& name, const DatabaseProgress& progress) {
  for (Open& d : open_)
    if (d.name == name) d.done = d.total > 0 ? std::min(progress.walked, d.total) : progress.walked;
  if (bar_) DrawDatabases();
}

std::string ConsoleOperator::BarOf(const Open& d) const {
  std::string line = d.name + ".DAT ";
  if (d.total <= 0) return line + std::to_string(d.done);
  const int filled = int(d.done * BarWidth / d.total);
  // Appended piece by piece: g++ 12 sees a false overlap in "[" + string&&
  // (-Wrestrict).
  line += '[';
  line.append(size_t(filled), '#').append(size_t(BarWidth - filled), '.');
  line.append("] ").append(std::to_string(d.done)).append(1, '/').append(std::to_string(d.total));
  return line;
}

void ConsoleOperator::DrawDatabases() {
  std::string line = "\r";
  if (open_.size() == 1) {
    line += BarOf(open_[0]);
  } else {
    for (const Open& d : open_) {
      line += d.name + " " + std::to_string(d.done);
      if (d.total > 0) line += "/" + std::to_string(d.total);
      line += "  ";
    }
  }
  line += "\x1b[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  lineOpen_ = true;
}

void ConsoleOperator::Error(const std::string& message) {
  if (lineOpen_) EndLine();
  std::fprintf(out_, "arvolen: %s\n", ShowControlBytes(message).c_str());
  std::fflush(out_);
  ++errors_;
}

void ConsoleOperator::Draw(bool) {
  std::string line = "\r" + caption_ + " ";
  spinner_ = (spinner_ + 1) % 4;
  line += std::string("(") + SpinnerChars[spinner_] + ") " + std::to_string(done_);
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
