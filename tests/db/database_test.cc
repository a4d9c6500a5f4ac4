// The database object and the file database over a real keyed file.
#include "db/database.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "db/filedatabase.h"
#include "db/indexrebuild.h"
#include "db/keys.h"
#include "db/strings.h"
#include "keyed/checker.h"
#include "platform/clock.h"
#include "platform/faultfs.h"
#include "support/db_fixtures.h"
#include "support/tempdir.h"
#include "screen/kit.h"
#include "screen/screen_notices.h"

namespace {

// A file database that records the engine calls (by operation word) and
// the moments records are stored (RecLength is asked just before).
class TracingDb : public FileDatabase {
 public:
  TracingDb() {
    SetEngineFault([this](const char* word) {
      trace.push_back(word);
      return false;
    });
  }
  uint16_t RecLength(const void* rec) override {
    trace.push_back("store");
    return FileDatabase::RecLength(rec);
  }
  void Created() override { ++created; }
  std::vector<std::string> trace;
  int created = 0;
};

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("NODEINFO.DAT", std::string(241, '\0'));
    options.nodeInfoFile = dir.File("NODEINFO.DAT");
    options.indexLongDescriptions = true;
    ASSERT_TRUE(db.Init(Base(), options));
  }
  void TearDown() override {
    if (db.IsOpen()) db.Done();
  }
  std::string Base() const { return dir.File("ALLFILES"); }

  int32_t AddOrDie(const FileDbRecord& rec) {
    int32_t ref = 0;
    EXPECT_TRUE(db.Add(ref, &rec));
    return ref;
  }
  // True when every key of rec is in its index with ref.
  bool AllKeysStored(const FileDbRecord& rec, int32_t ref) {
    for (uint16_t k = 1; k <= 4; ++k)
      if (!db.HasEntry(k, ref, FileDbKey(rec, k))) return false;
    return true;
  }
  bool NoKeyStored(const FileDbRecord& rec, int32_t ref) {
    for (uint16_t k = 1; k <= 4; ++k)
      if (db.HasEntry(k, ref, FileDbKey(rec, k))) return false;
    return true;
  }
  std::vector<std::string> Trace(const std::function<void()>& body) {
    db.trace.clear();
    body();
    return db.trace;
  }
  void CloseAndCheck() {
    db.Done();
    EXPECT_EQ(keyed::CheckKeyedFile(Base()), std::vector<std::string>{});
  }

  Screen screen;  // no key: the code under test asks none
  ScreenInForce useScreen{screen};
  ScreenNotices notices;  // the corner and the fatal errors show on it
  TempDir dir;
  ScopedEngine engine;
  ScopedTestClock clock;
  FileDatabaseOptions options;
  TracingDb db;
};

using Words = std::vector<std::string>;

}  // namespace

TEST_F(DatabaseTest, MissingDatabaseIsCreatedEmpty) {
  EXPECT_EQ(db.created, 1);
  EXPECT_EQ(db.ShortName, "ALLFILES");
  EXPECT_EQ(KeyCountOf(db.File()), 4);
  EXPECT_EQ(RecordLengthOf(db.File()), 316);
  EXPECT_EQ(dir.Read("ALLFILES.QX"), std::string(16384, '\0'));
  int32_t ref = 0;
  std::string key;
  db.ClearKey(2);
  EXPECT_FALSE(db.NextEntry(2, ref, key));
  CloseAndCheck();
  TracingDb again;
  ASSERT_TRUE(again.Init(Base(), options));
  EXPECT_EQ(again.created, 0);
  again.Done();
}

TEST_F(DatabaseTest, AddStoresRecordKeysAndWords) {
  const FileDbRecord rec = MakeFileRecord(3, "PKZ204G.EXE", "PKZIP archiver", std::string(900, 'w'));
  const int32_t ref = AddOrDie(rec);
  EXPECT_TRUE(AllKeysStored(rec, ref));
  EXPECT_EQ(db.FileCountDelta, 1);
  EXPECT_GT(dir.Read("ALLFILES.QX").size(), 16384u);
  FileDbRecord back;
  db.GetRec(ref, &back);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.bytes), rec.RecLength()),
            std::string(reinterpret_cast<const char*>(rec.bytes), rec.RecLength()));
  CloseAndCheck();
}

