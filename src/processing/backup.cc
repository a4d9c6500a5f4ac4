// The backup directory and the erasures of a run.
#include "processing/backup.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

constexpr int NotFound = 2;
// The longest name whose file is hidden under a name made from its own
// (with ".arvolen-" and ".era", well within a name's 255 bytes).
constexpr size_t MaxNamedHidden = 200;
// Databases cleaned side by side erase at once: one erasure at a time, so
// that the list of erased files grows a whole batch at a time, and a file
// that two databases' records name goes once.
std::mutex erasing;

std::string ErasedListPath() { return BackupDirectory() + "ERASED.LST"; }

// Removes a backup directory with what is in it; a failure leaves it for
// the next run, which removes it before it makes its own.
void RemoveBackupTree(const std::string& dir) {
  std::string reason;
  (void)RemoveTree(RunFiles(), dir, reason);
}

}  // namespace

std::string BackupDirectory() { return ResolveHostPath(HomeFile("ARVOLEN.BAK")) + "/"; }
std::string PreviousBackupDirectory() { return ResolveHostPath(HomeFile("ARVOLEN.OLD")) + "/"; }
std::string RunRecordPath() { return ResolveHostPath(HomeFile("ARVOLEN.RUN")); }

bool CreateBackupDirectory(std::string& reason) {
  FileSystem& fs = RunFiles();
  const std::string dir = BackupDirectory(), old = PreviousBackupDirectory();
  if (FileSizeAt(fs, dir + "LASTRUN") >= 0) {
    // The last completed run's backup stays aside until this run is
    // complete too: a run put back leaves the host as that run left it.
    // One still aside from before goes, with the files its run erased.
    ForgetErasedFiles(old);
    if (!RemoveTree(fs, old, reason)) return false;
    if (const int code = fs.Rename(dir, old)) return Failed(reason, "ARVOLEN.BAK", "cannot be renamed", code);
    if (!FlushParentDirectory(fs, old, reason)) return false;
  } else if (!RemoveTree(fs, dir, reason)) {
    return false;
  }
  if (const int code = fs.MakeDirectory(dir, 0700)) return Failed(reason, "ARVOLEN.BAK", "cannot be created", code);
  return FlushParentDirectory(fs, dir, reason);
}

bool RemoveBackupDirectory(std::string& reason) {
  FileSystem& fs = RunFiles();
  const std::string dir = BackupDirectory(), old = PreviousBackupDirectory();
  RemoveBackupTree(dir);
  if (FileSizeAt(fs, old) < 0) return true;
  if (const int code = fs.Rename(old, dir)) {
    reason = "ARVOLEN.OLD cannot become ARVOLEN.BAK again (" + DosReason(code) +
             "): the last completed run's backup waits there; rename it to ARVOLEN.BAK to undo that run";
    return false;
  }
  return FlushParentDirectory(fs, dir, reason);
}

bool PlausibleErasedFile(const ErasedFile& e);

void ForgetPreviousBackup() {
  // The last run's erased files were kept for its undo: they go with it.
  ForgetErasedFiles(PreviousBackupDirectory());
  RemoveBackupTree(PreviousBackupDirectory());
}

int64_t ErasedBytesKept(int64_t& files) {
  int64_t bytes = 0;
  files = 0;
  for (const ErasedFile& e : ErasedFiles()) {
    const int64_t size = PlausibleErasedFile(e) ? FileSizeAt(RunFiles(), e.dir + e.hidden) : -1;
    if (size < 0) continue;
    ++files;
    bytes += size;
  }
  return bytes;
}

bool DropBackup(std::string& reason) {
  FileSystem& fs = RunFiles();
  for (const std::string& dir : {PreviousBackupDirectory(), BackupDirectory()}) {
    ForgetErasedFiles(dir);
    if (FileSizeAt(fs, dir + "ERASED.LST") >= 0) {
      reason = "the erased files listed in " + dir + "ERASED.LST could not all be removed";
      return false;
    }
    if (!RemoveTree(fs, dir, reason)) return false;
  }
  return true;
}

namespace {

// The entries of one directory, by their places in the caller's list.
struct DirectoryRun {
  std::string dir;
  std::vector<size_t> at;
};

// The runs of entries of the same directory, in the order they come.
std::vector<DirectoryRun> DirectoryRuns(const std::vector<FileEntry>& entries) {
  std::vector<DirectoryRun> runs;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (runs.empty() || runs.back().dir != entries[i].dir) runs.push_back(DirectoryRun{entries[i].dir, {}});
    runs.back().at.push_back(i);
  }
  return runs;
}

