// The engine's codes in words: the words and the mend come first, the code
// last, in parentheses.
#include "db/engine_words.h"

#include <gtest/gtest.h>

#include "keyed/errors.h"

namespace {

TEST(EngineWords, WordsAndMendBeforeTheCode) {
  struct Case {
    uint16_t code;
    const char* text;
  };
  // The base path appears only in the rows whose mend is a rebuild command. A mend follows the
  // words after a semicolon; the full-disk row has words but no mend, so its code comes straight
  // after them.
  const Case table[] = {
      {ErrShortRead,
       "cannot be opened: it is cut short, ending before a record or index page it needs; rebuild its index: "
       "arvolen-keyed rebuild /h/FILEDB/GAMES (engine error 10070)"},
      {ErrNotClosedProperly,
       "cannot be opened: it was not closed properly (a crash or a cut), so its index cannot be trusted; rebuild "
       "its index: arvolen-keyed rebuild /h/FILEDB/GAMES (engine error 10010)"},
      {ErrFileNotFound,
       "cannot be opened: it is missing (its .DAT or .IX file); restore it from a backup of the host (engine error "
       "9903)"},
      {ErrExclusiveLockUnavailable,
       "cannot be opened: it is held by another station; try again when the host's other nodes have let go of it "
       "(engine error 10330)"},
      {ErrShortWrite, "cannot be opened: it could not be written whole: the disk is full (engine error 10075)"},
      {ErrBadReference, "cannot be opened (engine error 10445)"},  // no words of its own: the code alone
  };
  for (const Case& c : table) EXPECT_EQ(EngineFailureText("cannot be opened", c.code, "/h/FILEDB/GAMES"), c.text);
  // Asked for alone, the words carry the code in parentheses but neither the caller's lead-in nor
  // a mend.
  EXPECT_EQ(EngineErrorWords(ErrLinkOutOfRange),
            "is damaged: a chain, a page number or a count points outside the file (engine error 10170)");
  // A code without a mend gives an empty string, not a general hint, so a caller can test for
  // empty before joining it on.
  EXPECT_EQ(EngineErrorMend(ErrKeyNotFound, "B"), "");
}

}  // namespace
