// Test seams of the engine's DOS file layer.
//
// Crash tests stop a process in the middle of an operation by counting the
// engine's writes: the write hook runs before every write and truncation of
// a keyed file's DOS files, so a test can end the process at the Nth one,
// or make that one write fail as a full disk would (the hook answers false).
// Commits can be switched off where only process deaths are simulated (the
// page cache survives them), so that hundreds of runs stay quick.
#pragma once

namespace keyed {

using DosWriteHook = bool (*)();
// Installs the hook run before every write and truncation; nullptr removes it.
void SetDosWriteHook(DosWriteHook hook);
// Turns the flush to disk of commits on (the default) or off.
void SetCommitEnabled(bool enabled);

}  // namespace keyed
