// What every fuzz target shares: files in memory (memfiles.h), a scratch
// directory for what the program writes past the file layer, one input split
// into several files, and the program's services set up for fast runs.
//
// An input that stands for several files holds them one after another,
// each ended by FileSeparator; the last one needs none. A file that the
// input does not reach is missing, one between two separators is empty.
// The seed generator writes its seeds in the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Between two files of one input (also in every dictionary).
inline constexpr std::string_view FileSeparator = "=ARV=FILE=";

// Installs the in-memory file layer, makes a new directory on a memory
// file system (/dev/shm when it exists, else TMPDIR or /tmp) the current
// one (removed at exit) for the few files written past the layer, installs
// a test clock, so that a lock wait or a retry pause costs nothing, and
// fixes the engine's file-cache budget small. Called once, from
// LLVMFuzzerInitialize.
void EnterScratchDirectory(const char* target);

// Starts an input: forgets every file of the last one (see memfiles.h).
void BeginInput();
// An input's files for its lifetime: begun when made, forgotten (handles
// still open closed) when it goes. An input that frees what it made does
// not look like a leak to libFuzzer, which runs such an input again.
class InputScope {
 public:
  InputScope() { BeginInput(); }
  ~InputScope();
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;
};
// Ends an input that did not end the program: every file must be closed.
void EndInput();
// Writes bytes as the whole content of name (created or truncated).
void PutFile(const std::string& name, std::string_view bytes);
// The whole content of name; empty when it does not exist.
std::string GetFile(const std::string& name);
// The same without a copy, valid until the file next changes.
std::string_view ViewFile(const std::string& name);
// Removes name when it exists.
void RemoveFile(const std::string& name);
// Writes the memory file name to the scratch directory, for a reader that
// opens files past the layer; false when there is no such file.
bool CopyToDisk(const std::string& name);

// The first `count` files of an input (nullopt for those it does not reach).
std::vector<std::optional<std::string_view>> SplitFiles(const uint8_t* data, size_t size,
                                                        size_t count);
// The inverse: joins the files as one input.
std::string JoinFiles(const std::vector<std::string>& files);

// Reads small numbers off the front of a byte string (0 when used up).
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  uint8_t Byte() { return pos_ < bytes_.size() ? uint8_t(bytes_[pos_++]) : 0; }
  uint16_t Word() {
    uint16_t lo = Byte();
    return uint16_t(lo | uint16_t(Byte()) << 8);
  }
  bool Empty() const { return pos_ >= bytes_.size(); }
  // Up to n bytes.
  std::string_view Take(size_t n) {
    std::string_view s = bytes_.substr(std::min(pos_, bytes_.size()), n);
    pos_ += s.size();
    return s;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The keyed target's sound files, built at its start and by the seed
// generator alike: the number of kinds, and kind k created at base. Kinds 0
// to 2 have 40-byte records, a 5-character index with duplicates and a
// 3-character unique one, and 8, 30 and 70 variable records (the last with
// trees of two levels); kind 3 has a file database's layout (316-byte
// records, four indexes of 15, 15, 11 and 30 characters) and twelve records
// of one to four sections. False when the engine refused.
inline constexpr int KeyedSampleKinds = 4;
bool BuildKeyedSample(const std::string& base, int kind);

// The keyword target's form of an index file (NAME.QX), whose bucket table
// of 16384 bytes is mostly zeros: the buckets in use, then the rest of the
// file as it is. A count (2 bytes), that many entries of a bucket number
// (2 bytes, taken modulo 4096) and its root (4 bytes), then the node area.
// Input shorter than the count stands for a file of those bytes.
std::string CompactKeywordIndex(std::string_view qx);
std::string ExpandKeywordIndex(std::string_view compact);

// Creates the DIA target's small sound keyed file at base: 48-byte records,
// a 6-character index with duplicates and a 4-character unique one, twenty
// variable records of different lengths. False when the engine refused.
bool BuildSmallKeyedFile(const std::string& base);

}  // namespace fuzz