// A word that cannot reach the keyword index (the final link of a new node
// among them) is told in the log, once for the database: the search by
// word would miss it.
TEST_F(DatabaseTest, AKeywordThatCannotBeWrittenIsToldOnce) {
  std::vector<std::string> logged;
  SetLogNoteHook([&](const std::string& s) { logged.push_back(s); });
  int failed = 0;
  {
    ScopedFaults faults(ScopedFaults::Layer::Dos);
    faults.faults().SetHook([&](FileOp op, const std::string& path) {
      if (op != FileOp::Write || path.find(".QX") == std::string::npos) return 0;
      ++failed;
      return 29;
    });
    AddOrDie(MakeFileRecord(3, "PKZ204G.EXE", "PKZIP archiver"));
    AddOrDie(MakeFileRecord(3, "ARJ.EXE", "ARJ archiver"));
  }
  SetLogNoteHook(nullptr);
  EXPECT_GT(failed, 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("FILE DATABASE ALLFILES : Unable to write keyword index!"), std::string::npos) << logged[0];
  CloseAndCheck();
}

TEST_F(DatabaseTest, DuplicatePrimaryKeyIsRefused) {
  const int32_t first = AddOrDie(MakeFileRecord(3, "GAME.ZIP", "First"));
  const int32_t elsewhere = AddOrDie(MakeFileRecord(4, "GAME.ZIP", "Same name, other area"));
  EXPECT_NE(first, elsewhere);
  const std::string qx = dir.Read("ALLFILES.QX");

  // Keys are upper-cased: a name differing only in case is the same file.
  const FileDbRecord again = MakeFileRecord(3, "game.zip", "Second copy with new words");
  int32_t ref = 0;
  EXPECT_FALSE(db.Add(ref, &again));
  EXPECT_EQ(ref, first);
  EXPECT_EQ(db.FileCountDelta, 2);
  EXPECT_EQ(dir.Read("ALLFILES.QX"), qx);
  EXPECT_FALSE(db.HasEntry(4, first, FileDbKey(again, 4)));
  EXPECT_EQ(db.LockDepth(), 0);
  CloseAndCheck();
}

TEST_F(DatabaseTest, AccentedNamesAreUpperCasedInKeys) {
  const int32_t ref = AddOrDie(MakeFileRecord(1, "caf\x82.txt", "x"));
  EXPECT_TRUE(db.HasEntry(2, ref, PadRight("CAFE.TXT", 12) + WordKey(1)));
}

// The four keys are their documented parts put together, for names and
// descriptions short, full, accented, blank and over-long.
TEST(FileDbKeys, AreTheirPartsPutTogether) {
  struct Case {
    const char* what;
    std::string name, description;
    uint16_t area;
  } cases[] = {
      {"plain", "pkz204g.exe", "PKZIP archiver", 3},
      {"full name", "ABCDEFGH.ZIP", std::string(25, 'd'), 65535},
      {"accented", "\x87" "a\x81.txt", "\x84\x94\xa4 caf\x82", 1},
      {"empty", "", "", 0},
      {"over-long description", "x", std::string(40, 'q'), 700},
  };
  for (const Case& c : cases) {
    FileDbRecord r = MakeFileRecord(c.area, c.name, c.description);
    r.SetKey3Word(0xBEEF);
    r.SetKey3Long(-123456);
    r.SetKey4Long(987654321);
    const std::string name = PadRight(UpperString(r.FileName()), 12);
    EXPECT_EQ(FileDbKey(r, 1), WordKey(c.area) + name) << c.what;
    EXPECT_EQ(FileDbKey(r, 2), name + WordKey(c.area)) << c.what;
    EXPECT_EQ(FileDbKey(r, 3), WordKey(c.area) + WordKey(0xBEEF) + LongKey(-123456)) << c.what;
    EXPECT_EQ(FileDbKey(r, 4), PadRight(UpperString(r.Description()), 25) + LongKey(987654321))
        << c.what;
    EXPECT_EQ(FileDbKey(r, 5), "") << c.what;
  }
}

