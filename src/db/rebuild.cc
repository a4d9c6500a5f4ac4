// The rebuild of a file database: read the sections, take the records,
// write new files beside the old ones, swap them in.
#include "db/rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "platform/hostpath.h"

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
constexpr int32_t ContinuationCapacity = keyed::ContinuationCapacity(S);
constexpr size_t ReadChunk = size_t(S) * 4096;

// A file descriptor closed at the end of its scope.
RebuildStageHook stage_hook;

void Stage(const char* name) {
  if (stage_hook) stage_hook(name);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadAt(int fd, int64_t offset, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, static_cast<uint8_t*>(buf) + got, len - got, off_t(offset + int64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

bool WriteAt(int fd, int64_t offset, const void* buf, size_t len) {
  size_t put = 0;
  while (put < len) {
    const ssize_t n = ::pwrite(fd, static_cast<const uint8_t*>(buf) + put, len - put, off_t(offset + int64_t(put)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += size_t(n);
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool SyncFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Gives the file at path the owner and mode of the file at like, so that
// the host's accounts keep the access they had.
void TakeOwnerAndMode(const std::string& path, const std::string& like) {
  struct stat st;
  if (::stat(like.c_str(), &st) != 0) return;
  if (::chown(path.c_str(), st.st_uid, st.st_gid) != 0) {
    // Only root may give a file away; the mode still follows.
  }
  ::chmod(path.c_str(), st.st_mode & 07777);
}

void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Why the database must not be rebuilt now, from BASE.DIA; empty when it may.
std::string DiaObstacle(const std::string& dia) {
  if (!Exists(dia)) return {};
  Fd fd(::open(dia.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return dia + " cannot be opened: " + std::strerror(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return dia + " cannot be read";
  if (st.st_size > 1) {
    uint8_t head[keyed::DiaHeadSize] = {};
    if (!ReadAt(fd.get(), 0, head, sizeof head) || GetU16(head + DiaMarkerOffset) != DiaTableMarker)
      return dia + " holds a pending journal: open the database in save mode first, which rolls it back";
  }
  for (int s = 1; s <= MaxStationsDefault; ++s) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = off_t(keyed::StationByteOffset(s));
    probe.l_len = 1;
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
      return "station " + std::to_string(s) + " has the database open: close it on every node first";
  }
  return {};
}

// What pass 1 keeps of every section: its first bytes and its trailer.
struct Section {
  int32_t link = 0;   // bytes 0-3: the free-chain link while free
  uint8_t mark = 0;   // byte 0
  uint16_t length = 0;
  int32_t next = 0;
  enum State : uint8_t { InUse, Free, Taken } state = InUse;
};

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
  const RebuildOptions& options_;
  RebuildResult& result_;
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

bool Rebuild::ReadSections(int fd, std::string& error) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < S || !ReadAt(fd, 0, header_, size_t(S))) {
    error = base_ + ".DAT is too short for its header";
    return false;
  }
  h_ = keyed::DecodeDataHeader(header_);
  if (h_.recordLength != S || (h_.keyCount & 0xFF) != FileDbFormat::KeyCount) {
    error = base_ + ".DAT is not a file database (record length " + std::to_string(h_.recordLength) +
            ", " + std::to_string(h_.keyCount & 0xFF) + " keys)";
    return false;
  }
  // Records appended after the header was last written lie past its count.
  const int64_t whole = st.st_size / S - 1;
  if (whole > INT32_MAX / S) {
    error = base_ + ".DAT is larger than a keyed file can be";
    return false;
  }
  count_ = int32_t(whole);
  sections_.resize(size_t(count_));
  std::vector<uint8_t> chunk(ReadChunk);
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

void Rebuild::FindFree() {
  auto valid = [&](int32_t r) { return r >= 1 && r <= count_; };
  // The header's chain, as far as it holds together.
  int32_t at = h_.firstFree;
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
  for (int32_t r = 1; r <= count_; ++r)
    if (sections_[size_t(r - 1)].state == Section::InUse) byLink.emplace(sections_[size_t(r - 1)].link, r);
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

bool Rebuild::ReadChain(int fd, int32_t ref, FileDbRecord& rec, std::vector<int32_t>& chain, std::string& why) {
  uint8_t buf[S];
  size_t copied = 0;
  int32_t at = ref;
  chain.clear();
  std::set<int32_t> seen;
  while (at != 0) {
    if (at < 1 || at > count_) return why = "its chain leads to record " + std::to_string(at) + ", outside the file", false;
    const Section& s = sections_[size_t(at - 1)];
    if (s.state != Section::InUse) return why = "its chain leads to record " + std::to_string(at) + ", which is free or another record's", false;
    if (!seen.insert(at).second) return why = "its chain loops", false;
    const bool first = chain.empty();
    const int32_t room = first ? FirstCapacity : ContinuationCapacity;
    if (!first && s.mark != ContinuationMark) return why = "section " + std::to_string(at) + " is no continuation", false;
    if (s.length > room) return why = "section " + std::to_string(at) + " claims " + std::to_string(s.length) + " bytes", false;
    if (copied + s.length > FileDbFormat::MaxRecordLength) return why = "its chain is longer than a record", false;
    if (!ReadAt(fd, int64_t(at) * S, buf, sizeof buf)) return why = "section " + std::to_string(at) + " cannot be read", false;
    std::memcpy(rec.bytes + copied, buf + (first ? 0 : 1), s.length);
    copied += s.length;
    chain.push_back(at);
    at = s.next;
  }
  if (copied < FileDbFormat::FixedLength || copied != rec.RecLength())
    return why = "it holds " + std::to_string(copied) + " bytes, its fields call for " + std::to_string(rec.RecLength()), false;
  const uint8_t nameLength = rec.bytes[FileDbFormat::FileNameOffset];
  if (nameLength == 0 || nameLength > 12) return why = "its file name has " + std::to_string(nameLength) + " characters", false;
  return true;
}

void Rebuild::TakeRecords(int fd) {
  // A section some other section links to is a continuation; the others
  // in use begin a record.
  std::vector<bool> linked(size_t(count_) + 1, false);
  for (const Section& s : sections_)
    if (s.state == Section::InUse && s.next >= 1 && s.next <= count_) linked[size_t(s.next)] = true;
  for (int32_t r = 1; r <= count_; ++r) {
    if (sections_[size_t(r - 1)].state != Section::InUse || linked[size_t(r)]) continue;
    FileDbRecord rec;
    std::vector<int32_t> chain;
    std::string why;
    if (!ReadChain(fd, r, rec, chain, why)) {
      result_.leftOut.push_back("record " + std::to_string(r) + ": " + why + "; left out");
      continue;
    }
    for (int32_t c : chain) sections_[size_t(c - 1)].state = Section::Taken;
    TakenRecord t{r, {}};
    for (uint16_t k = 1; k <= FileDbFormat::KeyCount; ++k) {
      const std::string key = FileDbKey(rec, k).substr(0, 35);
      t.keys += char(key.size());
      t.keys += key;
    }
    taken_.push_back(std::move(t));
  }
}

std::string_view Rebuild::Key(const TakenRecord& t, int k) {
  size_t at = 0;
  for (int i = 1; i < k; ++i) at += 1 + uint8_t(t.keys[at]);
  return std::string_view(t.keys).substr(at + 1, uint8_t(t.keys[at]));
}

void Rebuild::Release(int32_t ref) {
  for (int32_t at = ref; at >= 1 && at <= count_ && sections_[size_t(at - 1)].state == Section::Taken;
       at = sections_[size_t(at - 1)].next)
    sections_[size_t(at - 1)].state = Section::Free;
}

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

void Rebuild::DropDuplicateKeys() {
  for (int k : {1, 2}) {
    // Equal keys side by side, the lower reference first: it keeps the key.
    std::vector<uint32_t> order(taken_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return Key(taken_[a], k) < Key(taken_[b], k); });
    std::vector<bool> drop(taken_.size(), false);
    for (size_t i = 1; i < order.size(); ++i) {
      size_t owner = i - 1;
      while (owner > 0 && drop[order[owner]]) --owner;
      if (Key(taken_[order[i]], k) != Key(taken_[order[owner]], k)) continue;
      drop[order[i]] = true;
      result_.leftOut.push_back("record " + std::to_string(taken_[order[i]].ref) + ": its key " + std::to_string(k) +
                                " \"" + std::string(Key(taken_[order[i]], k)) + "\" is record " +
                                std::to_string(taken_[order[owner]].ref) + "'s; left out");
    }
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

bool Rebuild::WriteData(int oldFd, const std::string& to, std::string& error) {
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return error = "cannot create " + to + ": " + std::strerror(errno), false;
  // Every section that no record took is free again; the chain runs up
  // through the file.
  std::vector<int32_t> freeList;
  for (int32_t r = 1; r <= count_; ++r)
    if (sections_[size_t(r - 1)].state != Section::Taken) freeList.push_back(r);
  DataHeader h = h_;
  h.firstFree = freeList.empty() ? keyed::EndOfChain : freeList.front();
  h.freeCount = int32_t(freeList.size());
  h.recordCount = count_;
  h.modified = 0;
  uint8_t head[S];
  std::memcpy(head, header_, sizeof head);
  keyed::EncodeDataHeader(h, head);
  if (!WriteAt(out.get(), 0, head, sizeof head)) return error = "cannot write " + to, false;
  std::vector<uint8_t> chunk(ReadChunk);
  size_t nextFree = 0;
  for (int64_t r = 1; r <= count_;) {
    const int64_t n = std::min<int64_t>(int64_t(ReadChunk / S), count_ - r + 1);
    if (!ReadAt(oldFd, r * S, chunk.data(), size_t(n * S))) return error = base_ + ".DAT cannot be read", false;
    for (int64_t i = 0; i < n; ++i) {
      const int32_t rec = int32_t(r + i);
      if (sections_[size_t(rec - 1)].state == Section::Taken) continue;
      ++nextFree;
      PutI32(chunk.data() + i * S, nextFree < freeList.size() ? freeList[nextFree] : keyed::EndOfChain);
    }
    if (!WriteAt(out.get(), r * S, chunk.data(), size_t(n * S))) return error = "cannot write " + to, false;
    r += n;
  }
  if (::fsync(out.get()) != 0) return error = "cannot flush " + to, false;
  return true;
}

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
        error = "cannot add key " + std::to_string(k) + " of record " + std::to_string(ref) + " (engine error " +
                std::to_string(EngineError) + ")";
        CloseKeyedFile(kf);
        return false;
      }
    }
  }
  CloseKeyedFile(kf);
  if (!EngineOk) return error = "cannot close the new files (engine error " + std::to_string(EngineError) + ")", false;
  return true;
}

bool Rebuild::WriteKeywords(int fd, const std::string& qx) {
  ::unlink(qx.c_str());
  KeywordIndex index;
  if (!index.Init(qx)) return false;
  for (const TakenRecord& t : taken_) {
    FileDbRecord rec;
    if (!ReadAgain(fd, t.ref, rec)) {
      index.Done();
      return false;
    }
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

bool Rebuild::Run(std::string& error) {
  const std::string dat = ResolveHostPath(base_ + ".DAT");
  const std::string ix = ResolveHostPath(base_ + ".IX");
  const std::string qx = ResolveHostPath(base_ + ".QX");
  if (!Exists(dat)) return error = base_ + ".DAT does not exist", false;
  const std::string obstacle = DiaObstacle(ResolveHostPath(base_ + ".DIA"));
  if (!obstacle.empty()) return error = obstacle, false;
  Fd in(::open(dat.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return error = "cannot open " + dat + ": " + std::strerror(errno), false;
  if (!ReadSections(in.get(), error)) return false;
  FindFree();
  TakeRecords(in.get());
  DropDuplicateKeys();

  // The new files beside the old ones, under names of their own.
  const size_t dot = dat.size() - 4;
  const std::string tmp = dat.substr(0, dot) + "_RB";
  int32_t recordLength = 0;
  uint16_t keyCount = 0;
  std::vector<KeySpec> keys;
  FileDatabase().GetLayout(recordLength, keyCount, keys);
  // Whatever stops the rebuild from here leaves no new file behind.
  struct RemoveLeftovers {
    const std::string& tmp;
    ~RemoveLeftovers() {
      for (const char* ext : {".DAT", ".IX", ".QX"}) ::unlink((tmp + ext).c_str());
    }
  } leftovers{tmp};
  CreateKeyedFile(tmp, recordLength, keyCount, keys.data());
  if (!EngineOk) return error = "cannot create " + tmp + ".DAT (engine error " + std::to_string(EngineError) + ")", false;
  if (!WriteData(in.get(), tmp + ".DAT", error) || !WriteIndexes(tmp, error)) return false;
  const bool withKeywords = Exists(qx);
  if (withKeywords && !WriteKeywords(in.get(), tmp + ".QX")) return error = "cannot write " + tmp + ".QX", false;
  const std::string newIx = Exists(ix) ? ix : dat.substr(0, dot) + ".IX";
  const std::string newQx = qx;
  TakeOwnerAndMode(tmp + ".DAT", dat);
  TakeOwnerAndMode(tmp + ".IX", Exists(ix) ? ix : dat);
  if (withKeywords) TakeOwnerAndMode(tmp + ".QX", qx);
  for (const char* ext : {".DAT", ".IX", ".QX"})
    if ((std::string(ext) != ".QX" || withKeywords) && !SyncFile(tmp + ext))
      return error = "cannot flush " + tmp + ext, false;
  SyncDirectoryOf(dat);
  Stage("new files flushed");

  // The swap: the data file last, so that until it is in place the old
  // data file decides how the database opens.
  if (withKeywords && ::rename((tmp + ".QX").c_str(), newQx.c_str()) != 0)
    return error = "cannot put " + newQx + " in place: " + std::strerror(errno), false;
  if (withKeywords) Stage("keyword index in place");
  if (::rename((tmp + ".IX").c_str(), newIx.c_str()) != 0)
    return error = "cannot put " + newIx + " in place: " + std::strerror(errno), false;
  Stage("index in place");
  if (::rename((tmp + ".DAT").c_str(), dat.c_str()) != 0)
    return error = "cannot put " + dat + " in place: " + std::strerror(errno), false;
  SyncDirectoryOf(dat);
  Stage("data file in place");
  result_.records = int64_t(taken_.size());
  result_.keywordIndex = withKeywords;
  return true;
}

}  // namespace

void SetRebuildStageHook(RebuildStageHook hook) { stage_hook = std::move(hook); }

bool RebuildFileDatabase(const std::string& base, const RebuildOptions& options, RebuildResult& result,
                         std::string& error) {
  result = RebuildResult{};
  EngineForJob engine;
  if (!Rebuild(base, options, result).Run(error)) return false;
  result.verdict = keyed::CheckKeyedFile(base);
  if (result.keywordIndex) CheckKeywordIndex(ResolveHostPath(base + ".QX"), result.verdict);
  return true;
}
