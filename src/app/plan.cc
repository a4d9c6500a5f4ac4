// Reading a plan and playing it on the area list.
//
// Each command becomes the keys an operator would press: Alt+D or Alt+C on
// each named area that does not carry the mark yet; a move becomes one
// Space and one Alt+I per area, the areas taken from the last to the first
// so that they end up in the order given (an area already in its place
// needs no keys, which also avoids the move the screen refuses, onto the
// area before a tagged one). "before N" moves the areas behind N and then
// N behind them; "order" moves every area behind the one before it.
//
// The player does to the list what those keys do, without going through
// the screen's positions: finding a node by its position walks the list,
// and a plan that moves every one of 65,535 areas would walk it once per
// move. It keeps the node before each node instead, so a move costs the
// same at any length. The positions of the keys are worked out only when
// the caller asks for the keys.
#include "app/plan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "host/arealist.h"
#include "host/areasort.h"
#include "editor/listscreen.h"
#include "processing/runrecord.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The words of a line. Blanks around a dash behind a number are dropped
// first: such a dash joins the two ends of a range ("3 - 5" is 3-5).
std::vector<std::string> Words(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool blank = line[i] == ' ' || line[i] == '\t';
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (blank && !text.empty()) {
      const size_t next = line.find_first_not_of(" \t", i);
      if (next != std::string::npos && line[next] == '-' && digit(text.back())) continue;
      if (text.back() == '-' && text.size() >= 2 && digit(text[text.size() - 2])) continue;
    }
    text += line[i];
  }
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = at;
    if (end < text.size() && text[end] == '"') {
      // A name in quotes is one word, blanks and all, quotes included.
      end = text.find('"', at + 1);
      end = end == std::string::npos ? text.size() : end + 1;
    } else {
      while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    }
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

class LineParser {
 public:
  LineParser(int line, std::string text, int areaCount, Plan& plan, PlanProblem& problem)
      : line_(line), text_(std::move(text)), count_(areaCount), plan_(plan), problem_(problem) {}

  bool Reject(const std::string& reason) {
    problem_ = PlanProblem{line_, text_, reason};
    return false;
  }

  // One area number; false with the reason when it names no area.
  bool Number(const std::string& word, uint16_t& n) {
    if (word.empty() || word.size() > 9 || !std::all_of(word.begin(), word.end(), [](char c) {
          return c >= '0' && c <= '9';
        }))
      return Reject("\"" + word + "\" is not an area number");
    const long v = std::stol(word);
    if (v < 1 || v > count_) return Reject("no area " + word + " (the host has " + std::to_string(count_) + ")");
    n = uint16_t(v);
    return true;
  }

  // Numbers and ranges into areas; each area once. (A set, not a table of
  // every area: a plan of one line per area stays linear.)
  bool Areas(const std::vector<std::string>& words, size_t from, size_t to, std::vector<uint16_t>& areas) {
    if (from >= to) return Reject("no areas given");
    std::unordered_set<uint32_t> named;
    for (size_t i = from; i < to; ++i) {
      const std::string& w = words[i];
      if (w[0] == '"') {
        if (w.size() < 2 || w.back() != '"') return Reject("the name " + w + " lacks its closing quote");
        if (i == from || words[i - 1][0] == '"' || words[i - 1].find('-') != std::string::npos)
          return Reject("the name " + w + " follows no area number");
        plan_.names.push_back(PlanAreaName{areas.back(), w.substr(1, w.size() - 2), line_});
        continue;
      }
      const size_t dash = w.find('-');
      uint16_t lo = 0, hi = 0;
      if (dash == std::string::npos) {
        if (!Number(w, lo)) return false;
        hi = lo;
      } else {
        if (dash == 0) return Reject("the range \"" + w + "\" lacks its first area");
        if (dash + 1 == w.size()) return Reject("the range \"" + w + "\" lacks its last area");
        if (!Number(w.substr(0, dash), lo) || !Number(w.substr(dash + 1), hi)) return false;
        if (lo > hi) return Reject("the range " + w + " runs backwards");
      }
      for (uint32_t a = lo; a <= hi; ++a) {
        if (!named.insert(a).second) return Reject("area " + std::to_string(a) + " is named twice");
        areas.push_back(uint16_t(a));
      }
    }
    return true;
  }

