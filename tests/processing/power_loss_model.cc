// The power-loss model: the wrapped file system calls and the durable
// image they keep (see power_loss_model.h).
#include "processing/power_loss_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* buf, size_t n);
ssize_t __real_pwrite(int fd, const void* buf, size_t n, off_t at);
ssize_t __real_copy_file_range(int in, loff_t* inAt, int out, loff_t* outAt, size_t n, unsigned flags);
int __real_ftruncate(int fd, off_t size);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int __real_unlink(const char* path);
int __real_unlinkat(int dir, const char* path, int flags);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
}

namespace {

struct Entry {
  std::string name;
  int id;
};

struct Model {
  bool armed = false;
  std::string root;  // ends in '/'
  int64_t loseAt = 0;
  int64_t operations = 0;
  uint64_t seed = 0;
  int rootId = 0;
  int nextId = 1;
  // The live inodes, and what the disk holds of each (durable) file or
  // directory, by our own number: an inode number freed may come back.
  std::map<std::pair<dev_t, ino_t>, int> ids;
  std::map<int, bool> isDir;
  std::map<int, std::string> bytes;
  std::map<int, std::vector<Entry>> entries;
  bool inside = false;  // the model's own calls are not operations
};

Model model;

// Every wrapped call holds it from its count to its end, so that calls of
// threads that clean databases side by side are counted in the order they
// reach the disk, and none slips past the cut.
std::recursive_mutex& ModelLock() {
  static std::recursive_mutex lock;
  return lock;
}

int IdOf(const struct stat& st) {
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  auto it = model.ids.find(key);
  if (it != model.ids.end()) return it->second;
  const int id = model.nextId++;
  model.ids[key] = id;
  model.isDir[id] = S_ISDIR(st.st_mode);
  return id;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  const int fd = __real_open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// The entries of directory path as they are now, each with its number.
std::vector<Entry> ListNow(const std::string& path) {
  std::vector<Entry> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    out.push_back({name, IdOf(st)});
  }
  ::closedir(d);
  return out;
}

// Takes the tree at path as durable (the state when the model is armed).
void TakeDurable(const std::string& path, int id) {
  model.entries[id] = ListNow(path);
  for (const Entry& e : model.entries[id]) {
    if (model.isDir[e.id])
      TakeDurable(path + e.name + "/", e.id);
    else
      model.bytes[e.id] = ReadAll(path + e.name);
  }
}

std::string FdPath(int fd) {
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, size_t(n)) : std::string();
}

std::string Absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string AtPath(int dir, const char* path) {
  if (path[0] == '/' || dir == AT_FDCWD) return Absolute(path);
  return FdPath(dir) + "/" + path;
}

bool InScope(const std::string& path) {
  return model.armed && !model.inside && (path + "/").compare(0, model.root.size(), model.root) == 0;
}

// ---------------------------------------------------------------------------
// The tree left after the cut.

// Writes the tree of directory id into dir (which exists). now: the
// directories and files as they are at the cut, for the random variant.
void WriteImage(const std::string& dir, int id, const std::map<int, std::vector<Entry>>& now,
                const std::map<int, std::string>& nowBytes, std::mt19937_64& rng) {
  std::vector<Entry> list = model.entries[id];
  if (model.seed != 0 && now.count(id) && rng() % 2) list = now.at(id);
  for (const Entry& e : list) {
    const std::string path = dir + e.name;
    if (model.isDir[e.id]) {
      __real_mkdir(path.c_str(), 0755);
      WriteImage(path + "/", e.id, now, nowBytes, rng);
      continue;
    }
    std::string content = model.bytes[e.id];
    if (model.seed != 0 && nowBytes.count(e.id)) {
      // The length as flushed or as it is now, and each page as flushed or
      // as it is now: a byte the chosen state does not have comes from the
      // other (a write never leaves bytes that neither state held).
      const std::string& current = nowBytes.at(e.id);
      std::string mixed = rng() % 2 ? current : content;
      for (size_t at = 0; at < mixed.size(); at += 4096) {
        const bool now = rng() % 2;
        const std::string& from = now ? current : content;
        const std::string& other = now ? content : current;
        for (size_t i = at; i < std::min(mixed.size(), at + 4096); ++i)
          mixed[i] = i < from.size() ? from[i] : other[i];
      }
      content = mixed;
    }
    const int fd = __real_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (!content.empty()) (void)__real_write(fd, content.data(), content.size());
    ::close(fd);
  }
}

// The tree as it is now: the entries of every directory, the bytes of
// every file, by number.
void ListTreeNow(const std::string& path, int id, std::map<int, std::vector<Entry>>& now,
                 std::map<int, std::string>& nowBytes) {
  now[id] = ListNow(path);
  for (const Entry& e : now[id]) {
    if (model.isDir[e.id])
      ListTreeNow(path + e.name + "/", e.id, now, nowBytes);
    else
      nowBytes[e.id] = ReadAll(path + e.name);
  }
}

