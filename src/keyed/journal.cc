// Save-mode journal hooks.
//
// The before-image journal itself is not written yet: the hooks keep the
// operations' call sites in place and behave as an always-empty journal. A
// DIA that holds more than its lead byte is a journal this build cannot
// replay, so opening such a keyed file fails with 10180 instead of carrying
// on over a half-done change.
#include "keyed/journal.h"

namespace keyed {

void JournalBegin(KeyedFile*) {}

void JournalSnapshotHeader(KeyedFile*, int) {}

bool JournalHeader(KeyedFile*, int, int32_t) { return true; }

bool HeaderJournaled(KeyedFile*, int) { return false; }

bool JournalPage(KeyedFile*, int, int32_t, const Page&) { return true; }

bool JournalPending(KeyedFile*) { return false; }

bool CommitJournal(KeyedFile* kf) { return !kf->dia.IsOpen() || FileCommit(kf->dia); }

bool ClearJournal(KeyedFile* kf) {
  if (!kf->dia.IsOpen()) return true;
  if (!FileTruncate(kf->dia, 1)) return false;
  return UnderNetworkLocking(kf) || FileCommit(kf->dia);
}

bool ReplayJournal(KeyedFile* kf) {
  if (kf->readOnly) {
    Fail(10430);
    return false;
  }
  int64_t size = 0;
  if (!kf->dia.IsOpen() || !FileSize(kf->dia, size)) {
    Fail(10180);
    return false;
  }
  if (size > 1) {
    Fail(10180);
    return false;
  }
  // No records past the lead byte: nothing to put back.
  if (!FileWriteZeros(kf->dia, 0, 1) || !ClearJournal(kf)) {
    Fail(10180);
    return false;
  }
  return true;
}

void JournalEnd(KeyedFile* kf, uint16_t) {
  // Nothing was journaled, so a failure keeps its own code: reporting the
  // "restored" code would claim a roll-back that did not happen.
  if (EngineOk) ClearJournal(kf);
}

}  // namespace keyed
