// Starting the engine, the call protocol, error classes, and creating,
// opening and closing keyed files (including damaged ones).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "keyed/engine.h"
#include "keyed/format.h"
#include "support/keyed_fixture.h"
#include "platform/bytes.h"

using namespace keyedtest;

namespace {

// Key 1 is unique with 15 bytes, key 2 takes duplicates with 35 bytes, the longest length that
// creation accepts. A page has 6 bytes plus 62 entries of 9 bytes and the key, so the page lengths
// below are 6 + 62 * 24 = 1494 and 6 + 62 * 44 = 2734. Tests that pass a key count of 1 use the
// first entry alone.
const KeySpec kTwoKeys[] = {{15, false}, {35, true}};

class KeyedEngine : public EngineTest {};

}  // namespace

TEST(KeyedEngineState, StartAndStop) {
  // The engine belongs to the process, so an earlier test may have left it running; the first
  // checks need it stopped.
  if (EngineStarted()) ExitEngine();
  // Before InitEngine every operation answers 10455.
  KeyedFile* kf = nullptr;
  // The path does not exist either, yet the answer is the engine's state: that check comes before
  // the file is looked for.
  OpenKeyedFile(kf, "/nonexistent/X");
  EXPECT_EQ(EngineError, ErrEngineNotStarted);
  ExitEngine();
  EXPECT_EQ(EngineError, ErrEngineNotStarted);
  // The call returns true here although it fails. The outcome has to be read from EngineOk and
  // EngineError, not from the returned value.
  EXPECT_TRUE(LockRegion(0, 1, 0, 768, 64));
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, ErrEngineNotStarted);

  // In each of the three modes a start answers 8. A second start answers 0 with an error but
  // leaves the running engine as it is, so the ExitEngine that follows still succeeds.
  for (uint8_t net : {0, 1, 2}) {
    EXPECT_EQ(InitEngine(net, 0x40000000, 0), 8) << int(net);
    EXPECT_TRUE(EngineOk);
    EXPECT_EQ(InitEngine(net, 0x40000000, 0), 0);
    EXPECT_EQ(EngineError, ErrEngineStarted);
    EXPECT_TRUE(EngineStarted());
    ExitEngine();
    EXPECT_TRUE(EngineOk);
    EXPECT_FALSE(EngineStarted());
  }
  // An unknown mode is refused before anything is started, so there is no engine to stop
  // afterwards.
  EXPECT_EQ(InitEngine(3, 0x40000000, 0), 0);
  EXPECT_EQ(EngineError, ErrLockMethodUnavailable);
  EXPECT_FALSE(EngineStarted());
}

TEST(KeyedEngineState, ErrorClasses) {
  // The classes do not follow one numeric order. Class 3 is tested at its ends: 10001 and 10009
  // belong to it, while the neighbours 10000 and 10010 are class 4. Likewise 10340 and 10345 are
  // class 4 although 10335 and 10355 on either side are class 2.
  struct Case {
    uint16_t code, cls;
  } cases[] = {
      {0, 0},      {9903, 1},   {10200, 1},  {10205, 1},  {10250, 1},  {10255, 1},
      {10299, 1},  {10410, 1},  {9900, 2},   {10065, 2},  {10110, 2},  {10306, 2},
      {10330, 2},  {10332, 2},  {10335, 2},  {10355, 2},  {10397, 2},  {10399, 2},
      {10001, 3},  {10004, 3},  {10009, 3},  {10000, 4},  {10010, 4},  {10340, 4},
      {10345, 4},  {10170, 4},  {9901, 4},   {10140, 4},  {10445, 4},  {10300, 4},
  };
  for (const Case& c : cases) {
    // EngineErrorClass takes no argument and classifies the code held in EngineError, so the code
    // is stored there first. ErrorClassOf gets the same code directly, and both must agree.
    EngineError = c.code;
    EXPECT_EQ(EngineErrorClass(), c.cls) << c.code;
    EXPECT_EQ(ErrorClassOf(c.code), c.cls) << c.code;
  }
  // The loop leaves its last code, 10300, in the shared result. Clearing it gives class 0 again
  // and keeps it from reaching a later test.
  ClearEngineError();
  EXPECT_EQ(EngineErrorClass(), 0);
}

