// Forked stations and keyed-file snapshots.
#include "support/keyed_stations.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "keyed/engine.h"
#include "keyed/reader.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace keyedtest {

// Forks: the child runs body and never returns from here, while the parent goes on with the test.
// One pipe runs each way, and in_ and out_ are set on both sides so that Send and Receive work the
// same in either process.
Station::Station(const std::function<int(Station&)>& body) {
  if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) std::abort();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  // Each side closes the two ends it doesn't use. If the parent kept the child's writing end open,
  // Receive would not see the end of the stream when the child is gone.
  if (pid_ == 0) {
    ::close(toChild_[1]);
    ::close(toParent_[0]);
    in_ = toChild_[0];
    out_ = toParent_[1];
    // The child starts with the real clock and a stopped engine.
    SetClock(nullptr);
    if (EngineStarted()) ExitEngine();
    // Body's answer becomes the exit status that Wait reports. _exit skips the exit handlers and
    // static destructors copied from the parent, which belong to the test process.
    int code = body(*this);
    ::_exit(code);
  }
  ::close(toChild_[0]);
  ::close(toParent_[1]);
  in_ = toParent_[0];
  out_ = toChild_[1];
}

// A station still running is killed and then waited for, so a failed test leaves no process
// behind.
Station::~Station() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void Station::Send(const std::string& line) {
  std::string s = line + "\n";
  size_t at = 0;
  while (at < s.size()) {
    // A write may take only part of the line, so the rest is sent in further rounds. On an error
    // the remainder is dropped without a report.
    ssize_t n = ::write(out_, s.data() + at, s.size() - at);
    if (n <= 0) return;
    at += size_t(n);
  }
}

// One read may bring several lines; what follows the first newline stays in buffered_ for the next
// call. If "a\nb\n" arrives at once, the first call answers "a" and the second "b" without
// reading.
std::string Station::Receive() {
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    pollfd p{in_, POLLIN, 0};
    // Waits up to 60 seconds for each read. A timeout, an error and a closed pipe all answer "",
    // the same as an empty line, so a station's messages should not be empty.
    if (::poll(&p, 1, 60000) <= 0) return "";
    char buf[256];
    ssize_t n = ::read(in_, buf, sizeof buf);
    if (n <= 0) return "";
    buffered_.append(buf, size_t(n));
  }
}

