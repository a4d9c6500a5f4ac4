// The rebuild of a file database: read the sections, take the records,
// write new files beside the old ones, swap them in.
#include "db/rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "db/qxcheck.h"
#include "db/wordscan.h"
#include "keyed/checker.h"
#include "keyed/engine.h"
#include "keyed/format.h"
#include "platform/bytes.h"
#include "platform/dosfile.h"
#include "platform/durable.h"
#include "platform/hostpath.h"
#include "platform/locks.h"

namespace {

using keyed::ContinuationMark;
using keyed::DataHeader;
using keyed::DataHeaderSize;
using keyed::DiaMarkerOffset;
using keyed::DiaTableMarker;
using keyed::MaxStationsDefault;

// The sections of a file database, and what each holds.
constexpr int32_t S = FileDbFormat::SectionLength;
constexpr int32_t FirstCapacity = keyed::FirstSectionCapacity(S);
// A continuation section gives its byte 0 to the mark, so its data starts at byte 1 and its
// capacity is counted apart from a first section's.
constexpr int32_t ContinuationCapacity = keyed::ContinuationCapacity(S);
// The size is a whole number of sections, 4096 of them, so no section is ever split between two
// reads.
constexpr size_t ReadChunk = size_t(S) * 4096;

// A file descriptor closed at the end of its scope.
RebuildStageHook stage_hook;

// The test matters because calling an empty std::function throws.
void Stage(const char* name) {
  if (stage_hook) stage_hook(name);
}

FileSystem& Files() { return SystemFiles(); }

// A short read counts as a failure, so a caller that gets true may use the whole buffer.
bool ReadAt(int fd, int64_t offset, void* buf, size_t len) {
  size_t got = 0;
  return Files().ReadAt(fd, offset, buf, len, got) == 0 && got == len;
}

bool WriteAt(int fd, int64_t offset, const void* buf, size_t len) {
  size_t put = 0;
  return Files().WriteAt(fd, offset, buf, len, put) == 0 && put == len;
}

bool Exists(const std::string& path) { return FileSizeAt(Files(), path) >= 0; }

// The failure's wording, for the operator.
std::string Why(int code) { return DosErrorText(code); }

// True only when open, flush and close all succeed, since a write error may not show before the
// close.
bool SyncFile(const std::string& path) {
  FileHandle fd(Files());
  return Files().Open(path, false, fd.out()) == 0 && Files().Flush(fd.fd()) == 0 && fd.Close() == 0;
}

// Gives the file at path the owner and mode of the file at like, so that
// the host's accounts keep the access they had.
bool TakeOwnerAndMode(const std::string& path, const std::string& like) {
  FileInfo st;
  // With no file to copy from there is nothing to pass on, and the new file keeps the mode it was
  // created with.
  if (Files().Stat(like, true, st) != 0) return true;
  FileHandle fd(Files());
  if (Files().Open(path, true, fd.out()) != 0) return false;
  // Only root may give a file away; the mode still follows.
  (void)Files().SetOwner(fd.fd(), st.uid, st.gid);
  return Files().SetMode(fd.fd(), st.mode) == 0 && fd.Close() == 0;
}

// Flushing a file does not make its directory entry durable; this does, after new names are made
// or renamed. The reason text is dropped and callers word their own message.
bool SyncDirectoryOf(const std::string& path) {
  std::string reason;
  return FlushParentDirectory(Files(), path, reason);
}

// Why the database must not be rebuilt now, from BASE.DIA; empty when it may.
std::string DiaObstacle(const std::string& dia) {
  if (!Exists(dia)) return {};
  FileHandle fd(Files());
  if (const int code = Files().Open(dia, false, fd.out())) return dia + " cannot be opened: " + Why(code);
  int64_t size = 0;
  if (Files().Size(fd.fd(), size) != 0) return dia + " cannot be read";
  // A file of 0 or 1 bytes has no journal head to look at and goes straight to the station test. A
  // longer file that cannot deliver a whole head is refused just like one with another marker.
  if (size > 1) {
    uint8_t head[keyed::DiaHeadSize] = {};
    if (!ReadAt(fd.fd(), 0, head, sizeof head) || GetU16(head + DiaMarkerOffset) != DiaTableMarker)
      return dia + " holds a pending journal: open the database in save mode first, which rolls it back";
  }
  // Each station is known by a lock on its own byte, and the lowest station number found locked is
  // the one reported.
  for (int s = 1; s <= MaxStationsDefault; ++s) {
    if (RangeLockedByOther(fd.fd(), keyed::StationByteOffset(s), 1))
      return "station " + std::to_string(s) + " has the database open: close it on every node first";
  }
  return {};
}

// What pass 1 keeps of every section: its first bytes and its trailer.
struct Section {
  // Read from every section, whatever it holds: in a section that is in use these bytes are record
  // data, so the value means something only to the search for free sections.
  int32_t link = 0;   // bytes 0-3: the free-chain link while free
  uint8_t mark = 0;   // byte 0
  uint16_t length = 0;
  int32_t next = 0;
  // Every section starts as InUse. FindFree turns some to Free, TakeRecords turns a chain to Taken
  // once all of it has been read, and Release turns a dropped record's chain to Free. WriteData
  // keeps only what is Taken.
  enum State : uint8_t { InUse, Free, Taken } state = InUse;
};

// One rebuild, used for a single Run. The section table and the list of taken records are the
// state its steps share: each step narrows them down, and the writing steps rely on what the
// reading steps have settled, so their order is fixed.
class Rebuild {
 public:
  Rebuild(std::string base, const RebuildOptions& options, RebuildResult& result)
      : base_(std::move(base)), options_(options), result_(result) {}
  bool Run(std::string& error);

