// Case-insensitive path resolution and the DOS drive map.
#include "platform/hostpath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/cp437.h"

namespace {

// Keys are upper-case letters: SetDrive() and MappedDrive() both fold the letter, so "c" and "C"
// reach one entry.
std::map<char, std::string> drive_map;

uint8_t FoldChar(uint8_t c) { return Cp437Upper(c); }

bool Exists(const std::string& p) {
  struct stat st;
  // lstat() does not follow links, so a dangling link still counts as existing and keeps its
  // spelling.
  return ::lstat(p.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& p) {
  struct stat st;
  // stat() follows links, so a link to a directory counts as one.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs of separators collapse: "/srv//wc/" gives "srv" and "wc". The leading and trailing slash
// are lost here, so ResolveHostPath() notes both before it splits.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The entry of dir matching name without case: exact first, then the first
// in byte order. Empty when there is none.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  std::string best;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (!HostNamesEqual(n, name)) continue;
      if (n == name) {
        best = n;
        break;
      }
      // readdir() promises no order, so the smallest name keeps the answer repeatable: for
      // "readme", "README" wins over "Readme".
      if (best.empty() || n < best) best = n;
    }
    ::closedir(d);
  }
  return best;
}

std::string ToSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The directory that must exist for a translated path: the path itself when
// it ends in '/', else everything up to its last '/'.
std::string DirectoryOf(const std::string& p) {
  if (!p.empty() && p.back() == '/') return p;
  size_t slash = p.find_last_of('/');
  // A bare name belongs to the current directory; "/x" gives "/".
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash + 1);
}

std::string Parent(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  size_t slash = d.find_last_of('/');
  // The inference loop in TranslateDosPath() ends at "/", so a name with no parent left gives that
  // too.
  if (slash == std::string::npos || slash == 0) return "/";
  return d.substr(0, slash);
}

std::string Join(const std::string& base, const std::string& rest) {
  if (base.empty()) return rest;
  if (base.back() == '/') return base + rest;
  return base + "/" + rest;
}

}  // namespace

bool HostNamesEqual(const std::string& a, const std::string& b) {
  // Folding maps byte to byte, so names of different length can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldChar(uint8_t(a[i])) != FoldChar(uint8_t(b[i]))) return false;
  return true;
}

std::string ResolveHostPath(const std::string& input) {
  std::string path = ToSlashes(input);
  if (path.empty()) return path;
  bool absolute = path[0] == '/';
  bool trailing = path.back() == '/';
  std::string out = absolute ? "/" : "";
  bool searching = true;  // once a component is missing, the rest stays as written
  for (const std::string& comp : SplitComponents(path)) {
    std::string next = out.empty() ? comp : Join(out, comp);
    // "." and ".." are taken as they stand, because MatchInDirectory() skips both and a failed
    // match would end the search.
    if (searching && comp != "." && comp != ".." && !Exists(next)) {
      std::string match = MatchInDirectory(out, comp);
      if (!match.empty()) {
        next = out.empty() ? match : Join(out, match);
      } else {
        searching = false;
      }
    }
    out = next;
  }
  // DirectoryOf() tells a directory from a file name by this slash, so it has to survive the
  // split.
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}

void ClearDriveMap() { drive_map.clear(); }

void SetDrive(char letter, const std::string& dir) {
  drive_map[char(std::toupper(uint8_t(letter)))] = dir;
}

std::optional<std::string> MappedDrive(char letter) {
  auto it = drive_map.find(char(std::toupper(uint8_t(letter))));
  if (it == drive_map.end()) return std::nullopt;
  return it->second;
}