// The numbers are what the fatal messages show and what operators look up,
// so each name keeps the number it always had.
TEST(KeyedEngineState, NamedCodesKeepTheirNumbers) {
  struct Case {
    uint16_t named, number;
  } cases[] = {
      {ErrPathNotFound, 9900}, {ErrTooManyOpenFiles, 9901}, {ErrFileNotFound, 9903},
      {ErrInvalidHandle, 9904}, {ErrInvalidAccess, 9908}, {ErrNoPageBuffers, 10000},
      {ErrAddRecordRestored, 10001}, {ErrDeleteRecordRestored, 10002}, {ErrAddKeyRestored, 10003},
      {ErrDeleteKeyRestored, 10004}, {ErrNotClosedProperly, 10010},
      {ErrRecordLengthTooSmall, 10020}, {ErrNoMemoryForDescriptors, 10030},
      {ErrNoMemoryForWorkBuffer, 10040}, {ErrTooManyKeys, 10050}, {ErrKeyLengthOutOfRange, 10055},
      {ErrStoredKeyCountTooLarge, 10060}, {ErrOpenedReadOnly, 10065}, {ErrShortRead, 10070},
      {ErrShortWrite, 10075}, {ErrNotOpenKeyedFile, 10080}, {ErrNoMemoryToCreate, 10090},
      {ErrNoMemoryToOpen, 10100}, {ErrDriveNotReady, 10110}, {ErrBadPageLength, 10120},
      {ErrBadDerivedKeyLength, 10121}, {ErrKeyTooLong, 10125}, {ErrPutRecordZero, 10130},
      {ErrRecordNumberOutOfRange, 10135}, {ErrDosFailure, 10140}, {ErrCommitInNetworkMode, 10150},
      {ErrCloseFailed, 10160}, {ErrKeyNumberOutOfRange, 10164}, {ErrLinkOutOfRange, 10170},
      {ErrJournalNotReplayed, 10180}, {ErrKeyNotFound, 10200}, {ErrRecordLockedElsewhere, 10205},
      {ErrKeyEntryNotFound, 10220}, {ErrKeyEntryPresent, 10230}, {ErrEndOfIndex, 10250},
      {ErrNoKeyPosition, 10255}, {ErrNoFreeStation, 10306}, {ErrLockMethodUnavailable, 10310},
      {ErrLockMethodEndFailed, 10315}, {ErrFileLockNotReleased, 10322},
      {ErrRecordLocksNotReleased, 10323}, {ErrExclusiveLockUnavailable, 10330},
      {ErrReadLockUnavailable, 10332}, {ErrRegionNotLocked, 10335}, {ErrRegionNotReleased, 10340},
      {ErrTemporaryLockNotReleased, 10341}, {ErrOpeningRegionNotReleased, 10342},
      {ErrRecordLockNotReleased, 10345}, {ErrOpeningRegionUnavailable, 10355},
      {ErrNoMemoryForNetState, 10356}, {ErrSharedDosFailure, 10397},
      {ErrExclusiveLockNotHeld, 10398}, {ErrEntryReadLockUnavailable, 10399},
      {ErrStateAnswer, 10410}, {ErrReplayOnReadOnly, 10430}, {ErrDiaNeededReadOnly, 10440},
      {ErrBadReference, 10445}, {ErrEngineStarted, 10450}, {ErrEngineNotStarted, 10455},
  };
  for (const Case& c : cases) EXPECT_EQ(c.named, c.number);
}

TEST_F(KeyedEngine, CreateChecksItsArguments) {
  struct Case {
    int32_t recordLength;
    uint16_t keyCount;
    uint8_t keyLength;
    uint16_t error;
  } cases[] = {{20, 1, 15, ErrRecordLengthTooSmall}, {21, 11, 15, ErrTooManyKeys},
               {20, 11, 15, ErrTooManyKeys},          {21, 1, 0, ErrKeyLengthOutOfRange},
               {21, 1, 36, ErrKeyLengthOutOfRange},   {21, 1, 35, 0}};
  // The case with both a short record and 11 keys expects ErrTooManyKeys, which fixes the order of
  // the checks: key count before record length. The limits are tested from both sides where they
  // matter: 20 fails and 21 passes for the record, 36 fails and 35 passes for the key.
  for (const Case& c : cases) {
    // Eleven entries, one above the limit, so that the cases with 11 keys have a whole array
    // behind their count.
    KeySpec keys[11];
    for (auto& k : keys) k.KeyLength = c.keyLength;
    CreateKeyedFile(Base(), c.recordLength, c.keyCount, keys);
    EXPECT_EQ(EngineError, c.error) << c.recordLength << " " << c.keyCount;
    // A refused creation must leave neither file behind. The accepted case has to stay last:
    // nothing in the loop removes its files, and a refused case after it would still find them
    // under the same name.
    EXPECT_EQ(PathExists(Base() + ".DAT"), c.error == 0);
    EXPECT_EQ(PathExists(Base() + ".IX"), c.error == 0);
  }
}

