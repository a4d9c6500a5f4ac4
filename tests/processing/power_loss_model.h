// A model of a disk that loses power, for the whole-run tests.
//
// The test binary is linked with the file system calls the program makes
// wrapped (-Wl,--wrap=..., tests/CMakeLists.txt), so that every one of them
// passes through here. While a model is armed in a process, it keeps what a
// disk would still hold after a power cut:
//   - a file's bytes as of its last fsync or fdatasync (as they were when
//     the model was armed, before any);
//   - a directory's entries as of its last fsync (the creates, renames and
//     removes since then are lost).
// Files are told apart by their inode while they have a name, and keep
// their durable bytes after they lose it (a durable entry may still name
// them). At the armed operation number the power goes: the model writes the
// tree the disk would hold in place of the real one, under the same path,
// and ends the process with PowerLostExitCode.
//
// With a seed other than 0 the model keeps, besides what was flushed, a
// random part of what was not: each directory as it is now or as it was
// flushed, and each 4 KiB page of a file as it is now or as it was flushed,
// as a disk that wrote some of its queue before the cut.
#pragma once

#include <cstdint>
#include <string>

constexpr int PowerLostExitCode = 77;

// Arms the model over the directory tree at root (an absolute path ending
// in '/'), taken as wholly on the disk now. The power goes just before the
// operation numbered loseAt (1 for the first; 0: never, the operations are
// only counted). Operations are the calls that change files or names:
// open for writing or creating, write, pwrite, copy_file_range, ftruncate,
// fsync, fdatasync, rename, renameat2, unlink, unlinkat, mkdir, rmdir.
void ArmPowerLoss(const std::string& root, int64_t loseAt, uint64_t seed = 0);
// The operations counted since the model was armed.
int64_t PowerLossOperations();
