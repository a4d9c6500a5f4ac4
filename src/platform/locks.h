// Byte-range locks as open-file-description locks.
//
// DOS region locks (and the network shell's physical-record locks) map to
// Linux OFD locks: exclusive, non-blocking, owned by the open file, so that
// two descriptors conflict even inside one process and closing one releases
// only its own locks. OFD locks conflict with classic POSIX record locks,
// which is what DOS emulators use for a DOS program's locks. Regions past
// the end of the file are legal.
#pragma once

#include <cstdint>
#include <string>

enum class RangeLock {
  Locked,    // the range is ours now
  Conflict,  // another open file (another station) holds part of it
  Failed,    // the kernel refused for another reason (see errno)
};

// One non-blocking attempt to lock [offset, offset + length) exclusively.
RangeLock TryLockRange(int fd, int64_t offset, int64_t length);

// The same for every byte of the file, at any offset.
RangeLock TryLockWholeFile(int fd);

// Releases [offset, offset + length). False when the kernel refused.
bool UnlockRange(int fd, int64_t offset, int64_t length);

// True when OFD locks work on the file system that holds fd.
bool RangeLocksSupported(int fd);

// Opens the lock file at path for reading and writing, made when missing
// (mode 0644) and never through a symbolic link. 0 or a DOS code.
int OpenLockFile(const std::string& path, int& fd);

// True when another open file holds a lock on part of [offset, offset +
// length) of the file open as fd. False when nobody does, or the test fails.
bool RangeLockedByOther(int fd, int64_t offset, int64_t length);

// True when another open file holds a lock on any byte of the file at
// path, at any offset (a station of a network host locks its own byte of a
// DIA file while it has the database open). False when nobody does, or the
// file cannot be opened or tested.
bool AnyRangeLocked(const std::string& path);
