// The in-memory file layer of the fuzz targets.
#include "memfiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/dosfile.h"

namespace fuzz {

namespace {

// A file: its bytes and an anonymous memory file that anchors it, with
// the open files of the anchor that are not in use. A handle given back
// has had its locks released, so reusing its open file is the same as
// opening anew, without the cost of an open. A file no longer named or
// open goes back to a pool with its anchor and the room of its bytes: the
// next input's files reuse both, so that putting an input's files in place
// and growing them costs no allocation once the first inputs have run.
struct MemFile {
  int anchor = -1;
  std::vector<int> spare;
  std::string bytes;
  int refs = 0;
};
// Never destroyed, like the layer: the files stay reachable at exit.
std::vector<MemFile*>& file_pool = *new std::vector<MemFile*>;

MemFile* NewFile() {
  if (!file_pool.empty()) {
    MemFile* f = file_pool.back();
    file_pool.pop_back();
    return f;
  }
  auto* f = new MemFile;
  f->anchor = ::memfd_create("arvolen-fuzz", MFD_CLOEXEC);
  if (f->anchor < 0) {
    std::perror("fuzz: memfd_create");
    abort();
  }
  return f;
}

// A counted reference to a file; the last one gives it back to the pool.
class FilePtr {
 public:
  FilePtr() = default;
  explicit FilePtr(MemFile* f) : f_(f) {
    if (f_ != nullptr) ++f_->refs;
  }
  FilePtr(const FilePtr& o) : FilePtr(o.f_) {}
  FilePtr(FilePtr&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  FilePtr& operator=(FilePtr o) noexcept {
    std::swap(f_, o.f_);
    return *this;
  }
  ~FilePtr() {
    if (f_ != nullptr && --f_->refs == 0) {
      f_->bytes.clear();
      file_pool.push_back(f_);
    }
  }
  MemFile* operator->() const { return f_; }
  MemFile* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  bool operator==(const FilePtr& o) const { return f_ == o.f_; }

 private:
  MemFile* f_ = nullptr;
};

struct Handle {
  FilePtr file;
  bool writable = false;
  bool mayHoldLocks = false;  // a lock was taken on it (see __wrap_fcntl)
  bool append = false;        // made to append: every write goes to the end
};

std::string_view LastComponent(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A file name as every spelling of it comes out with the case folding of
// the host's names (HostNamesEqual), and a hash of that.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = char(Cp437Upper(uint8_t(c)));
  return out;
}
uint64_t FoldedHash(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325u;
  for (char c : name) h = (h ^ Cp437Upper(uint8_t(c))) * 0x100000001b3u;
  return h;
}
bool SameFolded(std::string_view name, const std::string& folded) {
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (char(Cp437Upper(uint8_t(name[i]))) != folded[i]) return false;
  return true;
}

class MemoryLayer : public FileSystem {
 public:
  int Open(const std::string& name, bool readWrite, int& fd) override {
    Entry* e = Find(name);
    if (e == nullptr) return 2;
    return NewHandle(e->file, readWrite, fd);
  }
  int Create(const std::string& name, CreateHow how, uint32_t, int& fd) override {
    if (Entry* e = Find(name)) {
      if (how == CreateHow::Exclusive) return 5;
      if (how == CreateHow::Truncate) e->file->bytes.clear();
      if (const int code = NewHandle(e->file, true, fd)) return code;
      HandleOf(fd)->append = how == CreateHow::Append;
      return 0;
    }
    if (LastComponent(name).empty()) return 3;
    return NewHandle(Add(name, FilePtr(NewFile())).file, true, fd);
  }
  int Close(int fd) override {
    if (HandleOf(fd) == nullptr) return 6;
    Release(fd);
    return 0;
  }
  int ReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got) override {
    got = 0;
    Handle* h = HandleOf(fd);
    if (h == nullptr) return 6;
    if (offset < 0) return 12;
    const std::string& b = h->file->bytes;
    if (uint64_t(offset) >= b.size()) return 0;
    got = std::min(len, b.size() - size_t(offset));
    std::memcpy(buf, b.data() + offset, got);
    return 0;
  }
  int WriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put) override {
    put = 0;
    Handle* h = HandleOf(fd);
    if (h == nullptr || !h->writable) return 6;  // as a write to a read-only descriptor
    if (offset < 0) return 12;
    std::string& b = h->file->bytes;
    if (h->append) offset = int64_t(b.size());
    if (uint64_t(offset) >= MaxFileSize) return FileShortWrite;  // the disk is full
    put = std::min(len, MaxFileSize - size_t(offset));
    if (b.size() < size_t(offset) + put) b.resize(size_t(offset) + put);
    std::memcpy(b.data() + offset, buf, put);
    return put < len ? FileShortWrite : 0;
  }
  // Copies are made through a buffer.
  int CopyRange(int, int, int64_t, size_t, size_t& copied) override {
    copied = 0;
    return FileNotSupported;
  }
  int Describe(int fd, FileInfo& info) override {
    Handle* h = HandleOf(fd);
    if (h == nullptr) return 6;
    info = FileInfo{};
    info.kind = FileInfo::Kind::Regular;
    info.size = int64_t(h->file->bytes.size());
    info.mode = 0644;
    info.inode = uint64_t(reinterpret_cast<uintptr_t>(h->file.get()));
    return 0;
  }
  // No owners, modes or directories: what sets them has nothing to do.
  int SetOwner(int fd, uint32_t, uint32_t) override { return HandleOf(fd) == nullptr ? 6 : 0; }
  int SetMode(int fd, uint32_t) override { return HandleOf(fd) == nullptr ? 6 : 0; }
  void StartWriteOut(int) override {}
  int FlushDirectory(const std::string&) override { return 0; }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    if (Find(to) != nullptr) return 5;
    return Rename(from, to);
  }
  int MakeDirectory(const std::string&, uint32_t) override { return 5; }
  int RemoveDirectory(const std::string&) override { return 2; }
  // One flat directory, which holds every file.
  int List(const std::string&, std::vector<std::string>& names) override {
    names.clear();
    for (const Entry& e : files_) names.push_back(e.name);
    return 0;
  }
  int Stat(const std::string& name, bool, FileInfo& info) override {
    Entry* e = Find(name);
    if (e == nullptr) return 2;
    info = FileInfo{};
    info.kind = FileInfo::Kind::Regular;
    info.size = int64_t(e->file->bytes.size());
    info.mode = 0644;
    info.inode = uint64_t(reinterpret_cast<uintptr_t>(e->file.get()));
    return 0;
  }
  int FreeSpace(const std::string&, int64_t& bytes) override {
    bytes = int64_t(MaxFileSize) * 64;
    return 0;
  }
  std::string FindName(const std::string& name) override { return name; }
  int Size(int fd, int64_t& size) override {
    Handle* h = HandleOf(fd);
    if (h == nullptr) return 6;
    size = int64_t(h->file->bytes.size());
    return 0;
  }
  int Truncate(int fd, int64_t size) override {
    Handle* h = HandleOf(fd);
    if (h == nullptr || !h->writable) return 6;
    if (size < 0) return 12;
    if (uint64_t(size) > MaxFileSize) return 31;
    h->file->bytes.resize(size_t(size));
    return 0;
  }
  int Flush(int fd) override { return HandleOf(fd) == nullptr ? 6 : 0; }
  int Unlink(const std::string& name) override {
    Entry* e = Find(name);
    if (e == nullptr) return 2;
    Remove(e);
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    Entry* e = Find(from);
    if (e == nullptr) return 2;
    FilePtr f = e->file;
    Remove(e);
    // The new name replaces the file of any spelling of it.
    if (Entry* o = Find(to)) Remove(o);
    Add(to, f);
    return 0;
  }

