// A file system that passes every operation to another one, first asking a
// hook about it: the seam through which tests fail an operation (with a
// DOS code, or as a full disk would), end the process before it, or count
// what a run does. It can also skip every flush, where only the deaths of
// processes are simulated (their page cache survives them), so that
// hundreds of runs stay quick.
//
// The hook is asked before each operation that reads, changes or flushes
// a file or a name, with the path concerned (a directory's ending in '/'
// for its flush); operations on a handle name the path it was opened by
// (or, for one opened before, the path the system gives it).
// It answers 0 to let the operation go on, a DOS code to make it fail with
// that code, or FileShortWrite to make a write put nothing (a full disk).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/filesystem.h"

enum class FileOp { Open, Read, Create, Write, Flush, Rename, Erase };

class FaultFileSystem final : public ForwardingFileSystem {
 public:
  using Hook = std::function<int(FileOp op, const std::string& path)>;
  explicit FaultFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

  void SetHook(Hook hook) { hook_ = std::move(hook); }
  bool HasHook() const { return static_cast<bool>(hook_); }
  // Turns the flushes of files on (the default) or off.
  void SetFlushes(bool on) { flushes_ = on; }

  int Open(const std::string& path, bool readWrite, int& fd) override;
  int Create(const std::string& path, CreateHow how, uint32_t mode, int& fd) override;
  int Close(int fd) override;
  int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) override;
  int WriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) override;
  int CopyRange(int in, int out, int64_t offset, size_t len, size_t& copied) override;
  int Truncate(int fd, int64_t size) override;
  int Flush(int fd) override;
  void StartWriteOut(int fd) override;
  int FlushDirectory(const std::string& dir) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDirectory(const std::string& path, uint32_t mode) override;
  int RemoveDirectory(const std::string& path) override;

 private:
  int Ask(FileOp op, const std::string& path) const { return hook_ ? hook_(op, path) : 0; }
  std::string PathOf(int fd);
  void Remember(int fd, const std::string& path);

  Hook hook_;
  bool flushes_ = true;
  std::mutex mutex_;  // the handles' paths: databases may be walked on several threads
  std::unordered_map<int, std::string> paths_;
};

// Installs a fault file system over the DOS layer's or the run's file
// system for as long as it lives (the one in force before comes back).
class ScopedFaults {
 public:
  enum class Layer { Dos, Run };
  explicit ScopedFaults(Layer layer);
  ~ScopedFaults();
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  FaultFileSystem& faults() { return faults_; }

 private:
  Layer layer_;
  FileSystem& before_;
  FaultFileSystem faults_;
};