TEST_F(DatabaseTest, UpdateTouchesOnlyTheKeysThatChange) {
  FileDbRecord old = MakeFileRecord(3, "GAME.ZIP", "Space game");
  const int32_t ref = AddOrDie(old);

  // Nothing but the record itself changes: one write, no index touched.
  FileDbRecord same = old;
  same.SetFlags(FileDbFormat::FlagOffline);
  EXPECT_EQ(Trace([&] { db.Update(ref, &old, &same); }), (Words{"lock", "store", "write", "unlock"}));

  // Key 3 alone: its old key goes before the rewrite, the new one after.
  FileDbRecord key3 = same;
  key3.SetKey3Word(77);
  EXPECT_EQ(Trace([&] { db.Update(ref, &same, &key3); }),
            (Words{"lock", "write", "store", "write", "write", "unlock"}));
  EXPECT_TRUE(AllKeysStored(key3, ref));
  EXPECT_FALSE(db.HasEntry(3, ref, FileDbKey(same, 3)));
  CloseAndCheck();
}

TEST_F(DatabaseTest, RenumberingMovesKeysOneToThreeAndAddsNoWord) {
  FileDbRecord old = MakeFileRecord(7, "GAME.ZIP", "Space game", "long words here");
  const int32_t ref = AddOrDie(old);
  const std::string qx = dir.Read("ALLFILES.QX");
  FileDbRecord moved = old;
  moved.SetAreaNumber(5);
  const Words trace = Trace([&] { db.Update(ref, &old, &moved); });
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "write"), 7);  // 3 deletes, put, 3 adds
  EXPECT_TRUE(AllKeysStored(moved, ref));
  for (uint16_t k = 1; k <= 3; ++k) EXPECT_FALSE(db.HasEntry(k, ref, FileDbKey(old, k))) << k;
  EXPECT_EQ(dir.Read("ALLFILES.QX"), qx);
  CloseAndCheck();
}

TEST_F(DatabaseTest, UpdateAddsWordsOfChangedTexts) {
  FileDbRecord old = MakeFileRecord(1, "GAME.ZIP", "Space game");
  const int32_t ref = AddOrDie(old);
  const size_t before = dir.Read("ALLFILES.QX").size();
  FileDbRecord now = old;
  now.SetDescription("Space shooter");
  db.Update(ref, &old, &now);
  EXPECT_GT(dir.Read("ALLFILES.QX").size(), before);
  EXPECT_TRUE(AllKeysStored(now, ref));
}

TEST_F(DatabaseTest, DeleteUsesTheStoredCopy) {
  const FileDbRecord stored = MakeFileRecord(2, "OLD.ARJ", "Stored description");
  const int32_t ref = AddOrDie(stored);
  AddOrDie(MakeFileRecord(2, "KEEP.ARJ", "Keep me"));

  FileDbRecord missing = MakeFileRecord(2, "NONE.ARJ", "x");
  EXPECT_FALSE(db.Delete(&missing));
  EXPECT_EQ(db.FileCountDelta, 2);

  // The caller's copy differs beyond the primary key; key 4 of the stored
  // description is what must go.
  FileDbRecord caller = MakeFileRecord(2, "old.arj", "Caller's idea");
  EXPECT_TRUE(db.Delete(&caller));
  EXPECT_EQ(caller.Description(), "Stored description");
  EXPECT_TRUE(NoKeyStored(stored, ref));
  EXPECT_EQ(db.FileCountDelta, 1);
  EXPECT_EQ(db.LockDepth(), 0);
  CloseAndCheck();
}

