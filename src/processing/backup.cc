// The backup directory and the durable file operations of a run.
#include "processing/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

constexpr size_t CopyBlock = 1 << 20;
// The longest name whose file is hidden under a name made from its own
// (with ".arvolen-" and ".era", well within a name's 255 bytes).
constexpr size_t MaxNamedHidden = 200;
// Whether erasures move files aside, and the number of the last hidden
// name, for the run under way. They stay here rather than in the run's
// guard: the erase is reached from deep in a database's walk, which is
// handed no run; the guard turns them on at its point of no return and off
// at every end of the run.
bool erase_aside = false;
int erased_sequence = 0;

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes a descriptor at the end of a scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The reason names the file, not its whole path: it must fit a window.
bool Fail(std::string& reason, const std::string& path, const std::string& what, int code) {
  const size_t slash = path.find_last_of('/');
  reason = (slash == std::string::npos ? path : path.substr(slash + 1)) + " " + what + " (" + DosReason(code) + ")";
  return false;
}

// Writes len bytes at offset through the hook; 0 or a DOS code.
int WriteAll(int fd, const std::string& path, int64_t offset, const char* data, size_t len) {
  int code = AskFileHook(ProcessingFileOp::Write, path);
  if (code != 0) return code;
  size_t put = 0;
  code = DosWriteAt(fd, offset, data, len, put);
  if (code == 0 && put < len) code = HookShortWrite;
  return code;
}

int Commit(int fd, const std::string& path) {
  int code = AskFileHook(ProcessingFileOp::Flush, path);
  return code != 0 ? code : DosCommit(fd);
}

// Creates path new (truncating) with the given mode; 0 or a DOS code.
int CreateFile(const std::string& path, mode_t mode, Fd& out) {
  int code = AskFileHook(ProcessingFileOp::Create, path);
  if (code != 0) return code;
  out.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
  if (out.fd < 0) return DosErrorFromErrno(errno);
  // The umask must not narrow what the host's file allowed.
  if (::fchmod(out.fd, mode & 07777) != 0) return DosErrorFromErrno(errno);
  return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  int code = AskFileHook(ProcessingFileOp::Rename, from);
  if (code != 0) return code;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : DosErrorFromErrno(errno);
}

// Copies every byte of in into out (named to): inside the kernel where
// the file system can, through a buffer where it cannot; 0 or a DOS code.
int CopyBytes(int in, int out, const std::string& to) {
  bool inKernel = true;
  std::string buf;
  for (int64_t at = 0;;) {
    int code = AskFileHook(ProcessingFileOp::Write, to);
    if (code != 0) return code;
    if (inKernel) {
      loff_t from = at, into = at;
      const ssize_t n = ::copy_file_range(in, &from, out, &into, CopyBlock * 8, 0);
      if (n > 0) {
        at += n;
        continue;
      }
      if (n == 0) return 0;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return errno == ENOSPC ? HookShortWrite : DosErrorFromErrno(errno);
      inKernel = false;
      buf.assign(CopyBlock, '\0');
    }
    size_t got = 0;
    code = DosReadAt(in, at, buf.data(), buf.size(), got);
    if (code != 0) return code;
    if (got == 0) return 0;
    size_t put = 0;
    code = DosWriteAt(out, at, buf.data(), got, put);
    if (code == 0 && put < got) code = HookShortWrite;
    if (code != 0) return code;
    at += int64_t(got);
  }
}

// Creates the file at to and copies the bytes of in into it, leaving it
// open in out; 0 or a DOS code.
int CopyStart(int in, const std::string& to, const struct stat& st, bool keepOwner, Fd& out) {
  int code = CreateFile(to, st.st_mode, out);
  if (code != 0) return code;
  if (keepOwner && ::fchown(out.fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
    return DosErrorFromErrno(errno);
  return CopyBytes(in, out.fd, to);
}

// Copies the bytes of in into the new file at to; 0 or a DOS code.
int CopyInto(int in, const std::string& to, const struct stat& st, bool keepOwner) {
  Fd out;
  int code = CopyStart(in, to, st, keepOwner, out);
  if (code != 0) return code;
  code = Commit(out.fd, to);
  if (code != 0) return code;
  const int fd = out.fd;
  out.fd = -1;
  return DosClose(fd);
}

std::string ErasedListPath() { return BackupDirectory() + "ERASED.LST"; }

// Removes a backup directory (dir ends in '/') with the files in it.
void RemoveTree(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((dir + name).c_str());
    }
    ::closedir(d);
  }
  if (::rmdir(dir.c_str()) == 0) SyncParentDirectory(dir.substr(0, dir.size() - 1));
}

}  // namespace

