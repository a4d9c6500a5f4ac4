// Whole-file inputs and checked temporary files for the processing run.
#include "processing/runfiles.h"

#include <utility>

#include "host/host.h"
#include "platform/dosfile.h"

namespace {

// Temporary files reach the disk in blocks of this size.
constexpr size_t WriteBlock = 64 * 1024;
// The one open error that ReadInputFile reports as a missing file rather than as a failure.
constexpr int DosFileNotFound = 2;

}  // namespace

const char NoWindowReason[] = "has no window (memory short)";

std::string HomeFile(const std::string& name) {
  // An empty HomePath leaves the bare name, and a path that already ends in either separator gets
  // no second one: "/a" and "/a/" both give "/a/X" for "X".
  if (HomePath.empty() || HomePath.back() == '/' || HomePath.back() == '\\') return HomePath + name;
  return HomePath + "/" + name;
}

std::string DosReason(int code) {
  return DosErrorText(code);
}

// True with in.missing set means there is no such file, so a caller must look at that flag to tell
// it from an empty one. False comes with a reason and no data.
bool ReadInputFile(const std::string& path, InputFile& in, std::string& reason) {
  in = InputFile{};
  int fd = -1;
  FileSystem& fs = RunFiles();
  int code = DosOpen(fs, path, false, fd);
  if (code == DosFileNotFound) {
    in.missing = true;
    return true;
  }
  if (code != 0) {
    reason = "cannot be opened (" + DosReason(code) + ")";
    return false;
  }
  int64_t size = 0;
  code = DosFileSize(fs, fd, size);
  if (code == 0 && size > 0) {
    in.data.resize(size_t(size));
    size_t got = 0;
    code = DosReadAt(fs, fd, 0, in.data.data(), in.data.size(), got);
    // A file that shrank while it was read is taken as far as it goes.
    if (code == 0) in.data.resize(got);
  }
  // Closed on the failure paths too, so the handle cannot leak; an earlier size or read error
  // takes precedence over one from the close.
  const int closed = DosClose(fs, fd);
  if (code == 0) code = closed;
  if (code != 0) {
    in.data.clear();
    reason = "cannot be read (" + DosReason(code) + ")";
    return false;
  }
  return true;
}

TempFileWriter::TempFileWriter(ProcessingRun& run, HostFile which)
    : run_(run), which_(which), path_(HomeFile(NamesOf(which).temporary)) {}

TempFileWriter::~TempFileWriter() {
  // A writer dropped before Finish leaves an incomplete file, which the run
  // removes; its close has nothing to report.
  if (fd_ >= 0) (void)run_.context.files.Close(fd_);
}

bool TempFileWriter::GiveUp(const std::string& why) {
  failed_ = true;
  // The first reason stays, since later failures usually follow from it.
  if (reason_.empty()) reason_ = why;
  return false;
}

bool TempFileWriter::Create() {
  // Cleared before the file is touched; only FlushTemporaryFiles sets it again, once flush and
  // close have both succeeded.
  run_.complete[int(which_)] = false;
  int fd = -1;
  const int code = DosCreate(run_.context.files, path_, fd);
  if (code != 0) return GiveUp("cannot be created (" + DosReason(code) + ")");
  fd_ = fd;
  run_.created[int(which_)] = true;
  return true;
}

bool TempFileWriter::Flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  size_t put = 0;
  int code = run_.context.files.WriteAt(fd_, offset_, buffer_.data(), buffer_.size(), put);
  // A write that reports success but stores fewer bytes counts as a failure, so offset_ only moves
  // past whole buffers.
  if (code == 0 && put < buffer_.size()) code = FileShortWrite;
  if (code != 0) return GiveUp("cannot be written (" + DosReason(code) + ")");
  offset_ += int64_t(put);
  buffer_.clear();
  return true;
}

bool TempFileWriter::Append(const void* data, size_t length) {
  if (failed_ || fd_ < 0) return false;
  buffer_.append(static_cast<const char*>(data), length);
  // 65535 buffered bytes stay in memory; one more and the whole buffer is written, which may
  // exceed one block after a large append.
  return buffer_.size() < WriteBlock || Flush();
}

bool TempFileWriter::Finish() {
  if (fd_ < 0) return GiveUp("was not created");
  if (!Flush()) {
    (void)run_.context.files.Close(fd_);  // the write failed already: that is the reason given
    fd_ = -1;
    return false;
  }
  run_.context.files.StartWriteOut(fd_);
  // The open handle passes to the waiting list; resetting fd_ below keeps the destructor from
  // closing it as well.
  run_.waiting.files.push_back(WaitingFiles::File{fd_, which_, path_});
  fd_ = -1;
  return true;
}

void WaitingFiles::CloseAll() {
  // Unflushed and given up: a failure to close changes nothing.
  for (const File& f : files)
    (void)RunFiles().Close(f.fd);
  files.clear();
}

void ProcessingRun::FlushTemporaryFiles() {
  // Taken out of the list first, so that a later CloseAll cannot close these handles a second
  // time.
  std::vector<WaitingFiles::File> files = std::move(waiting.files);
  waiting.files.clear();
  for (const WaitingFiles::File& f : files) {
    const int code = context.files.Flush(f.fd);
    // Closed even when the flush failed, and the loop goes on to the remaining files, so every
    // handle is released.
    const int closed = context.files.Close(f.fd);
    const char* caption = NamesOf(f.which).caption;
    if (code != 0)
      StepFailed(caption, "cannot be flushed (" + DosReason(code) + ")");
    else if (closed != 0)
      StepFailed(caption, "cannot be closed (" + DosReason(closed) + ")");
    else
      complete[int(f.which)] = true;
  }
}

void ProcessingRun::StepFailed(const std::string& file, const std::string& what) {
  // Only the first failure is kept; later calls leave its text unchanged.
  if (stepFailed) return;
  stepFailed = true;
  failure = file + " " + what;
}
