// File helpers and fatal errors: the toolbox every host-file user stands on.
//
// Record files open shared, retry while another station holds the file or
// the record, and end the program on the fatal-error screen on any other
// error, so that no caller has to test a result. Only a byte-range lock
// conflict counts as "another station holds it" on Linux; a permission
// error is reported at once with code 5 (nobody else can release it).
//
// Also: the lock-retry rule, the string and path helpers (upper-casing with
// the code page's accented letters, padding, trimming, number to text,
// separator and extension handling, a case-insensitive search), the
// order-preserving key encodings and the millisecond pause.
#pragma once

#include <cstdint>
#include <string>

#include "platform/notices.h"

// An open file of fixed-size records; positions count from 0.
struct RecordFile {
  int handle = -1;
  uint16_t recordSize = 0;
  std::string name;  // as opened, at most 79 characters in messages
};

// The calling thread's counter of consecutive lock retries.
extern thread_local uint8_t LockRetryCount;
// Upper-case forms of 0x80..0xA5 (code page 437 at start).
extern uint8_t UpperCaseTable[38];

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

// Never returns: raises FatalErrorExit (exit code 1); the screen, cleared,
// shows "Fatal Error - " + message + " Code - " + code on its first line.
[[noreturn]] void FatalError(const std::string& message, int16_t code);
// What the operator can do about the fatal error about to be raised; the
// screen shows only the message, the program prints the hint below it once
// the full screen is gone. Empty for none.
void SetFatalErrorHint(const std::string& hint);
const std::string& FatalErrorHint();

// The lock-retry rule of the record files and the database object alike:
// at most LockRetryLimit retries in a row, each after a random pause of
// LockRetryPauseMs() (500..999 ms); the next conflict is fatal.
constexpr int LockRetryLimit = 50;
int32_t LockRetryPauseMs();

// The rule for record files: true means stop trying. With the condition true it
// pauses 500..999 ms and answers false, up to 50 times in a row; the 51st
// time it ends the program with "Unable to lock file " + name.
bool RetryOnLock(bool lockCondition, const std::string& name);

// The code shown when the retries run out: the error of the last record
// region call (10335 when a region could not be locked, 10340 when a release
// failed, 0 after a success).
uint16_t CurrentLockErrorCode();

// String helpers (strings are byte strings in code page 437).
uint8_t UpperChar(uint8_t ch);
std::string UpperString(const std::string& s);
std::string AddBackslash(const std::string& path);
std::string PadRight(const std::string& s, int width);
std::string LongToStr(int32_t value);
std::string TrimBlanks(const std::string& s);
std::string ForceExtension(const std::string& name, const std::string& ext);
std::string JustName(const std::string& path);
std::string JustExtension(const std::string& name);
bool BytesEqual(const void* a, const void* b, uint16_t n);
uint16_t SearchUpper(const void* buffer, uint16_t bufferLength, const void* pattern,
                     uint16_t patternLength);
// ShowCornerStatus (column 65 of the first row of the current text
// window, the cursor kept), ShowLockWait ("Waiting for GAMES.DIA",
// right-aligned in columns 20-64 of the banner bar) and ClearLockWait come
// from platform/notices.h: the window kit paints them.

// Key encodings.
std::string PackKey(const std::string& s);
std::string WordKey(uint16_t w);
// The word a WordKey encoding at key (three bytes) holds.
uint16_t WordOfKey(const char* key);
// A key's first eight bytes (zeros past its end) as one number: numbers
// order as the keys' bytes do, so a sort compares in full only keys that
// share them.
uint64_t KeyHead(const uint8_t* key, size_t length);
std::string LongKey(int32_t l);

// Waits at least ms milliseconds, giving up time slices while it waits.
void DelayMs(int32_t ms);
void ReleaseTimeSlice();

// Start-up of the helpers: loads the upper-case table. Called once.
void InitFileHelpers();
