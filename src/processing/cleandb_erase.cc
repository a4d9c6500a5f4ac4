// Erasing the files of deleted records inside their own directories.
#include "processing/cleandb_erase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "db/filehelpers.h"
#include "platform/hostpath.h"
#include "processing/backup.h"
#include "processing/runfiles.h"

namespace {

// Closes a descriptor at the end of a scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The last component of a resolved path.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when a path has a ".." component (either separator).
bool HasParentStep(const std::string& path) {
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    if (end == path.size()) return false;
    start = end + 1;
  }
}

// True when the real location of dir is root's or lies below it. A path
// whose real location cannot be found does not count as within.
bool LiesWithin(const std::string& dir, const std::string& root) {
  char* realDir = ::realpath(dir.c_str(), nullptr);
  char* realRoot = ::realpath(root.c_str(), nullptr);
  bool within = false;
  if (realDir != nullptr && realRoot != nullptr) {
    std::string d = realDir, r = realRoot;
    if (r.back() != '/') r += '/';
    within = d + "/" == r || d.compare(0, r.size(), r) == 0 || r == "/";
  }
  std::free(realDir);
  std::free(realRoot);
  return within;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return TrimBlanks(name) == name;
}

EraseDirectory DirectoryTranslator::Where(const std::string& dosDir) {
  auto it = known_.find(dosDir);
  if (it != known_.end()) return it->second;
  EraseDirectory where;
  const std::string trimmed = TrimBlanks(dosDir);
  if (!trimmed.empty()) {
    // The trailing separator makes the translation resolve the directory
    // itself rather than its parent.
    TranslatedPath t = TranslateDosPath(AddBackslash(trimmed), home_);
    if (t.ok) {
      where.dir = t.path.empty() || t.path.back() == '/' ? t.path : t.path + "/";
      where.kind = HasParentStep(trimmed) || !LiesWithin(where.dir, t.root) ? EraseDirectory::Outside
                                                                           : EraseDirectory::Inside;
    }
  }
  known_.emplace(dosDir, where);
  return where;
}

std::optional<std::string> DirectoryTranslator::Local(const std::string& dosDir) {
  const EraseDirectory where = Where(dosDir);
  if (where.kind != EraseDirectory::Inside) return std::nullopt;
  return where.dir;
}

EraseOutcome EraseFileIn(const std::string& dir, const std::string& fileName) {
  if (!IsPlainFileName(fileName) || dir.empty()) return EraseOutcome::Refused;
  ScopedFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return EraseOutcome::NotFound;
  // The name as the directory spells it (host names ignore case); the
  // lookup cannot leave the directory since the name has no separator.
  const std::string entry = LastComponent(ResolveHostPath(dir + fileName));
  if (!IsPlainFileName(entry)) return EraseOutcome::Refused;
  struct stat st;
  if (::fstatat(dfd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EraseOutcome::NotFound : EraseOutcome::Refused;
  if (!S_ISREG(st.st_mode)) return EraseOutcome::Refused;
  if (AskFileHook(ProcessingFileOp::Erase, dir + entry) != 0) return EraseOutcome::Refused;
  // unlinkat removes the entry itself; it never follows a link that may
  // have replaced the file since the check.
  return RemoveFileEntry(dfd.get(), dir, entry) ? EraseOutcome::Erased : EraseOutcome::Refused;
}
