// Read-only, engine-independent access to a keyed file's bytes.
//
// The checker and the inspection tools read a keyed file as it lies on
// disk, without the engine's pool, headers in memory or locks: every page
// and record comes straight from the file, and nothing is written. Damage
// is reported, never trusted: a page that cannot be decoded answers false.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "keyed/format.h"

namespace keyed {

class KeyedFileReader {
 public:
  KeyedFileReader() = default;
  ~KeyedFileReader();
  KeyedFileReader(const KeyedFileReader&) = delete;
  KeyedFileReader& operator=(const KeyedFileReader&) = delete;

  // Opens the files of a keyed-file name (the engine's name syntax) and
  // reads their headers. False with a message when the data header or an
  // index header cannot be used at all; then nothing else may be called.
  bool Open(const std::string& name, std::string& error);

  const KeyedFileNames& names() const { return names_; }
  const DataHeader& data() const { return data_; }
  int keyCount() const { return keyCount_; }
  int64_t dataSize() const { return dataSize_; }
  int64_t indexSize() const { return indexSize_; }
  int32_t groupSize() const { return groupSize_; }
  // Key k, 1..keyCount.
  const IndexHeader& index(int k) const { return index_[size_t(k)]; }
  int keyLength(int k) const { return keyLength_[size_t(k)]; }
  int32_t sliceOffset(int k) const { return slice_[size_t(k)]; }

  // Reads page m of key k. False when it lies outside the file or does not
  // decode.
  bool ReadPage(int k, int32_t m, Page& out) const;
  // Reads the 4-byte free-chain link of page m of key k.
  bool ReadPageLink(int k, int32_t m, int32_t& link) const;
  // Reads len bytes of the data file at offset.
  bool ReadData(int64_t offset, void* buf, size_t len) const;

 private:
  // The file's bytes are read in blocks, kept while there is room: the
  // checker visits every record and page, most of them next to the last.
  struct BlockCache {
    static constexpr size_t BlockSize = 64 * 1024;
    static constexpr size_t MaxBlocks = 256;  // 16 MiB a file
    struct Block {
      std::unique_ptr<uint8_t[]> bytes;  // not cleared first: read over at once
      size_t size = 0;
    };
    std::unordered_map<int64_t, Block> blocks;
    std::deque<int64_t> order;  // oldest first
  };
  // Reads len bytes at offset of the open file fd (of size bytes) through
  // cache; false when they are not all there.
  static bool ReadCached(int fd, int64_t size, BlockCache& cache, int64_t offset, void* buf, size_t len);

  KeyedFileNames names_;
  mutable BlockCache dataCache_, indexCache_;
  int dataFd_ = -1, indexFd_ = -1;
  DataHeader data_;
  int keyCount_ = 0;
  int64_t dataSize_ = 0, indexSize_ = 0;
  int32_t groupSize_ = 0;
  std::vector<IndexHeader> index_;
  std::vector<int> keyLength_;
  std::vector<int32_t> slice_;
};

}  // namespace keyed