TEST_F(KeyedEngine, FreshFilesHaveTheirExactSizes) {
  CreateKeyedFile(Base(), 316, 2, kTwoKeys);
  ASSERT_TRUE(EngineOk);
  // One index group holds a page of each key side by side, here 1494 + 2734 = 4228 bytes. Group 0
  // holds the key headers, so page n of key 1 starts at n * g and page n of key 2 at n * g + 1494.
  const int32_t g = 1494 + 2734;
  // The header takes the place of record 0, so a file without records is exactly one record long.
  EXPECT_EQ(FileSizeOf(Base() + ".DAT"), 316);
  EXPECT_EQ(FileSizeOf(Base() + ".IX"), g);
  auto dat = ReadFileBytes(Base() + ".DAT");
  EXPECT_EQ(GetI32(dat.data() + 0), -1);
  EXPECT_EQ(GetI32(dat.data() + 8), 0);
  EXPECT_EQ(GetI32(dat.data() + 12), 316);
  EXPECT_EQ(GetI32(dat.data() + 16), 2);
  auto ix = ReadFileBytes(Base() + ".IX");
  EXPECT_EQ(GetI32(ix.data() + 12), 1494);
  // Key 2's header lies where its page would lie in group 0, and its fields have the same offsets
  // as in key 1's header. Byte 20 tells that the key takes duplicates.
  EXPECT_EQ(GetI32(ix.data() + 1494 + 12), 2734);
  EXPECT_EQ(ix[1494 + 20], 1);

  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(KeyCountOf(kf), 2);
  EXPECT_EQ(RecordLengthOf(kf), 316);
  std::vector<uint8_t> rec(316, 'r');
  int32_t ref = 0;
  AddRecord(kf, ref, rec.data());
  EXPECT_EQ(ref, 1);
  // Only key 2 gets an entry, so that the checks below can tell what belongs to one key from what
  // both share.
  AddKey(kf, 2, ref, "KEY");
  ASSERT_TRUE(EngineOk);
  // The first page of any key appends one group of zeros.
  EXPECT_EQ(FileSizeOf(Base() + ".IX"), 2 * g);
  CloseKeyedFile(kf);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(kf, nullptr);
  EXPECT_EQ(FileSizeOf(Base() + ".DAT"), 2 * 316);
  // The index is read again after closing, since without save mode the headers on disk are up to
  // date only then.
  ix = ReadFileBytes(Base() + ".IX");
  EXPECT_EQ(GetI32(ix.data() + 1494 + 8), 1);   // page count of key 2
  EXPECT_EQ(GetI32(ix.data() + 1494 + 16), 1);  // its root
  EXPECT_EQ(GetI32(ix.data() + 1494 + 22), 1);  // its key total
  // Page 1 of key 2 starts at 4228 + 1494 = 5722, and a page begins with its entry count in two
  // bytes.
  EXPECT_EQ(GetU16(ix.data() + g + 1494), 1);   // one entry on page 1
  // The appended group has room for a page of key 1 as well, but room is not counted as a page
  // until the key uses it.
  EXPECT_EQ(GetI32(ix.data() + 8), 0);          // key 1 has no page
}

TEST_F(KeyedEngine, NoIndexFileWithoutKeys) {
  CreateKeyedFile(Base(), 50, 0, nullptr);
  ASSERT_TRUE(EngineOk);
  EXPECT_FALSE(PathExists(Base() + ".IX"));
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  // With a key count of 0 even key number 1 is out of range.
  AddKey(kf, 1, 1, "X");
  EXPECT_EQ(EngineError, ErrKeyNumberOutOfRange);
  CloseKeyedFile(kf);
  EXPECT_TRUE(EngineOk);
}