  bool Parse(PlanCommand& c) {
    std::vector<std::string> w = Words(text_);
    const std::string verb = Lower(w[0]);
    c.line = line_;
    if (verb == "delete" || verb == "clear") {
      c.kind = verb == "delete" ? PlanCommand::Kind::Delete : PlanCommand::Kind::Clear;
      return Areas(w, 1, w.size(), c.areas);
    }
    if (verb == "order") {
      c.kind = PlanCommand::Kind::Order;
      if (!Areas(w, 1, w.size(), c.areas)) return false;
      std::vector<bool> named(size_t(count_) + 1, false);
      for (uint16_t a : c.areas) named[a] = true;
      for (int a = 1; a <= count_; ++a)
        if (!named[size_t(a)]) return Reject("the order misses area " + std::to_string(a));
      return true;
    }
    if (verb == "move") {
      // The anchor may carry its name too.
      std::string anchorName;
      if (w.size() > 4 && w.back()[0] == '"') {
        anchorName = w.back();
        w.pop_back();
        if (anchorName.size() < 2 || anchorName.back() != '"')
          return Reject("the name " + anchorName + " lacks its closing quote");
      }
      if (w.size() < 4) return Reject("expected \"move AREAS after N\" or \"move AREAS before N\"");
      const std::string where = Lower(w[w.size() - 2]);
      if (where != "after" && where != "before")
        return Reject("expected \"after N\" or \"before N\" at the end of the move");
      c.kind = where == "after" ? PlanCommand::Kind::MoveAfter : PlanCommand::Kind::MoveBefore;
      if (!Areas(w, 1, w.size() - 2, c.areas) || !Number(w.back(), c.anchor)) return false;
      if (!anchorName.empty())
        plan_.names.push_back(PlanAreaName{c.anchor, anchorName.substr(1, anchorName.size() - 2), line_});
      if (std::find(c.areas.begin(), c.areas.end(), c.anchor) != c.areas.end())
        return Reject("area " + std::to_string(c.anchor) + " is moved relative to itself");
      return true;
    }
    if (verb == "host") {
      auto hex = [](const std::string& s) {
        return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
      };
      if (w.size() != 3 || w[1].empty() || w[1].size() > 5 || !std::all_of(w[1].begin(), w[1].end(), ::isdigit) ||
          !hex(w[2]))
        return Reject("expected \"host N DIGEST\", as the dry run prints it");
      if (plan_.hostLine != 0) return Reject("a second host line (line " + std::to_string(plan_.hostLine) + ")");
      plan_.hostLine = line_;
      plan_.hostAreas = uint32_t(std::stoul(w[1]));
      plan_.hostDigest = uint32_t(std::stoul(w[2], nullptr, 16));
      return true;
    }
    if (verb == "sort") {
      if (w.size() < 3 || Lower(w[w.size() - 2]) != "by")
        return Reject("expected \"sort [AREAS] by name\" or \"sort [AREAS] by group\"");
      const std::string key = Lower(w.back());
      if (key != "name" && key != "group") return Reject("a sort is by name or by group, not by \"" + w.back() + "\"");
      c.kind = key == "name" ? PlanCommand::Kind::SortByName : PlanCommand::Kind::SortByGroup;
      return w.size() == 3 || Areas(w, 1, w.size() - 2, c.areas);
    }
    return Reject("unknown command \"" + w[0] + "\"");
  }

 private:
  int line_;
  std::string text_;
  int count_;
  Plan& plan_;
  PlanProblem& problem_;
};

bool IsMove(const PlanCommand& c) {
  return c.kind == PlanCommand::Kind::MoveAfter || c.kind == PlanCommand::Kind::MoveBefore;
}

bool IsSort(const PlanCommand& c) {
  return c.kind == PlanCommand::Kind::SortByName || c.kind == PlanCommand::Kind::SortByGroup;
}

// The checks across commands: moved and deleted areas, moves relative to
// deleted areas, an order beside a move. The later line is the one named.
bool CheckAcross(const Plan& plan, const std::vector<std::string>& texts, PlanProblem& problem) {
  std::map<uint16_t, int> deletedAt, movedAt, anchorAt;
  int orderAt = 0, moveAt = 0;
  auto fail = [&](int line, const std::string& reason) {
    problem = PlanProblem{line, texts[size_t(line)], reason};
    return false;
  };
  for (const PlanCommand& c : plan.commands) {
    const std::string anchor = std::to_string(c.anchor);
    if (c.kind == PlanCommand::Kind::Order) {
      if (moveAt)
        return fail(c.line, "an order cannot be combined with a move or a sort (line " + std::to_string(moveAt) + ")");
      orderAt = c.line;
    }
    if (IsSort(c) && orderAt)
      return fail(c.line, "a sort cannot be combined with an order (line " + std::to_string(orderAt) + ")");
    if (IsSort(c)) moveAt = c.line;
    if (IsMove(c)) {
      if (orderAt) return fail(c.line, "a move cannot be combined with an order (line " + std::to_string(orderAt) + ")");
      moveAt = c.line;
      if (deletedAt.count(c.anchor))
        return fail(c.line, "area " + anchor + " is deleted (line " + std::to_string(deletedAt[c.anchor]) + ")");
      anchorAt.emplace(c.anchor, c.line);
    }
    for (uint16_t a : c.areas) {
      const std::string area = std::to_string(a);
      if (c.kind == PlanCommand::Kind::Delete) {
        if (movedAt.count(a))
          return fail(c.line, "area " + area + " is both moved (line " + std::to_string(movedAt[a]) + ") and deleted");
        if (anchorAt.count(a))
          return fail(c.line, "area " + area + " is deleted, yet a move is relative to it (line " +
                                  std::to_string(anchorAt[a]) + ")");
        deletedAt.emplace(a, c.line);
      } else if (IsMove(c)) {
        if (deletedAt.count(a))
          return fail(c.line, "area " + area + " is both moved and deleted (line " + std::to_string(deletedAt[a]) + ")");
        movedAt.emplace(a, c.line);
      }
    }
  }
  return true;
}