TEST_F(DatabaseTest, ModifyReplacesByPrimaryKey) {
  const FileDbRecord a = MakeFileRecord(3, "A.ZIP", "First");
  const int32_t refA = AddOrDie(a);
  const int32_t refB = AddOrDie(MakeFileRecord(5, "A.ZIP", "Other area"));

  // Same primary key, other fields: found and replaced.
  FileDbRecord old = MakeFileRecord(3, "A.ZIP", "stale copy");
  FileDbRecord now = a;
  now.SetDescription("Changed");
  EXPECT_TRUE(db.Modify(&old, &now));
  EXPECT_EQ(old.Description(), "First");  // the stored copy replaced the caller's
  EXPECT_TRUE(AllKeysStored(now, refA));

  // Renumbering into an area where the name is taken: refused, nothing changes.
  FileDbRecord clash = now;
  clash.SetAreaNumber(5);
  old = now;
  EXPECT_FALSE(db.Modify(&old, &clash));
  EXPECT_TRUE(AllKeysStored(now, refA));
  EXPECT_FALSE(db.HasEntry(4, refB, FileDbKey(clash, 4)));

  // Into a free area: moved.
  FileDbRecord moved = now;
  moved.SetAreaNumber(9);
  old = now;
  EXPECT_TRUE(db.Modify(&old, &moved));
  EXPECT_TRUE(AllKeysStored(moved, refA));

  FileDbRecord unknown = MakeFileRecord(4, "NONE.ZIP", "x");
  EXPECT_FALSE(db.Modify(&unknown, &moved));
  EXPECT_EQ(db.LockDepth(), 0);
  CloseAndCheck();
}

// Move changes a record's keys with one tree walk each and answers what
// Modify and the clean-up's look-ups would have found: the probe key
// taken, the primary index disagreeing, or done. Nothing changes unless
// it is done.
TEST_F(DatabaseTest, MoveChangesKeysOrAnswersWhyNot) {
  using Outcome = Database::MoveOutcome;
  struct Case {
    const char* what;
    uint16_t from, to;
    // A stray entry put into an index before the move: (key, area of the
    // key built for the record's name), 0 for none.
    uint16_t strayKey, strayArea;
    bool dropOldPrimary;  // the record's own primary entry removed first
    Outcome outcome;
  } cases[] = {
      {"free new number", 3, 9, 0, 0, false, Outcome::Moved},
      {"new index-2 key taken", 3, 5, 2, 5, false, Outcome::NewKeyTaken},
      {"new primary key taken", 3, 7, 1, 7, false, Outcome::Refused},
      {"old primary key missing", 3, 8, 0, 0, true, Outcome::Refused},
  };
  // In save mode the engine reports a refused add or delete of a key as
  // put back by the journal; the answers must be the same.
  for (const bool save : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (save ? ", save mode" : ""));
    if (db.IsOpen()) db.Done();
    for (const char* ext : {".DAT", ".IX", ".QX", ".DIA"}) std::remove((Base() + ext).c_str());
    options.save = save;
    ASSERT_TRUE(db.Init(Base(), options));
    // Neighbours so that the entries share pages with others.
    for (int i = 0; i < 150; ++i)
      AddOrDie(MakeFileRecord(uint16_t(1 + i % 12), "F" + std::to_string(i) + ".ZIP", "n"));
    FileDbRecord rec = MakeFileRecord(c.from, "MOVE.ZIP", "The one moved");
    const int32_t ref = AddOrDie(rec);
    const int32_t other = AddOrDie(MakeFileRecord(11, "OTHER.ZIP", "x"));
    FileDbRecord stray = rec;
    stray.SetAreaNumber(c.strayArea);
    if (c.strayKey != 0) db.AddEntry(c.strayKey, other, FileDbKey(stray, c.strayKey));
    if (c.dropOldPrimary) db.DeleteEntry(1, ref, FileDbKey(rec, 1));
    ASSERT_TRUE(EngineOk);
    FileDbRecord moved = rec;
    moved.SetAreaNumber(c.to);
    db.Lock();
    EXPECT_EQ(db.Move(ref, &rec, &moved, 2), c.outcome);
    db.Unlock();
    EXPECT_EQ(db.LockDepth(), 0);
    FileDbRecord stored;
    db.GetRec(ref, &stored);
    if (c.outcome == Outcome::Moved) {
      EXPECT_EQ(stored.AreaNumber(), c.to);
      EXPECT_TRUE(AllKeysStored(moved, ref));
      EXPECT_FALSE(db.HasEntry(2, ref, FileDbKey(rec, 2)));
      EXPECT_FALSE(db.HasEntry(3, ref, FileDbKey(rec, 3)));
      CloseAndCheck();
      continue;
    }
    // Not moved: the record and every entry are as they were before.
    EXPECT_EQ(stored.AreaNumber(), c.from);
    for (uint16_t k = 2; k <= 4; ++k) EXPECT_TRUE(db.HasEntry(k, ref, FileDbKey(rec, k))) << k;
    EXPECT_EQ(db.HasEntry(1, ref, FileDbKey(rec, 1)), !c.dropOldPrimary);
    for (uint16_t k = 2; k <= 3; ++k) {
      if (k == c.strayKey) continue;
      EXPECT_FALSE(db.HasEntry(k, ref, FileDbKey(moved, k))) << k;
    }
    if (c.strayKey != 0) {
      EXPECT_TRUE(db.HasEntry(c.strayKey, other, FileDbKey(stray, c.strayKey)));
    }
  }
}

