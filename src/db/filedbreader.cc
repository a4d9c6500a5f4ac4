// The read-only walk of a file database.
#include "db/filedbreader.h"

#include <sys/stat.h>

#include "db/database.h"
#include "keyed/engine.h"
#include "platform/hostpath.h"

namespace {

// A conflict with another station, worth waiting out. A path or a drive
// that is not there is told at once: the reader is asked about the file as
// it is, and a mistyped name must not cost half a minute.
bool HeldElsewhere(uint16_t code) {
  return ErrorClassOf(code) == ClassRetry && code != ErrPathNotFound && code != ErrDriveNotReady;
}

}  // namespace

template <class Call>
bool FileDbReader::Retried(Call call) {
  for (;;) {
    call();
    if (EngineOk) {
      Database::EndLockRetries(retryCount_);
      code_ = 0;
      return true;
    }
    code_ = EngineError;
    if (!HeldElsewhere(code_) || !Database::WaitForLockRetry(retryCount_, waitFile_)) {
      Database::EndLockRetries(retryCount_);
      return false;
    }
  }
}

bool FileDbReader::Open(const std::string& base) {
  Close();
  waitFile_ = base + ".DAT";
  const size_t sep = waitFile_.find_last_of("/\\");
  if (sep != std::string::npos) waitFile_.erase(0, sep + 1);
  KeyedFile* kf = nullptr;
  if (!Retried([&] { OpenKeyedFile(kf, base, {.readOnly = true}); }) || kf == nullptr) {
    if (kf != nullptr) CloseKeyedFile(kf);
    return false;
  }
  kf_ = kf;
  return true;
}

void FileDbReader::Close() {
  if (kf_ == nullptr) return;
  PreserveEngineResult keep;
  CloseKeyedFile(kf_);
  kf_ = nullptr;
}

int FileDbReader::KeyCount() const { return kf_ ? KeyCountOf(kf_) : 0; }

FileDbReader::End FileDbReader::Walk(uint16_t keyNr, int64_t mostEntries, const Visit& visit,
                                     const Unreadable& unreadable) {
  failedRef_ = 0;
  if (!Retried([&] { ClearKeyPosition(kf_, keyNr); })) return End::IndexUnreadable;
  int64_t entries = 0;
  std::string key;
  for (;;) {
    if (mostEntries >= 0 && entries > mostEntries) return End::TooManyEntries;
    int32_t ref = 0;
    if (!Retried([&] { NextKey(kf_, keyNr, ref, key); }))
      return ErrorClassOf(code_) == ClassAnswer ? End::Finished : End::IndexUnreadable;
    ++entries;
    FileDbRecord rec;
    uint16_t length = uint16_t(FileDbFormat::MaxRecordLength);
    if (!Retried([&] { GetVariableRecord(kf_, ref, rec.bytes, length); })) {
      if (!unreadable) {
        failedRef_ = ref;
        return End::RecordUnreadable;
      }
      unreadable(ref, code_);
      continue;
    }
    visit(Entry{ref, key, rec, length});
  }
}

int64_t FileDbReader::MostEntries(const std::string& dataPath) {
  struct stat st;
  if (::stat(ResolveHostPath(dataPath).c_str(), &st) != 0) return 0;
  return int64_t(st.st_size) / FileDbFormat::SectionLength;
}
