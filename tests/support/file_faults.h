// The tests' switches over the fault file systems (platform/faultfs.h):
// one over the run's files, one over the DOS layer's (the engine's keyed
// files). Each stays installed until it is switched off again.
#pragma once

#include <string>

#include "platform/faultfs.h"

using ProcessingFileOp = FileOp;
constexpr int HookShortWrite = FileShortWrite;
using ProcessingFileHook = FaultFileSystem::Hook;

// Asks hook before each operation of the run's file system; nullptr removes
// it.
void SetProcessingFileHook(ProcessingFileHook hook);

namespace keyed {

// Runs hook before every write and truncation of the DOS layer (the keyed
// files); a hook that answers false makes that one fail as a full disk
// would. nullptr removes it.
using DosWriteHook = bool (*)();
void SetDosWriteHook(DosWriteHook hook);
// Turns the flushes of the DOS layer on (the default) or off.
void SetCommitEnabled(bool enabled);

}  // namespace keyed
