// Describing a directory tree entry by entry.
#include "support/tree_digest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <vector>

#include "support/tempdir.h"

namespace {

// FNV-1a over the whole file; enough to tell two contents apart in a test.
std::string ContentHash(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  uint64_t h = 1469598103934665603ull;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) h = (h ^ uint8_t(buf[i])) * 1099511628211ull;
  }
  ::close(fd);
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string Describe(const std::string& path, const struct stat& st) {
  char head[96];
  std::snprintf(head, sizeof head, "mode=%o uid=%u gid=%u size=%lld ", unsigned(st.st_mode),
                unsigned(st.st_uid), unsigned(st.st_gid), static_cast<long long>(st.st_size));
  std::string d = head;
  if (S_ISREG(st.st_mode)) {
    d += "content=" + ContentHash(path);
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    d += "link=" + std::string(target, n > 0 ? size_t(n) : 0);
  }
  return d;
}

void Walk(const std::string& root, const std::string& below, const std::set<std::string>& ignore,
          TreeDigest& out) {
  DIR* d = ::opendir((root + below).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    const std::string rel = below + n;
    if (ignore.count(rel)) continue;
    struct stat st;
    if (::lstat((root + rel).c_str(), &st) != 0) continue;
    out[rel] = Describe(root + rel, st);
    if (S_ISDIR(st.st_mode)) Walk(root, rel + "/", ignore, out);
  }
}

}  // namespace

TreeDigest DigestTree(const std::string& root, const std::set<std::string>& ignore) {
  TreeDigest out;
  std::string r = root;
  if (r.empty() || r.back() != '/') r += '/';
  Walk(r, "", ignore, out);
  return out;
}

std::map<std::string, std::string> TreeContents(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    const std::string rel = fs::relative(it->path(), dir).string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = "mode " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode))
      what += "-> " + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      what += "<dir>";
    else if (S_ISREG(st.st_mode))
      what += ReadWholeFile(path);
    out[rel] = what;
  }
  return out;
}
