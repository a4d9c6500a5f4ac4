// Shared pieces of the fuzz targets.
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "db/keywordindex.h"
#include "keyed/engine.h"
#include "keyed/filecache.h"
#include "memfiles.h"
#include "platform/clock.h"
#include "platform/dosfile.h"

namespace fuzz {

namespace {

// Prints the text of errno, so call it straight after the call that failed.
[[noreturn]] void Die(const char* what, const std::string& name) {
  std::perror((std::string("fuzz: ") + what + " " + name).c_str());
  abort();
}

std::string ScratchParent() {
  struct stat st;
  // The directory must also be writable, or the choice falls to TMPDIR. A TMPDIR that is set but
  // empty counts as unset.
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  const char* tmp = ::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A global because the exit handler and the sanitizer's callback take no arguments.
std::string scratch_dir;

// Removes plain entries only. A subdirectory would survive unlink and make the final rmdir fail,
// so the scratch directory has to stay flat.
void RemoveScratchDirectory() {
  if (DIR* d = ::opendir(scratch_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") ::unlink((scratch_dir + "/" + n).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(scratch_dir.c_str());
}

}  // namespace

void EnterScratchDirectory(const char* target) {
  std::string tmpl = ScratchParent() + "/arvolen-" + target + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) Die("cannot make", tmpl);
  if (::chdir(tmpl.c_str()) != 0) Die("cannot enter", tmpl);
  scratch_dir = tmpl;
  std::atexit(RemoveScratchDirectory);
  // A sanitizer's report ends the process without the exit handlers.
  __sanitizer_set_death_callback(RemoveScratchDirectory);
  ResetMemoryFiles();
  // Lock waits and retry pauses advance a counter instead of the time.
  static TestClock clock;
  SetClock(&clock);
  // A few blocks are plenty for the small files of an input, and keep
  // eviction and write-back in play.
  keyed::SetFileCacheLimit(16 * keyed::CacheBlockSize);
}

void BeginInput() { ResetMemoryFiles(); }

// Closes leftover handles without complaint, so EndInput has to run while the scope is still
// alive; afterwards there is no leak left for it to find.
InputScope::~InputScope() { ResetMemoryFiles(); }

void EndInput() { CheckNoOpenHandles(); }

void PutFile(const std::string& name, std::string_view bytes) { PutMemoryFile(name, bytes); }

std::string GetFile(const std::string& name) {
  std::string bytes;
  GetMemoryFile(name, bytes);
  return bytes;
}

std::string_view ViewFile(const std::string& name) { return ViewMemoryFile(name); }

void RemoveFile(const std::string& name) { DosErase(name); }

// A relative name lands in the scratch directory, because EnterScratchDirectory made that the
// current one.
bool CopyToDisk(const std::string& name) {
  std::string bytes;
  if (!GetMemoryFile(name, bytes)) return false;
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("cannot create", name);
  size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Zero
  // counts as failure, which keeps the loop from spinning.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Die("cannot write", name);
    done += size_t(n);
  }
  ::close(fd);
  return true;
}

std::vector<std::optional<std::string_view>> SplitFiles(const uint8_t* data, size_t size,
                                                        size_t count) {
  // Every slot starts as nullopt. With count 3, "a" and one separator give "a", then an empty
  // file, then nullopt. The views point into data and live no longer than it does.
  std::vector<std::optional<std::string_view>> files(count);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < count; ++i) {
    size_t at = rest.find(FileSeparator);
    if (at == std::string_view::npos) {
      files[i] = rest;
      break;
    }
    files[i] = rest.substr(0, at);
    rest.remove_prefix(at + FileSeparator.size());
  }
  return files;
}

// A file that itself contains the separator comes back from SplitFiles as more than one.
std::string JoinFiles(const std::vector<std::string>& files) {
  std::string out;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += FileSeparator;
    out += files[i];
  }
  return out;
}

