// One run per host at a time: the program's own lock on the host.
//
// The lock is the file ARVOLEN.LCK in the home directory, held with an
// exclusive open-file-description lock for the whole run (from loading the
// area list to the end). The file holds the holder's process id and start
// time as a line of text, so that a second copy can say who holds the
// host. The lock belongs to the open file: a holder that is killed leaves
// the file behind but never blocks the next run, since the kernel drops the
// lock with the last descriptor. The file is never removed (a copy that
// opened it just before a removal would lock a name nobody else sees); a
// run that ends empties it.
#pragma once

#include <string>

// Takes the lock for the host in homeDir. False with a message for the
// operator when another copy holds it ("Arvolen runs on this host:
// process 1234 since 2026-12-22 06:01:02 UTC", short enough for the error
// window) or
// when the lock file cannot be made; nothing else is written then.
bool TakeHostLock(const std::string& homeDir, std::string& message);

// Gives the lock up (empties the file); harmless when none is held.
void ReleaseHostLock();

// The lock file's name in the home directory.
constexpr const char* HostLockName = "ARVOLEN.LCK";