// Changes of a deferred index wait while the other indexes change, and
// arrive together: the indexes end as the same moves and deletions made
// one by one leave them, with a record moved twice, deleted records moved
// and not, and duplicate keys among them.
TEST_F(DatabaseTest, DeferredIndexChangesArriveAsTheyWouldOneByOne) {
  auto entries = [](FileDatabase& d) {
    std::vector<std::vector<std::pair<std::string, int32_t>>> all(5);
    for (uint16_t k = 1; k <= 4; ++k) {
      int32_t ref = 0;
      std::string key;
      d.ClearKey(k);
      while (d.NextEntry(k, ref, key)) all[k].emplace_back(key, ref);
    }
    return all;
  };
  auto work = [](FileDatabase& d, bool defer, const std::function<void()>& whileWaiting) {
    if (defer) d.DeferKeyChanges(3);
    std::vector<int32_t> refs;
    for (int i = 0; i < 300; ++i) {
      FileDbRecord r = MakeFileRecord(uint16_t(1 + i % 7), "F" + std::to_string(i % 120) + ".ZIP", "d");
      int32_t ref = 0;
      if (d.Add(ref, &r)) refs.push_back(ref);
    }
    d.Lock();
    std::vector<bool> gone(refs.size(), false);
    for (size_t i = 0; i < refs.size(); ++i) {
      if (gone[i]) continue;
      FileDbRecord rec;
      d.GetRec(refs[i], &rec);
      // Areas 1..7 go to 11..17, each record once; every ninth twice.
      for (int times = i % 9 == 0 ? 2 : 1; times > 0; --times) {
        FileDbRecord moved = rec;
        moved.SetAreaNumber(uint16_t(rec.AreaNumber() + (rec.AreaNumber() < 10 ? 10 : 20)));
        EXPECT_EQ(d.Move(refs[i], &rec, &moved, 2), Database::MoveOutcome::Moved);
        rec = moved;
      }
      // Every fifth record is deleted right away, every eleventh before it moves.
      if (i % 5 == 0) {
        EXPECT_TRUE(d.Delete(&rec));
      }
      if (i + 3 < refs.size() && i % 11 == 0 && !gone[i + 3]) {
        FileDbRecord later;
        d.GetRec(refs[i + 3], &later);
        EXPECT_TRUE(d.Delete(&later));
        gone[i + 3] = true;
      }
    }
    d.Unlock();
    if (whileWaiting) whileWaiting();
  };
  TempDir plainDir;
  plainDir.Write("NODEINFO.DAT", std::string(241, '\0'));
  FileDatabaseOptions plainOptions = options;
  plainOptions.nodeInfoFile = plainDir.File("NODEINFO.DAT");
  FileDatabase plain;
  ASSERT_TRUE(plain.Init(plainDir.File("ALLFILES"), plainOptions));
  work(plain, false, nullptr);
  const auto expected = entries(plain);
  plain.Done();

  work(db, true, [&] {
    // Index 3 still holds the old keys of records whose moves wait.
    int waiting = 0;
    for (const auto& [key, ref] : expected[3]) {
      FileDbRecord rec;
      db.GetRec(ref, &rec);
      FileDbRecord before = rec;
      before.SetAreaNumber(uint16_t(rec.AreaNumber() - (rec.AreaNumber() < 20 ? 10 : 20)));
      waiting += KeyExists(db.File(), 3, ref, FileDbKey(before, 3));
      EXPECT_EQ(KeyExists(db.File(), 3, ref, FileDbKey(rec, 3)), !KeyExists(db.File(), 3, ref, FileDbKey(before, 3)));
    }
    EXPECT_GT(waiting, 0);  // those moved since the last record that moved twice or went
  });
  EXPECT_EQ(entries(db), expected);
  CloseAndCheck();
  EXPECT_EQ(keyed::CheckKeyedFile(plainDir.File("ALLFILES")), std::vector<std::string>{});
}