  void Clear() {
    for (int fd = 0; open_ > 0 && fd < int(handles_.size()); ++fd)
      if (handles_[size_t(fd)].file) Release(fd);
    files_.clear();
  }
  void CheckClosed() {
    if (open_ == 0) return;
    std::string names;
    for (const Handle& h : handles_)
      for (const Entry& e : files_)
        if (h.file && e.file == h.file) names += " " + e.name;
    std::fprintf(stderr, "fuzz: %zu file handles left open:%s\n", open_, names.c_str());
    abort();
  }
  void Put(const std::string& name, std::string_view bytes) {
    Entry* e = Find(name);
    if (e == nullptr) e = &Add(name, FilePtr(NewFile()));
    e->file->bytes.assign(bytes.data(), bytes.size());
  }
  const MemFile* Get(const std::string& name) {
    Entry* e = Find(name);
    return e == nullptr ? nullptr : e->file.get();
  }
  size_t HandleCount() const { return open_; }

 private:
  // A file with the spelling it was made with and its folded name. No two
  // files have names that differ only in case: every file is made or
  // renamed over the one of its name in any spelling. An input's files are
  // few; they are looked up by the hash of the folded name, without
  // building a string or calling memcmp (which the fuzzer's hooks watch).
  struct Entry {
    std::string name;
    std::string folded;
    uint64_t hash = 0;
    FilePtr file;
  };
  using Files = std::vector<Entry>;

