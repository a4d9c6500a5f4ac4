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
// Every operation goes through the run's file system (RunFiles), so tests
// can fail it or end the process before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/durable.h"
#include "platform/filesystem.h"

// The backup directory, ending in '/'.
std::string BackupDirectory();
// The run record's path (ARVOLEN.RUN in the home directory).
std::string RunRecordPath();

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

// One file to erase: the entry (a plain name) of the local directory dir
// (ending in '/'); erased tells, once RemoveFileEntries returns, whether
// the entry is gone from its name.
struct FileEntry {
  std::string dir, entry;
  bool erased = false;
};
// Erases the entries, each only while it is a regular file, through the
// run's file system: unlinks them, or, while the run's erasures move aside
// (EraseAside), moves them aside together. Entries of one directory should
// stand together (each run of a directory costs a flush).
void RemoveFileEntries(std::vector<FileEntry>& entries);

// The run's file system while its erasures move files aside instead of
// unlinking them: installed over the run's file system in force for as
// long as it lives (the run's guard holds one from its point of no return
// to the end of the run). Only the erasures of RemoveFileEntries move
// aside; the run's own files (its temporary files, its record) are still
// unlinked. An erase appends the lines naming the files and their hidden
// names to ERASED.LST and flushes them once (with the list's own entry
// when the list is new) before the first file leaves its name; then each
// directory has its entries renamed and is flushed once. A directory that
// cannot be flushed gives its files their names back: they count as not
// erased.
class EraseAside final : public ForwardingFileSystem {
 public:
  EraseAside();
  ~EraseAside() override;
  EraseAside(const EraseAside&) = delete;
  EraseAside& operator=(const EraseAside&) = delete;

  void Erase(std::vector<FileEntry>& entries);

 private:
  bool ListErased(const std::string& lines);
  FileSystem* before_;
  int sequence_ = 0;  // the number of the last hidden name
};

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
