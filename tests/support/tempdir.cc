// Temporary directories for tests.
#include "support/tempdir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// Gives a test its own directory and removes it with the object. The constructor has mkdtemp
// create a unique directory under TempRoot and stores its path with a trailing slash. Names are
// turned into paths by File, and reading and writing go through the whole-file helpers, which
// throw on failure, while the cleanup ignores errors.
std::string TempRoot() {
  const char* t = ::getenv("TMPDIR");
  std::string root = (t && *t) ? t : "/tmp";
  if (root.back() != '/') root += '/';
  return root;
}

// Gives the owner full rights on dir and every directory below it, so that
// a directory a test made read-only does not keep the tree alive.
void OpenUp(const std::filesystem::path& dir) {
  std::error_code ec;
  // The rights must come before the listing, since a directory without them cannot be read or
  // entered. Symbolic links are skipped below, so directories outside the tree keep their modes.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) OpenUp(it->path());
}

}  // namespace

TempDir::TempDir() {
  std::string templ = TempRoot() + "arvolen-test-XXXXXX";
  // mkdtemp replaces the X characters in place and needs a writable, terminated buffer; templ
  // stays intact for the error message.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
  path_ = std::string(buf.data()) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  OpenUp(path_);
  // Passing ec keeps file system errors from being thrown out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  WriteWholeFile(File(name), bytes);
}

std::string TempDir::Read(const std::string& name) const { return ReadWholeFile(File(name)); }

bool TempDir::Exists(const std::string& name) const {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return ::lstat(File(name).c_str(), &st) == 0;
}

std::string TempDir::MakeDir(const std::string& name) const {
  std::error_code ec;
  // Missing parents are created too, and a directory that already exists is not an error.
  std::filesystem::create_directories(File(name), ec);
  if (ec) throw std::runtime_error("mkdir " + File(name) + ": " + ec.message());
  std::string p = File(name);
  if (p.back() != '/') p += '/';
  return p;
}

void WriteWholeFile(const std::string& fullPath, const std::string& bytes) {
  std::ofstream out(fullPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + fullPath);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + fullPath);
}

std::string ReadWholeFile(const std::string& fullPath) {
  std::ifstream in(fullPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + fullPath);
  // An empty file gives an empty string; only a failed open throws.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