 private:
  bool ReadSections(int fd, std::string& error);
  void FindFree();
  void TakeRecords(int fd);
  bool ReadChain(int fd, int32_t ref, FileDbRecord& rec, std::vector<int32_t>& chain, std::string& why);
  void DropDuplicateKeys();
  bool WriteData(int oldFd, const std::string& to, std::string& error);
  bool WriteIndexes(const std::string& tmp, std::string& error);
  bool WriteKeywords(int fd, const std::string& qx);

  std::string base_;
  // Both references belong to the caller and must outlive this object.
  const RebuildOptions& options_;
  RebuildResult& result_;
  // The header as read, kept whole so that bytes the decoded fields do not cover pass unchanged
  // into the new file.
  uint8_t header_[S] = {};
  DataHeader h_;
  int32_t count_ = 0;              // records in the file
  std::vector<Section> sections_;  // index r - 1 for record r
  // The records taken, by ascending reference, with their four keys
  // packed (a length byte before each): a million records fit in memory
  // where their whole bytes would not; the bytes are read again for the
  // keyword index.
  struct TakenRecord {
    int32_t ref = 0;
    std::string keys;
  };
  std::vector<TakenRecord> taken_;
  static std::string_view Key(const TakenRecord& t, int k);
  void Release(int32_t ref);
  bool ReadAgain(int fd, int32_t ref, FileDbRecord& rec) const;
};

// Fills the header and one table entry per section, in file order. Lengths and links are stored as
// found; ReadChain tests them before they are used.
bool Rebuild::ReadSections(int fd, std::string& error) {
  FileInfo st;
  if (Files().Describe(fd, st) != 0 || st.size < S || !ReadAt(fd, 0, header_, size_t(S))) {
    error = base_ + ".DAT is too short for its header";
    return false;
  }
  h_ = keyed::DecodeDataHeader(header_);
  // Only the low byte of the key count is compared; the high byte does not decide whether this is
  // a file database.
  if (h_.recordLength != S || (h_.keyCount & 0xFF) != FileDbFormat::KeyCount) {
    error = base_ + ".DAT is not a file database (record length " + std::to_string(h_.recordLength) +
            ", " + std::to_string(h_.keyCount & 0xFF) + " keys)";
    return false;
  }
  // Records appended after the header was last written lie past its count.
  const int64_t whole = st.size / S - 1;
  // The header takes the first section, and a partial section at the end is dropped by the
  // division: a size of 10 * S + 7 gives 9 records. The limit keeps the offset of every record
  // within 32 bits.
  if (whole > INT32_MAX / S) {
    error = base_ + ".DAT is larger than a keyed file can be";
    return false;
  }
  count_ = int32_t(whole);
  sections_.resize(size_t(count_));
  std::vector<uint8_t> chunk(ReadChunk);
  // Record r lies at offset r * S because the header is section 0. With 5000 records the first
  // pass reads 1 to 4096 and the second the remaining 904.
  for (int64_t r = 1; r <= count_;) {
    const int64_t n = std::min<int64_t>(int64_t(ReadChunk / S), count_ - r + 1);
    if (!ReadAt(fd, r * S, chunk.data(), size_t(n * S))) {
      error = base_ + ".DAT cannot be read";
      return false;
    }
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* p = chunk.data() + i * S;
      Section& s = sections_[size_t(r + i - 1)];
      s.link = GetI32(p);
      s.mark = p[0];
      s.length = GetU16(p + keyed::SectionLengthOffset(S));
      s.next = GetI32(p + keyed::SectionNextOffset(S));
    }
    r += n;
  }
  return true;
}