int Station::Wait() {
  if (!waited_) {
    // Tries again when waitpid is interrupted by a signal.
    while (::waitpid(pid_, &status_, 0) < 0) {
    }
    waited_ = true;
  }
  // A child ended by a signal, such as SIGKILL, answers -1. The status is kept, so later calls
  // give the same answer.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

namespace {

using namespace keyed;

std::string N(int64_t v) { return std::to_string(v); }

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// In-order walk of one tree, one line per page visit.
bool WalkTree(const KeyedFileReader& r, int k, int32_t page, int depth, std::string& out) {
  if (page == 0) return true;
  // Ends the walk in a damaged tree whose pages point back at each other.
  if (depth > MaxTreeDepth) return false;
  Page p;
  if (!r.ReadPage(k, page, p)) return false;
  out += "  page " + N(page) + " depth " + N(depth) + " count " + N(p.count) + "\n";
  // The left child comes first, then each entry followed by its right child, which lists the keys
  // in index order. Entries count from 1.
  if (!WalkTree(r, k, p.left, depth + 1, out)) return false;
  for (int i = 1; i <= p.count; ++i) {
    out += "    " + Hex(p.e[i].key, p.e[i].len) + " " + N(p.e[i].ref) + "\n";
    if (!WalkTree(r, k, p.e[i].child, depth + 1, out)) return false;
  }
  return true;
}

}  // namespace

// Puts the file's logical state into text: header, free chain, records in use, then each key's
// header, free pages and tree. Contents of free records are left out, so files that differ only
// there compare equal. Damage is written into the text instead of being thrown.
std::string KeyedSnapshot(const std::string& name) {
  KeyedFileReader r;
  std::string error;
  if (!r.Open(name, error)) return "unreadable: " + error;
  const DataHeader& h = r.data();
  std::string out = "data first " + N(h.firstFree) + " free " + N(h.freeCount) + " count " +
                    N(h.recordCount) + " modified " + N(h.modified) + "\n";
  std::set<int32_t> freeRecords;
  out += "free records:";
  // The counter bounds a chain that runs in a circle: with 3 records at most 4 links are followed.
  for (int32_t at = h.firstFree, n = 0; at != EndOfChain && n <= h.recordCount; ++n) {
    uint8_t link[4];
    if (at < 1 || at > h.recordCount || !r.ReadData(RecordOffset(at, h.recordLength), link, 4))
      return out + " broken at " + N(at);
    out.append(1, ' ').append(N(at));
    freeRecords.insert(at);
    // The first four bytes of a free record hold the number of the next free one.
    at = GetI32(link);
  }
  out += "\n";
  std::vector<uint8_t> rec(size_t(h.recordLength));
  for (int32_t i = 1; i <= h.recordCount; ++i) {
    if (freeRecords.count(i)) continue;
    if (!r.ReadData(RecordOffset(i, h.recordLength), rec.data(), rec.size()))
      return out + "record " + N(i) + " unreadable\n";
    out += "record " + N(i) + " " + Hex(rec.data(), rec.size()) + "\n";
  }
  for (int k = 1; k <= r.keyCount(); ++k) {
    const IndexHeader& x = r.index(k);
    out += "key " + N(k) + " first " + N(x.firstFree) + " free " + N(x.freeCount) + " pages " +
           N(x.pageCount) + " root " + N(x.root) + " total " + N(x.keyTotal) + "\n";
    out += " free pages:";
    for (int32_t at = x.firstFree, n = 0; at != EndOfChain && n <= x.pageCount; ++n) {
      int32_t link = 0;
      if (!r.ReadPageLink(k, at, link)) return out + " broken at " + N(at);
      out.append(1, ' ').append(N(at));
      at = link;
    }
    out += "\n";
    if (!WalkTree(r, k, x.root, 1, out)) out += "  tree unreadable\n";
  }
  return out;
}

// Shows the line around the first difference from both texts. For "a\nbc\n" and "a\nbd\n" they
// part at offset 3, the line starts at 2, and the answer names "bc" and "bd".
std::string SnapshotDiff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  size_t line = got.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  auto lineAt = [&](const std::string& s) {
    // One text may end where the other goes on.
    if (line >= s.size()) return std::string("(end)");
    return s.substr(line, s.find('\n', line) - line);
  };
  return "got  " + lineAt(got) + "\nwant " + lineAt(want);
}

}  // namespace keyedtest

#include <signal.h>

#include "support/file_faults.h"

namespace keyedtest {

namespace {

// Kept outside the class because DosWriteHook is a plain function pointer and can't carry an
// object. Counters therefore share these values, and only one should be alive at a time.
int64_t write_count = 0, fail_at = 0, kill_at = 0;

bool CountWrite() {
  ++write_count;
  // Strikes before the write is carried out, so with KillAt(3) two writes have been let through
  // and the third has not.
  if (write_count == kill_at) ::raise(SIGKILL);
  // Only the one write fails: after FailAt(3) the fourth goes through again. Counting starts at 1,
  // so 0 switches either limit off.
  return write_count != fail_at;
}

}  // namespace

ScopedWriteCounter::ScopedWriteCounter() {
  // Cleared before the hook goes in, so numbers given to FailAt and KillAt count from this
  // object's construction.
  write_count = fail_at = kill_at = 0;
  keyed::SetDosWriteHook(CountWrite);
}

ScopedWriteCounter::~ScopedWriteCounter() { keyed::SetDosWriteHook(nullptr); }

int64_t ScopedWriteCounter::writes() const { return write_count; }
void ScopedWriteCounter::FailAt(int64_t n) { fail_at = n; }
void ScopedWriteCounter::KillAt(int64_t n) { kill_at = n; }

}  // namespace keyedtest
