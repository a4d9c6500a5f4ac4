// File access of the processing run: whole input files in, temporary files
// out, every operation through the run's file system (RunFiles).
//
// Inputs are read whole: the largest host file the run rebuilds (65535
// area records of 119 bytes) is a few megabytes. A missing input is not an
// error (the rebuild then writes an empty result); an input that exists but
// cannot be read is. Temporary files are written through a buffer, every
// write checked for its full count, and flushed to disk (all together, once
// each is written) before they count as complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "processing/steps.h"

// HomePath + name, with a separator between them when HomePath lacks one.
std::string HomeFile(const std::string& name);

// The operator's wording of a DOS error code.
std::string DosReason(int code);

struct InputFile {
  bool missing = false;
  std::string data;
};

// Reads the whole file at path. A file that does not exist gives true with
// missing set and no data; any other failure answers false with a reason.
bool ReadInputFile(const std::string& path, InputFile& in, std::string& reason);

// A temporary file of the run, created under HomePath; the run notes it
// as created, and as complete once it is flushed.
class TempFileWriter {
 public:
  TempFileWriter(ProcessingRun& run, HostFile which);
  ~TempFileWriter();
  TempFileWriter(const TempFileWriter&) = delete;
  TempFileWriter& operator=(const TempFileWriter&) = delete;

  // Creates (or truncates) the file. False with reason() set on failure.
  bool Create();
  // Appends bytes; they reach the file through a buffer. False once any
  // write has failed.
  bool Append(const void* data, size_t length);
  // Writes what is buffered, starts writing the file out and hands it to
  // the run, whose FlushTemporaryFiles flushes it to disk and closes it;
  // only then does the run count the file as complete.
  bool Finish();
  const std::string& reason() const { return reason_; }

 private:
  bool Flush();
  bool GiveUp(const std::string& why);

  ProcessingRun& run_;
  HostFile which_;
  std::string path_;
  int fd_ = -1;
  int64_t offset_ = 0;
  std::string buffer_;
  bool failed_ = false;
  std::string reason_;
};

// The reason given when a step's status window cannot be made. Every
// reason is short enough that "Nothing was changed: " + a file name + it
// fits the one line of the error window.
extern const char NoWindowReason[];