// Marks free sections in two passes: first down the chain from the header, then, if the header is
// out of date, backwards from its first free section to those that link to it. This must come
// before TakeRecords, which tries whatever is still InUse as record data.
void Rebuild::FindFree() {
  auto valid = [&](int32_t r) { return r >= 1 && r <= count_; };
  // The header's chain, as far as it holds together.
  int32_t at = h_.firstFree;
  // The walk ends at the first link outside the file, which includes the end marker, or at a
  // section already marked, so a damaged chain that loops cannot hold it up.
  for (int64_t steps = 0; valid(at) && steps < count_; ++steps) {
    Section& s = sections_[size_t(at - 1)];
    if (s.state == Section::Free) break;
    s.state = Section::Free;
    at = s.link;
  }
  if (h_.modified == 0) return;
  // A header that was not written back has lost the records freed since:
  // each holds as its link the chain's head of its day, so they form a
  // chain that ends in the header's first free (or in the end marker when
  // the chain was empty).
  std::multimap<int32_t, int32_t> byLink;
  // The map answers the reverse question, which sections link to a given one. Sections found on
  // the header's chain are left out of it.
  for (int32_t r = 1; r <= count_; ++r)
    if (sections_[size_t(r - 1)].state == Section::InUse) byLink.emplace(sections_[size_t(r - 1)].link, r);
  // Say the header names 7, then 3 was freed with link 7 and 9 after it with link 3. Looking up 7
  // finds 3, looking up 3 finds 9, and nothing links to 9, so the search ends with both marked
  // free.
  std::vector<int32_t> heads{h_.firstFree};
  while (!heads.empty()) {
    const int32_t head = heads.back();
    heads.pop_back();
    auto [from, to] = byLink.equal_range(head);
    for (auto it = from; it != to; ++it) {
      Section& s = sections_[size_t(it->second - 1)];
      if (s.state != Section::InUse) continue;
      s.state = Section::Free;
      heads.push_back(it->second);
      result_.freed.push_back("section " + std::to_string(it->second) +
                              ": freed after the header was last written (its link leads into the free chain); kept free");
    }
  }
}

// Gathers a record's bytes into rec and its section numbers into chain, testing each section
// before copying from it. It changes no section's state, so a failure has nothing to undo; rec and
// chain may then be partly filled, and why says what was wrong. The returns use the comma
// operator: they set why, then answer false.
bool Rebuild::ReadChain(int fd, int32_t ref, FileDbRecord& rec, std::vector<int32_t>& chain, std::string& why) {
  uint8_t buf[S];
  size_t copied = 0;
  int32_t at = ref;
  chain.clear();
  std::set<int32_t> seen;
  while (at != 0) {
    if (at < 1 || at > count_) return why = "its chain leads to record " + std::to_string(at) + ", outside the file", false;
    const Section& s = sections_[size_t(at - 1)];
    // Sections of records read earlier are Taken by now, so a section claimed by two chains stays
    // with the one read first.
    if (s.state != Section::InUse) return why = "its chain leads to record " + std::to_string(at) + ", which is free or another record's", false;
    if (!seen.insert(at).second) return why = "its chain loops", false;
    const bool first = chain.empty();
    const int32_t room = first ? FirstCapacity : ContinuationCapacity;
    if (!first && s.mark != ContinuationMark) return why = "section " + std::to_string(at) + " is no continuation", false;
    // Bounds the copy on the reading side, within buf; the next test bounds it on the writing
    // side, within rec.bytes.
    if (s.length > room) return why = "section " + std::to_string(at) + " claims " + std::to_string(s.length) + " bytes", false;
    if (copied + s.length > FileDbFormat::MaxRecordLength) return why = "its chain is longer than a record", false;
    if (!ReadAt(fd, int64_t(at) * S, buf, sizeof buf)) return why = "section " + std::to_string(at) + " cannot be read", false;
    // With lengths 50 and 20, the first section fills bytes 0 to 49 of the record, and the second,
    // read from its byte 1, fills bytes 50 to 69.
    std::memcpy(rec.bytes + copied, buf + (first ? 0 : 1), s.length);
    copied += s.length;
    chain.push_back(at);
    at = s.next;
  }
  // The length stored in the chain and the length the record's own fields give must agree exactly,
  // which catches a chain that was cut short or joined to the wrong section.
  if (copied < FileDbFormat::FixedLength || copied != rec.RecLength())
    return why = "it holds " + std::to_string(copied) + " bytes, its fields call for " + std::to_string(rec.RecLength()), false;
  // The name is stored with its length in front, and 1 to 12 characters are accepted.
  const uint8_t nameLength = rec.bytes[FileDbFormat::FileNameOffset];
  if (nameLength == 0 || nameLength > 12) return why = "its file name has " + std::to_string(nameLength) + " characters", false;
  return true;
}

