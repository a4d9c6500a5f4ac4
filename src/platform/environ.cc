// Environment lookup, the PATH search and the free-memory figure.
#include "platform/environ.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/hostpath.h"

namespace {

// Looks up environment values, finds a file by name in a list of directories and reads the
// available memory from /proc. The search tries the current directory, then the program's own,
// then those of PATH in order, and the first match wins. A directory stored here by
// SetProgramDirectory replaces the one taken from /proc/self/exe.
std::string program_dir;

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string OwnDirectory() {
  if (!program_dir.empty()) return program_dir;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the string is built from the count n.
  if (n <= 0) return {};
  std::string exe(buf, size_t(n));
  size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool FindIn(const std::string& dir, const std::string& name, std::string& full) {
  if (dir.empty()) return false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // An exact spelling wins at once. Otherwise the smallest name in byte order is kept, so the
    // result does not depend on readdir's order: "Wildcat.exe" beats "wildcat.exe".
    if (HostNamesEqual(n, name) && (best.empty() || n == name || n < best)) {
      best = n;
      if (n == name) break;
    }
  }
  ::closedir(d);
  if (best.empty()) return false;
  full = dir.back() == '/' ? dir + best : dir + "/" + best;
  return true;
}

}  // namespace

std::string EnvValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

void SetProgramDirectory(const std::string& dir) { program_dir = dir; }

bool FindOnPath(const std::string& name, std::string& fullName) {
  std::vector<std::string> dirs{CurrentDirectory(), OwnDirectory()};
  std::stringstream path(EnvValue("PATH"));
  std::string item;
  while (std::getline(path, item, ':')) dirs.push_back(item.empty() ? CurrentDirectory() : item);
  for (const auto& d : dirs)
    if (FindIn(d, name, fullName)) return true;
  fullName = name;
  return false;
}

long long FreeMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kb;
  std::string unit;
  while (in >> key >> kb) {
    // Drops the rest of the line, such as " kB", so that the next read starts at a key.
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  return 0;
}