// True when the entry is a regular file (never a link, whatever it points
// to).
bool IsRegularEntry(FileSystem& fs, const std::string& path) {
  FileInfo info;
  return fs.Stat(path, false, info) == 0 && info.IsRegular();
}

// The directory named absolutely, ending in '/': whoever brings a file
// back may start from another directory. Empty when it cannot be.
std::string AbsoluteDirectory(const std::string& dir) {
  std::string where = dir;
  if (where.empty() || where.front() != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return std::string();
    where = std::string(cwd) + "/" + where;
  }
  if (where.back() != '/') where += '/';
  return where;
}

// Moves the listed entries of one directory to their hidden names; the
// places of those moved.
std::vector<size_t> MoveAside(FileSystem& fs, const DirectoryRun& run, const std::vector<FileEntry>& entries,
                              const std::vector<std::string>& hidden) {
  std::vector<size_t> moved;
  for (size_t i : run.at) {
    if (hidden[i].empty() || !IsRegularEntry(fs, run.dir + entries[i].entry)) continue;
    if (fs.RenameNoReplace(run.dir + entries[i].entry, run.dir + hidden[i]) != 0) continue;
    moved.push_back(i);
  }
  return moved;
}

// Flushes a directory whose entries were moved aside. Without the flush
// the new names may not be on the disk: every file takes its name back and
// counts as not erased.
void FlushMovedAside(FileSystem& fs, const DirectoryRun& run, const std::vector<size_t>& moved,
                     std::vector<FileEntry>& entries, const std::vector<std::string>& hidden) {
  if (moved.empty()) return;
  std::string reason;
  if (FlushDirectory(fs, run.dir, reason)) {
    for (size_t i : moved) entries[i].erased = true;
    return;
  }
  // A file that cannot take its name back stays hidden and listed: the
  // recovery and the undo find it by its line.
  for (size_t i : moved)
    (void)fs.RenameNoReplace(run.dir + hidden[i], run.dir + entries[i].entry);
  (void)FlushDirectory(fs, run.dir, reason);
}

}  // namespace

EraseAside::EraseAside() : ForwardingFileSystem(RunFiles()), before_(&RunFiles()) { SetRunFiles(this); }

EraseAside::~EraseAside() { SetRunFiles(before_ == &SystemFiles() ? nullptr : before_); }

// Appends the lines to ERASED.LST and flushes it, and its directory entry
// when the list is new: on the disk before any file they name leaves its
// name, so a crash in between leaves lines for files still where they were.
bool EraseAside::ListErased(const std::string& lines) {
  FileSystem& fs = RunFiles();
  const std::string list = ErasedListPath();
  FileHandle f(fs);
  if (fs.Create(list, CreateHow::Append, 0600, f.out()) != 0) return false;
  size_t put = 0;
  if (fs.WriteAt(f.fd(), 0, lines.data(), lines.size(), put) != 0 || put != lines.size()) return false;
  if (fs.Flush(f.fd()) != 0) return false;
  // A list lost with its directory entry could bring nothing back.
  FileInfo listed;
  if (fs.Describe(f.fd(), listed) != 0 || f.Close() != 0) return false;
  std::string reason;
  return int64_t(lines.size()) != listed.size || ::FlushDirectory(fs, ParentOf(list), reason);
}

void EraseAside::Erase(std::vector<FileEntry>& entries) {
  // Through the run's file system in force, with whatever decorates it.
  FileSystem& fs = RunFiles();
  for (FileEntry& e : entries) e.erased = false;
  const std::vector<DirectoryRun> runs = DirectoryRuns(entries);
  // A hidden name for each entry that nothing else uses (the rename would
  // not replace one that appeared meanwhile either), and its line.
  std::vector<std::string> hidden(entries.size());
  std::string lines;
  for (const DirectoryRun& run : runs) {
    const std::string where = AbsoluteDirectory(run.dir);
    FileInfo dir;
    if (where.empty() || fs.Stat(run.dir, true, dir) != 0 || !dir.IsDirectory()) continue;
    for (size_t i : run.at) {
      if ((run.dir + entries[i].entry).find_first_of("\t\n") != std::string::npos) continue;
      // The hidden name comes from the file's own, so that it is the same
      // whichever database erases the file first; a number makes it one
      // no other file uses (an earlier run's, or a long name's).
      FileInfo taken;
      const std::string& entry = entries[i].entry;
      hidden[i] = entry.size() <= MaxNamedHidden ? ".arvolen-" + entry + ".era" : std::string();
      while (hidden[i].empty() || fs.Stat(run.dir + hidden[i], false, taken) != NotFound)
        hidden[i] = ".arvolen-" + std::to_string(++sequence_) + ".era";
      lines += where + "\t" + entries[i].entry + "\t" + hidden[i] + "\n";
    }
  }
  if (lines.empty() || !ListErased(lines)) return;
  // Every rename first, then the flushes: a file system with a journal
  // writes the renames of every directory with the first flush, and the
  // flushes after it find little left to do.
  std::vector<std::vector<size_t>> moved;
  moved.reserve(runs.size());
  for (const DirectoryRun& run : runs) moved.push_back(MoveAside(fs, run, entries, hidden));
  for (size_t r = 0; r < runs.size(); ++r) FlushMovedAside(fs, runs[r], moved[r], entries, hidden);
}

