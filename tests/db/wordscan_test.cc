/*
 * Tests how texts are cut into upper-case index words. ScanWords hands its callback one word at a
 * time together with the caller's reference, and leaves out words that an old record, if given,
 * already contains. ScanRecord does this for the texts of one record, and ScanChanges reports the
 * new words of those texts that differ between two records. The tests collect the words as they
 * arrive, so their order is checked too.
 */
#include "db/wordscan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/filedbrecord.h"
#include "support/db_fixtures.h"

namespace {

std::vector<std::string> Words(const std::string& text, const FileDbRecord* old = nullptr) {
  std::vector<std::string> words;
  ScanWords(old, text, 7, [&](const std::string& w, int32_t ref) {
    EXPECT_EQ(ref, 7);
    words.push_back(w);
  });
  return words;
}

using W = std::vector<std::string>;

}  // namespace

TEST(ScanWords, SplitsTextsIntoWords) {
  // A slash ends a short word but stays inside a long one, so a start before a slash gives both:
  // the scan reports DIR and DIR/SUB/FILE, then goes on at SUB. Punctuation at the end is cut, and
  // a long form that shrinks to the short one, as in "A./.", is not reported twice.
  const struct {
    const char* text;
    W words;
  } cases[] = {
      {"OS/2", {"OS", "OS/2", "2"}},
      {"a text ending FILE.", {"A", "TEXT", "ENDING", "FILE"}},
      {"don't", {"DON'T"}},
      {"e-mail", {"E-MAIL"}},
      {"$100", {"$100"}},
      {"--", {}},
      {"", {}},
      {"  ...  ", {}},
      {"user@host.com!", {"USER@HOST.COM"}},
      {"#1 !wow", {"#1", "!WOW"}},
      {"dir/sub/file", {"DIR", "DIR/SUB/FILE", "SUB", "SUB/FILE", "FILE"}},
      {"A./.", {"A"}},
      {"snake_case-", {"SNAKE_CASE"}},
      {"0", {"0"}},
      {"x/", {"X"}},
      {"end 9", {"END", "9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Words(c.text), c.words) << c.text;
}

TEST(ScanWords, AccentedLettersAreLetters) {
  // 0x82 (e acute) upper-cases to E; 0xA4 (n tilde) to 0xA5.
  EXPECT_EQ(Words("caf\x82"), W{"CAFE"});
  // The literal is split because a hex escape takes in every hex digit that follows: "\xA4ana"
  // would read the next 'a' as part of the number.
  EXPECT_EQ(Words("ma\xA4" "ana"), W{"MA\xA5" "ANA"});
  EXPECT_TRUE(WordClassesOf(0x9A) & WordEndClass);   // upper-case form of 0x81
  EXPECT_FALSE(WordClassesOf(0x90) & WordEndClass);  // E acute capital maps to itself
  // The slash belongs to the extended body alone, which is why OS/2 gives OS as well as OS/2.
  EXPECT_TRUE(WordClassesOf('/') & ExtendedBodyClass);
  EXPECT_FALSE(WordClassesOf('/') & WordBodyClass);
}

TEST(ScanWords, WordsOfTheOldRecordAreSkipped) {
  FileDbRecord old = MakeFileRecord(1, "OLD.ZIP", "archive of games");
  EXPECT_EQ(Words("Games and TOOLS archive", &old), (W{"AND", "TOOLS"}));
  // The old record's bytes are searched whole, binary fields included: a
  // word hidden inside another word counts as known.
  EXPECT_EQ(Words("chive", &old), W{});
  // Without regard to case, accented letters too; up to the record's last
  // stored byte and not beyond it.
  FileDbRecord tail = MakeFileRecord(1, "OLD.ZIP", "caf\x82", "ends in TAIL");
  const size_t end = tail.RecLength();
  // These bytes lie right behind the stored record. HIDDEN is reported as new below because the
  // search stops at RecLength.
  std::memcpy(tail.bytes + end, "HIDDEN", 6);
  EXPECT_EQ(Words("CAFE tail hidden", &tail), W{"HIDDEN"});
}

TEST(ScanWords, LongWordsAreHeldTo255) {
  // The 45 letters past the limit are dropped and do not start a second word.
  const W words = Words(std::string(300, 'q'));
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], std::string(255, 'Q'));
  // Texts longer than any record's scan the same.
  EXPECT_EQ(Words(std::string(2000, '.') + "far/away"), (W{"FAR", "FAR/AWAY", "AWAY"}));
  EXPECT_EQ(Words(std::string(1800, 'z')), W{std::string(255, 'Z')});
}

TEST(ScanRecord, ScansEveryTextOnce) {
  FileDbRecord rec = MakeFileRecord(3, "PKZ204G.EXE", "PKZIP archiver", "Long text here");
  rec.SetExtraText("Version 2.04g");
  rec.SetKeyword(1, "ZIP");
  rec.SetKeyword(4, "dos");
  for (bool longToo : {false, true}) {
    W words;
    ScanRecord(rec, 9, longToo, [&](const std::string& w, int32_t) { words.push_back(w); });
    // The file name comes whole and then its extension alone. Keywords come last, behind the long
    // description when that is asked for.
    W expected = {"PKZ204G.EXE", "EXE", "PKZIP", "ARCHIVER", "VERSION", "2.04G"};
    if (longToo) expected.insert(expected.end(), {"LONG", "TEXT", "HERE"});
    expected.insert(expected.end(), {"ZIP", "DOS"});
    EXPECT_EQ(words, expected) << longToo;
  }
}

TEST(ScanChanges, OnlyChangedTextsGiveNewWords) {
  FileDbRecord old = MakeFileRecord(3, "GAME.ZIP", "Space game", "A long description");
  old.SetKeyword(1, "SPACE");
  auto scan = [&](const FileDbRecord& now) {
    W words;
    ScanChanges(4, old, now, true, [&](const std::string& w, int32_t ref) {
      EXPECT_EQ(ref, 4);
      words.push_back(w);
    });
    return words;
  };

  FileDbRecord renumbered = old;
  renumbered.SetAreaNumber(9);
  EXPECT_EQ(scan(renumbered), W{});

  FileDbRecord renamed = old;
  renamed.SetFileName("NEWGAME.ARJ");
  EXPECT_EQ(scan(renamed), W{"NEWGAME.ARJ"});  // the extension is not scanned alone

  FileDbRecord described = old;
  described.SetDescription("Space shooter game");
  // SPACE and GAME stand in the old record, so SHOOTER is the one new word.
  EXPECT_EQ(scan(described), W{"SHOOTER"});

  FileDbRecord sameLength = old;
  // Both long descriptions have 18 characters, so the change shows in the contents and not in the
  // length.
  sameLength.SetLongDescription("A LONG DESCRIPTOR!");
  EXPECT_EQ(scan(sameLength), W{"DESCRIPTOR"});

  FileDbRecord keyword = old;
  keyword.SetKeyword(1, "ARCADE");
  // Emptying a slot gives no word.
  keyword.SetKeyword(2, "");
  EXPECT_EQ(scan(keyword), W{"ARCADE"});

  FileDbRecord caseOnly = old;
  caseOnly.SetDescription("SPACE GAME");  // changed, but every word is known
  EXPECT_EQ(scan(caseOnly), W{});
}

TEST(ScanChanges, LongDescriptionsNeedTheOption) {
  FileDbRecord old = MakeFileRecord(3, "GAME.ZIP", "Space game", "old words");
  FileDbRecord now = old;
  // The text differs from the old one, but with the option off it is left out of the scan.
  now.SetLongDescription("brand new words");
  W words;
  ScanChanges(4, old, now, false, [&](const std::string& w, int32_t) { words.push_back(w); });
  EXPECT_EQ(words, W{});
}
