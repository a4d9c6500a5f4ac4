// The backup of a processing run: ARVOLEN.BAK/ in the home directory, and
// the file operations that keep it and the host safe across a crash.
//
// Before a file of the host first changes, it is copied into the backup
// and the copy flushed to disk. Putting a host file back writes the copy
// beside the original under a temporary name, flushes it and renames it
// over the original, so that at every instant the original is whole, old
// or new. A database is put back in place instead (RestoreFileInPlace),
// under the lock that keeps the host's stations out, because they hold
// its files open; the run record names it until that is done.
// Files the run erases are not unlinked: they are renamed, in their own
// directory (so on their own file system), to a hidden name, after a line
// naming both was appended to ARVOLEN.BAK/ERASED.LST and flushed; they are
// unlinked only once the run is complete, and renamed back when the host
// is put back.
//
// Layout of the directory:
//   <NAME>             copies of the host files (FILEAREA.DAT ...)
//   DB<n>.DAT/.IX/.QX  copies of the n-th database changed
//   ERASED.LST         "DIRECTORY <tab> ENTRY <tab> HIDDEN" per erased file
//   AREAS              the run's area list (runrecord.h)
//   LASTRUN            the run record of the last completed run (for --undo)
// While a run is under way, the last completed run's backup waits in
// ARVOLEN.OLD/; it comes back when the new run is put back, and goes when
// the new run is complete.
//
// Every operation goes through the processing file hook (steps.h), so tests
// can fail it or end the process before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The backup directory, ending in '/'.
std::string BackupDirectory();
// The run record's path (ARVOLEN.RUN in the home directory).
std::string RunRecordPath();

// Reads a whole local file: 0, 2 when it does not exist, or a DOS code.
int ReadWholeLocalFile(const std::string& path, std::string& bytes);
// The size of a file, or -1 when it does not exist.
int64_t LocalFileSize(const std::string& path);
// Bytes free for an unprivileged writer on the file system holding path.
int64_t FreeBytesAt(const std::string& path);

// Writes bytes to path + ".new", flushes it, renames it over path and
// flushes the directory. False with a reason.
bool ReplaceFileDurably(const std::string& path, const std::string& bytes, std::string& reason);
// Copies made one after another whose writing out starts at once and is
// waited for together: the disk writes them while the program goes on.
// A copy is durable, and its entry in its directory too, only once Finish
// returns true; until then nothing may rely on it.
class CopyBatch {
 public:
  CopyBatch() = default;
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;
  // A batch moved from is left empty (a vector moved from is).
  CopyBatch(CopyBatch&&) = default;
  CopyBatch& operator=(CopyBatch&&) = delete;
  // Closes the copies still waiting, and leaves them: the directory they
  // were made in may no longer be the one of their names (a backup given up
  // brings back the last run's, which has files of the same names). Whoever
  // gives them up removes them with Discard while the directory is theirs.
  ~CopyBatch() { Close(); }
  // Copies from into the new file to (keeping the mode) and starts writing
  // it out. False with a reason, the copy removed.
  bool Add(const std::string& from, const std::string& to, std::string& reason);
  // The same for a new file at to holding bytes.
  bool Write(const std::string& to, const std::string& bytes, std::string& reason);
  // Waits until every copy is on the disk, then flushes their directories.
  // False with the reason of the first that failed; every copy of the batch
  // is then removed.
  bool Finish(std::string& reason);
  // Closes and removes the copies still waiting.
  void Discard();
  bool Empty() const { return waiting_.empty(); }

