// Erasing the files of deleted records inside their own directories.
#include "processing/cleandb_erase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return TrimBlanks(name) == name;
}

std::optional<std::string> DirectoryTranslator::Local(const std::string& dosDir) {
  auto it = known_.find(dosDir);
  if (it != known_.end()) return it->second;
  std::optional<std::string> local;
  if (!TrimBlanks(dosDir).empty()) {
    // The trailing separator makes the translation resolve the directory
    // itself rather than its parent.
    TranslatedPath t = TranslateDosPath(AddBackslash(TrimBlanks(dosDir)), home_);
    if (t.ok) local = t.path.empty() || t.path.back() == '/' ? t.path : t.path + "/";
  }
  known_.emplace(dosDir, local);
  return local;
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
