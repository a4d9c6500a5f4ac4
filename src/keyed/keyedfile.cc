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

// What an opening does, from its options and the engine's locking.
struct OpenPlan {
  bool allReadOnly = false;
  bool readOnly = false;
  bool save = false;
  bool net = false;
  bool networkMode = false;  // shared use under a locking method
  bool openLock = false;     // the opening region is held while opening
  bool diaNeeded = false;    // the DIA stays open: station table or journal
};

OpenPlan PlanOpening(const KeyedOpenOptions& options) {
  OpenPlan p;
  p.allReadOnly = options.allReadOnly;
  p.readOnly = options.readOnly || p.allReadOnly;
  p.save = options.save && !p.readOnly;
  p.net = options.net;
  p.networkMode = Engine().netType != 0 && p.net;
  p.openLock = p.networkMode && !p.allReadOnly;
  p.diaNeeded = p.net ? !p.allReadOnly : p.save;
  return p;
}

// What opening found of the DIA.
struct DiaFound {
  bool existed = true;   // there before this opening
  bool created = false;  // made by this opening (erased again by its undo)
  DiaState state = DiaState::Fresh;
};

// Opens the DIA, or makes a fresh one where it is missing and needed.
// Only a missing DIA is made anew: any other refusal must not cost a
// pending journal.
bool OpenDia(KeyedFile* kf, const OpenPlan& plan, DiaFound& dia) {
  if (FileOpen(kf->dia, plan.readOnly)) return true;
  dia.existed = false;
  if (EngineError != ErrFileNotFound) {
    if (plan.diaNeeded) return false;
    ClearEngineError();
    return true;
  }
  ClearEngineError();
  if (!plan.diaNeeded) return true;
  if (plan.readOnly) {
    ReportError(ErrDiaNeededReadOnly);
    return false;
  }
  // DOS creates, closes and reopens the 1-byte DIA; one open will do.
  if (!FileCreate(kf->dia) || !FileWriteZeros(kf->dia, 0, 1)) return false;
  dia.created = true;
  return true;
}

// Tells which of its three states the DIA is in (see the top of the file).
// A reader cannot use a DIA that needs writing first.
bool ClassifyDia(KeyedFile* kf, const OpenPlan& plan, int32_t tableSize, DiaFound& dia) {
  if (!dia.existed) {
    dia.state = plan.diaNeeded ? DiaState::Fresh : DiaState::Valid;
    return true;
  }
  int64_t size = 0;
  uint8_t marker[DiaHeadSize] = {};
  if (!FileSize(kf->dia, size)) return false;
  if (size == 1) {
    dia.state = DiaState::Fresh;
  } else if (size == tableSize && FileRead(kf->dia, 0, marker, sizeof marker) &&
             GetU16(marker + DiaMarkerOffset) == DiaTableMarker) {
    dia.state = DiaState::Valid;
  } else if (plan.readOnly && !plan.networkMode && size >= int64_t(DiaHeadSize) &&
             FileRead(kf->dia, 0, marker, sizeof marker) && GetU16(marker + DiaMarkerOffset) == DiaTableMarker) {
    // A station table of another locking setup (a network run seen by a
    // tool that opens without locking): its marker is the end of an
    // empty journal, so nothing is pending and a reader may go on.
    dia.state = DiaState::Valid;
  } else {
    ClearEngineError();
    dia.state = DiaState::JournalPending;
  }
  if (plan.readOnly &&
      ((dia.state == DiaState::Fresh && plan.diaNeeded) || dia.state == DiaState::JournalPending)) {
    ReportError(ErrDiaNeededReadOnly);
    return false;
  }
  return true;
}

// The state of shared use, with a station number for a writing station.
bool AttachNetState(KeyedFile* kf, const OpenPlan& plan, int32_t tableSize) {
  kf->net = new NetState;
  kf->net->allReadOnly = plan.allReadOnly;
  kf->net->slotSize = uint16_t(StationSlotSize(kf->keyCount));
  kf->net->tableLength = tableSize - int32_t(DiaTableOffset);
  kf->net->stationNumber = 0;
  return !(plan.networkMode && !plan.allReadOnly && !ReserveStation(kf));
}

// Brings the DIA to what this opening needs: a pending journal replayed, a
// fresh station table written, a table left by shared use cleared for the
// journal; then lets go of the opening region, and of a DIA not needed.
bool SettleDia(KeyedFile* kf, const OpenPlan& plan, DiaFound& dia) {
  if (dia.state == DiaState::JournalPending && kf->dia.IsOpen()) {
    if (!ReplayJournal(kf)) return false;
    dia.state = DiaState::Fresh;
  }
  if (plan.net && !plan.readOnly && dia.state == DiaState::Fresh) {
    // A new table: every other station refreshes everything.
    if (!WriteStationTable(kf, AllFilesChanged(kf->keyCount))) return false;
    if (plan.save && Engine().singleUser && !CommitJournal(kf)) return false;
  } else if (!plan.net && plan.save && dia.state == DiaState::Valid && dia.existed) {
    // A station table left by shared use: the journal starts at offset 1.
    if (!ClearJournal(kf)) return false;
  }
  if (plan.openLock && !UnlockOpeningRegion(kf)) return false;
  if (!plan.diaNeeded && kf->dia.IsOpen()) {
    CloseQuietly(kf->dia);
    if (dia.existed && !plan.readOnly) EraseQuietly(kf->dia.name);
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
  const OpenPlan plan = PlanOpening(options);
  KeyedFileNames names = MakeKeyedFileNames(name);

  auto kf = std::make_unique<KeyedFile>();
  kf->data.name = names.data;
  kf->index.name = names.index;
  kf->dia.name = names.dia;
  // The undo of a failed opening, in reverse order. Closing the DIA
  // releases every region this call locked in it (station byte, opening
  // region): the locks belong to that open file alone.
  DiaFound dia;
  auto undo = [&]() {
    delete kf->net;
    kf->net = nullptr;
    CloseQuietly(kf->index);
    CloseQuietly(kf->data);
    CloseQuietly(kf->dia);
    if (dia.created) EraseQuietly(names.dia);
    if (plan.networkMode && EngineError == ErrDosFailure) EngineError = ErrOpeningRegionUnavailable;
  };

  if (!OpenDia(kf.get(), plan, dia)) return undo();
  if (plan.openLock && !LockOpeningRegion(kf.get())) return undo();
  if (!ReadDataAndIndex(kf.get(), plan.readOnly)) return undo();
  const int32_t tableSize = DiaTableSize(kf->keyCount, Engine().maxStations);
  if (!ClassifyDia(kf.get(), plan, tableSize, dia)) return undo();
  kf->readOnly = plan.readOnly;
  kf->saveMode = plan.save;
  if (plan.net && !AttachNetState(kf.get(), plan, tableSize)) return undo();
  if (!SettleDia(kf.get(), plan, dia)) return undo();
  if (!AttachFileCaches(kf.get(), options.recordWriteBack && !plan.net)) return undo();
  kf->modified = false;
  kf->recordWriteBack = options.recordWriteBack && !plan.net && !kf->readOnly && !kf->saveMode;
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
