// Read-only access to a keyed file's bytes.
#include "keyed/reader.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/dosfile.h"

namespace keyed {

// A descriptor of -1 means not open. Open puts -1 back when DosOpen fails, so after an Open that
// stopped halfway just the files really opened are closed here.
KeyedFileReader::~KeyedFileReader() {
  if (dataFd_ >= 0) DosClose(dataFd_);
  if (indexFd_ >= 0) DosClose(indexFd_);
}

// Expects a fresh object: groupSize_ is summed up from its starting value, and cached blocks are
// known by block number alone. On failure, files already open stay open until the destructor runs.
bool KeyedFileReader::Open(const std::string& name, std::string& error) {
  names_ = MakeKeyedFileNames(name);
  if (DosOpen(names_.data, false, dataFd_) != 0) {
    dataFd_ = -1;
    error = names_.data + ": cannot be opened";
    return false;
  }
  // Must come before the first ReadData, which refuses ranges beyond dataSize_.
  DosFileSize(dataFd_, dataSize_);
  uint8_t raw[DataHeaderSize];
  if (!ReadData(0, raw, sizeof raw)) {
    error = names_.data + ": shorter than a data header (" + std::to_string(dataSize_) + " bytes)";
    return false;
  }
  data_ = DecodeDataHeader(raw);
  // Just the low byte counts as the number of keys: 0x0103 gives 3.
  keyCount_ = data_.keyCount & 0xFF;
  if (keyCount_ > MaxKeys) {
    error = names_.data + ": key count " + std::to_string(keyCount_) + " above 10";
    return false;
  }
  if (data_.recordLength < MinRecordLength) {
    error = names_.data + ": record length " + std::to_string(data_.recordLength) + " below 21";
    return false;
  }
  // Keys are numbered from 1, so element 0 of each vector stays unused.
  index_.assign(size_t(keyCount_) + 1, IndexHeader{});
  keyLength_.assign(size_t(keyCount_) + 1, 0);
  slice_.assign(size_t(keyCount_) + 1, 0);
  if (keyCount_ == 0) return true;
  if (DosOpen(names_.index, false, indexFd_) != 0) {
    indexFd_ = -1;
    error = names_.index + ": cannot be opened";
    return false;
  }
  DosFileSize(indexFd_, indexSize_);
  for (int k = 1; k <= keyCount_; ++k) {
    // Until the loop ends, groupSize_ is the sum of the page lengths seen so far, and so the
    // offset of this key's header. With page lengths A and B, the second key's slice starts A
    // bytes after the first, and the group ends B bytes later.
    slice_[size_t(k)] = groupSize_;
    uint8_t ih[IndexHeaderSize];
    size_t got = 0;
    if (DosReadAt(indexFd_, groupSize_, ih, sizeof ih, got) != 0 || got != sizeof ih) {
      error = names_.index + ": key " + std::to_string(k) + ": header lies past the end";
      return false;
    }
    IndexHeader h = DecodeIndexHeader(ih);
    int l = 0;
    if (uint16_t e = KeyLengthFromPageLength(h.pageLength, l)) {
      error = names_.index + ": key " + std::to_string(k) + ": page length " +
              std::to_string(h.pageLength) + " is not valid (" + std::to_string(e) + ")";
      return false;
    }
    index_[size_t(k)] = h;
    keyLength_[size_t(k)] = l;
    groupSize_ += h.pageLength;
  }
  return true;
}

// Copies block by block, so a range may span blocks: with block size B, 5 bytes at offset B-2 take
// 2 from block 0 and 3 from block 1. After a false return, buf may be partly filled.
bool KeyedFileReader::ReadCached(int fd, int64_t size, BlockCache& cache, int64_t offset, void* buf, size_t len) {
  if (offset < 0 || fd < 0 || offset + int64_t(len) > size) return false;
  auto* out = static_cast<uint8_t*>(buf);
  while (len > 0) {
    const int64_t block = offset / int64_t(BlockCache::BlockSize);
    auto it = cache.blocks.find(block);
    if (it == cache.blocks.end()) {
      // The block read in earliest goes first; a hit does not renew a block's place.
      if (cache.order.size() >= BlockCache::MaxBlocks) {
        cache.blocks.erase(cache.order.front());
        cache.order.pop_front();
      }
      BlockCache::Block b;
      b.bytes.reset(new uint8_t[BlockCache::BlockSize]);
      if (DosReadAt(fd, block * int64_t(BlockCache::BlockSize), b.bytes.get(), BlockCache::BlockSize, b.size) != 0)
        return false;
      it = cache.blocks.emplace(block, std::move(b)).first;
      cache.order.push_back(block);
    }
    const size_t at = size_t(offset - block * int64_t(BlockCache::BlockSize));
    // The file's last block may be short. Without this test a read past its bytes would copy
    // nothing and loop forever.
    if (at >= it->second.size) return false;
    const size_t n = std::min(len, it->second.size - at);
    std::memcpy(out, it->second.bytes.get() + at, n);
    out += n;
    offset += int64_t(n);
    len -= n;
  }
  return true;
}

// k must lie in 1..keyCount_, which is not checked here; pages count from 1.
bool KeyedFileReader::ReadPage(int k, int32_t m, Page& out) const {
  uint8_t raw[MaxPageLength];
  size_t len = size_t(index_[size_t(k)].pageLength);
  int64_t at = PageOffset(m, groupSize_, slice_[size_t(k)]);
  if (m < 1 || !ReadCached(indexFd_, indexSize_, indexCache_, at, raw, len)) return false;
  return UnpackPage(raw, len, keyLength_[size_t(k)], out);
}

// Reads the link alone without unpacking, so the rest of the slot need not form a valid page.
bool KeyedFileReader::ReadPageLink(int k, int32_t m, int32_t& link) const {
  uint8_t raw[LinkSize];
  int64_t at = PageOffset(m, groupSize_, slice_[size_t(k)]);
  if (m < 1 || !ReadCached(indexFd_, indexSize_, indexCache_, at, raw, sizeof raw)) return false;
  link = GetI32(raw);
  return true;
}

bool KeyedFileReader::ReadData(int64_t offset, void* buf, size_t len) const {
  return ReadCached(dataFd_, dataSize_, dataCache_, offset, buf, len);
}

}  // namespace keyed