[[noreturn]] void LosePower() {
  model.inside = true;
  std::map<int, std::vector<Entry>> now;
  std::map<int, std::string> nowBytes;
  if (model.seed != 0) ListTreeNow(model.root, model.rootId, now, nowBytes);
  std::mt19937_64 rng(model.seed);
  const std::string bare = model.root.substr(0, model.root.size() - 1);
  const std::string image = bare + ".power";
  std::error_code ignored;
  std::filesystem::remove_all(image, ignored);
  __real_mkdir(image.c_str(), 0755);
  WriteImage(image + "/", model.rootId, now, nowBytes, rng);
  std::filesystem::remove_all(bare, ignored);
  std::filesystem::rename(image, bare, ignored);
  ::_exit(PowerLostExitCode);
}

// Counts an operation on path (in the tree) and loses the power before it
// when its number has come.
void Operation(const std::string& path) {
  if (!InScope(path)) return;
  if (++model.operations == model.loseAt) LosePower();
}

// The inode at path loses a name: when it was its last, its number may be
// given to a new file, which must not inherit what the disk holds of it.
void Unnamed(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) model.ids.erase(std::make_pair(st.st_dev, st.st_ino));
}

// A flush of fd: the file's bytes, or the directory's entries, are on the
// disk now.
void Flushed(int fd) {
  const std::string path = FdPath(fd);
  if (!InScope(path)) return;
  model.inside = true;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    const int id = IdOf(st);
    if (S_ISDIR(st.st_mode))
      model.entries[id] = ListNow(path + "/");
    else
      model.bytes[id] = ReadAll("/proc/self/fd/" + std::to_string(fd));
  }
  model.inside = false;
}

}  // namespace

void ArmPowerLoss(const std::string& root, int64_t loseAt, uint64_t seed) {
  model = Model();
  model.root = root;
  model.loseAt = loseAt;
  model.seed = seed;
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) std::abort();
  model.inside = true;
  model.rootId = IdOf(st);
  TakeDurable(root, model.rootId);
  model.inside = false;
  model.armed = true;
}

int64_t PowerLossOperations() { return model.operations; }

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = mode_t(va_arg(ap, int));
    va_end(ap);
  }
  if ((flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0) Operation(Absolute(path));
  return __real_open(path, flags, mode);
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(FdPath(fd));
  return __real_write(fd, buf, n);
}

ssize_t __wrap_pwrite(int fd, const void* buf, size_t n, off_t at) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(FdPath(fd));
  return __real_pwrite(fd, buf, n, at);
}

ssize_t __wrap_copy_file_range(int in, loff_t* inAt, int out, loff_t* outAt, size_t n, unsigned flags) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(FdPath(out));
  return __real_copy_file_range(in, inAt, out, outAt, n, flags);
}

int __wrap_ftruncate(int fd, off_t size) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(FdPath(fd));
  return __real_ftruncate(fd, size);
}

int __wrap_fsync(int fd) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(FdPath(fd));
  const int r = __real_fsync(fd);
  if (r == 0 && model.armed) Flushed(fd);
  return r;
}

int __wrap_fdatasync(int fd) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(FdPath(fd));
  const int r = __real_fdatasync(fd);
  if (r == 0 && model.armed) Flushed(fd);
  return r;
}

int __wrap_rename(const char* from, const char* to) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed && InScope(Absolute(to))) {
    Operation(Absolute(to));
    Unnamed(Absolute(to));
  }
  return __real_rename(from, to);
}

int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed && InScope(AtPath(toDir, to))) {
    Operation(AtPath(toDir, to));
    if ((flags & RENAME_NOREPLACE) == 0) Unnamed(AtPath(toDir, to));
  }
  return __real_renameat2(fromDir, from, toDir, to, flags);
}

int __wrap_unlink(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed && InScope(Absolute(path))) {
    Operation(Absolute(path));
    Unnamed(Absolute(path));
  }
  return __real_unlink(path);
}

int __wrap_unlinkat(int dir, const char* path, int flags) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed && InScope(AtPath(dir, path))) {
    Operation(AtPath(dir, path));
    Unnamed(AtPath(dir, path));
  }
  return __real_unlinkat(dir, path, flags);
}

int __wrap_mkdir(const char* path, mode_t mode) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed) Operation(Absolute(path));
  return __real_mkdir(path, mode);
}

int __wrap_rmdir(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(ModelLock());
  if (model.armed && InScope(Absolute(path))) {
    Operation(Absolute(path));
    Unnamed(Absolute(path));
  }
  return __real_rmdir(path);
}

}  // extern "C"
