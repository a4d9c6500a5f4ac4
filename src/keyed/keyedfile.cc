// Creating, opening and closing keyed files.
//
// Opening reads the data header and every index header into the file's
// descriptors and checks what later offsets depend on: the key count, the
// record length, each page length, and that the index file holds every page
// its headers count. A file whose modified flag is still set was not closed
// properly and is refused (10010): its index must be rebuilt.
//
// The DIA file is found in one of three states: fresh (its lead byte
// alone), valid (a station table of the right size behind the marker
// 2000), or holding a journal a writer left behind, which is replayed
// before anything else happens. In network mode all of this runs under the
// opening region, which no station can hold while another holds a lock, so
// the state seen is never that of a writer at work.
#include <algorithm>
#include <memory>

#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "keyed/journal.h"
#include "keyed/locking.h"
#include "platform/bytes.h"

namespace keyed {

namespace {

enum class DiaState { Fresh, Valid, JournalPending };

// Erases a file, ignoring every error.
void EraseQuietly(const std::string& name) {
  PreserveEngineResult keep;
  FileErase(name);
}

// Closes a file, keeping the engine result as it was.
void CloseQuietly(DosFile& f) {
  PreserveEngineResult keep;
  FileClose(f);
}

bool WriteDataFile(DosFile& f, int32_t recordLength, int keyCount) {
  if (!FileWriteZeros(f, 0, recordLength)) return false;
  DataHeader h;
  h.recordLength = recordLength;
  h.keyCount = keyCount;
  uint8_t raw[DataHeaderSize];
  EncodeDataHeader(h, raw);
  return FileWrite(f, 0, raw, sizeof raw);
}

bool WriteIndexFile(DosFile& f, uint16_t keyCount, const KeySpec* keys) {
  int32_t group = 0;
  for (int k = 0; k < keyCount; ++k) group += PageLengthFor(keys[k].KeyLength);
  if (!FileWriteZeros(f, 0, group)) return false;
  int32_t offset = 0;
  for (int k = 0; k < keyCount; ++k) {
    IndexHeader h;
    h.pageLength = PageLengthFor(keys[k].KeyLength);
    h.duplicates = keys[k].AllowDuplicates ? 1 : 0;
    uint8_t raw[IndexHeaderSize];
    EncodeIndexHeader(h, raw);
    if (!FileWrite(f, offset, raw, sizeof raw)) return false;
    offset += h.pageLength;
  }
  return true;
}

// Reads the data header and the index headers into kf's descriptors.
bool ReadDataAndIndex(KeyedFile* kf, bool readOnly) {
  if (!FileOpen(kf->data, readOnly)) return false;
  uint8_t raw[DataHeaderSize];
  if (!FileRead(kf->data, 0, raw, sizeof raw)) return false;
  DataHeader h = DecodeDataHeader(raw);
  kf->keyCount = uint8_t(h.keyCount & 0xFF);
  if (kf->keyCount > MaxKeys) {
    ReportError(ErrStoredKeyCountTooLarge);
    return false;
  }
  // Every record offset is a multiple of the record length; a header that
  // cannot be record 0 of its own file is not a data file.
  if (h.recordLength < MinRecordLength) {
    ReportError(ErrRecordLengthTooSmall);
    return false;
  }
  kf->desc.assign(size_t(kf->keyCount) + 1, FileDescriptor{});
  FileDescriptor& d0 = kf->desc[0];
  d0.firstFree = h.firstFree;
  d0.freeCount = h.freeCount;
  d0.count = h.recordCount;
  d0.length = h.recordLength;
  // Records 1..record count lie in the file; a shorter file lost its end.
  int64_t dataSize = 0;
  if (!FileSize(kf->data, dataSize)) return false;
  if (int64_t(h.recordCount + int64_t(1)) * h.recordLength > dataSize) {
    ReportError(ErrShortRead);
    return false;
  }
  if (kf->keyCount > 0 && !FileOpen(kf->index, readOnly)) {
    if (EngineError != ErrTooManyOpenFiles && EngineError != ErrDriveNotReady)
      ReportError(ErrNotClosedProperly);
    return false;
  }
  kf->groupSize = 0;
  kf->groupCount = 0;
  for (int k = 1; k <= kf->keyCount; ++k) {
    FileDescriptor& d = kf->desc[k];
    d.sliceOffset = kf->groupSize;
    uint8_t ih[IndexHeaderSize];
    if (!FileRead(kf->index, d.sliceOffset, ih, sizeof ih)) return false;
    IndexHeader x = DecodeIndexHeader(ih);
    int keyLength = 0;
    if (uint16_t e = KeyLengthFromPageLength(x.pageLength, keyLength)) {
      ReportError(e);
      return false;
    }
    if (!TakeIndexCounts(kf, d, x)) return false;
    d.length = x.pageLength;
    d.keyLength = uint8_t(keyLength);
    kf->groupSize += x.pageLength;
  }
  if (kf->keyCount > 0) {
    // Every counted page must lie inside the file, or the index lost its end.
    int64_t size = 0;
    if (!FileSize(kf->index, size)) return false;
    if ((int64_t(kf->groupCount) + 1) * kf->groupSize > size) {
      ReportError(ErrShortRead);
      return false;
    }
  }
  if (h.modified != 0) {
    ReportError(ErrNotClosedProperly);
    return false;
  }
  return true;
}

}  // namespace

}  // namespace keyed