TEST_F(KeyedEngine, NameWithSemicolonAndBlanks) {
  // The name before the semicolon is used for the data file and the journal, the one after it for
  // the index.
  CreateKeyedFile(dir_ / "FILES;" + (dir_ / "OTHER"), 40, 1, kTwoKeys);
  ASSERT_TRUE(EngineOk);
  EXPECT_TRUE(PathExists(dir_ / "FILES.DAT"));
  EXPECT_TRUE(PathExists(dir_ / "OTHER.IX"));
  EXPECT_FALSE(PathExists(dir_ / "FILES.IX"));
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, dir_ / "FILES;" + (dir_ / "OTHER"), {.save = true});
  ASSERT_TRUE(EngineOk);
  EXPECT_TRUE(PathExists(dir_ / "FILES.DIA"));
  CloseKeyedFile(kf);

  // Blanks are dropped from the name, not kept or replaced, so the file is found as MYFILE.
  CreateKeyedFile(dir_ / "MY FILE", 40, 0, nullptr);
  ASSERT_TRUE(EngineOk);
  EXPECT_TRUE(PathExists(dir_ / "MYFILE.DAT"));
}

TEST_F(KeyedEngine, SaveModeDiaIsCreatedAndErased) {
  CreateKeyedFile(Base(), 40, 1, kTwoKeys);
  KeyedFile* kf = nullptr;
  // Read only with a needed DIA that is missing: 10440.
  OpenKeyedFile(kf, Base(), {.readOnly = true, .save = true, .net = true});
  // A read only opening does not make the missing DIA itself; it fails and leaves the reference
  // null.
  EXPECT_EQ(EngineError, ErrDiaNeededReadOnly);
  EXPECT_EQ(kf, nullptr);
  OpenKeyedFile(kf, Base(), {.save = true});
  ASSERT_TRUE(EngineOk);
  // One byte is the size of a DIA with nothing to replay. The same size after the record is added
  // shows that the journal is emptied again once the change is complete.
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  std::vector<uint8_t> rec(40, 'x');
  int32_t ref = 0;
  AddRecord(kf, ref, rec.data());
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 1);
  // Save mode writes the header after each change instead of the flag.
  auto dat = ReadFileBytes(Base() + ".DAT");
  // The file is still open here: the record count is on disk right after the change, and so the
  // flag in byte 20 can stay 0.
  EXPECT_EQ(GetI32(dat.data() + 8), 1);
  EXPECT_EQ(dat[20], 0);
  CloseKeyedFile(kf);
  // Read only keeps the DIA; a later writable open without Save erases it.
  OpenKeyedFile(kf, Base(), {.readOnly = true});
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf);
  EXPECT_TRUE(PathExists(Base() + ".DIA"));
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  CloseKeyedFile(kf);
  EXPECT_FALSE(PathExists(Base() + ".DIA"));
}

TEST_F(KeyedEngine, PendingJournalIsNotSkipped) {
  CreateKeyedFile(Base(), 40, 1, kTwoKeys);
  // A journal whose first record kind is 0 cannot be replayed.
  WriteFileBytes(Base() + ".DIA", {0, 0x00, 0x00, 1, 0});
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base(), {.readOnly = true, .net = true});
  // Replaying would write to the files, so a read only opening refuses a pending journal with the
  // same code as a missing DIA.
  EXPECT_EQ(EngineError, ErrDiaNeededReadOnly);
  OpenKeyedFile(kf, Base(), {.save = true});
  EXPECT_EQ(EngineError, ErrJournalNotReplayed);
  EXPECT_EQ(kf, nullptr);
  // The five bytes are still there after the failed replay. Were the DIA emptied, the next opening
  // would take a half changed file for a complete one.
  EXPECT_EQ(FileSizeOf(Base() + ".DIA"), 5);
}