bool ParseDriveSpec(const std::string& mapping, std::string& error) {
  size_t start = 0;
  // With "C=/a;D=/b" start goes 0, 5, 10 and passes the size of 9. Empty items, as after a closing
  // ';', are skipped.
  while (start <= mapping.size()) {
    size_t end = mapping.find(';', start);
    if (end == std::string::npos) end = mapping.size();
    std::string item = mapping.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    // The shortest item accepted is "C=/". Items ahead of a bad one are already in the map when
    // this returns false.
    if (item.size() < 3 || !std::isalpha(uint8_t(item[0])) || item[1] != '=' || item[2] != '/') {
      error = "Bad drive mapping \"" + item + "\": write it as C=/absolute/directory";
      return false;
    }
    SetDrive(item[0], item.substr(2));
  }
  return true;
}

bool LoadDriveMapFromEnvironment(std::string& error) {
  const char* v = std::getenv("ARVOLEN_DRIVES");
  // Unset and empty both succeed and leave the map as it was.
  if (!v || !*v) return true;
  return ParseDriveSpec(v, error);
}

TranslatedPath TranslateDosPath(const std::string& dosPath, const std::string& homeDir) {
  TranslatedPath r;
  std::string p = ToSlashes(dosPath);
  std::string root = "/";
  // Only the directory has to exist, so the name of a file yet to be created translates too. The
  // root is resolved like the path, so that both carry the same spelling.
  auto finish = [&](const std::string& local) {
    r.path = ResolveHostPath(local);
    r.ok = IsDirectory(DirectoryOf(r.path));
    if (r.ok) r.root = ResolveHostPath(root);
    return r.ok;
  };
  if (p.empty()) {
    r.error = "An empty path cannot be resolved";
    return r;
  }
  // Must come before the test for a local absolute path, which would also accept "//server/vol".
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
    r.error = "Cannot resolve network path " + dosPath + ": map it to a local directory";
    return r;
  }
  if (p[0] == '/') {
    if (!finish(p)) r.error = "Directory of " + dosPath + " does not exist";
    return r;
  }
  if (p.size() >= 2 && std::isalpha(uint8_t(p[0])) && p[1] == ':') {
    char letter = char(std::toupper(uint8_t(p[0])));
    // Without its leading slashes the rest can be joined below any base; "C:NAME" and "C:\NAME"
    // come out alike.
    std::string rest = p.substr(2);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    // A mapped drive is final: when the path is not found there, no ancestor is tried.
    if (auto base = MappedDrive(letter)) {
      root = *base;
      if (finish(Join(*base, rest))) return r;
      r.error = "Cannot find " + dosPath + " under drive " + std::string(1, letter) + "=" + *base +
                ": correct the mapping with --drive " + std::string(1, letter) + "=DIR";
      return r;
    }
    std::string anc = homeDir.empty() ? std::string("/") : ToSlashes(homeDir);
    // Climbs from the home directory to "/". With home "/srv/bbs/wc", "C:\WC\FILES\" is tried as
    // "/srv/bbs/wc/WC/FILES/", then as "/srv/bbs/WC/FILES/", which resolves to
    // "/srv/bbs/wc/FILES/" if that exists; root is then "/srv/bbs".
    for (;;) {
      root = anc;
      if (finish(Join(anc, rest))) return r;
      if (anc == "/") break;
      anc = Parent(anc);
    }
    r.ok = false;
    // finish() left the last candidate here.
    r.path.clear();
    r.error = "Cannot find " + dosPath + ": map drive " + std::string(1, letter) + " with --drive " +
              std::string(1, letter) + "=DIR or ARVOLEN_DRIVES=" + std::string(1, letter) + "=DIR";
    return r;
  }
  root = ToSlashes(homeDir);
  if (!finish(Join(ToSlashes(homeDir), p))) r.error = "Cannot find " + dosPath + " in the home directory";
  return r;
}

// Works on the text alone, without touching the disk.
std::string DirectoryPart(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) {
    // "C:NAME": the drive stays.
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
  }
  // A root keeps its separator: "\NAME", "/srv", "C:\NAME".
  if (sep == 0) return path.substr(0, 1);
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, sep);
}