// Finds the records' first sections, reads each chain and keeps the keys of those that read whole.
// References are tried in ascending order, so taken_ ends up sorted by reference, which
// DropDuplicateKeys depends on.
void Rebuild::TakeRecords(int fd) {
  // A section some other section links to is a continuation; the others
  // in use begin a record.
  std::vector<bool> linked(size_t(count_) + 1, false);
  for (const Section& s : sections_)
    if (s.state == Section::InUse && s.next >= 1 && s.next <= count_) linked[size_t(s.next)] = true;
  for (int32_t r = 1; r <= count_; ++r) {
    // A section that another one links to is not tried as a record of its own, even if the chain
    // leading to it fails. It then stays InUse, and WriteData puts it on the free chain.
    if (sections_[size_t(r - 1)].state != Section::InUse || linked[size_t(r)]) continue;
    FileDbRecord rec;
    std::vector<int32_t> chain;
    std::string why;
    if (!ReadChain(fd, r, rec, chain, why)) {
      result_.leftOut.push_back("record " + std::to_string(r) + ": " + why + "; left out");
      continue;
    }
    // Marked only after the whole chain has passed, so a record left out does not take sections
    // away from a later one.
    for (int32_t c : chain) sections_[size_t(c - 1)].state = Section::Taken;
    TakenRecord t{r, {}};
    for (uint16_t k = 1; k <= FileDbFormat::KeyCount; ++k) {
      // Keys are cut to 35 bytes, so one byte is enough for the length in front. Comparing for
      // duplicates and writing the index both use this cut form.
      const std::string key = FileDbKey(rec, k).substr(0, 35);
      t.keys += char(key.size());
      t.keys += key;
    }
    taken_.push_back(std::move(t));
  }
}

// Steps over the k - 1 keys in front by their length bytes. With the keys AB and C packed as 2 A B
// 1 C, key 2 moves at to 3 and yields C. k counts from 1. The view points into t.keys and is good
// only while that string is neither changed nor moved.
std::string_view Rebuild::Key(const TakenRecord& t, int k) {
  size_t at = 0;
  for (int i = 1; i < k; ++i) at += 1 + uint8_t(t.keys[at]);
  return std::string_view(t.keys).substr(at + 1, uint8_t(t.keys[at]));
}

// Gives back the sections of a record that was taken and then dropped. It must run before
// WriteData, which would otherwise keep them as data that no index entry refers to.
void Rebuild::Release(int32_t ref) {
  for (int32_t at = ref; at >= 1 && at <= count_ && sections_[size_t(at - 1)].state == Section::Taken;
       at = sections_[size_t(at - 1)].next)
    sections_[size_t(at - 1)].state = Section::Free;
}

// Puts a taken record together again from the old data file. ref must come from taken_: ReadChain
// has already tested the links and lengths of such a chain, so links are followed here without a
// range test. False means a failed read or too many bytes.
bool Rebuild::ReadAgain(int fd, int32_t ref, FileDbRecord& rec) const {
  uint8_t buf[S];
  size_t copied = 0;
  bool first = true;
  for (int32_t at = ref; at != 0; at = sections_[size_t(at - 1)].next, first = false) {
    const Section& sec = sections_[size_t(at - 1)];
    if (!ReadAt(fd, int64_t(at) * S, buf, sizeof buf) || copied + sec.length > FileDbFormat::MaxRecordLength) return false;
    std::memcpy(rec.bytes + copied, buf + (first ? 0 : 1), sec.length);
    copied += sec.length;
  }
  return true;
}