 private:
  void Close();
  // Starts writing out the file just made and keeps it for Finish.
  void Keep(int fd, const std::string& from, const std::string& to, const char* failure);
  struct Waiting {
    int fd;
    std::string from, to;
    const char* failure;  // what a failure to flush it says of from
  };
  std::vector<Waiting> waiting_;
};
// Puts copy back as original (copy beside it, flush, rename over it,
// flush the directory), keeping the copy's mode and owner.
bool RestoreFileDurably(const std::string& copy, const std::string& original, std::string& reason);
// Puts copy back into the file original itself, the same file under the
// same name, so that whoever holds it open sees the contents come back:
// the blocks that differ are written over it, its length set and its data
// flushed. Not whole at every instant: the caller excludes every other
// writer and keeps its own record of the put-back until this returns. A
// file that is not there comes back as RestoreFileDurably brings it.
bool RestoreFileInPlace(const std::string& copy, const std::string& original, std::string& reason);
// Removes a file that is there (a missing one is no error); flushes its
// directory.
bool RemoveFileDurably(const std::string& path, std::string& reason);
// Flushes the entries of the directory holding path.
void SyncParentDirectory(const std::string& path);
// Flushes the entries of directory dir. A file system that cannot flush a
// directory (EINVAL, ENOTSUP: some network file systems) writes its entries
// as they change, and is no error; any other failure is, with its reason.
bool FlushDirectory(const std::string& dir, std::string& reason);
// Makes files that were written in place durable: their writing out starts
// for all of them, then each is waited for, then every directory holding
// one is flushed. A path that does not exist is skipped. False with the
// reason of the first failure.
bool FlushFilesDurably(const std::vector<std::string>& paths, std::string& reason);
// The backup of the last completed run while a new run is under way
// (ARVOLEN.OLD/ in the home directory).
std::string PreviousBackupDirectory();
// Creates the backup directory empty. A backup of a completed run (one
// holding LASTRUN) is moved to the previous-backup directory first; any
// other is removed.
bool CreateBackupDirectory(std::string& reason);
// Removes the backup directory and everything in it; the previous backup,
// when there is one, becomes the backup again (a run put back). False, with
// the reason, when the previous backup is there and cannot come back: the
// last run's backup then waits under ARVOLEN.OLD, and its undo with it.
[[nodiscard]] bool RemoveBackupDirectory(std::string& reason);
// Removes the previous backup (the new run is complete), with the files
// its run erased.
void ForgetPreviousBackup();

// While on, the run's erasures move files aside instead of unlinking them.
void SetEraseAside(bool on);
// One file to erase: the entry (a plain name) of the local directory dir
// (ending in '/'); erased tells, once RemoveFileEntries returns, whether
// the entry is gone from its name.
struct FileEntry {
  std::string dir, entry;
  bool erased = false;
};
// Erases the entries, each only while it is a regular file: unlinks them,
// or, with erase-aside on, moves them aside together. Their lines are
// appended to ERASED.LST at once and flushed once (with the list's own
// name when the list is new), before the first leaves its name; then each
// directory has its entries renamed and is flushed once. A directory that
// cannot be flushed gives its files their names back: they count as not
// erased. Entries of one directory should stand together (each run of a
// directory costs a flush).
void RemoveFileEntries(std::vector<FileEntry>& entries);

struct ErasedFile {
  std::string dir, entry, hidden;
};
// The files moved aside by the run of the backup in backupDir (the
// current backup by default).
std::vector<ErasedFile> ErasedFiles(const std::string& backupDir = BackupDirectory());
// Renames every file moved aside back to its name (where nothing took the
// name since); answers how many could not come back.
int BringBackErasedFiles();
// Unlinks every file the run of the backup in backupDir moved aside, then
// its list; each directory is flushed once, after its files are gone. A
// completed run keeps them, hidden beside their names, for its undo: they
// go with its backup, when the next run is complete or the operator drops
// the backup.
void ForgetErasedFiles(const std::string& backupDir = BackupDirectory());
// The files the last run moved aside that are still kept, and their bytes.
int64_t ErasedBytesKept(int64_t& files);
// Removes the backups (the last run's and one aside) with the files their
// runs erased: --undo has nothing left to undo. False with a reason.
bool DropBackup(std::string& reason);
