// Record files: the toolbox every user of a host file stands on.
//
// Record files open shared, retry while another station holds the file or
// the record (the lock-retry rule, lockretry.h), and end the program on the
// fatal-error screen (fatal.h) on any other error, so that no caller has to
// test a result. Only a byte-range lock conflict counts as "another station
// holds it" on Linux; a permission error is reported at once with code 5
// (nobody else can release it).
#pragma once

#include <cstdint>
#include <string>

// An open file of fixed-size records; positions count from 0.
struct RecordFile {
  int handle = -1;
  uint16_t recordSize = 0;
  std::string name;  // as opened, at most 79 characters in messages
};

// Record files. Every failure other than a lock held elsewhere ends the
// program through FatalError with the DOS or run-time code.
void OpenRecordFile(RecordFile& f, const std::string& name, uint16_t recordSize);
void CloseRecordFile(RecordFile& f);
void ReadRecordAt(RecordFile& f, int32_t position, void* buffer, bool lockFirst);
void WriteRecordAt(RecordFile& f, int32_t position, const void* buffer);
bool FileExists(const std::string& name);
std::string FileNameOf(const RecordFile& f);

// Record regions, through the locking method in force.
void LockRecordRegion(int handle, int32_t offset, int32_t length, const std::string& name);
void UnlockRecordRegion(int handle, int32_t offset, int32_t length, const std::string& name);

// The code shown when the retries run out: the error of the last record
// region call (10335 when a region could not be locked, 10340 when a release
// failed, 0 after a success).
uint16_t CurrentLockErrorCode();

// Start-up of the file helpers: the upper-case table, the retry count and
// the region error. Called once.
void InitFileHelpers();