// The 1-based list position of a node (for the keys only).
int PositionOf(const AreaNode* node) {
  int p = 1;
  for (const AreaNode* n = AreaList; n; n = n->Next, ++p)
    if (n == node) return p;
  return 0;
}

class PlanPlayer {
 public:
  PlanPlayer(std::vector<PlanEdit>* edits, const std::vector<std::string>& groups) : edits_(edits), groups_(groups) {
    uint16_t largest = 0;
    for (const AreaNode* n = AreaList; n; n = n->Next) largest = std::max(largest, n->Number);
    byNumber_.assign(size_t(largest) + 1, nullptr);
    // The first node that carries a number, as a walk from the head finds.
    for (AreaNode* n = AreaList; n; n = n->Next)
      if (!byNumber_[n->Number]) byNumber_[n->Number] = n;
    LearnPredecessors();
  }

  void Play(const PlanCommand& c) {
    switch (c.kind) {
      case PlanCommand::Kind::Delete:
      case PlanCommand::Kind::Clear: {
        const uint8_t flag = c.kind == PlanCommand::Kind::Delete ? AreaDeleted : AreaCleared;
        for (uint16_t a : c.areas) Mark(Node(a), flag);
        break;
      }
      case PlanCommand::Kind::MoveAfter:
        MoveAfter(c.areas, Node(c.anchor));
        break;
      case PlanCommand::Kind::MoveBefore: {
        AreaNode* anchor = Node(c.anchor);
        MoveAfter(c.areas, anchor);
        MoveOne(anchor, Node(c.areas.back()));
        break;
      }
      case PlanCommand::Kind::Order:
        for (size_t i = 1; i < c.areas.size(); ++i) MoveOne(Node(c.areas[i]), Node(c.areas[i - 1]));
        break;
      case PlanCommand::Kind::SortByName:
      case PlanCommand::Kind::SortByGroup:
        Sort(c);
        break;
    }
  }

 private:
  // A checked plan names only areas of the list.
  AreaNode* Node(uint16_t number) const { return byNumber_.at(number); }

  // The node before each node of the list (null before the head).
  void LearnPredecessors() {
    prev_.clear();
    AreaNode* before = nullptr;
    for (AreaNode* n = AreaList; n; before = n, n = n->Next) prev_[n] = before;
  }

  void Record(PlanEdit::Key key, int position) {
    if (edits_) edits_->push_back(PlanEdit{key, position});
  }
  // The key at the position of the node (worked out only for the keys).
  void Record(PlanEdit::Key key, const AreaNode* at) {
    if (edits_) Record(key, PositionOf(at));
  }

  // Alt+D or Alt+C on an area without the mark: the mark is added (an
  // untagged area loses no tag).
  void Mark(AreaNode* node, uint8_t flag) {
    if (node->Flags & flag) return;
    Record(flag == AreaDeleted ? PlanEdit::Key::Delete : PlanEdit::Key::Clear, node);
    node->Flags = uint8_t(node->Flags | flag);
  }

  // The areas, last first, each behind the anchor: they end in the order given.
  void MoveAfter(const std::vector<uint16_t>& areas, AreaNode* anchor) {
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) MoveOne(Node(*it), anchor);
  }

  // One Space on node and one Alt+I on the area it goes behind, unless it
  // stands there already: with node the only tag, and neither behind nor
  // the area after it tagged, Alt+I takes node out and puts it behind.
  void MoveOne(AreaNode* node, AreaNode* behind) {
    if (behind->Next == node || behind == node) return;
    Record(PlanEdit::Key::Tag, node);
    Record(PlanEdit::Key::Insert, behind);
    AreaNode* const before = prev_[node];
    AreaNode* const after = node->Next;
    if (before)
      before->Next = after;
    else
      AreaList = after;
    if (after) prev_[after] = before;
    AreaNode* const next = behind->Next;
    behind->Next = node;
    node->Next = next;
    prev_[node] = behind;
    if (next) prev_[next] = node;
  }

  // As the screen's sort of the tagged areas, without its limit of 50 tags.
  void Sort(const PlanCommand& c) {
    const bool byName = c.kind == PlanCommand::Kind::SortByName;
    std::vector<AreaNode*> chosen;
    for (uint16_t a : c.areas) {
      chosen.push_back(Node(a));
      Record(PlanEdit::Key::Tag, chosen.back());
    }
    Record(byName ? PlanEdit::Key::SortByName : PlanEdit::Key::SortByGroup, 1);
    if (SortAreas(ProgramAreaList(), chosen, byName ? AreaSortKey::Name : AreaSortKey::Group, groups_)) {
      ChangesMade = true;
      // The sort relinked the list: one walk, as the sort's own.
      LearnPredecessors();
    }
  }

  std::vector<PlanEdit>* edits_;
  const std::vector<std::string>& groups_;
  std::vector<AreaNode*> byNumber_;
  std::unordered_map<const AreaNode*, AreaNode*> prev_;
};

}  // namespace