std::string CompactKeywordIndex(std::string_view qx) {
  using namespace KeywordIndexFormat;
  std::string entries;
  uint16_t count = 0;
  // The second condition drops a root cut off by the end of a short table. Bucket 3, for example,
  // is read from bytes 12 to 15 and becomes six bytes: 3, 0 and the root.
  for (uint32_t b = 0; b < BucketCount && 4 * b + 4 <= qx.size(); ++b) {
    const std::string_view root = qx.substr(4 * b, 4);
    if (root == std::string_view("\0\0\0\0", 4)) continue;
    entries += char(b & 0xFF);
    entries += char(b >> 8);
    entries += root;
    ++count;
  }
  std::string out{char(count & 0xFF), char(count >> 8)};
  // Without the min, substr would throw for an index shorter than its table.
  return out + entries + std::string(qx.substr(std::min<size_t>(qx.size(), TableSize)));
}

std::string ExpandKeywordIndex(std::string_view compact) {
  using namespace KeywordIndexFormat;
  if (compact.size() < 2) return std::string(compact);
  ByteReader r(compact);
  std::string qx(TableSize, '\0');
  const uint16_t count = r.Word();
  // The count comes from the input and may promise more entries than follow, so running out of
  // bytes also ends the loop.
  for (uint16_t i = 0; i < count && !r.Empty(); ++i) {
    // The modulo keeps the root inside the table: bucket 4097 becomes 1, at offset 4. A later
    // entry for the same bucket overwrites the earlier one.
    const uint32_t bucket = r.Word() % BucketCount;
    const std::string_view root = r.Take(4);
    // Replaces just as many bytes as were read, so a truncated root leaves the table's size
    // unchanged.
    qx.replace(4 * bucket, root.size(), root);
  }
  return qx + std::string(r.Take(compact.size()));
}

// The kind indexes counts unchecked, so it must be 0 to 3.
bool BuildKeyedSample(const std::string& base, int kind) {
  if (kind == 3) {
    const KeySpec keys[] = {{15, false}, {15, false}, {11, true}, {30, true}};
    CreateKeyedFile(base, 316, 4, keys);
  } else {
    const KeySpec keys[] = {{5, true}, {3, false}};
    CreateKeyedFile(base, 40, 2, keys);
  }
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base);
  if (!EngineOk) return false;
  const int counts[] = {8, 30, 70, 12};
  const int keyCount = kind == 3 ? 4 : 2;
  std::vector<uint8_t> bytes(1200, 'v');
  for (int i = 0; i < counts[kind]; ++i) {
    int32_t ref = 0;
    // Lengths must stay within the 1200-byte buffer: kind 3 peaks at 310 + 830 = 1140 for record
    // 10, the others stay below 200 and start with an empty record.
    const uint16_t length = kind == 3 ? uint16_t(310 + i * 83 % 900) : uint16_t(i * 37 % 200);
    AddVariableRecord(kf, ref, bytes.data(), length);
    // Odd indexes in a scattered order, even ones in the order of adding;
    // the file database's third index holds duplicates.
    for (int k = 1; k <= keyCount; ++k) {
      // 7919 shares no factor with 1000, so the scattered values do not repeat: records 1 and 2
      // get 919 and 838. In the third index, twelve records share four values, three each.
      const int value = k == 3 && kind == 3 ? i % 4 : k % 2 ? i * 7919 % 1000 : i;
      char key[16];
      std::snprintf(key, sizeof key, k % 2 ? "%05d" : "%03d", value);
      AddKey(kf, uint16_t(k), ref, key);
    }
  }
  CloseKeyedFile(kf);
  return EngineOk;
}

bool BuildSmallKeyedFile(const std::string& base) {
  const KeySpec keys[] = {{6, true}, {4, false}};
  CreateKeyedFile(base, 48, 2, keys);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base);
  if (!EngineOk) return false;
  std::vector<uint8_t> bytes(120, 'd');
  for (int i = 0; i < 20; ++i) {
    int32_t ref = 0;
    AddVariableRecord(kf, ref, bytes.data(), uint16_t(i * 11 % 120));
    char k1[8], k2[8];
    // Scatters the first index without repeats, as 97 is prime and exceeds the twenty records:
    // records 1 and 2 get 62 and 27.
    std::snprintf(k1, sizeof k1, "%06d", i * 7919 % 97);
    std::snprintf(k2, sizeof k2, "%04d", i);
    AddKey(kf, 1, ref, k1);
    AddKey(kf, 2, ref, k2);
  }
  CloseKeyedFile(kf);
  return EngineOk;
}

}  // namespace fuzz
