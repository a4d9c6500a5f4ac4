// The save-mode journal: appending before-images to the DIA file, and
// writing them back.
//
// Records are appended at the journal's end, which is offset 1 after every
// clearing. Each page and each header goes in at most once per operation,
// so that the first image is always the state before the operation.
//
// One addition to the classic record set keeps roll-backs exact: when an
// operation takes a second slot from the same free chain, a further header
// image names that slot with its link. The replay re-links every slot
// named, but takes the header fields only from a file's first image (and
// from images without a link); an engine that takes them from every image
// ends with the same files except that the first slot taken stays off the
// chain.
#include "keyed/journal.h"

#include <vector>

#include "platform/bytes.h"

namespace keyed {

namespace {

bool Append(KeyedFile* kf, const uint8_t* bytes, size_t len) {
  if (!FileWrite(kf->dia, kf->journal.end, bytes, len)) return false;
  kf->journal.end += int64_t(len);
  return true;
}

bool AppendHeaderImage(KeyedFile* kf, int fileNr, const uint8_t header[IndexHeaderSize],
                       int32_t link) {
  uint8_t rec[JournalHeaderImageSize];
  EncodeHeaderImage(fileNr, header, link, rec);
  return Append(kf, rec, sizeof rec);
}

int64_t PageKey(int keyNr, int32_t pageNr) { return (int64_t(keyNr) << 32) | uint32_t(pageNr); }

// File offset of slot `slot` of file fileNr.
int64_t SlotOffset(const KeyedFile* kf, int fileNr, int32_t slot) {
  if (fileNr == 0) return RecordOffset(slot, kf->desc[0].length);
  return PageOffset(slot, kf->groupSize, kf->desc[size_t(fileNr)].sliceOffset);
}

// Writes one page image back to the index file. False when it is damaged.
bool ReplayPage(KeyedFile* kf, const uint8_t* rec, int keyNr, int count, int32_t lastPage) {
  const FileDescriptor& d = kf->desc[size_t(keyNr)];
  size_t packedSize = PackedPageSize(count, d.keyLength);
  const uint8_t* tail = rec + packedSize;
  int32_t page = GetI32(tail);
  if (page < 1 || page > lastPage) return false;
  std::vector<uint8_t> packed(rec, tail);
  // The key number sat over the left child's low word.
  PutI32(packed.data() + 2, GetI32(tail + 4));
  ForgetCachedPage(kf, keyNr, page);
  return FileWrite(kf->index, PageOffset(page, kf->groupSize, d.sliceOffset), packed.data(),
                   packed.size());
}

// Puts one header image back: re-links the slot it names when link is not
// -2, and when setHeader restores the header itself.
bool ReplayHeader(KeyedFile* kf, int fileNr, const uint8_t* raw, int32_t link, bool setHeader) {
  FileDescriptor& d = kf->desc[size_t(fileNr)];
  int32_t firstFree, freeCount, count;
  IndexHeader ih;
  if (fileNr == 0) {
    DataHeader h = DecodeDataHeader(raw);
    if (h.recordLength != d.length) return false;
    firstFree = h.firstFree;
    freeCount = h.freeCount;
    count = h.recordCount;
  } else {
    ih = DecodeIndexHeader(raw);
    if (ih.pageLength != d.length || ih.root < 0 || ih.root > ih.pageCount) return false;
    firstFree = ih.firstFree;
    freeCount = ih.freeCount;
    count = ih.pageCount;
  }
  if (count < 0) return false;
  if (link != NoSlotTaken) {
    // The slot taken by the operation goes back to the head of its chain.
    if (firstFree < 1 || firstFree > count) return false;
    if (link != EndOfChain && (link < 1 || link > count)) return false;
    uint8_t bytes[LinkSize];
    PutI32(bytes, link);
    DosFile& f = fileNr == 0 ? kf->data : kf->index;
    if (fileNr > 0) ForgetCachedPage(kf, fileNr, firstFree);
    if (!FileWrite(f, SlotOffset(kf, fileNr, firstFree), bytes, LinkSize)) return false;
  }
  if (!setHeader) return true;
  d.firstFree = firstFree;
  d.freeCount = freeCount;
  d.count = count;
  if (fileNr > 0) {
    d.root = ih.root;
    d.duplicates = ih.duplicates != 0;
    d.keyTotal = ih.keyTotal;
  }
  if (!WriteHeader(kf, fileNr)) return false;
  d.headerDirty = false;
  return true;
}

// Reads and writes back every record of the journal.
bool ReplayRecords(KeyedFile* kf) {
  static const uint8_t lead = 0;
  if (!FileWrite(kf->dia, 0, &lead, 1)) return false;
  int64_t size = 0;
  if (!FileSize(kf->dia, size)) return false;
  std::vector<uint8_t> j(size_t(size > 1 ? size - 1 : 0));
  if (!j.empty() && !FileRead(kf->dia, 1, j.data(), j.size())) return false;
  int32_t lastPage = 0;
  if (kf->keyCount > 0) {
    int64_t indexSize = 0;
    if (!FileSize(kf->index, indexSize)) return false;
    lastPage = int32_t(indexSize / kf->groupSize - 1);
  }
  uint32_t headersSet = 0;
  size_t at = 0;
  // Fewer bytes than a whole record at the end are a record whose append
  // never finished: nothing it describes has been changed yet.
  while (at + 2 <= j.size()) {
    const uint8_t* rec = j.data() + at;
    size_t left = j.size() - at;
    uint16_t kind = GetU16(rec);
    if (kind == JournalEndKind) break;
    if (kind >= 1 && kind <= PageEntries) {
      if (left < JournalPageHeadSize) break;
      int keyNr = GetU16(rec + 2);
      if (keyNr < 1 || keyNr > kf->keyCount) return false;
      size_t n = JournalPageImageSize(kind, kf->desc[size_t(keyNr)].keyLength);
      if (left < n) break;
      if (!ReplayPage(kf, rec, keyNr, kind, lastPage)) return false;
      at += n;
    } else if (kind == JournalHeaderKind) {
      if (left < JournalHeaderImageSize) break;
      int fileNr = GetU16(rec + 2);
      if (fileNr > kf->keyCount) return false;
      uint32_t bit = uint32_t(1) << fileNr;
      // The header itself comes from a file's first image and from every
      // image without a slot; the other images only give a slot its link.
      int32_t link = GetI32(rec + 30);
      bool setHeader = (headersSet & bit) == 0 || link == NoSlotTaken;
      if (!ReplayHeader(kf, fileNr, rec + 4, link, setHeader)) return false;
      headersSet |= bit;
      at += JournalHeaderImageSize;
    } else {
      return false;
    }
  }
  if (!UnderNetworkLocking(kf)) {
    if (!FileCommit(kf->data)) return false;
    if (kf->keyCount > 0 && !FileCommit(kf->index)) return false;
  }
  if (!ClearJournal(kf)) return false;
  // The headers in memory become those on disk again, and every position
  // is searched anew.
  for (int f = 0; f <= kf->keyCount; ++f) {
    if (!ReadFileHeader(kf, f)) return false;
    kf->desc[size_t(f)].position.valid = false;
  }
  return true;
}

}  // namespace

void JournalBegin(KeyedFile* kf) {
  kf->journal.pages.clear();
  kf->journal.headersJournaled = 0;
  kf->journal.snapshotFile = -1;
}

void JournalSnapshotHeader(KeyedFile* kf, int fileNr) {
  EncodeFileHeader(kf, fileNr, kf->journal.snapshot);
  kf->journal.snapshotFile = fileNr;
}

bool JournalHeader(KeyedFile* kf, int fileNr, int32_t link) {
  JournalState& j = kf->journal;
  uint32_t bit = uint32_t(1) << fileNr;
  if (j.headersJournaled & bit) return true;
  if (j.snapshotFile != fileNr) JournalSnapshotHeader(kf, fileNr);
  if (!AppendHeaderImage(kf, fileNr, j.snapshot, link)) return false;
  j.headersJournaled |= bit;
  return true;
}

bool HeaderJournaled(KeyedFile* kf, int fileNr) {
  return (kf->journal.headersJournaled & (uint32_t(1) << fileNr)) != 0;
}

bool JournalReusedSlot(KeyedFile* kf, int fileNr, int32_t slot) {
  // The header as it was just before this slot was taken.
  FileDescriptor& d = kf->desc[size_t(fileNr)];
  int32_t head = d.firstFree;
  d.firstFree = slot;
  d.freeCount = CounterPlus(d.freeCount, 1);
  uint8_t header[IndexHeaderSize];
  EncodeFileHeader(kf, fileNr, header);
  d.firstFree = head;
  d.freeCount = CounterPlus(d.freeCount, -1);
  return AppendHeaderImage(kf, fileNr, header, head);
}

bool JournalPage(KeyedFile* kf, int keyNr, int32_t pageNr, const Page& p) {
  JournalState& j = kf->journal;
  int64_t key = PageKey(keyNr, pageNr);
  for (int64_t k : j.pages)
    if (k == key) return true;
  // A tree page holds at least one entry; an empty one could not be told
  // from the other record kinds.
  if (p.count < 1 || p.count > PageEntries) {
    ReportError(ErrLinkOutOfRange);
    return false;
  }
  int keyLength = kf->desc[size_t(keyNr)].keyLength;
  uint8_t rec[JournalPageHeadSize + PageEntries * (MaxKeyLength + 9) + JournalPageTailSize];
  EncodePageImage(p, keyNr, keyLength, pageNr, rec);
  if (!Append(kf, rec, JournalPageImageSize(p.count, keyLength))) return false;
  j.pages.push_back(key);
  return true;
}

bool CommitJournal(KeyedFile* kf) {
  if (!kf->dia.IsOpen()) return true;
  if (!FileCommit(kf->dia)) return false;
  ClearJournaledMarks(kf);
  return true;
}

bool ClearJournal(KeyedFile* kf) {
  if (!kf->dia.IsOpen()) return true;
  if (!FileTruncate(kf->dia, 1)) return false;
  kf->journal.end = 1;
  ClearJournaledMarks(kf);
  return UnderNetworkLocking(kf) || FileCommit(kf->dia);
}

bool ReplayJournal(KeyedFile* kf) {
  if (kf->readOnly) {
    ReportError(ErrReplayOnReadOnly);
    return false;
  }
  DropFilePages(kf);
  if (!kf->dia.IsOpen() || !ReplayRecords(kf)) {
    DropFilePages(kf);
    ReportError(ErrJournalNotReplayed);
    return false;
  }
  return true;
}

void JournalEnd(KeyedFile* kf, uint16_t restoredCode) {
  if (EngineOk) {
    ClearJournal(kf);
    return;
  }
  // The files are back as they were before the operation: it may be
  // repeated.
  if (ReplayJournal(kf)) ReportError(restoredCode);
}

}  // namespace keyed
