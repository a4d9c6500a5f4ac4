// The in-memory file layer of the fuzz targets.
#include "memfiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/cp437.h"
#include "platform/dosfile.h"

namespace fuzz {

namespace {

// An anonymous memory file that anchors one file at a time, with the open
// files of it that are not in use. Anchors are reused once every handle of
// their last file is closed; a handle given back has had its locks
// released, so reusing its open file is the same as opening anew, without
// the cost of an open.
struct Anchor {
  int fd = -1;
  std::vector<int> spare;
};
std::vector<Anchor> spare_anchors;

Anchor NewAnchor() {
  if (!spare_anchors.empty()) {
    Anchor a = std::move(spare_anchors.back());
    spare_anchors.pop_back();
    return a;
  }
  Anchor a;
  a.fd = ::memfd_create("arvolen-fuzz", MFD_CLOEXEC);
  if (a.fd < 0) {
    std::perror("fuzz: memfd_create");
    abort();
  }
  return a;
}

struct MemFile {
  MemFile() : anchor(NewAnchor()) {}
  ~MemFile() { spare_anchors.push_back(std::move(anchor)); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  Anchor anchor;
  std::string bytes;
};
using FilePtr = std::shared_ptr<MemFile>;

struct Handle {
  FilePtr file;
  bool writable = false;
};

std::string LastComponent(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The name every spelling of a file name comes to, with the case folding
// of the host's names (HostNamesEqual).
std::string Folded(std::string name) {
  for (char& c : name) c = char(Cp437Upper(uint8_t(c)));
  return name;
}

class MemoryLayer : public DosFileLayer {
 public:
  int Open(const std::string& name, bool readWrite, int& fd) override {
    auto it = Find(name);
    if (it == files_.end()) return 2;
    return NewHandle(it->second.file, readWrite, fd);
  }
  int Create(const std::string& name, bool exclusive, int& fd) override {
    auto it = Find(name);
    if (it != files_.end()) {
      if (exclusive) return 5;
      it->second.file->bytes.clear();
      return NewHandle(it->second.file, true, fd);
    }
    std::string key = LastComponent(name);
    if (key.empty()) return 3;
    FilePtr f = std::make_shared<MemFile>();
    files_[Folded(key)] = Entry{key, f};
    return NewHandle(f, true, fd);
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
    if (uint64_t(offset) >= MaxFileSize) return 0;  // the disk is full
    std::string& b = h->file->bytes;
    put = std::min(len, MaxFileSize - size_t(offset));
    if (b.size() < size_t(offset) + put) b.resize(size_t(offset) + put);
    std::memcpy(b.data() + offset, buf, put);
    return 0;
  }
  int FileSize(int fd, int64_t& size) override {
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
  int Commit(int fd) override { return HandleOf(fd) == nullptr ? 6 : 0; }
  int Erase(const std::string& name) override {
    auto it = Find(name);
    if (it == files_.end()) return 2;
    files_.erase(it);
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    auto it = Find(from);
    if (it == files_.end()) return 2;
    FilePtr f = it->second.file;
    files_.erase(it);
    // The new name replaces the file of any spelling of it.
    const std::string key = LastComponent(to);
    files_[Folded(key)] = Entry{key, f};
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
      for (auto& [folded, e] : files_)
        if (h.file && e.file == h.file) names += " " + e.name;
    std::fprintf(stderr, "fuzz: %zu file handles left open:%s\n", open_, names.c_str());
    abort();
  }
  void Put(const std::string& name, std::string_view bytes) {
    auto it = Find(name);
    if (it == files_.end()) {
      const std::string key = LastComponent(name);
      it = files_.emplace(Folded(key), Entry{key, std::make_shared<MemFile>()}).first;
    }
    it->second.file->bytes.assign(bytes.data(), bytes.size());
  }
  const MemFile* Get(const std::string& name) {
    auto it = Find(name);
    return it == files_.end() ? nullptr : it->second.file.get();
  }
  size_t HandleCount() const { return open_; }

 private:
  // A file under its folded name, with the spelling it was made with. No
  // two files have names that differ only in case: every file is made or
  // renamed over the one of its name in any spelling.
  struct Entry {
    std::string name;
    FilePtr file;
  };
  using Files = std::map<std::string, Entry>;

  Files::iterator Find(const std::string& path) { return files_.find(Folded(LastComponent(path))); }
  int NewHandle(const FilePtr& f, bool writable, int& fd) {
    // An open file of the anchor of its own: its own locks, the anchor's
    // identity.
    int h = -1;
    if (!f->anchor.spare.empty()) {
      h = f->anchor.spare.back();
      f->anchor.spare.pop_back();
    } else {
      std::string self = "/proc/self/fd/" + std::to_string(f->anchor.fd);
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
  // next open of the anchor.
  void Release(int fd) {
    Handle& h = handles_[size_t(fd)];
    struct flock all = {};
    all.l_type = F_UNLCK;
    all.l_whence = SEEK_SET;
    all.l_start = 0;
    all.l_len = 0;  // to the end of every offset
    if (::fcntl(fd, F_OFD_SETLK, &all) == 0)
      h.file->anchor.spare.push_back(fd);
    else
      ::close(fd);
    h = Handle{};
    --open_;
  }
  Handle* HandleOf(int fd) {
    if (fd < 0 || size_t(fd) >= handles_.size() || !handles_[size_t(fd)].file) return nullptr;
    return &handles_[size_t(fd)];
  }

  Files files_;
  // By descriptor; a handle not open has no file.
  std::vector<Handle> handles_;
  size_t open_ = 0;
};

MemoryLayer& Layer() {
  static MemoryLayer* layer = [] {
    auto* l = new MemoryLayer;
    SetDosFileLayer(l);
    return l;
  }();
  return *layer;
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

size_t OpenMemoryHandles() { return Layer().HandleCount(); }

}  // namespace fuzz