using namespace keyed;

void CreateKeyedFile(const std::string& name, int32_t recordLength, uint16_t keyCount,
                     const KeySpec* keys) {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return;
  uint16_t code = 0;
  if (recordLength < MinRecordLength) code = ErrRecordLengthTooSmall;
  if (keyCount > MaxKeys) code = ErrTooManyKeys;
  if (code != 0) return ReportError(code);
  KeyedFileNames names = MakeKeyedFileNames(name);
  EraseQuietly(names.index);
  EraseQuietly(names.dia);
  EraseQuietly(names.data);
  if (keyCount > 0 && keys == nullptr) return ReportError(ErrKeyLengthOutOfRange);
  for (int k = 0; k < keyCount; ++k)
    if (keys[k].KeyLength < 1 || keys[k].KeyLength > MaxKeyLength)
      return ReportError(ErrKeyLengthOutOfRange);
  DosFile data{-1, names.data}, index{-1, names.index};
  bool ok = FileCreate(data) && WriteDataFile(data, recordLength, keyCount) && FileClose(data);
  if (ok && keyCount > 0)
    ok = FileCreate(index) && WriteIndexFile(index, keyCount, keys) && FileClose(index);
  if (ok) return;
  CloseQuietly(data);
  CloseQuietly(index);
  EraseQuietly(names.data);
  if (keyCount > 0) EraseQuietly(names.index);
}

