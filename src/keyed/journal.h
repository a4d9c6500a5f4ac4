// Save-mode journal: the hooks through which the record, page and index
// code records before-images in the DIA file and puts them back.
//
// Every hook is called only for a keyed file opened in save mode. The
// record and index operations call JournalBegin at their start, snapshot
// the header they will change, append its image when their slot is taken,
// journal each page before its first change, and end with JournalEnd,
// which empties the journal on success and replays it on failure.
#pragma once

#include <cstdint>

#include "keyed/internal.h"

namespace keyed {

// Starts a changing operation: forgets which pages were journaled.
void JournalBegin(KeyedFile* kf);
// Takes the image of the header of file fileNr (0 data, k index k).
void JournalSnapshotHeader(KeyedFile* kf, int fileNr);
// Appends the header image taken last for fileNr, once per operation. link
// is -2 when no slot was taken from the free chain before, else the chain
// head after the slot was taken.
bool JournalHeader(KeyedFile* kf, int fileNr, int32_t link);
// True when the header of fileNr was journaled in this operation.
bool HeaderJournaled(KeyedFile* kf, int fileNr);
// Appends the image of page p of key keyNr before its first change.
bool JournalPage(KeyedFile* kf, int keyNr, int32_t pageNr, const Page& p);
// True when an image of a page sits in the journal, not yet committed.
bool JournalPending(KeyedFile* kf);
// Commits the DIA file (the write-ahead rule).
bool CommitJournal(KeyedFile* kf);
// Empties the journal: the DIA becomes its lead byte.
bool ClearJournal(KeyedFile* kf);
// Writes the journal's images back (at opening, after a failed operation).
bool ReplayJournal(KeyedFile* kf);
// Ends a changing operation: success clears the journal, failure replays
// it and reports restoredCode when the replay worked.
void JournalEnd(KeyedFile* kf, uint16_t restoredCode);

}  // namespace keyed
