// Durable file operations on a file system.
#include "platform/durable.h"

#include <algorithm>
#include <cstring>

#include "platform/dosfile.h"

namespace {

constexpr size_t CopyBlock = 1 << 20;
constexpr int NotFound = 2;
// Refused for want of the right: what a chown by an unprivileged owner gets.
constexpr int AccessDenied = 5;

// Writes len bytes at offset; 0 or a DOS code (FileShortWrite for a full disk).
int WriteAll(FileSystem& fs, int fd, int64_t offset, const char* data, size_t len) {
  size_t put = 0;
  const int code = fs.WriteAt(fd, offset, data, len, put);
  return code == 0 && put < len ? FileShortWrite : code;
}

// Creates path new (truncating) with exactly the given mode: the umask
// must not narrow what the host's file allowed. 0 or a DOS code.
int CreateFile(FileSystem& fs, const std::string& path, uint32_t mode, FileHandle& out) {
  if (const int code = fs.Create(path, FileSystem::CreateHow::Truncate, mode, out.out())) return code;
  return fs.SetMode(out.fd(), mode);
}

// Copies every byte of in into out: inside the kernel where the file
// system can, through a buffer where it cannot; 0 or a DOS code.
int CopyBytes(FileSystem& fs, int in, int out) {
  bool inKernel = true;
  std::string buf;
  for (int64_t at = 0;;) {
    if (inKernel) {
      size_t copied = 0;
      const int code = fs.CopyRange(in, out, at, CopyBlock * 8, copied);
      if (code == 0 && copied > 0) {
        at += int64_t(copied);
        continue;
      }
      if (code == 0) return 0;
      if (code != FileNotSupported) return code;
      inKernel = false;
      buf.assign(CopyBlock, '\0');
    }
    size_t got = 0;
    if (const int code = fs.ReadAt(in, at, buf.data(), buf.size(), got)) return code;
    if (got == 0) return 0;
    if (const int code = WriteAll(fs, out, at, buf.data(), got)) return code;
    at += int64_t(got);
  }
}

// Creates the file at to and copies the bytes of in into it, leaving it
// open in out; 0 or a DOS code.
int CopyStart(FileSystem& fs, int in, const std::string& to, const FileInfo& like, bool keepOwner, FileHandle& out) {
  if (const int code = CreateFile(fs, to, like.mode, out)) return code;
  if (keepOwner) {
    const int code = fs.SetOwner(out.fd(), like.uid, like.gid);
    if (code != 0 && code != AccessDenied) return code;
  }
  return CopyBytes(fs, in, out.fd());
}

// Copies the bytes of in into the new file at to, flushed and closed; 0 or
// a DOS code.
int CopyInto(FileSystem& fs, int in, const std::string& to, const FileInfo& like, bool keepOwner) {
  FileHandle out(fs);
  if (const int code = CopyStart(fs, in, to, like, keepOwner, out)) return code;
  if (const int code = fs.Flush(out.fd())) return code;
  return out.Close();
}

// Removes a file given up on; one that stays is harmless (a temporary
// name of ours), so the failure is no further error.
void RemoveLeftover(FileSystem& fs, const std::string& path) { (void)fs.Unlink(path); }

// Opens path for reading and describes it; 0 or a DOS code.
int OpenAndDescribe(FileSystem& fs, const std::string& path, FileHandle& in, FileInfo& info) {
  if (const int code = fs.Open(path, false, in.out())) return code;
  return fs.Describe(in.fd(), info);
}

// True when the file at path holds exactly the bytes of the open file in
// (described by like): then there is nothing to put back.
bool SameContent(FileSystem& fs, int in, const FileInfo& like, const std::string& path) {
  FileInfo now;
  if (fs.Stat(path, true, now) != 0 || !now.IsRegular() || now.size != like.size) return false;
  FileHandle other(fs);
  if (fs.Open(path, false, other.out()) != 0) return false;
  std::string a(CopyBlock, '\0'), b(CopyBlock, '\0');
  for (int64_t at = 0; at < like.size;) {
    size_t gotA = 0, gotB = 0;
    if (fs.ReadAt(in, at, a.data(), a.size(), gotA) != 0 || fs.ReadAt(other.fd(), at, b.data(), b.size(), gotB) != 0 ||
        gotA != gotB || gotA == 0 || std::memcmp(a.data(), b.data(), gotA) != 0)
      return false;
    at += int64_t(gotA);
  }
  return true;
}

}  // namespace

int FileHandle::Close() {
  if (fd_ < 0) return 0;
  return fs().Close(Release());
}

