// The engine's result codes and their classes.
//
// Every engine operation leaves one of these codes in EngineError (0 when it
// succeeded). The numbers are fixed: the database layer shows them in its
// fatal messages and operators look them up, so a value never changes. They
// are grouped by range: 99xx mirror DOS error codes; 100xx resources,
// creation, opening and file damage; 101xx input/output and structure; 102xx
// results of index operations; 103xx locking and network use; 104xx engine
// state.
//
// Callers never reason about the ranges themselves: ErrorClassOf tells what
// a code means for them, and IsIndexResult answers whether a code is one of
// the index operations' answers.
#pragma once

#include <cstdint>

enum EngineErrorCode : uint16_t {
  ErrNone = 0,

  // DOS-derived.
  ErrPathNotFound = 9900,      // DOS 3 on open, create or erase
  ErrTooManyOpenFiles = 9901,  // DOS 4 on open or create
  ErrFileNotFound = 9903,      // DOS 2 on open or erase
  ErrInvalidHandle = 9904,     // DOS 6 on close, seek, size, read, write or commit
  ErrInvalidAccess = 9908,     // DOS 12 on open

  // Resources, creation, opening, damage.
  ErrNoPageBuffers = 10000,  // InitEngine could not allocate its page buffers
  // A save-mode operation failed and the journal restored the files.
  ErrAddRecordRestored = 10001,
  ErrDeleteRecordRestored = 10002,
  ErrAddKeyRestored = 10003,
  ErrDeleteKeyRestored = 10004,
  // The keyed file was not closed properly (modified flag set, or the
  // index could not be opened): its index must be rebuilt.
  ErrNotClosedProperly = 10010,
  ErrRecordLengthTooSmall = 10020,   // create with a record length below 21
  ErrNoMemoryForDescriptors = 10030,
  ErrNoMemoryForWorkBuffer = 10040,  // variable-length records
  ErrTooManyKeys = 10050,            // create with more than 10 keys
  ErrKeyLengthOutOfRange = 10055,    // create with a key length outside 1..35
  ErrStoredKeyCountTooLarge = 10060, // opening found a key count above 10
  ErrOpenedReadOnly = 10065,         // a changing operation on a read-only keyed file
  ErrShortRead = 10070,              // a read returned fewer bytes (end of file)
  ErrShortWrite = 10075,             // a write wrote fewer bytes (disk full)
  ErrNotOpenKeyedFile = 10080,       // closing a reference that is not open
  ErrNoMemoryToCreate = 10090,
  ErrNoMemoryToOpen = 10100,
  ErrDriveNotReady = 10110,           // critical error
  ErrBadPageLength = 10120,           // index page length not 62*L + 564
  ErrBadDerivedKeyLength = 10121,     // the L of the page length outside 1..35
  ErrKeyTooLong = 10125,              // AddKey with a key longer than the index's
  ErrPutRecordZero = 10130,
  ErrRecordNumberOutOfRange = 10135,  // DeleteRecord below 1 or above the count
  // Any other DOS error, a sharing conflict or a failed lock inside an
  // operation; in network contexts it becomes one of the network codes.
  ErrDosFailure = 10140,
  ErrCommitInNetworkMode = 10150,
  ErrCloseFailed = 10160,            // a DOS step of closing failed
  ErrKeyNumberOutOfRange = 10164,    // a key number outside 1..key count
  // A chain's head or link, a page number or a count read from the files is
  // out of range: the keyed file is damaged.
  ErrLinkOutOfRange = 10170,
  ErrJournalNotReplayed = 10180,

  // Answers of the index operations.
  ErrKeyNotFound = 10200,           // FindKey
  ErrRecordLockedElsewhere = 10205, // partial read of a record another station locked
  ErrKeyEntryNotFound = 10220,      // DeleteKey
  ErrKeyEntryPresent = 10230,       // AddKey
  ErrEndOfIndex = 10250,            // NextKey passed the last entry
  ErrNoKeyPosition = 10255,         // NextKey without a position, re-search not allowed

  // Locking and network use.
  ErrNoFreeStation = 10306,
  ErrLockMethodUnavailable = 10310,  // InitEngine
  ErrLockMethodEndFailed = 10315,    // ExitEngine
  ErrFileLockNotReleased = 10322,    // closing: the read or exclusive lock
  ErrRecordLocksNotReleased = 10323, // closing: the record locks
  // The exclusive lock could not be obtained, or a recovery needed the other
  // stations' slots.
  ErrExclusiveLockUnavailable = 10330,
  ErrReadLockUnavailable = 10332,        // ReadLockFileBlock
  ErrRegionNotLocked = 10335,            // set by the file helpers
  ErrRegionNotReleased = 10340,          // also set by the file helpers
  ErrTemporaryLockNotReleased = 10341,
  ErrOpeningRegionNotReleased = 10342,
  ErrRecordLockNotReleased = 10345,
  // Opening: the opening region could not be obtained, or a DOS error
  // occurred while opening in network mode.
  ErrOpeningRegionUnavailable = 10355,
  ErrNoMemoryForNetState = 10356,
  // A DOS error on a keyed file opened read only or in network mode,
  // typically a region held by another station.
  ErrSharedDosFailure = 10397,
  ErrExclusiveLockNotHeld = 10398,   // a changing operation without the exclusive lock
  ErrEntryReadLockUnavailable = 10399,

  // Engine state.
  ErrStateAnswer = 10410,            // counted among the ordinary answers; not set here
  ErrReplayOnReadOnly = 10430,       // a journal replay is needed, opened read only
  ErrDiaNeededReadOnly = 10440,      // read only while the DIA is missing or has a journal
  ErrBadReference = 10445,           // nil or without the signature
  ErrEngineStarted = 10450,          // InitEngine while started
  ErrEngineNotStarted = 10455,
};

// What a code means for the caller.
enum EngineErrorClassValue : uint16_t {
  ClassNoError = 0,
  ClassAnswer = 1,    // an ordinary negative answer: not found, end of index, present
  ClassRetry = 2,     // a passing condition: wait and try again
  ClassRestored = 3,  // failed, the files restored: the operation may be repeated
  ClassFatal = 4,     // fatal for the caller
};

// The codes 10001..10009 are kept for operations the journal restored.
constexpr uint16_t LastRestoredCode = 10009;

// The class of a code.
uint16_t ErrorClassOf(uint16_t code);

// True for the answers of the index operations (the 102xx range).
inline bool IsIndexResult(uint16_t code) { return code >= 10200 && code <= 10299; }
