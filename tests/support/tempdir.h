// A fresh temporary directory for one test, removed with everything in it
// when the object goes out of scope.
//
// The directory is made with mkdtemp under $TMPDIR (or /tmp), so tests never
// depend on the current directory. Files are written and read whole, as
// byte strings, which is how host files are compared in tests.
#pragma once

#include <string>

class TempDir {
 public:
  // Makes the directory; throws std::runtime_error when that fails.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, ending in '/'.
  const std::string& path() const { return path_; }
  // path() + name.
  std::string File(const std::string& name) const { return path_ + name; }

  // Writes bytes as the whole content of path()+name (created or
  // truncated); throws std::runtime_error on failure.
  void Write(const std::string& name, const std::string& bytes) const;
  // The whole content of path()+name; throws std::runtime_error when the
  // file cannot be read.
  std::string Read(const std::string& name) const;
  // True when path()+name exists (as written, no case folding).
  bool Exists(const std::string& name) const;
  // Makes the subdirectory path()+name (and its parents); answers its path
  // ending in '/'.
  std::string MakeDir(const std::string& name) const;

 private:
  std::string path_;
};

// Writes or reads a whole file by its full path (helpers for other fixtures).
void WriteWholeFile(const std::string& fullPath, const std::string& bytes);
std::string ReadWholeFile(const std::string& fullPath);
