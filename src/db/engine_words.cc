// One table from code to words and mend.
#include "db/engine_words.h"

#include "keyed/errors.h"

namespace {

enum class Mend { None, Rebuild, Restore, Wait, Access };

// One table row. The text is a predicate that continues a sentence after "it" or after the
// caller's own subject, so it starts in lower case and has no full stop.
struct Words {
  uint16_t code;
  const char* text;
  Mend mend;
};

// Searched from the top, and the first row with the code wins, so a second row for the same code
// would never be reached. The order of the rows otherwise has no effect.
constexpr Words Table[] = {
    {ErrPathNotFound, "lies in a directory that does not exist", Mend::Restore},
    {ErrTooManyOpenFiles, "cannot be opened: too many files are open", Mend::None},
    {ErrFileNotFound, "is missing (its .DAT or .IX file)", Mend::Restore},
    {ErrInvalidHandle, "was closed under the program", Mend::None},
    {ErrInvalidAccess, "cannot be opened as asked", Mend::Access},
    {ErrNotClosedProperly, "was not closed properly (a crash or a cut), so its index cannot be trusted", Mend::Rebuild},
    {ErrStoredKeyCountTooLarge, "has a damaged header (more than 10 keys)", Mend::Rebuild},
    {ErrShortRead, "is cut short, ending before a record or index page it needs", Mend::Rebuild},
    {ErrShortWrite, "could not be written whole: the disk is full", Mend::None},
    {ErrDriveNotReady, "lies on a drive that is not ready", Mend::None},
    {ErrBadPageLength, "has an index of another page length than its keys need", Mend::Rebuild},
    {ErrBadDerivedKeyLength, "has a damaged index header (key length)", Mend::Rebuild},
    {ErrRecordNumberOutOfRange, "names a record beyond its end", Mend::Rebuild},
    {ErrDosFailure, "gave a file error (or another station held a lock)", Mend::Wait},
    {ErrCloseFailed, "could not be closed cleanly", Mend::None},
    {ErrLinkOutOfRange, "is damaged: a chain, a page number or a count points outside the file", Mend::Rebuild},
    {ErrJournalNotReplayed, "has a before-image journal that was not played back", Mend::Rebuild},
    {ErrRecordLockedElsewhere, "has a record another station holds locked", Mend::Wait},
    {ErrNoFreeStation, "has no free station slot: every station of the host holds it", Mend::Wait},
    {ErrExclusiveLockUnavailable, "is held by another station", Mend::Wait},
    {ErrReadLockUnavailable, "is being changed by another station", Mend::Wait},
    {ErrOpeningRegionUnavailable, "is being opened or closed by another station", Mend::Wait},
    {ErrSharedDosFailure, "gave a file error while shared (another station may hold a region)", Mend::Wait},
    {ErrReplayOnReadOnly, "has a journal to play back, which reading alone cannot do", Mend::Rebuild},
    {ErrDiaNeededReadOnly, "lacks its DIA file or has a journal in it, which reading alone cannot mend", Mend::Rebuild},
};

// The answer points into the constant table, so it stays valid and nobody frees it. It is null for
// a code without a row, which each caller has to handle.
const Words* Find(uint16_t code) {
  for (const Words& w : Table)
    if (w.code == code) return &w;
  return nullptr;
}

}  // namespace

// A code without a row still gives a usable phrase: "failed" followed by its number.
std::string EngineErrorWords(uint16_t code) {
  const Words* w = Find(code);
  return std::string(w ? w->text : "failed") + " (engine error " + std::to_string(code) + ")";
}

// Puts the parts together as what, cause, mend and number. For ErrFileNotFound and the what
// "cannot open X" this gives "cannot open X: it is missing (its .DAT or .IX file); restore it from
// a backup of the host", then the code in brackets. Without a row only what and the code remain.
std::string EngineFailureText(const std::string& what, uint16_t code, const std::string& base) {
  const Words* w = Find(code);
  std::string text = what + (w ? std::string(": it ") + w->text : std::string());
  const std::string mend = EngineErrorMend(code, base);
  // An empty mend means there is no advice, and the semicolon is left out with it.
  if (!mend.empty()) text += "; " + mend;
  return text + " (engine error " + std::to_string(code) + ")";
}

std::string EngineErrorMend(uint16_t code, const std::string& base) {
  const Words* w = Find(code);
  // An unknown code is treated as Mend::None, so both end in the empty string. Only the Rebuild
  // advice uses base.
  switch (w ? w->mend : Mend::None) {
    case Mend::Rebuild: return "rebuild its index: arvolen-keyed rebuild " + base;
    case Mend::Restore: return "restore it from a backup of the host";
    case Mend::Wait: return "try again when the host's other nodes have let go of it";
    case Mend::Access: return "give the program's account read and write access to it";
    // Named rather than covered by a default, so that a compiler which checks switches over enums
    // can point out a newly added Mend without a case.
    case Mend::None: break;
  }
  return {};
}