// Leaves one record for each value of key 1 and of key 2, so that the index gets no equal keys
// there. Two empty keys count as equal too. Key 1 is settled first and its losers are removed, so
// a record already dropped cannot cost another one its place under key 2.
void Rebuild::DropDuplicateKeys() {
  for (int k : {1, 2}) {
    // Equal keys side by side, the lower reference first: it keeps the key.
    std::vector<uint32_t> order(taken_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort has to be stable: taken_ is in ascending order of reference, and only a stable sort
    // keeps it so among equal keys.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return Key(taken_[a], k) < Key(taken_[b], k); });
    std::vector<bool> drop(taken_.size(), false);
    for (size_t i = 1; i < order.size(); ++i) {
      // Steps back over dropped entries to the record that holds the key. If 4, 9 and 12 share a
      // key, 9 is compared with 4 and dropped; 12 then passes over 9, reaches 4 and is dropped as
      // well. Entry 0 is never dropped, so the walk always ends on a kept record.
      size_t owner = i - 1;
      while (owner > 0 && drop[order[owner]]) --owner;
      if (Key(taken_[order[i]], k) != Key(taken_[order[owner]], k)) continue;
      drop[order[i]] = true;
      result_.leftOut.push_back("record " + std::to_string(taken_[order[i]].ref) + ": its key " + std::to_string(k) +
                                " \"" + std::string(Key(taken_[order[i]], k)) + "\" is record " +
                                std::to_string(taken_[order[owner]].ref) + "'s; left out");
    }
    // The survivors keep their order, so the pass for key 2 and the later steps still find taken_
    // sorted by reference.
    std::vector<TakenRecord> kept;
    kept.reserve(taken_.size());
    for (size_t i = 0; i < taken_.size(); ++i) {
      if (drop[i])
        Release(taken_[i].ref);
      else
        kept.push_back(std::move(taken_[i]));
    }
    taken_ = std::move(kept);
  }
}

// Copies the old file section by section to the same positions, which keeps record numbers
// unchanged, and rewrites only the header and the links of free sections. Needs the final section
// states, so it runs after DropDuplicateKeys.
bool Rebuild::WriteData(int oldFd, const std::string& to, std::string& error) {
  FileHandle out(Files());
  if (const int code = Files().Create(to, FileSystem::CreateHow::Truncate, 0666, out.out()))
    return error = "cannot create " + to + ": " + Why(code), false;
  // Every section that no record took is free again; the chain runs up
  // through the file.
  std::vector<int32_t> freeList;
  for (int32_t r = 1; r <= count_; ++r)
    if (sections_[size_t(r - 1)].state != Section::Taken) freeList.push_back(r);
  DataHeader h = h_;
  // If 1, 2 and 4 of six sections are taken, the list is 3, 5, 6: the header names 3 with a count
  // of 3, 3 links to 5, 5 to 6, and 6 holds the end marker.
  h.firstFree = freeList.empty() ? keyed::EndOfChain : freeList.front();
  h.freeCount = int32_t(freeList.size());
  h.recordCount = count_;
  // The header now agrees with the file, so the engine will not take it for one that was never
  // written back.
  h.modified = 0;
  uint8_t head[S];
  // The old bytes go in first and the new fields over them; the other way round the old fields
  // would win.
  std::memcpy(head, header_, sizeof head);
  keyed::EncodeDataHeader(h, head);
  if (!WriteAt(out.fd(), 0, head, sizeof head)) return error = "cannot write " + to, false;
  std::vector<uint8_t> chunk(ReadChunk);
  size_t nextFree = 0;
  for (int64_t r = 1; r <= count_;) {
    const int64_t n = std::min<int64_t>(int64_t(ReadChunk / S), count_ - r + 1);
    if (!ReadAt(oldFd, r * S, chunk.data(), size_t(n * S))) return error = base_ + ".DAT cannot be read", false;
    for (int64_t i = 0; i < n; ++i) {
      const int32_t rec = int32_t(r + i);
      // A taken section is written back byte for byte, with its length and link to the next.
      if (sections_[size_t(rec - 1)].state == Section::Taken) continue;
      // Counted up before use, so that the link names the free section after this one. This works
      // because the loop meets free sections in the same order as freeList lists them.
      ++nextFree;
      PutI32(chunk.data() + i * S, nextFree < freeList.size() ? freeList[nextFree] : keyed::EndOfChain);
    }
    if (!WriteAt(out.fd(), r * S, chunk.data(), size_t(n * S))) return error = "cannot write " + to, false;
    r += n;
  }
  if (Files().Flush(out.fd()) != 0 || out.Close() != 0) return error = "cannot flush " + to, false;
  return true;
}

// Opens the new files through the keyed engine and adds every key of each taken record. WriteData
// must have finished, as the engine goes by the header it wrote. The engine reports through
// EngineOk and EngineError, so these are looked at after each call.
bool Rebuild::WriteIndexes(const std::string& tmp, std::string& error) {
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, tmp);
  if (!EngineOk || !kf) return error = "cannot open the new files " + tmp + " (engine error " + std::to_string(EngineError) + ")", false;
  for (uint16_t k = 1; k <= FileDbFormat::KeyCount; ++k) {
    // Keys in order: each insertion lands at the right edge of the tree.
    std::vector<uint32_t> order(taken_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return Key(taken_[a], k) < Key(taken_[b], k); });
    for (uint32_t i : order) {
      const int32_t ref = taken_[i].ref;
      AddKey(kf, k, ref, std::string(Key(taken_[i], k)));
      if (!EngineOk) {
        // The message is put together before the close, so it carries the code that AddKey left.
        error = "cannot add key " + std::to_string(k) + " of record " + std::to_string(ref) + " (engine error " +
                std::to_string(EngineError) + ")";
        CloseKeyedFile(kf);
        return false;
      }
    }
  }
  CloseKeyedFile(kf);
  // The close can fail too, and then the index cannot be relied on.
  if (!EngineOk) return error = "cannot close the new files (engine error " + std::to_string(EngineError) + ")", false;
  return true;
}

