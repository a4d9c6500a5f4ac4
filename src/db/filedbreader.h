// Reading a file database without changing it: the one walk of its records
// along an index, for the check, the dry run and F2, the dump and the
// recovery's search for records a run did not write.
//
// The keyed file is opened read only. Every engine call waits out another
// station's hold by the database's lock-retry rule (the pauses, the corner
// count and the limit of Database); any other failure, a hold that
// outlasts the limit, and a path or drive that is not there (which a
// database waits for) come back at once as an answer with the engine's
// code, for the caller to tell the operator. Nothing here ends the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/filedbrecord.h"

struct KeyedFile;

class FileDbReader {
 public:
  FileDbReader() = default;
  ~FileDbReader() { Close(); }
  FileDbReader(const FileDbReader&) = delete;
  FileDbReader& operator=(const FileDbReader&) = delete;

  // Opens the file database base (a path without extension) read only.
  // False, with the engine's code in Code(), when it cannot be opened.
  bool Open(const std::string& base);
  void Close();
  bool IsOpen() const { return kf_ != nullptr; }
  KeyedFile* File() const { return kf_; }
  int KeyCount() const;

  // One entry of a walk: its reference and key, the record read for it and
  // the record's stored length.
  struct Entry {
    int32_t ref = 0;
    const std::string& key;
    const FileDbRecord& rec;
    uint16_t length = 0;
  };
  using Visit = std::function<void(const Entry&)>;
  // Told of a record that cannot be read, with the engine's code.
  using Unreadable = std::function<void(int32_t ref, uint16_t code)>;

  // How a walk ended.
  enum class End {
    Finished,          // the end of the index
    IndexUnreadable,   // the index failed (Code)
    TooManyEntries,    // more entries than mostEntries: a damaged tree
    RecordUnreadable,  // a record failed (FailedRef, Code)
  };
  // Walks index keyNr in its order and hands each entry to visit. No index
  // of a sound file holds more entries than the data file has records, so
  // a walk that meets more than mostEntries (when it is not negative) goes
  // round a damaged tree and stops. A record that cannot be read ends the
  // walk, unless unreadable is given: then it is told and the walk goes on.
  End Walk(uint16_t keyNr, int64_t mostEntries, const Visit& visit, const Unreadable& unreadable = {});
  // The walk along index 2: file name, then area.
  End WalkByName(int64_t mostEntries, const Visit& visit, const Unreadable& unreadable = {}) {
    return Walk(2, mostEntries, visit, unreadable);
  }

  // The engine's code of the last failure.
  uint16_t Code() const { return code_; }
  // The record a walk ended at (RecordUnreadable).
  int32_t FailedRef() const { return failedRef_; }

  // The most entries a sound index of the data file at path can hold: its
  // size in sections; 0 when it cannot be asked.
  static int64_t MostEntries(const std::string& dataPath);

 private:
  // Runs call under the lock-retry rule; true when it succeeded.
  template <class Call>
  bool Retried(Call call);

  KeyedFile* kf_ = nullptr;
  std::string waitFile_;
  int16_t retryCount_ = 0;
  uint16_t code_ = 0;
  int32_t failedRef_ = 0;
};