// All stations reading is read only without being asked twice: no change
// is allowed, no station number is taken and no DIA is made, while a
// writer opening the same file under network locking takes a station.
TEST_F(KeyedEngine, AllReadOnlyOpensReadOnlyWithoutAStation) {
  CreateKeyedFile(Base(), 40, 1, kTwoKeys);
  ASSERT_TRUE(EngineOk);
  // A running engine refuses a second start, so it is stopped before it can start in mode 2.
  ExitEngine();
  ASSERT_EQ(InitEngine(2, 0x40000000, 0), 8);
  // Both files are kept as they were before the opening, to show below that not a single byte
  // changed.
  const std::vector<uint8_t> data = ReadFileBytes(Base() + ".DAT");
  const std::vector<uint8_t> index = ReadFileBytes(Base() + ".IX");
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base(), {.allReadOnly = true, .net = true});
  ASSERT_TRUE(EngineOk);
  // Station number 0 means that no station was taken.
  EXPECT_EQ(StationNumberOf(kf), 0);
  const char record[40] = "ANY";
  int32_t ref = 0;
  AddRecord(kf, ref, record);
  EXPECT_EQ(EngineError, ErrOpenedReadOnly);
  CloseKeyedFile(kf);
  EXPECT_TRUE(EngineOk);
  EXPECT_FALSE(PathExists(Base() + ".DIA"));
  EXPECT_EQ(ReadFileBytes(Base() + ".DAT"), data);
  EXPECT_EQ(ReadFileBytes(Base() + ".IX"), index);

  // The same call without allReadOnly takes a station, so the 0 above comes from that option and
  // not from the engine's mode.
  OpenKeyedFile(kf, Base(), {.net = true});
  ASSERT_TRUE(EngineOk);
  EXPECT_NE(StationNumberOf(kf), 0);
  CloseKeyedFile(kf);
  EXPECT_TRUE(EngineOk);
}

TEST_F(KeyedEngine, CallProtocolRejectsBadReferences) {
  KeyedFile* kf = nullptr;
  CloseKeyedFile(kf);
  EXPECT_EQ(EngineError, ErrBadReference);
  CreateKeyedFile(Base(), 40, 1, kTwoKeys);
  OpenKeyedFile(kf, Base());
  ASSERT_TRUE(EngineOk);
  // CloseKeyedFile sets the caller's variable to null, so a copy is needed to try the old
  // reference after closing.
  KeyedFile* stale = kf;
  CloseKeyedFile(kf);
  ASSERT_TRUE(EngineOk);
  // Closing an old reference answers ErrNotOpenKeyedFile, while closing null or adding a record
  // through either answers ErrBadReference.
  CloseKeyedFile(stale);
  EXPECT_EQ(EngineError, ErrNotOpenKeyedFile);
  int32_t ref = 0;
  AddRecord(stale, ref, "x");
  EXPECT_EQ(EngineError, ErrBadReference);
  AddRecord(nullptr, ref, "x");
  EXPECT_EQ(EngineError, ErrBadReference);

  OpenKeyedFile(kf, Base(), {.readOnly = true});
  ASSERT_TRUE(EngineOk);
  std::vector<uint8_t> rec(40);
  AddRecord(kf, ref, rec.data());
  EXPECT_EQ(EngineError, ErrOpenedReadOnly);
  AddKey(kf, 1, 1, "A");
  EXPECT_EQ(EngineError, ErrOpenedReadOnly);
  AddKey(kf, 2, 1, "A");
  EXPECT_EQ(EngineError, ErrOpenedReadOnly);  // writes are checked before the key number
  // Searching is allowed on a read only file, so these calls get as far as the key number. The
  // file has one key; 0 and 2 are the numbers just outside.
  FindKey(kf, 0, ref, "A");
  EXPECT_EQ(EngineError, ErrKeyNumberOutOfRange);
  FindKey(kf, 2, ref, "A");
  EXPECT_EQ(EngineError, ErrKeyNumberOutOfRange);
  CloseKeyedFile(kf);
}

TEST_F(KeyedEngine, ExitEngineClosesOpenFiles) {
  CreateKeyedFile(Base("A"), 40, 1, kTwoKeys);
  CreateKeyedFile(Base("B"), 40, 1, kTwoKeys);
  KeyedFile *a = nullptr, *b = nullptr;
  OpenKeyedFile(a, Base("A"));
  OpenKeyedFile(b, Base("B"));
  std::vector<uint8_t> rec(40, 'q');
  int32_t ref = 0;
  AddRecord(a, ref, rec.data());
  AddKey(a, 1, ref, "KEY");
  // The flag is 1 on disk while the change is unsaved; without this check the 0 found after
  // ExitEngine would prove nothing.
  EXPECT_EQ(ReadFileBytes(Base("A") + ".DAT")[20], 1);
  ExitEngine();
  EXPECT_TRUE(EngineOk);
  EXPECT_FALSE(EngineStarted());
  // The headers were written back with the flag cleared.
  auto dat = ReadFileBytes(Base("A") + ".DAT");
  EXPECT_EQ(dat[20], 0);
  EXPECT_EQ(GetI32(dat.data() + 8), 1);
  InitEngine(0, 0x40000000, 0);
  OpenKeyedFile(a, Base("A"));
  ASSERT_TRUE(EngineOk);
  // Finding the key after a restart shows that the index was written back too, not just the data
  // header.
  FindKey(a, 1, ref, "KEY");
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(ref, 1);
}