std::string BackupDirectory() { return ResolveHostPath(HomeFile("ARVOLEN.BAK")) + "/"; }
std::string PreviousBackupDirectory() { return ResolveHostPath(HomeFile("ARVOLEN.OLD")) + "/"; }
std::string RunRecordPath() { return ResolveHostPath(HomeFile("ARVOLEN.RUN")); }

int ReadWholeLocalFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return DosErrorFromErrno(errno);
  std::string buf(CopyBlock, '\0');
  for (int64_t at = 0;;) {
    size_t got = 0;
    const int code = DosReadAt(f.fd, at, buf.data(), buf.size(), got);
    if (code != 0) return code;
    if (got == 0) return 0;
    bytes.append(buf.data(), got);
    at += int64_t(got);
  }
}

int64_t LocalFileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t FreeBytesAt(const std::string& path) {
  struct statvfs v;
  if (::statvfs(path.c_str(), &v) != 0) return -1;
  return int64_t(v.f_bavail) * int64_t(v.f_frsize);
}

void SyncParentDirectory(const std::string& path) {
  Fd d;
  d.fd = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);
}

bool FlushDirectory(const std::string& dir, std::string& reason) {
  Fd d;
  int code = AskFileHook(ProcessingFileOp::Flush, dir + "/");
  if (code == 0) {
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0) code = DosErrorFromErrno(errno);
  }
  if (code == 0 && ::fsync(d.fd) != 0 && errno != EINVAL && errno != ENOTSUP) code = DosErrorFromErrno(errno);
  if (code == 0) return true;
  std::string named = dir;  // the directory by its own name
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  return Fail(reason, named, "cannot be flushed", code);
}

bool FlushFilesDurably(const std::vector<std::string>& paths, std::string& reason) {
  std::vector<Fd> files(paths.size());
  std::vector<std::string> dirs;
  // The writing out of every file first, so that the disk writes them
  // together; then the wait for each.
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i].fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (files[i].fd < 0) {
      if (errno == ENOENT) continue;
      return Fail(reason, paths[i], "cannot be flushed", DosErrorFromErrno(errno));
    }
    DosStartWriteOut(files[i].fd);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (files[i].fd < 0) continue;
    const int code = Commit(files[i].fd, paths[i]);
    if (code != 0) return Fail(reason, paths[i], "cannot be flushed", code);
    const std::string dir = ParentOf(paths[i]);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs)
    if (!FlushDirectory(dir, reason)) return false;
  return true;
}

bool ReplaceFileDurably(const std::string& path, const std::string& bytes, std::string& reason) {
  const std::string temp = path + ".new";
  {
    Fd out;
    int code = CreateFile(temp, 0644, out);
    if (code == 0 && !bytes.empty()) code = WriteAll(out.fd, temp, 0, bytes.data(), bytes.size());
    if (code == 0) code = Commit(out.fd, temp);
    if (code != 0) {
      ::unlink(temp.c_str());
      return Fail(reason, temp, "cannot be written", code);
    }
  }
  const int code = RenameFile(temp, path);
  if (code != 0) {
    ::unlink(temp.c_str());
    return Fail(reason, path, "cannot be replaced", code);
  }
  SyncParentDirectory(path);
  return true;
}

bool CopyBatch::Add(const std::string& from, const std::string& to, std::string& reason) {
  Fd in, out;
  in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return Fail(reason, from, "cannot be read", DosErrorFromErrno(errno));
  const int code = CopyStart(in.fd, to, st, false, out);
  if (code != 0) {
    ::unlink(to.c_str());
    return Fail(reason, from, "cannot be copied", code);
  }
  Keep(out.fd, from, to, "cannot be copied");
  out.fd = -1;
  return true;
}