TEST_F(DatabaseTest, LocksNest) {
  EXPECT_EQ(Trace([&] {
              db.Lock();
              db.Lock();
              db.Unlock();
            }),
            Words{"lock"});
  EXPECT_EQ(db.LockDepth(), 1);
  EXPECT_EQ(Trace([&] { db.Unlock(); }), Words{"unlock"});
  EXPECT_EQ(Trace([&] { db.Unlock(); }), Words{});  // unmatched: nothing to release
  EXPECT_EQ(db.LockDepth(), 0);
  // A whole-record operation inside a lock only counts.
  db.Lock();
  EXPECT_EQ(Trace([&] { AddOrDie(MakeFileRecord(1, "X", "y")); }).front(), "write");
  db.Unlock();
}

TEST_F(DatabaseTest, WalkOfIndexTwoIsByNameThenArea) {
  AddOrDie(MakeFileRecord(9, "B.ZIP", "b"));
  AddOrDie(MakeFileRecord(2, "B.ZIP", "b"));
  AddOrDie(MakeFileRecord(5, "A.ZIP", "a"));
  std::vector<std::pair<std::string, int>> seen;
  int32_t ref = 0;
  std::string key;
  db.ClearKey(2);
  while (db.NextEntry(2, ref, key)) {
    FileDbRecord rec;
    db.GetRec(ref, &rec);
    seen.emplace_back(rec.FileName(), rec.AreaNumber());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"A.ZIP", 5}, {"B.ZIP", 2}, {"B.ZIP", 9}}));
  EXPECT_EQ(db.RetryCount(), 0);
}

// ---------------------------------------------------------------------------
// The retry rule, with engine results injected.

namespace {

// Fails the first `count` calls of operation `word` with `code`.
Database::EngineFault FailFirst(const std::string& word, int count, uint16_t code, int* calls) {
  return [=](const char* op) {
    if (word != op) return false;
    if ((*calls)++ >= count) return false;
    EngineOk = false;
    EngineError = code;
    return true;
  };
}

}  // namespace

TEST_F(DatabaseTest, LockConflictsAreRetriedWithTheCornerCount) {
  int calls = 0;
  db.SetEngineFault(FailFirst("lock", 12, ErrExclusiveLockUnavailable, &calls));
  const int64_t start = clock.clock().NowMs();
  db.Lock();
  EXPECT_EQ(calls, 13);
  EXPECT_EQ(db.RetryCount(), 0);
  EXPECT_EQ(db.LockDepth(), 1);
  const int64_t waited = clock.clock().NowMs() - start;
  EXPECT_GE(waited, 12 * 500);
  EXPECT_LE(waited, 12 * 999);
  // The last retry showed #11, then the success erased the corner.
  EXPECT_EQ(ScreenLine(1).size(), 0u);
  db.Unlock();
}

TEST_F(DatabaseTest, CornerShowsTheRetryNumberWhileWaiting) {
  int calls = 0;
  std::string shown;
  db.SetEngineFault([&](const char* op) {
    if (std::string(op) != "read") return false;
    if (calls++ == 3) {
      shown = ScreenLine(1);
      return false;
    }
    EngineOk = false;
    EngineError = ErrSharedDosFailure;
    return true;
  });
  db.ClearKey(2);
  EXPECT_EQ(shown.substr(64), "Lock retry #2");
}