void RemoveFileEntries(std::vector<FileEntry>& entries) {
  std::lock_guard<std::mutex> one(erasing);
  // The erase-aside in force, wherever it stands among the decorators.
  for (FileSystem* fs = &RunFiles(); fs != nullptr;) {
    if (auto* aside = dynamic_cast<EraseAside*>(fs)) return aside->Erase(entries);
    auto* decorator = dynamic_cast<ForwardingFileSystem*>(fs);
    fs = decorator ? &decorator->base() : nullptr;
  }
  FileSystem& fs = RunFiles();
  for (FileEntry& e : entries)
    e.erased = IsRegularEntry(fs, e.dir + e.entry) && fs.Unlink(e.dir + e.entry) == 0;
}

std::vector<ErasedFile> ErasedFiles(const std::string& backupDir) {
  std::vector<ErasedFile> out;
  std::string bytes;
  if (ReadWholeFile(RunFiles(), backupDir + "ERASED.LST", bytes) != 0) return out;
  size_t start = 0;
  for (size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = bytes.substr(start, nl - start);
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    out.push_back(ErasedFile{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return out;
}

// True for a line of ERASED.LST this program can have written: a
// directory, a plain name in it and one of our hidden names.
bool PlausibleErasedFile(const ErasedFile& e) {
  const auto plain = [](const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
  };
  const std::string prefix = ".arvolen-", suffix = ".era";
  return !e.dir.empty() && e.dir.front() == '/' && e.dir.back() == '/' && plain(e.entry) && plain(e.hidden) &&
         e.hidden.size() > prefix.size() + suffix.size() && e.hidden.compare(0, prefix.size(), prefix) == 0 &&
         e.hidden.compare(e.hidden.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int BringBackErasedFiles() {
  FileSystem& fs = RunFiles();
  int lost = 0;
  // Each directory is flushed once, after its files are back.
  std::vector<std::string> dirs;
  std::unordered_set<std::string> seen;
  for (const ErasedFile& e : ErasedFiles()) {
    if (!PlausibleErasedFile(e)) {
      ++lost;
      continue;
    }
    const std::string hidden = e.dir + e.hidden, name = e.dir + e.entry;
    if (FileSizeAt(fs, hidden) < 0) continue;  // never moved, or back already
    if (fs.RenameNoReplace(hidden, name) != 0) {
      ++lost;
      continue;
    }
    if (seen.insert(e.dir).second) dirs.push_back(e.dir);
  }
  // A file back under its name but not on the disk there is not back: a
  // power cut would hide it again.
  std::string reason;
  for (const std::string& dir : dirs)
    if (!FlushDirectory(fs, dir, reason)) ++lost;
  return lost;
}

void ForgetErasedFiles(const std::string& backupDir) {
  FileSystem& fs = RunFiles();
  // Each directory once, in the order first met: a run of 100,000 erased
  // files has tens of thousands of directories.
  std::vector<std::string> dirs;
  std::unordered_set<std::string> seen;
  for (const ErasedFile& e : ErasedFiles(backupDir)) {
    if (!PlausibleErasedFile(e)) continue;
    // A file never moved, or gone already, has nothing to unlink.
    if (fs.Unlink(e.dir + e.hidden) != 0) continue;
    if (seen.insert(e.dir).second) dirs.push_back(e.dir);
  }
  // The list goes only once the files it names are gone on the disk: a
  // list lost before them would leave them hidden for good.
  std::string reason;
  for (const std::string& dir : dirs)
    if (!FlushDirectory(fs, dir, reason)) return;
  (void)RemoveFileDurably(fs, backupDir + "ERASED.LST", reason);
}