bool CopyBatch::Write(const std::string& to, const std::string& bytes, std::string& reason) {
  Fd out;
  int code = CreateFile(to, 0644, out);
  if (code == 0 && !bytes.empty()) code = WriteAll(out.fd, to, 0, bytes.data(), bytes.size());
  if (code != 0) {
    ::unlink(to.c_str());
    return Fail(reason, to, "cannot be written", code);
  }
  Keep(out.fd, to, to, "cannot be written");
  out.fd = -1;
  return true;
}

void CopyBatch::Keep(int fd, const std::string& from, const std::string& to, const char* failure) {
  DosStartWriteOut(fd);
  waiting_.push_back(Waiting{fd, from, to, failure});
}

bool CopyBatch::Finish(std::string& reason) {
  std::vector<std::string> dirs;
  for (Waiting& w : waiting_) {
    int code = Commit(w.fd, w.to);
    const int closed = ::close(w.fd);
    w.fd = -1;
    if (code == 0 && closed != 0) code = DosErrorFromErrno(errno);
    if (code != 0) {
      Fail(reason, w.from, w.failure, code);
      Discard();
      return false;
    }
    const std::string dir = ParentOf(w.to);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  // A file system that cannot flush directories at all is no error
  // (FlushDirectory); a flush that fails is, and the copies go.
  for (const std::string& dir : dirs)
    if (!FlushDirectory(dir, reason)) {
      Discard();
      return false;
    }
  waiting_.clear();
  return true;
}

void CopyBatch::Discard() {
  for (const Waiting& w : waiting_) {
    if (w.fd >= 0) ::close(w.fd);
    ::unlink(w.to.c_str());
  }
  waiting_.clear();
}

void CopyBatch::Close() {
  for (const Waiting& w : waiting_)
    if (w.fd >= 0) ::close(w.fd);
  waiting_.clear();
}

namespace {

// True when the file at path holds exactly the bytes of the open file in
// (of st.st_size bytes): then there is nothing to put back.
bool SameContent(int in, const struct stat& st, const std::string& path) {
  struct stat now;
  if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_size != st.st_size) return false;
  Fd other;
  other.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (other.fd < 0) return false;
  std::string a(CopyBlock, '\0'), b(CopyBlock, '\0');
  for (int64_t at = 0; at < int64_t(st.st_size);) {
    size_t gotA = 0, gotB = 0;
    if (DosReadAt(in, at, a.data(), a.size(), gotA) != 0 || DosReadAt(other.fd, at, b.data(), b.size(), gotB) != 0 ||
        gotA != gotB || gotA == 0 || std::memcmp(a.data(), b.data(), gotA) != 0)
      return false;
    at += int64_t(gotA);
  }
  return true;
}

}  // namespace

bool RestoreFileDurably(const std::string& copy, const std::string& original, std::string& reason) {
  Fd in;
  in.fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return Fail(reason, copy, "cannot be read", DosErrorFromErrno(errno));
  // A file the run had not changed yet (a host file before the commit) is
  // left as it is: putting it back would write it for nothing, and would
  // need room that a full disk no longer has.
  if (SameContent(in.fd, st, original)) return true;
  // The owner the host gave the file: the one it has now, when it is there.
  struct stat now;
  if (::stat(original.c_str(), &now) == 0) {
    st.st_uid = now.st_uid;
    st.st_gid = now.st_gid;
    st.st_mode = now.st_mode;
  }
  const std::string temp = original + ".arvolen-restore";
  int code = CopyInto(in.fd, temp, st, true);
  if (code == 0) code = RenameFile(temp, original);
  if (code != 0) {
    ::unlink(temp.c_str());
    return Fail(reason, original, "cannot be put back", code);
  }
  SyncParentDirectory(original);
  return true;
}

