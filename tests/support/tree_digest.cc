// The content of a directory tree, entry by entry.
#include "support/tree_digest.h"

#include <sys/stat.h>

#include <filesystem>

#include "support/tempdir.h"

// Walks the tree and describes each entry by its mode and content under its path relative to dir,
// so two results are equal only when names, modes and contents agree.
std::map<std::string, std::string> TreeContents(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    const std::string rel = fs::relative(it->path(), dir).string();
    struct stat st;
    // lstat looks at a link itself, so its target text is recorded and not the file behind it.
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
