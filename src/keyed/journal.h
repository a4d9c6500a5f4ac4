// The before-image journal of save mode.
//
// In save mode every changing operation writes, before it changes anything
// on disk, the images of what it is about to change into the DIA file: the
// header of the file it works on and each index page before its first
// change. A successful operation empties the journal; a failed one, or one
// interrupted by the end of the process, is undone by writing the images
// back (here after the failure, at the next opening, or by the next station
// that refreshes). Write-ahead rule: without network locking the journal is
// committed before any journaled page or changed header reaches its file.
//
// Every hook is called only for a keyed file opened in save mode. The
// record and index operations call JournalBegin at their start, snapshot
// the header they will change, append its image when their slot is taken,
// journal each page before its first change, and end with JournalEnd.
#pragma once

#include <cstdint>

#include "keyed/internal.h"

namespace keyed {

// Starts a changing operation: forgets which pages were journaled.
void JournalBegin(KeyedFile* kf);
// Takes the image of the header of file fileNr (0 data, k index k).
void JournalSnapshotHeader(KeyedFile* kf, int fileNr);
// Appends the header image taken last for fileNr, once per operation. link
// is NoSlotTaken when no slot was taken from the free chain before, else
// the chain head after the slot was taken.
bool JournalHeader(KeyedFile* kf, int fileNr, int32_t link);
// True when the header of fileNr was journaled in this operation.
bool HeaderJournaled(KeyedFile* kf, int fileNr);
// After the header was journaled, one more slot (slot) was taken from the
// free chain of fileNr: appends an image that lets the replay give it back
// its link (the chain head now). The replay takes the header itself from the
// first image of a file only.
bool JournalReusedSlot(KeyedFile* kf, int fileNr, int32_t slot);
// Appends the image of page pageNr of key keyNr before its first change in
// the operation (a page already journaled is skipped).
bool JournalPage(KeyedFile* kf, int keyNr, int32_t pageNr, const Page& p);
// Commits the DIA file (the write-ahead rule) and clears the journaled
// mark of kf's buffered pages.
bool CommitJournal(KeyedFile* kf);
// Empties the journal: the DIA becomes its lead byte.
bool ClearJournal(KeyedFile* kf);
// Writes the journal's images back and empties it; 10430 for a keyed file
// open read only, 10180 when the journal cannot be replayed. Afterwards the
// headers in memory are those on disk and no page of kf is buffered.
bool ReplayJournal(KeyedFile* kf);
// Ends a changing operation: success clears the journal, failure replays
// it and reports restoredCode when the replay worked.
void JournalEnd(KeyedFile* kf, uint16_t restoredCode);

}  // namespace keyed