bool RestoreFileInPlace(const std::string& copy, const std::string& original, std::string& reason) {
  Fd in;
  in.fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return Fail(reason, copy, "cannot be read", DosErrorFromErrno(errno));
  // Nobody holds a file that is not there: it comes back whole, by name.
  if (LocalFileSize(original) < 0) return RestoreFileDurably(copy, original, reason);
  Fd out;
  int code = AskFileHook(ProcessingFileOp::Open, original);
  if (code == 0) code = DosOpen(original, true, out.fd);
  if (code != 0) return Fail(reason, original, "cannot be put back", code);
  // Only the blocks that differ are written: the run changed a part of the
  // file, and the rest need not go to the disk again.
  std::string a(CopyBlock, '\0'), b(CopyBlock, '\0');
  bool wrote = false;
  for (int64_t at = 0; at < int64_t(st.st_size);) {
    size_t gotA = 0, gotB = 0;
    code = DosReadAt(in.fd, at, a.data(), a.size(), gotA);
    if (code != 0) return Fail(reason, copy, "cannot be read", code);
    if (gotA == 0) break;
    code = DosReadAt(out.fd, at, b.data(), gotA, gotB);
    if (code != 0) return Fail(reason, original, "cannot be read", code);
    if (gotB != gotA || std::memcmp(a.data(), b.data(), gotA) != 0) {
      code = WriteAll(out.fd, original, at, a.data(), gotA);
      if (code != 0) return Fail(reason, original, "cannot be put back", code);
      wrote = true;
    }
    at += int64_t(gotA);
  }
  int64_t size = 0;
  code = DosFileSize(out.fd, size);
  if (code == 0 && size != int64_t(st.st_size)) {
    code = AskFileHook(ProcessingFileOp::Write, original);
    if (code == 0) code = DosTruncate(out.fd, int64_t(st.st_size));
    wrote = true;
  }
  if (code == 0 && wrote) code = Commit(out.fd, original);
  if (code != 0) return Fail(reason, original, "cannot be put back", code);
  const int fd = out.fd;
  out.fd = -1;
  code = DosClose(fd);
  if (code != 0) return Fail(reason, original, "cannot be put back", code);
  return true;
}

bool RemoveFileDurably(const std::string& path, std::string& reason) {
  if (LocalFileSize(path) < 0) return true;
  int code = AskFileHook(ProcessingFileOp::Erase, path);
  if (code == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) code = DosErrorFromErrno(errno);
  if (code != 0) return Fail(reason, path, "cannot be removed", code);
  SyncParentDirectory(path);
  return true;
}

bool CreateBackupDirectory(std::string& reason) {
  const std::string dir = BackupDirectory(), old = PreviousBackupDirectory();
  if (LocalFileSize(dir + "LASTRUN") >= 0) {
    // The last completed run's backup stays aside until this run is
    // complete too: a run put back leaves the host as that run left it.
    // One still aside from before goes, with the files its run erased.
    ForgetErasedFiles(old);
    RemoveTree(old);
    int code = AskFileHook(ProcessingFileOp::Rename, dir);
    if (code == 0 && ::rename(dir.c_str(), old.c_str()) != 0) code = DosErrorFromErrno(errno);
    if (code != 0) return Fail(reason, "ARVOLEN.BAK", "cannot be renamed", code);
    SyncParentDirectory(old.substr(0, old.size() - 1));
  } else {
    RemoveTree(dir);
  }
  int code = AskFileHook(ProcessingFileOp::Create, dir);
  if (code == 0 && ::mkdir(dir.c_str(), 0700) != 0) code = DosErrorFromErrno(errno);
  if (code != 0) return Fail(reason, "ARVOLEN.BAK", "cannot be created", code);
  SyncParentDirectory(dir.substr(0, dir.size() - 1));
  erased_sequence = 0;
  return true;
}

bool RemoveBackupDirectory(std::string& reason) {
  const std::string dir = BackupDirectory(), old = PreviousBackupDirectory();
  RemoveTree(dir);
  if (LocalFileSize(old) < 0) return true;
  if (::rename(old.c_str(), dir.c_str()) != 0) {
    reason = "ARVOLEN.OLD cannot become ARVOLEN.BAK again (" + DosReason(DosErrorFromErrno(errno)) +
             "): the last completed run's backup waits there; rename it to ARVOLEN.BAK to undo that run";
    return false;
  }
  return FlushDirectory(ParentOf(dir.substr(0, dir.size() - 1)), reason);
}

bool PlausibleErasedFile(const ErasedFile& e);