void FileHandle::Drop() {
  if (fd_ >= 0) (void)fs().Close(Release());
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Failed(std::string& reason, const std::string& path, const std::string& what, int code) {
  std::string named = path;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  const size_t slash = named.find_last_of('/');
  reason = (slash == std::string::npos ? named : named.substr(slash + 1)) + " " + what + " (" + DosErrorText(code) + ")";
  return false;
}

int ReadWholeFile(FileSystem& fs, const std::string& path, std::string& bytes) {
  bytes.clear();
  FileHandle f(fs);
  if (const int code = fs.Open(path, false, f.out())) return code;
  std::string buf(CopyBlock, '\0');
  for (int64_t at = 0;;) {
    size_t got = 0;
    if (const int code = fs.ReadAt(f.fd(), at, buf.data(), buf.size(), got)) return code;
    if (got == 0) return f.Close();
    bytes.append(buf.data(), got);
    at += int64_t(got);
  }
}

int64_t FileSizeAt(FileSystem& fs, const std::string& path) {
  FileInfo info;
  return fs.Stat(path, true, info) == 0 ? info.size : -1;
}

int64_t FreeBytesAt(FileSystem& fs, const std::string& path) {
  int64_t bytes = 0;
  return fs.FreeSpace(path, bytes) == 0 ? bytes : -1;
}

bool FlushDirectory(FileSystem& fs, const std::string& dir, std::string& reason) {
  const int code = fs.FlushDirectory(dir);
  if (code == 0 || code == FileNotSupported) return true;
  return Failed(reason, dir, "cannot be flushed", code);
}

bool FlushParentDirectory(FileSystem& fs, const std::string& path, std::string& reason) {
  std::string named = path;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  return FlushDirectory(fs, ParentOf(named), reason);
}

bool FlushFilesDurably(FileSystem& fs, const std::vector<std::string>& paths, std::string& reason) {
  std::vector<FileHandle> files;
  files.reserve(paths.size());
  std::vector<std::string> dirs;
  // The writing out of every file first, so that the disk writes them
  // together; then the wait for each.
  for (const std::string& path : paths) {
    files.emplace_back(fs);
    const int code = fs.Open(path, false, files.back().out());
    if (code == NotFound) continue;
    if (code != 0) return Failed(reason, path, "cannot be flushed", code);
    fs.StartWriteOut(files.back().fd());
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!files[i].IsOpen()) continue;
    int code = fs.Flush(files[i].fd());
    const int closed = files[i].Close();
    if (code == 0) code = closed;
    if (code != 0) return Failed(reason, paths[i], "cannot be flushed", code);
    const std::string dir = ParentOf(paths[i]);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs)
    if (!FlushDirectory(fs, dir, reason)) return false;
  return true;
}

bool ReplaceFileDurably(FileSystem& fs, const std::string& path, const std::string& bytes, std::string& reason) {
  const std::string temp = path + ".new";
  {
    FileHandle out(fs);
    int code = CreateFile(fs, temp, 0644, out);
    if (code == 0 && !bytes.empty()) code = WriteAll(fs, out.fd(), 0, bytes.data(), bytes.size());
    if (code == 0) code = fs.Flush(out.fd());
    if (code == 0) code = out.Close();
    if (code != 0) {
      RemoveLeftover(fs, temp);
      return Failed(reason, temp, "cannot be written", code);
    }
  }
  if (const int code = fs.Rename(temp, path)) {
    RemoveLeftover(fs, temp);
    return Failed(reason, path, "cannot be replaced", code);
  }
  return FlushParentDirectory(fs, path, reason);
}

bool CopyBatch::Add(const std::string& from, const std::string& to, std::string& reason) {
  FileHandle in(fs()), out(fs());
  FileInfo info;
  if (const int code = OpenAndDescribe(fs(), from, in, info)) return Failed(reason, from, "cannot be read", code);
  if (const int code = CopyStart(fs(), in.fd(), to, info, false, out)) {
    RemoveLeftover(fs(), to);
    return Failed(reason, from, "cannot be copied", code);
  }
  Keep(out.Release(), from, to, "cannot be copied");
  return true;
}

bool CopyBatch::Write(const std::string& to, const std::string& bytes, std::string& reason) {
  FileHandle out(fs());
  int code = CreateFile(fs(), to, 0644, out);
  if (code == 0 && !bytes.empty()) code = WriteAll(fs(), out.fd(), 0, bytes.data(), bytes.size());
  if (code != 0) {
    RemoveLeftover(fs(), to);
    return Failed(reason, to, "cannot be written", code);
  }
  Keep(out.Release(), to, to, "cannot be written");
  return true;
}

void CopyBatch::Keep(int fd, const std::string& from, const std::string& to, const char* failure) {
  fs().StartWriteOut(fd);
  waiting_.push_back(Waiting{fd, from, to, failure});
}

