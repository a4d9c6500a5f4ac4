// Word splitting for the keyword index: the character classes and the scans
// of a record's texts.
#include "db/wordscan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "db/filedbrecord.h"
#include "db/strings.h"

namespace {

uint8_t classes[256];
bool classes_built = false;

// Words are held as strings of at most 255 characters.
constexpr size_t kMaxWord = 255;

bool Has(uint8_t ch, uint8_t cls) { return (classes[ch] & cls) != 0; }

// Moves end back over characters that cannot end a word, not below start.
const uint8_t* TrimToWordEnd(const uint8_t* start, const uint8_t* end) {
  while (end != start && !Has(end[-1], WordEndClass)) --end;
  return end;
}

// The old copy of a record, upper-cased once for all the words of an
// update. A word is in it when SearchUpper would find it there: its
// upper-case form occurs in the record's upper-cased stored bytes.
class OldCopy {
 public:
  explicit OldCopy(const FileDbRecord* old) {
    if (old == nullptr) return;
    present_ = true;
    upper_ = UpperString(std::string(reinterpret_cast<const char*>(old->bytes), old->RecLength()));
  }
  bool Holds(const std::string& word) const {
    if (!present_ || word.empty()) return false;
    return std::string_view(upper_).find(UpperString(word)) != std::string_view::npos;
  }

 private:
  bool present_ = false;
  std::string upper_;
};

// Hands text[start, end) on unless the old copy already holds it.
void Offer(const OldCopy& old, const uint8_t* text, size_t start, size_t end, int32_t ref,
           const KeywordSink& sink) {
  const size_t n = std::min(end - start, kMaxWord);
  const std::string word = UpperString(std::string(reinterpret_cast<const char*>(text + start), n));
  if (old.Holds(word)) return;
  sink(word, ref);
}

// Hands every word of text[0, length) on (see wordscan.h). The searches
// run with pointers, whose comparisons cost nothing to the fuzz build's
// comparison hooks, where a count compared with the length would at every
// byte.
void Scan(const OldCopy& old, const uint8_t* text, size_t length, int32_t ref, const KeywordSink& sink) {
  if (!classes_built) InitWordClasses();
  const uint8_t* const end = text + length;
  const uint8_t* p = text;
  while (p != end) {
    while (p != end && !Has(*p, WordStartClass)) ++p;
    if (p == end) return;
    const uint8_t* const start = p;
    while (p != end && Has(*p, WordBodyClass)) ++p;
    const uint8_t* const e1 = TrimToWordEnd(start, p);
    // The slashed form runs on from the end of the body, not from its start.
    const uint8_t* q = p;
    while (q != end && Has(*q, ExtendedBodyClass)) ++q;
    const uint8_t* const e2 = TrimToWordEnd(start, q);
    if (e1 != start) Offer(old, text, size_t(start - text), size_t(e1 - text), ref, sink);
    if (e2 != e1) Offer(old, text, size_t(start - text), size_t(e2 - text), ref, sink);
  }
}

void Scan(const OldCopy& old, const std::string& text, int32_t ref, const KeywordSink& sink) {
  Scan(old, reinterpret_cast<const uint8_t*>(text.data()), text.size(), ref, sink);
}

}  // namespace

void InitWordClasses() {
  std::memset(classes, 0, sizeof classes);
  for (int c = 0; c < 256; ++c) {
    const uint8_t ch = uint8_t(c), up = UpperChar(ch);
    if (up != ch) {
      classes[ch] |= WordStartClass | WordEndClass;
      classes[up] |= WordStartClass | WordEndClass;
    }
  }
  for (int c = '0'; c <= '9'; ++c) classes[c] |= WordStartClass | WordEndClass;
  for (uint8_t c : {'!', '#', '$'}) classes[c] |= WordStartClass;
  for (int c = 0; c < 256; ++c)
    if (classes[c] & WordStartClass) classes[c] |= WordBodyClass;
  for (uint8_t c : {'\'', '-', '.', '@', '_'}) classes[c] |= WordBodyClass;
  for (int c = 0; c < 256; ++c)
    if (classes[c] & WordBodyClass) classes[c] |= ExtendedBodyClass;
  classes[uint8_t('/')] |= ExtendedBodyClass;
  classes_built = true;
}

uint8_t WordClassesOf(uint8_t ch) {
  if (!classes_built) InitWordClasses();
  return classes[ch];
}

void ScanWords(const FileDbRecord* old, const uint8_t* text, size_t length, int32_t ref,
               const KeywordSink& sink) {
  Scan(OldCopy(old), text, length, ref, sink);
}

void ScanWords(const FileDbRecord* old, const std::string& text, int32_t ref, const KeywordSink& sink) {
  ScanWords(old, reinterpret_cast<const uint8_t*>(text.data()), text.size(), ref, sink);
}

void ScanRecord(const FileDbRecord& rec, int32_t ref, bool indexLongDescriptions,
                const KeywordSink& sink) {
  const std::string name = rec.FileName();
  ScanWords(nullptr, name, ref, sink);
  const std::string ext = JustExtension(name);
  if (!ext.empty()) ScanWords(nullptr, ext, ref, sink);
  const std::string description = rec.Description();
  if (!description.empty()) ScanWords(nullptr, description, ref, sink);
  const std::string extra = rec.ExtraText();
  if (!extra.empty()) ScanWords(nullptr, extra, ref, sink);
  if (indexLongDescriptions && rec.LongDescLength() > 0)
    ScanWords(nullptr, rec.LongDescriptionBytes(), rec.LongDescLength(), ref, sink);
  for (int k = 1; k <= FileDbFormat::KeywordCount; ++k) {
    const std::string word = rec.Keyword(k);
    if (!word.empty()) ScanWords(nullptr, word, ref, sink);
  }
}

namespace {

// Scans text when it differs from was and is not empty.
void ScanIfChanged(const OldCopy& old, const std::string& was, const std::string& text, int32_t ref,
                   const KeywordSink& sink) {
  if (text != was && !text.empty()) Scan(old, text, ref, sink);
}

bool LongDescriptionChanged(const FileDbRecord& oldRec, const FileDbRecord& newRec) {
  const uint16_t n = oldRec.LongDescLength();
  return n != newRec.LongDescLength() ||
         std::memcmp(oldRec.LongDescriptionBytes(), newRec.LongDescriptionBytes(), n) != 0;
}

}  // namespace

void ScanChanges(int32_t ref, const FileDbRecord& oldRec, const FileDbRecord& newRec,
                 bool indexLongDescriptions, const KeywordSink& sink) {
  const OldCopy old(&oldRec);
  // The file name is scanned whenever it changed; its extension alone is not.
  const std::string name = newRec.FileName();
  if (name != oldRec.FileName()) Scan(old, name, ref, sink);
  ScanIfChanged(old, oldRec.Description(), newRec.Description(), ref, sink);
  ScanIfChanged(old, oldRec.ExtraText(), newRec.ExtraText(), ref, sink);
  if (indexLongDescriptions && newRec.LongDescLength() > 0 && LongDescriptionChanged(oldRec, newRec))
    Scan(old, newRec.LongDescriptionBytes(), newRec.LongDescLength(), ref, sink);
  for (int k = 1; k <= FileDbFormat::KeywordCount; ++k)
    ScanIfChanged(old, oldRec.Keyword(k), newRec.Keyword(k), ref, sink);
}
