// The lock-retry rule of the record files and the database object alike,
// and the millisecond pause it waits with.
#pragma once

#include <cstdint>
#include <string>

// One global counter of consecutive lock retries of the record files.
extern thread_local uint8_t LockRetryCount;

// At most LockRetryLimit retries in a row, each after a random pause of
// LockRetryPauseMs() (500..999 ms); the next conflict is fatal.
constexpr int LockRetryLimit = 50;
int32_t LockRetryPauseMs();

// The rule for record files: true means stop trying. With the condition true it
// pauses 500..999 ms and answers false, up to 50 times in a row; the 51st
// time it ends the program with "Unable to lock file " + name.
bool RetryOnLock(bool lockCondition, const std::string& name);

// Waits at least ms milliseconds, giving up time slices while it waits.
void DelayMs(int32_t ms);
void ReleaseTimeSlice();