TEST_F(KeyedEngine, DamagedHeadersAreRefusedAtOpening) {
  struct Case {
    const char* what;
    const char* file;
    int64_t offset;
    int32_t value;
    uint16_t error;
  } cases[] = {
      {"page length 565", ".IX", 12, 565, ErrBadPageLength},
      {"page length 564", ".IX", 12, 564, ErrBadDerivedKeyLength},
      {"page length 2796", ".IX", 12, 2796, ErrBadDerivedKeyLength},
      {"second key's page length", ".IX", 1494 + 12, 0, ErrBadPageLength},
      {"key count 11", ".DAT", 16, 11, ErrStoredKeyCountTooLarge},
      {"record length 20", ".DAT", 12, 20, ErrRecordLengthTooSmall},
      {"modified flag", ".DAT", 20, 1, ErrNotClosedProperly},
      {"page count beyond the file", ".IX", 8, 5, ErrShortRead},
      {"page count of the largest number", ".IX", 8, INT32_MAX, ErrShortRead},
      {"record count beyond the file", ".DAT", 8, 3, ErrShortRead},
      {"record count of the largest number", ".DAT", 8, INT32_MAX, ErrShortRead},
      {"negative page count", ".IX", 8, -1, ErrLinkOutOfRange},
      {"root beyond the page count", ".IX", 16, 1, ErrLinkOutOfRange},
  };
  // The key length is derived from the page length: (length - 6) / 62 - 9. 565 does not divide
  // evenly and is a bad page length. 564 gives 9 - 9 = 0 and 2796 gives 45 - 9 = 36, both outside
  // 1 to 35. A record count of 3 needs (3 + 1) * 40 = 160 bytes where the file has 40.
  for (const Case& c : cases) {
    // Each case starts from newly created files, so that the damage of the case before cannot
    // answer for this one.
    CreateKeyedFile(Base(), 40, 2, kTwoKeys);
    ASSERT_TRUE(EngineOk);
    // The flag is a single byte; patching four would also change the three bytes after it.
    if (c.offset == 20)
      PatchFile(Base() + c.file, 20, {uint8_t(c.value)});
    else
      PatchI32(Base() + c.file, c.offset, c.value);
    KeyedFile* kf = reinterpret_cast<KeyedFile*>(0);
    OpenKeyedFile(kf, Base());
    EXPECT_EQ(EngineError, c.error) << c.what;
    EXPECT_EQ(kf, nullptr) << c.what;
  }
  // Truncated files and a missing index file.
  CreateKeyedFile(Base(), 40, 2, kTwoKeys);
  // The cut falls inside the data header, one byte before the key count at offset 16.
  ASSERT_EQ(::truncate((Base() + ".DAT").c_str(), 15), 0);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  EXPECT_EQ(EngineError, ErrShortRead);
  CreateKeyedFile(Base(), 40, 2, kTwoKeys);
  // Key 1's header stays whole and the cut falls inside key 2's, so the headers of all keys must
  // be read at opening.
  ASSERT_EQ(::truncate((Base() + ".IX").c_str(), 1494 + 10), 0);
  OpenKeyedFile(kf, Base());
  EXPECT_EQ(EngineError, ErrShortRead);
  CreateKeyedFile(Base(), 40, 2, kTwoKeys);
  ASSERT_EQ(::unlink((Base() + ".IX").c_str()), 0);
  OpenKeyedFile(kf, Base());
  // A missing index beside an existing data file counts as a file not closed properly; only a
  // missing data file is answered with ErrFileNotFound.
  EXPECT_EQ(EngineError, ErrNotClosedProperly);
  OpenKeyedFile(kf, Base("MISSING"));
  EXPECT_EQ(EngineError, ErrFileNotFound);
  EXPECT_EQ(EngineErrorClass(), 1);
  OpenKeyedFile(kf, dir_ / "nodir/X");
  // A missing directory gives the same answer as a missing file, not ErrPathNotFound.
  EXPECT_EQ(EngineError, ErrFileNotFound);
  EXPECT_EQ(kf, nullptr);
}

