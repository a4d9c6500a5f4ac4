// A recursive-descent reader of JSON that keeps nothing: it only walks.
#include "support/json_check.h"

#include <cstring>

namespace {

// Each method reads one piece of the grammar from at_ onwards and never goes back. After a failure
// at_ stays where reading stopped, and IsJson reports that as the place of the fault.
class Reader {
 public:
  explicit Reader(const std::string& t) : t_(t) {}

  bool Whole() {
    Blanks();
    if (!Value(0)) return false;
    Blanks();
    // Rejects anything after the value: in "1 2" the reader stops at offset 2, short of the length
    // 3.
    return at_ == t_.size();
  }
  size_t at() const { return at_; }

 private:
  bool More() const { return at_ < t_.size(); }
  char Peek() const { return More() ? t_[at_] : '\0'; }
  void Blanks() {
    while (More() && std::strchr(" \t\r\n", t_[at_])) ++at_;
  }
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    // Near the end of the text compare sees fewer characters, so "tru" doesn't match "true".
    if (t_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  bool Digits() {
    const size_t from = at_;
    while (More() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
    return at_ > from;
  }
  bool Number() {
    if (Peek() == '-') ++at_;
    // A leading zero stands alone. In "01" the number ends after the 0, and the leftover 1 is
    // rejected by whoever asked for the value.
    if (Peek() == '0')
      ++at_;
    else if (!Digits())
      return false;
    // The comma operator steps over the point before Digits runs; "1." fails because at least one
    // digit must follow.
    if (Peek() == '.' && (++at_, !Digits())) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digits()) return false;
    }
    return true;
  }
  bool String() {
    if (Peek() != '"') return false;
    ++at_;
    while (More()) {
      // Unsigned, so that bytes of 0x80 and up, as in UTF-8 text, don't count as control
      // characters below.
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      const char e = Peek();
      ++at_;
      // The strchr further down also finds the string's terminating zero, so the '\0' that Peek
      // gives at the end of the text has its own test.
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++at_)
          if (!More() || !std::isxdigit(static_cast<unsigned char>(t_[at_]))) return false;
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        return false;
      }
    }
    return false;
  }
  // Members or elements between open and close, each read by item.
  template <class Item>
  bool Sequence(char close, Item item) {
    // Steps over the opening bracket, which Value has only peeked at. An empty pair is accepted
    // here, but after a comma the loop wants another item, so "[1,]" fails.
    ++at_;
    Blanks();
    if (Peek() == close) return ++at_, true;
    for (;;) {
      Blanks();
      if (!item()) return false;
      Blanks();
      if (Peek() == close) return ++at_, true;
      if (Peek() != ',') return false;
      ++at_;
    }
  }
  bool Value(int depth) {
    // Bounds the recursion, so deeply nested text fails instead of using up the stack. The
    // outermost value has depth 0, so 201 nested arrays pass and 202 don't.
    if (depth > 200) return false;
    switch (Peek()) {
      case '{':
        return Sequence('}', [&] {
          if (!String()) return false;
          Blanks();
          if (Peek() != ':') return false;
          ++at_;
          Blanks();
          return Value(depth + 1);
        });
      case '[':
        return Sequence(']', [&] { return Value(depth + 1); });
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        // Also takes characters that can't start a value and the end of the text; Number finds no
        // digit there and fails.
        return Number();
    }
  }

  const std::string& t_;
  size_t at_ = 0;
};

}  // namespace

bool IsJson(const std::string& text, size_t* where) {
  Reader r(text);
  const bool ok = r.Whole();
  if (!ok && where) *where = r.at();
  return ok;
}
