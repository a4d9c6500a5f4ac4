// The fuzz targets' file layer: every file the program opens through the
// DOS file calls lives in memory, in one flat directory.
//
// A file is named by the last component of the path it is opened with,
// matched without regard to case, as host files are. Its bytes are a
// string; reads, writes, sizes and truncations are copies, and a commit is
// nothing. Each file is anchored to an anonymous memory file, and every
// open answers an open file of that anchor of its own (a closed handle's
// is reused once the locks taken on it are released), so the handles are real
// descriptors: byte-range locks taken on them exclude each other exactly as
// on a disk file, and two handles of one file are seen to be one file. A
// file never grows past MaxFileSize: a write beyond it puts fewer bytes, as
// on a full disk, so no input can make the program allocate without bound.
// A file removed or forgotten is kept, anchor and room, for the files of
// later inputs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr size_t MaxFileSize = size_t(1) << 20;

// Installs the layer (once) and removes every file it holds; handles
// still open are closed first.
void ResetMemoryFiles();
// Aborts, naming them, when handles are still open: after a run that ended
// normally the program has leaked them. (A run that ended the program
// through its fatal error may leave files open: the process would end.)
void CheckNoOpenHandles();
// Sets the whole content of name (created when missing).
void PutMemoryFile(const std::string& name, std::string_view bytes);
// The content of name; false when there is no such file.
bool GetMemoryFile(const std::string& name, std::string& bytes);
// The content of name in place (empty when there is no such file), valid
// until the file next changes.
std::string_view ViewMemoryFile(const std::string& name);
// Handles open now.
size_t OpenMemoryHandles();

}  // namespace fuzz