TEST_F(DatabaseTest, FiftyFirstConflictEndsTheProgram) {
  int calls = 0;
  db.SetEngineFault(FailFirst("write", 1000, ErrExclusiveLockUnavailable, &calls));
  int code = 0;
  int32_t ref = 0;
  const FileDbRecord rec = MakeFileRecord(1, "A", "b");
  EXPECT_TRUE(EndsProgram([&] { db.Add(ref, &rec); }, &code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(calls, 51);
  EXPECT_EQ(ScreenText(),
            "Fatal Error - FILE DATABASE ALLFILES : Unable lock database after 50 retries! Code - 10330");
  db.SetEngineFault(nullptr);
}

TEST_F(DatabaseTest, HardErrorsNameTheOperation) {
  const struct {
    const char* word;
    uint16_t code;
    const char* line;
  } cases[] = {
      {"write", 10140, "Fatal Error - FILE DATABASE ALLFILES : Unable to write database! Code - 10140"},
      {"read", 10070, "Fatal Error - FILE DATABASE ALLFILES : Unable to read database! Code - 10070"},
      {"write", 10001, "Fatal Error - FILE DATABASE ALLFILES : Unable to write database! Code - 10001"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    db.SetEngineFault(FailFirst(c.word, 1, c.code, &calls));
    int32_t ref = 0;
    const FileDbRecord rec = MakeFileRecord(1, "A", "b");
    EXPECT_TRUE(EndsProgram([&] {
      if (std::string(c.word) == "read") {
        db.ClearKey(1);
      } else {
        db.Add(ref, &rec);
      }
    }));
    EXPECT_EQ(ScreenText(), c.line);
    EXPECT_EQ(calls, 1);
  }
  db.SetEngineFault(nullptr);
}

TEST_F(DatabaseTest, FailedStepsOfWholeRecordOperationsAreFatal) {
  const FileDbRecord rec = MakeFileRecord(1, "A.ZIP", "b");
  AddOrDie(rec);
  // A class-1 answer where a key must exist: the key to delete is missing.
  int calls = 0;
  db.SetEngineFault(FailFirst("write", 1, ErrKeyEntryNotFound, &calls));
  FileDbRecord copy = rec;
  EXPECT_TRUE(EndsProgram([&] { db.DeleteWithKeys(1, &copy); }));
  EXPECT_EQ(ScreenText(),
            "Fatal Error - FILE DATABASE ALLFILES : Unable to delete key from index! Code - 10220");
  db.SetEngineFault(nullptr);
}

TEST_F(DatabaseTest, ShortNameIsSetOnlyOnceOpen) {
  db.Done();
  TracingDb fresh;
  int calls = 0;
  fresh.SetEngineFault(FailFirst("open", 1, ErrNotClosedProperly, &calls));
  EXPECT_TRUE(EndsProgram([&] { fresh.Init(Base(), options); }));
  EXPECT_EQ(ScreenText(), "Fatal Error - FILE DATABASE  : Unable to open database! Code - 10010");
}

TEST_F(DatabaseTest, IndexThatCannotBeMadeFailsInitAndClosesTheFile) {
  db.Done();
  dir.MakeDir("GROUP1.QX");  // a directory where the keyword index should be
  FileDatabase other;
  EXPECT_FALSE(other.Init(dir.File("GROUP1"), options));
  EXPECT_FALSE(other.IsOpen());
  // The keyed file was closed: it opens again cleanly.
  FileDatabase again;
  EXPECT_TRUE(again.Init(Base(), options));
  again.Done();
}

TEST_F(DatabaseTest, CreationFailureFailsInit) {
  FileDatabase other;
  EXPECT_FALSE(other.Init(dir.File("NO/SUCH/DIR/ALLFILES"), options));
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(DatabaseTest, WarnGoesToTheLogHookOnly) {
  std::string logged;
  SetLogNoteHook([&](const std::string& s) { logged = s; });
  EngineError = ErrKeyNotFound;
  db.Warn("Key not found");
  SetLogNoteHook(nullptr);
  EXPECT_EQ(logged, "FILE DATABASE ALLFILES : Key not found :10200");
}

TEST_F(DatabaseTest, KeywordIndexLiesBesideTheDatabaseWhateverTheDirectoryName) {
  const std::string sub = dir.MakeDir("host.v2/FILEDB");
  FileDatabase other;
  ASSERT_TRUE(other.Init(sub + "GAMES", options));
  EXPECT_EQ(other.ShortName, "GAMES");
  other.Done();
  EXPECT_TRUE(dir.Exists("host.v2/FILEDB/GAMES.QX"));
  EXPECT_FALSE(dir.Exists("host.QX"));
}

// Indexes rebuilt after a walk: what Load accepts and what Apply leaves.
namespace {

bool AllMove(const std::string&) { return true; }

IndexRebuild::Fate MoveAllUpOne(const void* r, void* out) {
  const FileDbRecord& rec = *static_cast<const FileDbRecord*>(r);
  FileDbRecord& moved = *static_cast<FileDbRecord*>(out);
  moved = rec;
  moved.SetAreaNumber(uint16_t(rec.AreaNumber() + 1));
  return IndexRebuild::Fate::Change;
}

}  // namespace

// The walk's changes made through the rebuild leave the indexes that
// Update leaves, key for key; the file passes the checker.
TEST_F(DatabaseTest, RebuiltIndexesHoldTheKeysOfTheRecordsAsTheyAre) {
  std::vector<std::pair<int32_t, FileDbRecord>> recs;
  for (int i = 0; i < 300; ++i) {
    const FileDbRecord rec = MakeFileRecord(uint16_t(1 + i % 7), "F" + std::to_string(i % 50) + ".ZIP",
                                            "Description " + std::to_string(i));
    int32_t ref = 0;
    if (db.Add(ref, &rec)) recs.emplace_back(ref, rec);
  }
  IndexRebuild rebuild({1, 2, 3}, sizeof(FileDbRecord), size_t(1) << 30);
  ASSERT_TRUE(rebuild.Load(db, AllMove, MoveAllUpOne));
  EXPECT_EQ(rebuild.RecordCount(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    auto& [ref, rec] = recs[i];
    if (i % 10 == 3) {
      FileDbRecord gone = rec;
      ASSERT_TRUE(db.Delete(&gone));
      rebuild.Removed(ref);
      continue;
    }
    FileDbRecord moved;
    MoveAllUpOne(&rec, &moved);
    db.PutRec(ref, &moved);
    rebuild.Changed(db, ref, &moved);
    rec = moved;
  }
  rebuild.Apply(db);
  for (size_t i = 0; i < recs.size(); ++i) {
    if (i % 10 == 3) {
      EXPECT_TRUE(NoKeyStored(recs[i].second, recs[i].first)) << i;
    } else {
      EXPECT_TRUE(AllKeysStored(recs[i].second, recs[i].first)) << i;
    }
  }
  CloseAndCheck();
}

// Load refuses, changing nothing: more records than the memory allowed,
// and changes that would give two records one key of an index without
// duplicates.
TEST_F(DatabaseTest, RebuildIsRefusedBeyondItsMemoryAndWhereKeysWouldClash) {
  for (uint16_t area : {1, 2}) {
    const FileDbRecord rec = MakeFileRecord(area, "SAME.ZIP", "Same name");
    AddOrDie(rec);
  }
  IndexRebuild small({1, 2, 3}, sizeof(FileDbRecord), 64);
  EXPECT_FALSE(small.Load(db, AllMove, MoveAllUpOne));
  // Area 1 moves to 2, which keeps its record: two SAME.ZIP in area 2.
  IndexRebuild clash({1, 2, 3}, sizeof(FileDbRecord), size_t(1) << 30);
  EXPECT_FALSE(clash.Load(db, AllMove, [](const void* r, void* out) {
    const FileDbRecord& rec = *static_cast<const FileDbRecord*>(r);
    if (rec.AreaNumber() != 1) return IndexRebuild::Fate::Keep;
    MoveAllUpOne(r, out);
    return IndexRebuild::Fate::Change;
  }));
  // Both moving up is sound.
  IndexRebuild both({1, 2, 3}, sizeof(FileDbRecord), size_t(1) << 30);
  EXPECT_TRUE(both.Load(db, AllMove, MoveAllUpOne));
  CloseAndCheck();
}