TEST_F(KeyedEngine, ModifiedFlagMarksUnsavedChanges) {
  CreateKeyedFile(Base(), 40, 1, kTwoKeys);
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, Base());
  EXPECT_EQ(ReadFileBytes(Base() + ".DAT")[20], 0);
  std::vector<uint8_t> rec(40, 'm');
  int32_t ref = 0;
  AddRecord(kf, ref, rec.data());
  // The flag reaches the disk with the first change, not at closing. That is what lets an opening
  // after a crash notice the loss.
  EXPECT_EQ(ReadFileBytes(Base() + ".DAT")[20], 1);
  // A copy taken now (a crash) is refused at opening.
  auto crashed = ReadFileBytes(Base() + ".DAT");
  CloseKeyedFile(kf);
  EXPECT_EQ(ReadFileBytes(Base() + ".DAT")[20], 0);
  // The file is closed first and then overwritten with the earlier copy, which puts back the state
  // a crash would have left.
  WriteFileBytes(Base() + ".DAT", crashed);
  OpenKeyedFile(kf, Base());
  EXPECT_EQ(EngineError, ErrNotClosedProperly);
  EXPECT_EQ(kf, nullptr);
}

// Engines of their own on threads: each thread's keyed files, results and
// caches are its own, so that several files are worked on at once; what
// one thread's call leaves in the result never reaches another thread, and
// an engine stopped with a file still open closes it.
TEST(KeyedThreadEngine, ThreadsWorkOnTheirOwnFilesAtOnceWithResultsOfTheirOwn) {
  // Declared before the threads, and they are joined below, so the directory outlives their use of
  // it.
  keyedtest::TempDir dir;
  // This test has no fixture, and an earlier one may have left the process's engine stopped; the
  // last loop needs it running.
  if (!EngineStarted()) InitEngine(0, 0x40000000, 0);
  constexpr int Threads = 4, Records = 2000;
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized. Each thread counts in its own element, so no
  // lock is needed.
  std::vector<int> found(Threads, 0);
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      // The engine lives as long as this object. Being local to the thread's function, it ends on
      // every way out, a failed ASSERT included.
      ThreadEngine engine(0, Threads);
      const std::string base = dir / ("T" + std::to_string(t));
      CreateKeyedFile(base, 64, 2, kTwoKeys);
      // ASSERT_TRUE returns from this lambda alone: the other threads go on, and the failure shows
      // up again in the counts checked after the join.
      ASSERT_TRUE(EngineOk) << EngineError;
      KeyedFile* kf = nullptr;
      OpenKeyedFile(kf, base);
      ASSERT_TRUE(EngineOk) << EngineError;
      uint8_t rec[64] = {};
      for (int i = 0; i < Records; ++i) {
        int32_t ref = 0;
        PutI32(rec, i);
        AddRecord(kf, ref, rec);
        AddKey(kf, 1, ref, "K" + std::to_string(i));
        ASSERT_TRUE(EngineOk) << EngineError;
      }
      // A failure here is this thread's alone.
      int32_t ref = 0;
      FindKey(kf, 1, ref, "MISSING");
      EXPECT_FALSE(EngineOk);
      std::string key;
      // The failed search must not influence the walk, so the position is cleared and NextKey
      // begins at the first key.
      ClearKeyPosition(kf, 1);
      // NextKey runs before the first test of EngineOk and again after each count. The call past
      // the last key fails and is not counted, so 2000 keys give 2000.
      for (NextKey(kf, 1, ref, key); EngineOk; NextKey(kf, 1, ref, key)) ++found[size_t(t)];
      // Left open: the engine's end closes it.
    });
  // Joining comes before the counts are read and before the files are opened again, by which time
  // each thread's engine has closed its file.
  for (std::thread& th : threads) th.join();
  // The process's engine saw none of it.
  EXPECT_TRUE(EngineOk);
  for (int t = 0; t < Threads; ++t) {
    EXPECT_EQ(found[size_t(t)], Records) << t;
    KeyedFile* kf = nullptr;
    OpenKeyedFile(kf, dir / ("T" + std::to_string(t)));
    ASSERT_TRUE(EngineOk) << EngineError;
    // The full count in the reopened file shows that the header was written when the thread's
    // engine ended, since no thread closed its file itself.
    EXPECT_EQ(RecordCountOf(kf), Records);
    CloseKeyedFile(kf);
  }
}
