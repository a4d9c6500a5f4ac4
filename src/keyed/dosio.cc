// The engine's DOS file layer: every read and write of a keyed file goes
// through here, and each DOS error code becomes an engine code by the table
// of its call.
#include <algorithm>
#include <cstring>

#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "platform/dosfile.h"

namespace keyed {

namespace {

// The AX values of the DOS calls, kept in DosFunction for messages.
constexpr uint16_t AxOpen = 0x3D00, AxCreate = 0x3C00, AxClose = 0x3E00, AxErase = 0x4100,
                   AxSize = 0x4202, AxRead = 0x3F00, AxWrite = 0x4000, AxCommit = 0x6800;

// Maps a DOS error with the table of one call; `other` for the rest.
uint16_t MapOpen(int dos) {
  switch (dos) {
    case 2: return ErrFileNotFound;
    case 3: return ErrPathNotFound;
    case 4: return ErrTooManyOpenFiles;
    case 12: return ErrInvalidAccess;
    default: return ErrDosFailure;
  }
}
uint16_t MapCreate(int dos) {
  switch (dos) {
    case 3: return ErrPathNotFound;
    case 4: return ErrTooManyOpenFiles;
    default: return ErrDosFailure;
  }
}
uint16_t MapErase(int dos) {
  switch (dos) {
    case 2: return ErrFileNotFound;
    case 3: return ErrPathNotFound;
    default: return ErrDosFailure;
  }
}
uint16_t MapHandle(int dos) { return dos == 6 ? ErrInvalidHandle : ErrDosFailure; }



// Ends a DOS call: false with the mapped code when it failed.
bool Done(int dos, uint16_t (*map)(int)) {
  if (dos == 0) return true;
  NoteDosError(dos);
  ReportError(map(dos));
  return false;
}

}  // namespace

bool FileOpen(DosFile& f, bool readOnly) {
  NoteDosCall(uint16_t(AxOpen | (readOnly ? 0 : 2) | 0x80 | 0x40));
  int fd = -1;
  if (!Done(DosOpen(f.name, !readOnly, fd), MapOpen)) return false;
  f.handle = fd;
  return true;
}

bool FileCreate(DosFile& f) {
  NoteDosCall(AxCreate);
  int fd = -1;
  if (!Done(DosCreate(f.name, fd), MapCreate)) return false;
  f.handle = fd;
  return true;
}

bool FileClose(DosFile& f) {
  if (!f.IsOpen()) return true;
  if (!DetachFileCache(f.handle)) {
    DosClose(f.handle);
    f.handle = -1;
    return false;
  }
  NoteDosCall(AxClose);
  int dos = DosClose(f.handle);
  // A close that fails still gives the descriptor back on Linux.
  f.handle = -1;
  return Done(dos, MapHandle);
}

bool FileErase(const std::string& name) {
  NoteDosCall(AxErase);
  return Done(DosErase(name), MapErase);
}

bool FileSize(DosFile& f, int64_t& size) {
  NoteDosCall(AxSize);
  if (FileCache* c = FileCacheOf(f.handle)) {
    size = CachedFileSize(c);
    return true;
  }
  return Done(DosFileSize(f.handle, size), MapHandle);
}

bool DosLayerReadSome(int handle, int64_t offset, void* buf, size_t len, size_t& got) {
  return Done(DosReadAt(handle, offset, buf, len, got), MapHandle);
}

bool DosLayerWriteAll(int handle, int64_t offset, const void* buf, size_t len) {
  size_t put = 0;
  if (!Done(DosWriteAt(handle, offset, buf, len, put), MapHandle)) return false;
  if (put < len) {
    ReportError(ErrShortWrite);
    return false;
  }
  return true;
}

bool DosLayerTruncate(int handle, int64_t size) { return Done(DosTruncate(handle, size), MapHandle); }

bool FileRead(DosFile& f, int64_t offset, void* buf, size_t len) {
  NoteDosCall(AxRead);
  if (FileCache* c = FileCacheOf(f.handle)) return CachedRead(c, offset, buf, len);
  size_t got = 0;
  if (!DosLayerReadSome(f.handle, offset, buf, len, got)) return false;
  if (got < len) {
    ReportError(ErrShortRead);
    return false;
  }
  return true;
}

const uint8_t* FileSpan(DosFile& f, int64_t offset, size_t len) {
  FileCache* c = FileCacheOf(f.handle);
  return c == nullptr ? nullptr : CachedSpan(c, offset, len);
}

bool FileWrite(DosFile& f, int64_t offset, const void* buf, size_t len) {
  NoteDosCall(AxWrite);
  if (FileCache* c = FileCacheOf(f.handle)) return CachedWrite(c, offset, buf, len);
  return DosLayerWriteAll(f.handle, offset, buf, len);
}

bool FileWriteZeros(DosFile& f, int64_t offset, int64_t len) {
  static const uint8_t zeros[1536] = {};
  while (len > 0) {
    size_t n = size_t(std::min<int64_t>(len, sizeof zeros));
    if (!FileWrite(f, offset, zeros, n)) return false;
    offset += int64_t(n);
    len -= int64_t(n);
  }
  return true;
}

bool FileTruncate(DosFile& f, int64_t size) {
  // DOS truncates by writing 0 bytes at the position.
  NoteDosCall(AxWrite);
  if (FileCache* c = FileCacheOf(f.handle)) return CachedTruncate(c, size);
  return DosLayerTruncate(f.handle, size);
}

bool FileCommit(DosFile& f) {
  NoteDosCall(AxCommit);
  if (FileCache* c = FileCacheOf(f.handle); c != nullptr && !FlushFileCache(c)) return false;
  return Done(DosCommit(f.handle), MapHandle);
}

}  // namespace keyed