// Builds the keyword index from the full records, read again one at a time from the old data file
// at fd. Once Init has succeeded, every way out calls Done.
bool Rebuild::WriteKeywords(int fd, const std::string& qx) {
  // A leftover of an earlier attempt is made anew.
  if (const int code = Files().Unlink(qx); code != 0 && code != 2) return false;
  KeywordIndex index;
  if (!index.Init(qx)) return false;
  for (const TakenRecord& t : taken_) {
    FileDbRecord rec;
    if (!ReadAgain(fd, t.ref, rec)) {
      index.Done();
      return false;
    }
    // The callback calls AddKeyword before it looks at written, so later words are still tried
    // after a failure, and one failure is enough to keep the result false.
    bool written = true;
    ScanRecord(rec, t.ref, options_.indexLongDescriptions,
               [&](const std::string& word, int32_t r) { written = index.AddKeyword(word, r) && written; });
    if (!written) {
      index.Done();
      return false;
    }
  }
  index.Done();
  return true;
}

// Carries out the whole rebuild: refuse or read, settle which records stay, write and flush the
// new files, then rename them into place. The old data file stays open throughout, because both
// WriteData and WriteKeywords read from it.
bool Rebuild::Run(std::string& error) {
  const std::string dat = ResolveHostPath(base_ + ".DAT");
  const std::string ix = ResolveHostPath(base_ + ".IX");
  const std::string qx = ResolveHostPath(base_ + ".QX");
  if (!Exists(dat)) return error = base_ + ".DAT does not exist", false;
  // Asked before anything is read or written, so a refusal leaves no trace.
  const std::string obstacle = DiaObstacle(ResolveHostPath(base_ + ".DIA"));
  if (!obstacle.empty()) return error = obstacle, false;
  FileHandle in(Files());
  if (const int code = Files().Open(dat, false, in.out())) return error = "cannot open " + dat + ": " + Why(code), false;
  if (!ReadSections(in.fd(), error)) return false;
  FindFree();
  TakeRecords(in.fd());
  DropDuplicateKeys();

  // The new files beside the old ones, under names of their own.
  const size_t dot = dat.size() - 4;
  // The new names lie in the data file's own directory, which lets a rename put the file in place
  // without copying.
  const std::string tmp = dat.substr(0, dot) + "_RB";
  int32_t recordLength = 0;
  uint16_t keyCount = 0;
  std::vector<KeySpec> keys;
  FileDatabase().GetLayout(recordLength, keyCount, keys);
  // Whatever stops the rebuild from here leaves no new file behind.
  struct RemoveLeftovers {
    const std::string& tmp;
    // Runs on every return, success included; by then the renames have moved the files away and
    // the unlinks find nothing to remove.
    ~RemoveLeftovers() {
      for (const char* ext : {".DAT", ".IX", ".QX"})
        (void)Files().Unlink(tmp + ext);  // not made, or gone already
    }
  } leftovers{tmp};
  // WriteData afterwards creates the .DAT anew with the rebuilt contents, and only then can
  // WriteIndexes open the files and add keys.
  CreateKeyedFile(tmp, recordLength, keyCount, keys.data());
  if (!EngineOk) return error = "cannot create " + tmp + ".DAT (engine error " + std::to_string(EngineError) + ")", false;
  if (!WriteData(in.fd(), tmp + ".DAT", error) || !WriteIndexes(tmp, error)) return false;
  // A keyword index is rebuilt only where there was one; none is added to a database without it.
  const bool withKeywords = Exists(qx);
  if (withKeywords && !WriteKeywords(in.fd(), tmp + ".QX")) return error = "cannot write " + tmp + ".QX", false;
  // If the old index is missing, the new one is named after the data file as found on the host,
  // and below it takes its owner and mode from that file.
  const std::string newIx = Exists(ix) ? ix : dat.substr(0, dot) + ".IX";
  const std::string newQx = qx;
  if (!TakeOwnerAndMode(tmp + ".DAT", dat) || !TakeOwnerAndMode(tmp + ".IX", Exists(ix) ? ix : dat) ||
      (withKeywords && !TakeOwnerAndMode(tmp + ".QX", qx)))
    return error = "cannot give the new files the mode of the old ones", false;
  for (const char* ext : {".DAT", ".IX", ".QX"})
    if ((std::string(ext) != ".QX" || withKeywords) && !SyncFile(tmp + ext))
      return error = "cannot flush " + tmp + ext, false;
  // The new names must be durable before the first rename replaces an old file.
  if (!SyncDirectoryOf(dat)) return error = "cannot flush the directory of " + dat, false;
  Stage("new files flushed");

  // The swap: the data file last, so that until it is in place the old
  // data file decides how the database opens.
  if (withKeywords)
    if (const int code = Files().Rename(tmp + ".QX", newQx))
      return error = "cannot put " + newQx + " in place: " + Why(code), false;
  if (withKeywords) Stage("keyword index in place");
  if (const int code = Files().Rename(tmp + ".IX", newIx))
    return error = "cannot put " + newIx + " in place: " + Why(code), false;
  Stage("index in place");
  if (const int code = Files().Rename(tmp + ".DAT", dat))
    return error = "cannot put " + dat + " in place: " + Why(code), false;
  // The renames are done by now, so this failure cannot be reported as if nothing had changed; the
  // message says the data file is in place.
  if (!SyncDirectoryOf(dat)) return error = dat + " is in place, but its directory cannot be flushed", false;
  Stage("data file in place");
  result_.records = int64_t(taken_.size());
  result_.keywordIndex = withKeywords;
  return true;
}

}  // namespace

// Replaces any earlier hook for the whole process; passing an empty one turns it off.
void SetRebuildStageHook(RebuildStageHook hook) { stage_hook = std::move(hook); }

// Clears result, runs the rebuild, then has the checkers read the files now in place. The answer
// true means the rebuild was carried through; whether the outcome is sound is for the caller to
// see in verdict.
bool RebuildFileDatabase(const std::string& base, const RebuildOptions& options, RebuildResult& result,
                         std::string& error) {
  result = RebuildResult{};
  EngineForJob engine;
  if (!Rebuild(base, options, result).Run(error)) return false;
  result.verdict = keyed::CheckKeyedFile(base);
  // Adds its lines to those of the keyed file's check. Its own answer is not needed, since an
  // unsound index leaves lines in verdict.
  if (result.keywordIndex) CheckKeywordIndex(ResolveHostPath(base + ".QX"), result.verdict);
  return true;
}