void OpenKeyedFile(KeyedFile*& kfOut, const std::string& name, KeyedOpenOptions options) {
  EngineCall call(NoKeyedFile, DemandNone);
  if (!call.ok()) return;
  const bool allReadOnly = options.allReadOnly;
  const bool readOnly = options.readOnly || allReadOnly;
  const bool save = options.save && !readOnly;
  const bool net = options.net;
  const bool networkMode = Engine().netType != 0 && net;
  const bool openLock = networkMode && !allReadOnly;
  const bool diaNeeded = net ? !allReadOnly : save;
  KeyedFileNames names = MakeKeyedFileNames(name);

  auto kf = std::make_unique<KeyedFile>();
  kf->data.name = names.data;
  kf->index.name = names.index;
  kf->dia.name = names.dia;
  // The undo of a failed opening, in reverse order. Closing the DIA
  // releases every region this call locked in it (station byte, opening
  // region): the locks belong to that open file alone.
  bool diaCreated = false;
  auto undo = [&]() {
    delete kf->net;
    kf->net = nullptr;
    CloseQuietly(kf->index);
    CloseQuietly(kf->data);
    CloseQuietly(kf->dia);
    if (diaCreated) EraseQuietly(names.dia);
    if (networkMode && EngineError == ErrDosFailure) EngineError = ErrOpeningRegionUnavailable;
  };

  bool diaExisted = true;
  if (!FileOpen(kf->dia, readOnly)) {
    // Only a missing DIA is made anew: any other refusal must not cost a
    // pending journal.
    if (EngineError != ErrFileNotFound) {
      if (!diaNeeded) {
        ClearEngineError();
        diaExisted = false;
      } else {
        return undo();
      }
    } else {
      diaExisted = false;
      ClearEngineError();
      if (diaNeeded) {
        if (readOnly) return ReportError(ErrDiaNeededReadOnly);
        // DOS creates, closes and reopens the 1-byte DIA; one open will do.
        if (!FileCreate(kf->dia) || !FileWriteZeros(kf->dia, 0, 1)) return undo();
        diaCreated = true;
      }
    }
  }
  if (openLock && !LockOpeningRegion(kf.get())) return undo();
  if (!ReadDataAndIndex(kf.get(), readOnly)) return undo();

  int32_t tableSize = DiaTableSize(kf->keyCount, Engine().maxStations);
  DiaState state = DiaState::Fresh;
  if (diaExisted) {
    int64_t size = 0;
    uint8_t marker[DiaHeadSize] = {};
    if (!FileSize(kf->dia, size)) return undo();
    if (size == 1) {
      state = DiaState::Fresh;
    } else if (size == tableSize && FileRead(kf->dia, 0, marker, sizeof marker) &&
               GetU16(marker + DiaMarkerOffset) == DiaTableMarker) {
      state = DiaState::Valid;
    } else if (readOnly && !networkMode && size >= int64_t(DiaHeadSize) &&
               FileRead(kf->dia, 0, marker, sizeof marker) &&
               GetU16(marker + DiaMarkerOffset) == DiaTableMarker) {
      // A station table of another locking setup (a network run seen by a
      // tool that opens without locking): its marker is the end of an
      // empty journal, so nothing is pending and a reader may go on.
      state = DiaState::Valid;
    } else {
      ClearEngineError();
      state = DiaState::JournalPending;
    }
    if (readOnly && ((state == DiaState::Fresh && diaNeeded) || state == DiaState::JournalPending))
      return undo(), ReportError(ErrDiaNeededReadOnly);
  } else {
    state = diaNeeded ? DiaState::Fresh : DiaState::Valid;
  }
  kf->readOnly = readOnly;
  kf->saveMode = save;
  if (net) {
    kf->net = new NetState;
    kf->net->allReadOnly = allReadOnly;
    kf->net->slotSize = uint16_t(StationSlotSize(kf->keyCount));
    kf->net->tableLength = tableSize - int32_t(DiaTableOffset);
    kf->net->stationNumber = 0;
    if (networkMode && !allReadOnly && !ReserveStation(kf.get())) return undo();
  }
  if (state == DiaState::JournalPending && kf->dia.IsOpen()) {
    if (!ReplayJournal(kf.get())) return undo();
    state = DiaState::Fresh;
  }
  if (net && !readOnly && state == DiaState::Fresh) {
    // A new table: every other station refreshes everything.
    if (!WriteStationTable(kf.get(), AllFilesChanged(kf->keyCount))) return undo();
    if (save && Engine().singleUser && !CommitJournal(kf.get())) return undo();
  } else if (!net && save && state == DiaState::Valid && diaExisted) {
    // A station table left by shared use: the journal starts at offset 1.
    if (!ClearJournal(kf.get())) return undo();
  }
  if (openLock && !UnlockOpeningRegion(kf.get())) return undo();
  if (!diaNeeded && kf->dia.IsOpen()) {
    CloseQuietly(kf->dia);
    if (diaExisted && !readOnly) EraseQuietly(names.dia);
  }
  if (!AttachFileCaches(kf.get(), options.recordWriteBack && !net)) return undo();
  kf->modified = false;
  kf->recordWriteBack = options.recordWriteBack && !net && !kf->readOnly && !kf->saveMode;
  kf->signature = KeyedSignature;
  Engine().openFiles.push_back(kf.get());
  kfOut = kf.release();
}

void CloseKeyedFile(KeyedFile*& kf) {
  EngineCall call(kf, DemandAllowUnlisted);
  if (!call.ok()) return;
  if (!IsOpenKeyedFile(kf)) return ReportError(ErrNotOpenKeyedFile);
  uint16_t code = 0;
  if (kf->net != nullptr && (kf->net->locked || kf->net->readLocked) && !ReleaseFileBlock(kf))
    code = ErrFileLockNotReleased;
  if ((kf->net == nullptr || Engine().singleUser) && !kf->saveMode && !kf->readOnly) {
    if (!(FlushKeyedFile(kf, /*drop=*/true) && WriteHeader(kf, 0)) && code == 0) code = EngineError;
  }
  if (kf->net != nullptr) {
    if (!ReleaseStation(kf) && code == 0) code = ErrCloseFailed;
    delete kf->net;
    kf->net = nullptr;
  }
  if (kf->dia.IsOpen() && !FileClose(kf->dia) && code == 0) code = ErrCloseFailed;
  DropFilePages(kf);
  if (!FileClose(kf->index) && code == 0) code = ErrCloseFailed;
  if (!FileClose(kf->data) && code == 0) code = ErrCloseFailed;
  std::erase(Engine().openFiles, kf);
  kf->signature = 0;
  delete kf;
  kf = nullptr;
  EngineOk = code == 0;
  EngineError = code;
}
