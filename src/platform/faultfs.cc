// The fault file system: a hook before every operation.
#include "platform/faultfs.h"

#include <unistd.h>

// Faults are injected by asking the hook before an operation reaches the base file system; a
// nonzero answer is returned and the base is not called. Calls on a descriptor first need its
// path, which Open and Create store in paths_ and Close erases, all under mutex_. Close and
// StartWriteOut go on without asking. ScopedFaults puts such an object over one layer and restores
// the previous one when its scope ends.
std::string FaultFileSystem::PathOf(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = paths_.find(fd);
    if (it != paths_.end()) return it->second;
  }
  // Opened before this file system was installed: the name the system
  // knows it by.
  char link[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A failed
  // call gives an empty path, which the hook then sees.
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, size_t(n)) : std::string();
}

void FaultFileSystem::Remember(int fd, const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Assignment replaces an old entry, so a descriptor number given out again takes its new path.
  paths_[fd] = path;
}

int FaultFileSystem::Open(const std::string& path, bool readWrite, int& fd) {
  if (const int code = Ask(FileOp::Open, path)) return code;
  const int code = base().Open(path, readWrite, fd);
  if (code == 0) Remember(fd, path);
  return code;
}

int FaultFileSystem::Create(const std::string& path, CreateHow how, uint32_t mode, int& fd) {
  // Asked first, so a refused Create neither makes nor empties the file, and fd keeps its value.
  if (const int code = Ask(FileOp::Create, path)) return code;
  const int code = base().Create(path, how, mode, fd);
  if (code == 0) Remember(fd, path);
  return code;
}

int FaultFileSystem::Close(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Erased before the close: afterwards another thread may be given the same number, and a late
    // erase would drop the path it had just stored.
    paths_.erase(fd);
  }
  return base().Close(fd);
}

int FaultFileSystem::ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) {
  got = 0;
  // A read has no short-write code, so FileShortWrite becomes success with got at 0, which looks
  // like the end of the file.
  if (hook_)
    if (const int code = Ask(FileOp::Read, PathOf(fd))) return code == FileShortWrite ? 0 : code;
  return base().ReadAt(fd, offset, buf, len, got);
}

int FaultFileSystem::WriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) {
  put = 0;
  if (hook_)
    if (const int code = Ask(FileOp::Write, PathOf(fd))) return code;
  return base().WriteAt(fd, offset, buf, len, put);
}

int FaultFileSystem::CopyRange(int in, int out, int64_t offset, size_t len, size_t& copied) {
  copied = 0;
  // Only the target is named, as a write; the source is not put to the hook as a read.
  if (hook_)
    if (const int code = Ask(FileOp::Write, PathOf(out))) return code;
  return base().CopyRange(in, out, offset, len, copied);
}

int FaultFileSystem::Truncate(int fd, int64_t size) {
  if (hook_)
    if (const int code = Ask(FileOp::Write, PathOf(fd))) return code;
  return base().Truncate(fd, size);
}

int FaultFileSystem::Flush(int fd) {
  // The hook is asked even with flushes turned off, so they can still be counted or failed.
  if (hook_)
    if (const int code = Ask(FileOp::Flush, PathOf(fd))) return code;
  return flushes_ ? base().Flush(fd) : 0;
}

void FaultFileSystem::StartWriteOut(int fd) {
  if (flushes_) base().StartWriteOut(fd);
}

int FaultFileSystem::FlushDirectory(const std::string& dir) {
  // The added slash tells a directory from a file: "data" is asked about as "data/".
  if (const int code = Ask(FileOp::Flush, dir + "/")) return code;
  return flushes_ ? base().FlushDirectory(dir) : 0;
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (const int code = Ask(FileOp::Rename, from)) return code;
  return base().Rename(from, to);
}

int FaultFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (const int code = Ask(FileOp::Rename, from)) return code;
  return base().RenameNoReplace(from, to);
}

int FaultFileSystem::Unlink(const std::string& path) {
  if (const int code = Ask(FileOp::Erase, path)) return code;
  return base().Unlink(path);
}

int FaultFileSystem::MakeDirectory(const std::string& path, uint32_t mode) {
  if (const int code = Ask(FileOp::Create, path)) return code;
  return base().MakeDirectory(path, mode);
}

int FaultFileSystem::RemoveDirectory(const std::string& path) {
  if (const int code = Ask(FileOp::Erase, path)) return code;
  return base().RemoveDirectory(path);
}

// before_ is bound ahead of the installation, so faults_ forwards to the earlier file system and
// not to itself.
ScopedFaults::ScopedFaults(Layer layer)
    : layer_(layer), before_(layer == Layer::Dos ? DosFiles() : RunFiles()), faults_(before_) {
  if (layer_ == Layer::Dos)
    SetDosFiles(&faults_);
  else
    SetRunFiles(&faults_);
}

ScopedFaults::~ScopedFaults() {
  // nullptr makes the layer follow SetSystemFiles again; storing the system's address would pin it
  // to that object.
  FileSystem* back = &before_ == &SystemFiles() ? nullptr : &before_;
  if (layer_ == Layer::Dos)
    SetDosFiles(back);
  else
    SetRunFiles(back);
}