std::string PlanProblem::Message() const {
  // The line is shown as it was written, but never a control byte that a
  // terminal would act on.
  std::string shown = text + ": " + reason;
  for (char& c : shown)
    if (c == '\t')
      c = ' ';
    else if ((unsigned char)c < 0x20 || c == 0x7F)
      c = '?';
  return "LINE " + std::to_string(line) + ": " + shown;
}

std::string PlanProblem::Message(const std::string& file) const {
  std::string message = Message();
  return file + ":" + message.substr(5);  // "LINE N: ..." becomes "FILE:N: ..."
}

bool ParsePlan(const std::string& written, int areaCount, Plan& plan, PlanProblem& problem) {
  plan = Plan{};
  // An editor's byte-order mark, and a DOS end of file with what follows.
  std::string text = written.rfind("\xEF\xBB\xBF", 0) == 0 ? written.substr(3) : written;
  if (const size_t eof = text.find('\x1A'); eof != std::string::npos) text.resize(eof);
  std::vector<std::string> texts{""};
  size_t at = 0;
  int line = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(at, end - at);
    at = end + 1;
    ++line;
    // A comment starts at a '#' outside a quoted name.
    for (size_t i = 0, quotes = 0; i < content.size(); ++i) {
      if (content[i] == '"') ++quotes;
      if (content[i] == '#' && quotes % 2 == 0) {
        content.resize(i);
        break;
      }
    }
    content = Trimmed(content);
    texts.push_back(content);
    if (content.empty()) continue;
    PlanCommand c;
    LineParser parser(line, content, areaCount, plan, problem);
    const int hostLine = plan.hostLine;
    if (!parser.Parse(c)) return false;
    if (plan.hostLine == hostLine) plan.commands.push_back(std::move(c));
  }
  plan.texts = texts;
  return CheckAcross(plan, texts, problem);
}

bool PlanSortsByGroup(const Plan& plan) {
  return std::any_of(plan.commands.begin(), plan.commands.end(),
                     [](const PlanCommand& c) { return c.kind == PlanCommand::Kind::SortByGroup; });
}

void ApplyPlan(const Plan& plan, std::vector<PlanEdit>* edits, const std::vector<std::string>& groups) {
  ClearTags();
  PlanPlayer player(edits, groups);
  for (const PlanCommand& c : plan.commands) player.Play(c);
}

namespace {

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

std::string HexDigest(const std::string& bytes) { return Hex8(Crc32(bytes)); }

std::string PlanHostLine(int areaCount, const std::string& fileArea) {
  return "host " + std::to_string(areaCount) + " " + HexDigest(fileArea);
}

bool CheckPlanAgainstHost(const Plan& plan, int areaCount, const std::string& fileArea,
                          const std::vector<std::string>& names, PlanProblem& problem) {
  auto text = [&](int line) { return line > 0 && size_t(line) < plan.texts.size() ? plan.texts[size_t(line)] : ""; };
  if (plan.hostLine != 0) {
    if (plan.hostAreas != uint32_t(areaCount) || plan.hostDigest != Crc32(fileArea)) {
      problem = PlanProblem{plan.hostLine, text(plan.hostLine),
                            "the plan was written for a host of " + std::to_string(plan.hostAreas) +
                                " areas whose FILEAREA.DAT is " + Hex8(plan.hostDigest) + "; this host has " +
                                std::to_string(areaCount) + " areas and its FILEAREA.DAT is " + HexDigest(fileArea)};
      return false;
    }
  }
  for (const PlanAreaName& n : plan.names) {
    const std::string has = n.area >= 1 && n.area <= names.size() ? names[n.area - 1U] : std::string();
    if (Lower(Trimmed(has)) != Lower(Trimmed(n.name))) {
      problem = PlanProblem{n.line, text(n.line),
                            "area " + std::to_string(n.area) + " is \"" + has + "\", not \"" + n.name + "\""};
      return false;
    }
  }
  return true;
}
