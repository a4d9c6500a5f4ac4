// The file database: the host's description of the files of its areas, one
// variable-length record per file (FileDbRecord) in a keyed file with four
// indexes, and a keyword index beside it.
//
//   index 1 (primary, unique)  WordKey(area) + PadRight(UpperString(name), 12)
//   index 2 (unique)           PadRight(UpperString(name), 12) + WordKey(area)
//   index 3 (duplicates)       WordKey(area) + WordKey(Key3Word) + LongKey(Key3Long)
//   index 4 (duplicates)       PadRight(UpperString(description), 25) + LongKey(Key4Long)
//
// Adding a record feeds all its words to the keyword index; an update feeds
// only the words of texts that changed. Records added and deleted are
// counted in FileCountDelta, which Done adds to the host's file total in
// NODEINFO.DAT. Every fatal error reads "FILE DATABASE " + ShortName + " : "
// + message, with the engine's error code.
//
// The database layer does not read the main configuration itself: the
// caller fills FileDatabaseOptions from it (save from MAKEWILD byte 688 = 2,
// net from byte 687 not 0, long descriptions from bit 0x00080000 of the
// option set at 1111, NODEINFO.DAT in the directory named at 266).
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"
#include "db/filedbrecord.h"
#include "db/keywordindex.h"

struct FileDatabaseOptions {
  bool save = false;                   // open with the before-image journal
  bool net = false;                    // open for shared use with the host's nodes
  bool indexLongDescriptions = false;  // words of long descriptions go to the index
  std::string nodeInfoFile;            // full path of NODEINFO.DAT
  // The records' writes wait in the cache (without Net and Save only):
  // for the processing run, which holds a copy of the database to put
  // back after a failure or a kill, and for nobody else.
  bool recordWriteBack = false;
};

class FileDatabase : public Database {
 public:
  static constexpr uint16_t PrimaryKeyNr = 1;

  FileDatabase() = default;

  // Opens name (the database's path without extension; the files are
  // created empty when name.DAT is missing) and its keyword index name.QX.
  // False when the files cannot be created or the index can neither be
  // opened nor created; the caller then skips the database.
  bool Init(const std::string& name, const FileDatabaseOptions& options);

  // Closes the keyword index and the keyed file, then posts FileCountDelta
  // to NODEINFO.DAT.
  void Done() override;
  void GetLayout(int32_t& recordLength, uint16_t& keyCount, std::vector<KeySpec>& keys) override;
  std::string BuildKey(const void* rec, uint16_t keyNr) override;
  void BuildKeyInto(const void* rec, uint16_t keyNr, std::string& key) override;
  bool Add(int32_t& ref, const void* rec) override;
  void Update(int32_t ref, const void* oldRec, const void* newRec) override;
  MoveOutcome Move(int32_t ref, const void* oldRec, const void* newRec, uint16_t probeKey) override;
  [[noreturn]] void Fail(const std::string& message) override;
  void Warn(const std::string& message) override;
  uint16_t RecLength(const void* rec) override;
  bool Delete(void* rec) override;

  const FileDatabaseOptions& Options() const { return options_; }

  KeywordIndex Keywords;
  std::string ShortName;
  int32_t FileCountDelta = 0;

 private:
  // Adds a word of a record to the keyword index; the first write that
  // fails is told to the log (Warn).
  void AddWord(const std::string& word, int32_t ref);

  FileDatabaseOptions options_;
  std::string opening_;  // the path Init was given, for the message of an open that fails
  bool keywordsFailed_ = false;
};

// The key text of index keyNr (1..4) of a file record; empty for others.
std::string FileDbKey(const FileDbRecord& rec, uint16_t keyNr);
// The same, built in key (which keeps its room for the next one).
void FileDbKeyInto(const FileDbRecord& rec, uint16_t keyNr, std::string& key);
