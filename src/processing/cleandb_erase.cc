// Erasing the files of deleted records inside their own directories.
#include "processing/cleandb_erase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "db/strings.h"
#include "platform/hostpath.h"
#include "processing/backup.h"
#include "processing/runfiles.h"

namespace {

constexpr int NoSuchFile = 2, NoSuchPath = 3;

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

EraseOutcome EraseBatch::Add(const std::string& dir, const std::string& fileName, std::string shown) {
  if (!IsPlainFileName(fileName) || dir.empty()) return EraseOutcome::Refused;
  // The name as the directory spells it (host names ignore case; the name
  // as written wins when it is there); the lookup cannot leave the
  // directory since the name has no separator.
  FileSystem& fs = RunFiles();
  FileInfo st;
  std::string entry = fileName;
  if (const int code = fs.Stat(dir + entry, false, st)) {
    if (code != NoSuchFile) return code == NoSuchPath ? EraseOutcome::NotFound : EraseOutcome::Refused;
    entry = LastComponent(fs.FindName(dir + fileName));
    if (!IsPlainFileName(entry)) return EraseOutcome::Refused;
    if (const int again = fs.Stat(dir + entry, false, st))
      return again == NoSuchFile || again == NoSuchPath ? EraseOutcome::NotFound : EraseOutcome::Refused;
  }
  if (!st.IsRegular()) return EraseOutcome::Refused;
  // A second record naming a file already queued finds it gone, as it
  // would once the first had erased it.
  if (!paths_.insert(dir + entry).second) return EraseOutcome::NotFound;
  queued_.push_back(Queued{dir, entry, std::move(shown)});
  return EraseOutcome::Erased;
}

std::vector<EraseBatch::Done> EraseBatch::Finish() {
  // Erased a directory at a time; the answers keep the order of Add.
  std::vector<size_t> order(queued_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return queued_[a].dir < queued_[b].dir; });
  std::vector<FileEntry> entries;
  entries.reserve(order.size());
  for (size_t i : order) entries.push_back(FileEntry{queued_[i].dir, queued_[i].entry});
  // The check that each is still a regular file is made again right
  // before it goes: unlinkat and renameat2 act on the entry itself and
  // never follow a link that may have replaced the file since.
  RemoveFileEntries(entries);
  std::vector<Done> done(queued_.size());
  for (size_t k = 0; k < order.size(); ++k)
    done[order[k]] = Done{std::move(queued_[order[k]].shown), entries[k].erased};
  queued_.clear();
  paths_.clear();
  return done;
}

EraseOutcome EraseFileIn(const std::string& dir, const std::string& fileName) {
  EraseBatch one;
  const EraseOutcome found = one.Add(dir, fileName, std::string());
  if (found != EraseOutcome::Erased) return found;
  return one.Finish()[0].erased ? EraseOutcome::Erased : EraseOutcome::Refused;
}