void ForgetPreviousBackup() {
  // The last run's erased files were kept for its undo: they go with it.
  ForgetErasedFiles(PreviousBackupDirectory());
  RemoveTree(PreviousBackupDirectory());
}

int64_t ErasedBytesKept(int64_t& files) {
  int64_t bytes = 0;
  files = 0;
  for (const ErasedFile& e : ErasedFiles()) {
    const int64_t size = PlausibleErasedFile(e) ? LocalFileSize(e.dir + e.hidden) : -1;
    if (size < 0) continue;
    ++files;
    bytes += size;
  }
  return bytes;
}

bool DropBackup(std::string& reason) {
  for (const std::string& dir : {PreviousBackupDirectory(), BackupDirectory()}) {
    ForgetErasedFiles(dir);
    if (LocalFileSize(dir + "ERASED.LST") >= 0) {
      reason = "the erased files listed in " + dir + "ERASED.LST could not all be removed";
      return false;
    }
    RemoveTree(dir);
    if (LocalFileSize(dir) >= 0) {
      reason = dir + " could not be removed";
      return false;
    }
  }
  return true;
}

void SetEraseAside(bool on) { erase_aside = on; }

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

// True when the entry of the open directory is a regular file (never a
// link, whatever it points to).
bool IsRegularEntry(int dirFd, const std::string& entry) {
  struct stat st;
  return ::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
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

// Appends the lines to ERASED.LST and flushes it, and its directory entry
// when the list is new: on the disk before any file they name leaves its
// name, so a crash in between leaves lines for files still where they were.
bool ListErased(const std::string& lines) {
  const std::string list = ErasedListPath();
  if (AskFileHook(ProcessingFileOp::Write, list) != 0) return false;
  Fd f;
  f.fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (f.fd < 0) return false;
  if (::write(f.fd, lines.data(), lines.size()) != ssize_t(lines.size())) return false;
  if (Commit(f.fd, list) != 0) return false;
  // A list lost with its directory entry could bring nothing back.
  struct stat listed;
  std::string reason;
  if (::fstat(f.fd, &listed) != 0) return false;
  return off_t(lines.size()) != listed.st_size || FlushDirectory(ParentOf(list), reason);
}

// Moves the listed entries of one directory to their hidden names; the
// places of those moved.
std::vector<size_t> MoveAside(const DirectoryRun& run, const std::vector<FileEntry>& entries,
                              const std::vector<std::string>& hidden) {
  std::vector<size_t> moved;
  Fd d;
  d.fd = ::open(run.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) return moved;
  for (size_t i : run.at) {
    if (hidden[i].empty() || !IsRegularEntry(d.fd, entries[i].entry)) continue;
    if (AskFileHook(ProcessingFileOp::Rename, run.dir + entries[i].entry) != 0) continue;
    if (::renameat2(d.fd, entries[i].entry.c_str(), d.fd, hidden[i].c_str(), RENAME_NOREPLACE) != 0) continue;
    moved.push_back(i);
  }
  return moved;
}

// Flushes a directory whose entries were moved aside. Without the flush
// the new names may not be on the disk: every file takes its name back and
// counts as not erased.
void FlushMovedAside(const DirectoryRun& run, const std::vector<size_t>& moved, std::vector<FileEntry>& entries,
                     const std::vector<std::string>& hidden) {
  if (moved.empty()) return;
  Fd d;
  int code = AskFileHook(ProcessingFileOp::Flush, run.dir + "/");
  if (code == 0) {
    d.fd = ::open(run.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0) code = DosErrorFromErrno(errno);
  }
  if (code == 0 && ::fsync(d.fd) != 0 && errno != EINVAL && errno != ENOTSUP) code = DosErrorFromErrno(errno);
  if (code != 0) {
    for (size_t i : moved)
      ::renameat2(AT_FDCWD, (run.dir + hidden[i]).c_str(), AT_FDCWD, (run.dir + entries[i].entry).c_str(),
                  RENAME_NOREPLACE);
    if (d.fd >= 0) ::fsync(d.fd);
    return;
  }
  for (size_t i : moved) entries[i].erased = true;
}

}  // namespace

