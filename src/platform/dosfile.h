// File primitives in the manner of the DOS file services.
//
// Every call answers a DOS error code (0 = success) derived from errno by
// one table: ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS 5,
// EBADF 6, ENOMEM 8, EINVAL 12, EIO 29, anything else 31. Names are resolved
// through ResolveHostPath first, so host files are found whatever the case
// of their spelling. The calls go to a file system (filesystem.h): the DOS
// layer's in force, or the one given. There are no share modes on Linux: a "deny none" open
// is the plain open; other stations are excluded only by byte-range locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/filesystem.h"

// The DOS error code for an errno value.
int DosErrorFromErrno(int err);

// Opens an existing file. Answers 0 and sets fd, or a DOS error code.
int DosOpen(const std::string& name, bool readWrite, int& fd);

// Creates a file (truncating an existing one). A file that exists under
// another spelling of the name is the one truncated; a new file gets the
// name as written.
int DosCreate(const std::string& name, int& fd);

// Creates a new file that must not exist yet (O_EXCL), mode 0600.
int DosCreateExclusive(const std::string& name, int& fd);

int DosClose(int fd);

// Reads up to len bytes at offset; got receives the count read. A short
// read at the end of the file is not an error here (the caller decides).
int DosReadAt(int fd, int64_t offset, void* buf, size_t len, size_t& got);

// Writes len bytes at offset; put receives the count written. A short write
// (disk full) answers 0 with put < len when nothing else went wrong.
int DosWriteAt(int fd, int64_t offset, const void* buf, size_t len, size_t& put);

int DosFileSize(int fd, int64_t& size);
int DosTruncate(int fd, int64_t size);

// Flushes the file's data to the disk (fdatasync).
int DosCommit(int fd);
// Starts writing the file's data out to the disk and returns at once; a
// DosCommit later waits for it (and does it all where this cannot start it).
void DosStartWriteOut(int fd);

// Erases a file, matched without regard to case.
int DosErase(const std::string& name);

// Renames from (matched without case) to the exact name `to`, replacing
// what is there atomically. Spellings of `to` in another case are removed
// only after the new file is in place, so that no second spelling remains.
int DosRename(const std::string& from, const std::string& to);

// True when the file can be opened for reading and writing.
bool DosFileExists(const std::string& name);

// True when the name has a directory entry under any spelling, whether or
// not it can be opened. Only a name that surely has none (the lookup
// answers "no such file") counts as missing: a directory that cannot be
// searched leaves the question open, and the answer is then true. This is
// the test before anything is created in a file's place.
bool DosEntryExists(const std::string& name);

// The operator's wording of a DOS error code ("access denied").
std::string DosErrorText(int code);

// The same calls on a given file system (the ones above use DosFiles()).
int DosOpen(FileSystem& fs, const std::string& name, bool readWrite, int& fd);
int DosCreate(FileSystem& fs, const std::string& name, int& fd);
int DosCreateExclusive(FileSystem& fs, const std::string& name, int& fd);
int DosClose(FileSystem& fs, int fd);
int DosReadAt(FileSystem& fs, int fd, int64_t offset, void* buf, size_t len, size_t& got);
int DosWriteAt(FileSystem& fs, int fd, int64_t offset, const void* buf, size_t len, size_t& put);
int DosFileSize(FileSystem& fs, int fd, int64_t& size);
int DosTruncate(FileSystem& fs, int fd, int64_t size);
int DosCommit(FileSystem& fs, int fd);
void DosStartWriteOut(FileSystem& fs, int fd);
int DosErase(FileSystem& fs, const std::string& name);
int DosRename(FileSystem& fs, const std::string& from, const std::string& to);
bool DosEntryExists(FileSystem& fs, const std::string& name);