bool CopyBatch::Finish(std::string& reason) {
  std::vector<std::string> dirs;
  for (Waiting& w : waiting_) {
    int code = fs().Flush(w.fd);
    const int closed = fs().Close(w.fd);
    w.fd = -1;
    if (code == 0) code = closed;
    if (code != 0) {
      Failed(reason, w.from, w.failure, code);
      Discard();
      return false;
    }
    const std::string dir = ParentOf(w.to);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs)
    if (!FlushDirectory(fs(), dir, reason)) {
      Discard();
      return false;
    }
  waiting_.clear();
  return true;
}

void CopyBatch::Discard() {
  for (Waiting& w : waiting_) {
    FileHandle dropped(fs(), w.fd);
    w.fd = -1;
    RemoveLeftover(fs(), w.to);
  }
  waiting_.clear();
}

void CopyBatch::Close() {
  for (Waiting& w : waiting_) FileHandle dropped(fs(), w.fd);
  waiting_.clear();
}

bool RestoreFileDurably(FileSystem& fs, const std::string& copy, const std::string& original, std::string& reason) {
  FileHandle in(fs);
  FileInfo info;
  if (const int code = OpenAndDescribe(fs, copy, in, info)) return Failed(reason, copy, "cannot be read", code);
  // A file the run had not changed yet (a host file before the commit) is
  // left as it is: putting it back would write it for nothing, and would
  // need room that a full disk no longer has.
  if (SameContent(fs, in.fd(), info, original)) return true;
  // The owner the host gave the file: the one it has now, when it is there.
  FileInfo now;
  if (fs.Stat(original, true, now) == 0) {
    info.uid = now.uid;
    info.gid = now.gid;
    info.mode = now.mode;
  }
  const std::string temp = original + ".arvolen-restore";
  int code = CopyInto(fs, in.fd(), temp, info, true);
  if (code == 0) code = fs.Rename(temp, original);
  if (code != 0) {
    RemoveLeftover(fs, temp);
    return Failed(reason, original, "cannot be put back", code);
  }
  return FlushParentDirectory(fs, original, reason);
}

bool RestoreFileInPlace(FileSystem& fs, const std::string& copy, const std::string& original, std::string& reason) {
  FileHandle in(fs);
  FileInfo info;
  if (const int code = OpenAndDescribe(fs, copy, in, info)) return Failed(reason, copy, "cannot be read", code);
  // Nobody holds a file that is not there: it comes back whole, by name.
  if (FileSizeAt(fs, original) < 0) return RestoreFileDurably(fs, copy, original, reason);
  FileHandle out(fs);
  if (const int code = DosOpen(fs, original, true, out.out()))
    return Failed(reason, original, "cannot be put back", code);
  // Only the blocks that differ are written: the run changed a part of the
  // file, and the rest need not go to the disk again.
  std::string a(CopyBlock, '\0'), b(CopyBlock, '\0');
  bool wrote = false;
  for (int64_t at = 0; at < info.size;) {
    size_t gotA = 0, gotB = 0;
    if (const int code = fs.ReadAt(in.fd(), at, a.data(), a.size(), gotA))
      return Failed(reason, copy, "cannot be read", code);
    if (gotA == 0) break;
    if (const int code = fs.ReadAt(out.fd(), at, b.data(), gotA, gotB))
      return Failed(reason, original, "cannot be read", code);
    if (gotB != gotA || std::memcmp(a.data(), b.data(), gotA) != 0) {
      if (const int code = WriteAll(fs, out.fd(), at, a.data(), gotA))
        return Failed(reason, original, "cannot be put back", code);
      wrote = true;
    }
    at += int64_t(gotA);
  }
  int64_t size = 0;
  int code = fs.Size(out.fd(), size);
  if (code == 0 && size != info.size) {
    code = fs.Truncate(out.fd(), info.size);
    wrote = true;
  }
  if (code == 0 && wrote) code = fs.Flush(out.fd());
  if (code == 0) code = out.Close();
  if (code != 0) return Failed(reason, original, "cannot be put back", code);
  return true;
}

bool RemoveFileDurably(FileSystem& fs, const std::string& path, std::string& reason) {
  if (FileSizeAt(fs, path) < 0) return true;
  const int code = fs.Unlink(path);
  if (code != 0 && code != NotFound) return Failed(reason, path, "cannot be removed", code);
  return FlushParentDirectory(fs, path, reason);
}

bool RemoveTree(FileSystem& fs, const std::string& dir, std::string& reason) {
  std::vector<std::string> names;
  const int listed = fs.List(dir, names);
  if (listed == NotFound) return true;
  if (listed != 0) return Failed(reason, dir, "cannot be read", listed);
  for (const std::string& name : names) {
    const int code = fs.Unlink(dir + name);
    if (code != 0 && code != NotFound) return Failed(reason, dir + name, "cannot be removed", code);
  }
  const int code = fs.RemoveDirectory(dir);
  if (code != 0 && code != NotFound) return Failed(reason, dir, "cannot be removed", code);
  return FlushParentDirectory(fs, dir, reason);
}