void RemoveFileEntries(std::vector<FileEntry>& entries) {
  // Databases cleaned side by side erase at once: one at a time here, so
  // that the list of erased files grows a whole batch at a time, and a
  // file that two databases' records name goes once.
  static std::mutex erasing;
  std::lock_guard<std::mutex> lock(erasing);
  for (FileEntry& e : entries) e.erased = false;
  const std::vector<DirectoryRun> runs = DirectoryRuns(entries);
  if (!erase_aside) {
    for (const DirectoryRun& run : runs) {
      Fd d;
      d.fd = ::open(run.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d.fd < 0) continue;
      for (size_t i : run.at)
        entries[i].erased = IsRegularEntry(d.fd, entries[i].entry) && ::unlinkat(d.fd, entries[i].entry.c_str(), 0) == 0;
    }
    return;
  }
  // A hidden name for each entry that nothing else uses (renameat2 would
  // not replace one that appeared meanwhile either), and its line.
  std::vector<std::string> hidden(entries.size());
  std::string lines;
  for (const DirectoryRun& run : runs) {
    const std::string where = AbsoluteDirectory(run.dir);
    Fd d;
    d.fd = where.empty() ? -1 : ::open(run.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0) continue;
    for (size_t i : run.at) {
      if ((run.dir + entries[i].entry).find_first_of("\t\n") != std::string::npos) continue;
      // The hidden name comes from the file's own, so that it is the same
      // whichever database erases the file first; a number makes it one
      // no other file uses (an earlier run's, or a long name's).
      struct stat st;
      const std::string& entry = entries[i].entry;
      hidden[i] = entry.size() <= MaxNamedHidden ? ".arvolen-" + entry + ".era" : std::string();
      while (hidden[i].empty() || ::fstatat(d.fd, hidden[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        hidden[i] = ".arvolen-" + std::to_string(++erased_sequence) + ".era";
      lines += where + "\t" + entries[i].entry + "\t" + hidden[i] + "\n";
    }
  }
  if (lines.empty() || !ListErased(lines)) return;
  // Every rename first, then the flushes: a file system with a journal
  // writes the renames of every directory with the first flush, and the
  // flushes after it find little left to do.
  std::vector<std::vector<size_t>> moved;
  moved.reserve(runs.size());
  for (const DirectoryRun& run : runs) moved.push_back(MoveAside(run, entries, hidden));
  for (size_t r = 0; r < runs.size(); ++r) FlushMovedAside(runs[r], moved[r], entries, hidden);
}

std::vector<ErasedFile> ErasedFiles(const std::string& backupDir) {
  std::vector<ErasedFile> out;
  std::string bytes;
  if (ReadWholeLocalFile(backupDir + "ERASED.LST", bytes) != 0) return out;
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
    if (LocalFileSize(hidden) < 0) continue;  // never moved, or back already
    if (AskFileHook(ProcessingFileOp::Rename, hidden) != 0 ||
        ::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
      ++lost;
      continue;
    }
    if (seen.insert(e.dir).second) dirs.push_back(e.dir);
  }
  for (const std::string& dir : dirs) SyncParentDirectory(dir + ".");
  return lost;
}

void ForgetErasedFiles(const std::string& backupDir) {
  // Each directory once, in the order first met: a run of 100,000 erased
  // files has tens of thousands of directories.
  std::vector<std::string> dirs;
  std::unordered_set<std::string> seen;
  for (const ErasedFile& e : ErasedFiles(backupDir)) {
    if (!PlausibleErasedFile(e)) continue;
    const std::string hidden = e.dir + e.hidden;
    if (AskFileHook(ProcessingFileOp::Erase, hidden) != 0) continue;
    // A file never moved, or gone already, has nothing to unlink.
    if (::unlink(hidden.c_str()) != 0) continue;
    if (seen.insert(e.dir).second) dirs.push_back(e.dir);
  }
  // The list goes only once the files it names are gone on the disk: a
  // list lost before them would leave them hidden for good.
  std::string reason;
  for (const std::string& dir : dirs)
    if (!FlushDirectory(dir, reason)) return;
  RemoveFileDurably(backupDir + "ERASED.LST", reason);
}
