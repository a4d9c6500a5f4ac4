// The keyword index (NAME.QX) beside each file database: every word of the
// records' texts with the records that contain it.
//
// The file only grows. It opens with a table of 4096 bucket heads, and
// behind it come word nodes and reference entries, each appended at the end
// of the file when it is made. All numbers are little-endian; an offset is a
// 32-bit byte position from the start of the file, 0 meaning none.
//
//   offset 0      4096 x 4 bytes: bucket h's head at 4h, the offset of the
//                 root node of bucket h's tree
//   offset 16384  nodes and entries
//
// Word node, 17 + n bytes:
//   0  left      node whose word sorts before this one
//   4  right     node whose word sorts after this one
//   8  newest    the record reference most recently added for the word
//   12 chain     the newest reference entry holding the older references
//   16 prefix    high nibble: characters shared with the parent's full word
//                (0 for a root); low nibble: n, the characters stored here
//   17 n characters of the word after the shared ones
//
// Reference entry, one older reference, bit fields packed from bit 0 of its
// first byte upwards:
//   5 bits        L1, the bit length of the older reference
//   L1 - 1 bits   the older reference without its highest bit (always 1)
//   5 bits        L2, the bit length of the back distance
//   L2 bits       this entry's offset minus the next older entry's offset,
//                 or this entry's own offset when it is the oldest
// The entry takes (L1 + L2 + 7) div 8 + 1 bytes, so when L1 + L2 is a
// multiple of 8 the distance's highest bit (always 1) falls outside it;
// readers take both highest bits as 1.
//
// Words are upper case and at most 15 characters. A word's bucket is the
// CRC (polynomial 0x1021, start 0xFFFF) of its first three characters, AND
// 0xFFF. Trees order words byte by byte as unsigned characters, a prefix
// before the longer word. Insertions run under a lock on byte 0 of the file,
// taken through replaceable hooks (the engine's region locks by default),
// because the host's nodes search and add to the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KeywordIndexFormat {
constexpr uint32_t BucketCount = 4096;
constexpr uint32_t TableSize = BucketCount * 4;  // 16384
constexpr size_t NodeHeader = 17;
constexpr size_t MaxWord = 15;
constexpr size_t NodeBuffer = NodeHeader + MaxWord;  // 32
constexpr size_t LeftOffset = 0, RightOffset = 4, NewestOffset = 8, ChainOffset = 12,
                 PrefixOffset = 16;
}  // namespace KeywordIndexFormat

// The bucket (0..4095) of an upper-case word.
uint16_t KeywordBucket(const std::string& word);

// One reference entry: its bytes for the older reference (not 0) and the
// back distance (not 0).
std::vector<uint8_t> EncodeReferenceEntry(uint32_t olderRef, uint32_t distance);
// The same into out, the longest entry's room; answers the entry's size (0
// for none).
constexpr size_t MaxReferenceEntry = 9;
size_t EncodeReferenceEntry(uint32_t olderRef, uint32_t distance, uint8_t (&out)[MaxReferenceEntry]);

// Reads the entry at p (avail bytes there). False when the bytes cannot be
// an entry (a bit length of 0 or above 32, or the entry not fitting).
struct ReferenceEntry {
  uint32_t olderRef = 0;
  uint32_t distance = 0;
  size_t size = 0;
};
bool DecodeReferenceEntry(const uint8_t* p, size_t avail, ReferenceEntry& entry);

// The lock hooks around every insertion. lock answers true when the file
// (its byte 0) is locked; unlock's result is not used.
struct KeywordLockHooks {
  std::function<bool(int handle)> lock;
  std::function<void(int handle)> unlock;
};
// Replaces the hooks in force; hooks with empty functions put the engine's
// region-lock hooks back.
void SetKeywordLockHooks(const KeywordLockHooks& hooks);
// The engine-based hooks: byte 0 locked with the engine's LockRegion
// (time-out 768 ms, step 64 ms), retried after random pauses of 0..199 ms
// with "Lock retry #" and the count in the screen corner, given up after 51
// failures; released with UnlockRegion.
KeywordLockHooks EngineKeywordLockHooks();

class KeywordIndex {
 public:
  KeywordIndex() = default;
  virtual ~KeywordIndex();
  KeywordIndex(const KeywordIndex&) = delete;
  KeywordIndex& operator=(const KeywordIndex&) = delete;

  // Opens name for reading and writing; when it cannot be opened, creates
  // it as 16384 zero bytes (every bucket empty). False only when creating or
  // reopening fails.
  bool Init(const std::string& name);
  // Closes the file; a failure is ignored.
  virtual void Done();

  // Adds word (cut to 15 characters; the empty word adds nothing) with the
  // record reference ref. A reference equal to the word's newest is not
  // added again. Damaged pointers end the insertion silently, and a lock
  // that cannot be had skips the word. False when a write of the insertion
  // failed (a full disk, an input/output error): the word is then missing,
  // or its newest reference, and the caller says so.
  bool AddKeyword(const std::string& word, int32_t ref);

  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  // False when one of its writes failed.
  bool Insert(const std::string& word, uint32_t ref);
  // end: the file's size, read once for the whole insertion.
  bool CreateNode(uint32_t link, const std::string& parent, const std::string& word, uint32_t ref,
                  int64_t end);
  bool AddReference(uint32_t node, uint32_t newest, uint32_t chain, uint32_t ref, int64_t end);
  int64_t Size() const;
  bool Append(const void* data, size_t n, int64_t end, uint32_t& at);
  bool WriteU32(uint32_t offset, uint32_t value);

  int fd_ = -1;
  std::string name_;
  uint8_t node_[KeywordIndexFormat::NodeBuffer] = {};
};