  Entry* Find(const std::string& path) {
    const std::string_view name = LastComponent(path);
    const uint64_t hash = FoldedHash(name);
    for (Entry& e : files_)
      if (e.hash == hash && SameFolded(name, e.folded)) return &e;
    return nullptr;
  }
  // Adds a file not there in any spelling.
  Entry& Add(const std::string& path, FilePtr f) {
    const std::string_view name = LastComponent(path);
    files_.push_back(Entry{std::string(name), Folded(name), FoldedHash(name), std::move(f)});
    return files_.back();
  }
  void Remove(Entry* e) {
    if (e != &files_.back()) *e = std::move(files_.back());
    files_.pop_back();
  }
  int NewHandle(const FilePtr& f, bool writable, int& fd) {
    // An open file of the anchor of its own: its own locks, the anchor's
    // identity.
    int h = -1;
    if (!f->spare.empty()) {
      h = f->spare.back();
      f->spare.pop_back();
    } else {
      std::string self = "/proc/self/fd/" + std::to_string(f->anchor);
      h = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
      if (h < 0) return 4;
    }
    if (size_t(h) >= handles_.size()) handles_.resize(size_t(h) + 1);
    handles_[size_t(h)] = Handle{f, writable};
    ++open_;
    fd = h;
    return 0;
  }
  // Closes a handle: its locks are released and its open file kept for the
  // next open of the anchor. A handle that never had a lock has none to
  // release.
  void Release(int fd) {
    Handle& h = handles_[size_t(fd)];
    struct flock all = {};
    all.l_type = F_UNLCK;
    all.l_whence = SEEK_SET;
    all.l_start = 0;
    all.l_len = 0;  // to the end of every offset
    if (!h.mayHoldLocks || ::fcntl(fd, F_OFD_SETLK, &all) == 0)
      h.file->spare.push_back(fd);
    else
      ::close(fd);
    h = Handle{};
    --open_;
  }

 public:
  // Marks fd as holding locks when it is one of the layer's handles.
  void NoteLock(int fd) {
    if (fd >= 0 && size_t(fd) < handles_.size() && handles_[size_t(fd)].file)
      handles_[size_t(fd)].mayHoldLocks = true;
  }

 private:
  Handle* HandleOf(int fd) {
    if (fd < 0 || size_t(fd) >= handles_.size() || !handles_[size_t(fd)].file) return nullptr;
    return &handles_[size_t(fd)];
  }

  Files files_;
  // By descriptor; a handle not open has no file.
  std::vector<Handle> handles_;
  size_t open_ = 0;
};

MemoryLayer* the_layer = nullptr;

MemoryLayer& Layer() {
  if (the_layer == nullptr) {
    the_layer = new MemoryLayer;
    SetSystemFiles(the_layer);
  }
  return *the_layer;
}

}  // namespace

void ResetMemoryFiles() { Layer().Clear(); }

void CheckNoOpenHandles() { Layer().CheckClosed(); }

void PutMemoryFile(const std::string& name, std::string_view bytes) { Layer().Put(name, bytes); }

bool GetMemoryFile(const std::string& name, std::string& bytes) {
  const MemFile* f = Layer().Get(name);
  if (f == nullptr) return false;
  bytes = f->bytes;
  return true;
}

std::string_view ViewMemoryFile(const std::string& name) {
  const MemFile* f = Layer().Get(name);
  return f == nullptr ? std::string_view() : std::string_view(f->bytes);
}

size_t OpenMemoryHandles() { return Layer().HandleCount(); }

}  // namespace fuzz

// Every fcntl call of the fuzz targets comes here (they are linked with
// --wrap=fcntl): a lock taken on one of the layer's handles marks it, so
// that closing a handle that never held a lock costs no call to release
// its locks. The call itself goes on unchanged.
extern "C" int __real_fcntl(int fd, int cmd, ...);
extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);  // as the C library reads it, whatever the command
  va_end(ap);
  const int r = __real_fcntl(fd, cmd, arg);
  const bool lockCommand =
      cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_SETLK || cmd == F_SETLKW;
  if (lockCommand && fuzz::the_layer != nullptr &&
      static_cast<const struct flock*>(arg)->l_type != F_UNLCK)
    fuzz::the_layer->NoteLock(fd);
  return r;
}
