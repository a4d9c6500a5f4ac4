// The clean-up of one file database: the walk of index 2, deletion with
// the removal of files, renumbering, and the postponed changes.
#include "processing/cleandb_database.h"

#include <algorithm>
#include <unordered_set>

#include "db/indexrebuild.h"
#include "db/keys.h"
#include "db/strings.h"
#include "host/arealist.h"
#include "host/hostrecords.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/exit.h"
#include "processing/operator.h"
#include "processing/renumber.h"
#include "processing/runstop.h"

namespace {

using Progress = RunOperator::DatabaseProgress;
// Area numbers tried, from the top down, to park a record of a ring of
// postponed changes.
constexpr uint32_t ParkingTries = 256;
// A shared database's exclusive lock is held over the records of this
// many milliseconds, and published and given up between two records.
// While another station has the database open the lock then stays free
// for ShareMs: a station asking for it tries every 64 ms, so one that met
// the batch gets in at its next try, having waited at most its 64 ms.
// (The batch and its publication stay below those 64 ms.)
constexpr int64_t BatchMs = 40;
constexpr int64_t ShareMs = 70;
const char CannotErase[] = "not a regular file, or it cannot be erased";

// The file-name part of an index-2 key: the key without its area number.
std::string NamePart(const std::string& key) {
  const size_t area = WordKey(0).size();
  return key.size() > area ? key.substr(0, key.size() - area) : key;
}

// The run's operator, as a walk's display.
class OperatorDisplay : public WalkDisplay {
 public:
  explicit OperatorDisplay(RunOperator& op) : op_(op) {}
  bool Open(const std::string& name) override { return op_.OpenDatabase(name); }
  void Show(const std::string& name, const Progress& p) override { op_.ShowDatabase(name, p); }
  void Close(const std::string& name) override { op_.CloseDatabase(name); }

 private:
  RunOperator& op_;
};

// A signal asked the run the walk belongs to to stop.
bool StopAsked(const CleanSettings& settings) {
  return settings.run != nullptr ? settings.run->StopRequested() : RunStopRequested();
}

// The database's lock held over a batch of records. Under network
// locking every batch is one exclusive lock: its records, their keys and
// the headers reach the files when it ends, and the other stations learn
// of it then, once. It ends only between two records, where every record
// has the keys of what it holds, so another station finds the database
// whole whenever it gets in; and once BatchMs have passed since it began,
// so that a station asking waits no longer than that, one record and its
// own retry step.
// Without network locking the lock costs nothing and the batch is moot.
class LockBatch {
 public:
  explicit LockBatch(Database& db) : db_(db) {}

  void Begin() {
    if (held_) return;
    db_.Lock();
    held_ = true;
    began_ = Clock().NowMs();
  }
  // Between two records: a batch whose time is spent ends, and the next
  // one begins. The time of the last batch's publication counts in: the
  // lock is held some BatchMs, writing out included.
  void Between() {
    if (!held_ || Clock().NowMs() - began_ + publishing_ < BatchMs) return;
    const int64_t ending = Clock().NowMs();
    End();
    publishing_ = std::min<int64_t>(Clock().NowMs() - ending, BatchMs / 2);
    if (OtherStationsOpen(db_.File())) Clock().SleepMs(ShareMs);
    Begin();
  }
  void End() {
    if (!held_) return;
    held_ = false;
    db_.Unlock();
  }

 private:
  Database& db_;
  bool held_ = false;
  int64_t began_ = 0;
  int64_t publishing_ = 0;  // what the last batch's publication took
};

// A renumbering whose new key was still taken when the walk met it.
struct PendingChange {
  std::string name;  // the file-name part of its index-2 key
  uint16_t from = 0;
  uint16_t to = 0;
  enum State : uint8_t { Waiting, Chained, Parked, Done } state = Waiting;
  uint16_t parkedAt = 0;

  uint16_t Current() const { return state == Parked ? parkedAt : from; }
};

class DatabaseWalk {
 public:
  // With rebuild the records are rewritten and removed without their keys
  // of the indexes it rebuilds at the end.
  // With a display the walk shows its progress there, under name.
  DatabaseWalk(FileDatabase& db, const CleanPlan& plan, const CleanSettings& settings,
               DirectoryTranslator& dirs, WalkDisplay* display, const std::string& name, CleanResult& result,
               IndexRebuild* rebuild)
      : db_(db), plan_(plan), settings_(settings), dirs_(dirs), screen_(display != nullptr), display_(display),
        name_(name), result_(result), rebuild_(rebuild), batch_(db) {}

  // Walks index 2 from the entry (ref, key) already found to its end.
  void Walk(int32_t ref, std::string key);
  // Applies what the walk postponed (of the last name; each name's
  // changes are applied once the walk has passed it).
  void ApplyPending();
  // Erases the files of the records the walk deleted (found as it met
  // them), together; before the walk's database is taken for done.
  void EraseFiles();
  // Ends the lock the walk and the postponed changes hold (the walk takes
  // it at its first record).
  void EndBatch() { batch_.End(); }

 private:
  void Handle(int32_t ref, const std::string& key);
  void Remove(int32_t ref, FileDbRecord& rec, uint16_t area);
  void EraseFileOf(const FileDbRecord& rec, uint16_t area);
  void Renumber(int32_t ref, FileDbRecord& rec, const std::string& key, uint16_t to);
  bool MoveRecord(const std::string& name, uint16_t from, uint16_t to);
  uint16_t ParkingNumber(const std::string& name);
  // The pending change whose record still holds the key (name, area), or -1.
  long HolderOf(const std::string& name, uint16_t area) const;
  // A file kept on the disk is shown at once: it is rare, and the operator
  // should see why.
  void Kept(Progress::Kept why) {
    if (!screen_ || progress_.kept == why) return;
    progress_.kept = why;
    display_->Show(name_, progress_);
  }
  // The progress is kept only where it is shown: callers test screen_.
  void Processed(const FileDbRecord& rec, Progress::Outcome outcome) {
    progress_.last = rec.FileName();
    if (outcome != Progress::Outcome::None) progress_.outcome = outcome;
  }

  FileDatabase& db_;
  const CleanPlan& plan_;
  const CleanSettings& settings_;
  DirectoryTranslator& dirs_;
  const bool screen_;
  WalkDisplay* const display_;
  const std::string& name_;
  Progress progress_;
  CleanResult& result_;
  IndexRebuild* const rebuild_;

  // The records moved to a higher area among the entries of the current
  // file name; the walk meets them again and passes over them.
  std::string currentName_;
  std::unordered_set<int32_t> movedUp_;
  std::vector<PendingChange> pending_;
  EraseBatch erasing_;
  LockBatch batch_;
};

void DatabaseWalk::EraseFiles() {
  for (EraseBatch::Done& d : erasing_.Finish()) {
    if (d.erased) {
      ++result_.erased;
      result_.erasedFiles.push_back(std::move(d.shown));
    } else if (DosEntryExists(d.shown)) {
      // (Gone already: a database cleaned beside this one held a record of
      // the same file and erased it first.)
      result_.keptFiles.push_back(d.shown + ": " + CannotErase);
    }
  }
}

void DatabaseWalk::Walk(int32_t ref, std::string key) {
  batch_.Begin();
  do {
    // With the indexes rebuilt at the end, a walk stops only between two
    // names: every record of a name has its new number or none has, so no
    // two of them share a key.
    if (rebuild_ != nullptr && StopAsked(settings_) && NamePart(key) != currentName_) break;
    Handle(ref, key);
    batch_.Between();
    if (screen_ && ++progress_.walked % RunOperator::RecordsPerProgress == 0) display_->Show(name_, progress_);
    // NextEntry continues after (ref, key), which must be the entry it
    // answered last: the index may have changed beneath it.
  } while ((rebuild_ != nullptr || !StopAsked(settings_)) && db_.NextEntry(2, ref, key));
  if (screen_) display_->Show(name_, progress_);
}

void DatabaseWalk::Handle(int32_t ref, const std::string& key) {
  const std::string name = NamePart(key);
  if (name != currentName_) {
    // The walk has passed every entry of the name before: its postponed
    // changes touch only keys of that name, all behind the walk now, and
    // are applied while its pages and records are still at hand. The
    // walk's position is then set again on the entry it stands on.
    if (!pending_.empty()) {
      ApplyPending();
      int32_t at = ref;
      db_.FindEntry(2, at, key);
    }
    currentName_ = name;
    movedUp_.clear();
  }
  if (movedUp_.count(ref)) return;
  // The record is read, judged and changed under one lock, so another node
  // cannot change it in between.
  db_.Lock();
  FileDbRecord rec;
  db_.GetRec(ref, &rec);
  if (EngineOk) {
    if (screen_) progress_.scanning = rec.FileName();
    const uint16_t area = rec.AreaNumber();
    switch (plan_.ActionOf(area)) {
      case CleanPlan::Action::Remove:
        Remove(ref, rec, area);
        break;
      case CleanPlan::Action::Renumber:
        Renumber(ref, rec, key, plan_.NewNumber(area));
        break;
      case CleanPlan::Action::Keep:
        break;
    }
  }
  db_.Unlock();
}

void DatabaseWalk::Remove(int32_t ref, FileDbRecord& rec, uint16_t area) {
  if (screen_) Processed(rec, Progress::Outcome::None);
  // Delete leaves the stored copy in rec; a record that is no longer
  // stored has no file of ours to erase.
  const bool deleted = db_.Delete(&rec);
  if (deleted) ++result_.removed;
  if (deleted && rebuild_ != nullptr) rebuild_->Removed(ref);
  if (!settings_.removeFiles) return;
  if (rec.OnCdRom()) {
    Kept(Progress::Kept::OnCdRom);
  } else if (rec.Offline()) {
    Kept(Progress::Kept::Offline);
  } else if (deleted) {
    EraseFileOf(rec, area);
  }
  // "Deleted!" whether or not a file was found and erased.
  if (screen_) progress_.outcome = Progress::Outcome::Deleted;
}

void DatabaseWalk::EraseFileOf(const FileDbRecord& rec, uint16_t area) {
  const std::string name = rec.FileName();
  if (!IsPlainFileName(name)) {
    result_.keptFiles.push_back(name + ": not a plain file name");
    return;
  }
  // The record's own directory first; the area's directory when the file
  // is not there. A directory outside its drive ends the search: the file
  // the record names is kept, whatever lies elsewhere.
  for (const std::string& dos : {rec.FilePath(), plan_.AreaPath(area)}) {
    const EraseDirectory where = dirs_.Where(dos);
    if (where.kind == EraseDirectory::None) continue;
    if (where.kind == EraseDirectory::Outside) {
      result_.keptFiles.push_back(TrimBlanks(dos) + name + ": outside its drive");
      return;
    }
    const EraseOutcome o = erasing_.Add(where.dir, name, where.dir + name);
    if (o == EraseOutcome::NotFound) continue;
    if (o == EraseOutcome::Refused) result_.keptFiles.push_back(where.dir + name + ": " + CannotErase);
    return;
  }
}

void DatabaseWalk::Renumber(int32_t ref, FileDbRecord& rec, const std::string& key, uint16_t to) {
  const uint16_t from = rec.AreaNumber();
  FileDbRecord moved = rec;
  moved.SetAreaNumber(to);
  Database::MoveOutcome outcome = Database::MoveOutcome::Moved;
  if (rebuild_ != nullptr) {
    // Only the record now; its keys come with the indexes' rebuild.
    db_.PutRec(ref, &moved);
    if (!EngineOk) db_.Fail("Unable to delete record!");
    rebuild_->Changed(db_, ref, &moved);
  } else {
    // Under the lock the record just read is the stored one, so it may be
    // moved directly. Its new index-2 key still taken means a record of
    // this name not renumbered yet holds the new number: the change waits.
    // What Modify would check is checked on the primary index itself: its
    // old key must be there and its new key free. On a sound database keys
    // 1 and 2 agree; on a damaged one the change is refused and reported
    // instead of ending the run half-way.
    outcome = db_.Move(ref, &rec, &moved, 2);
    if (outcome == Database::MoveOutcome::NewKeyTaken) {
      pending_.push_back(PendingChange{NamePart(key), from, to});
      return;
    }
  }
  if (screen_) {
    Processed(rec, Progress::Outcome::Renumbered);
    progress_.from = from;
    progress_.to = to;
  }
  if (outcome == Database::MoveOutcome::Refused) {
    ++result_.refused;
    return;
  }
  // (With the rebuild the index the walk follows does not change.)
  if (rebuild_ == nullptr && to > from) movedUp_.insert(ref);
  ++result_.renumbered;
}

bool DatabaseWalk::MoveRecord(const std::string& name, uint16_t from, uint16_t to) {
  db_.Lock();
  bool moved = false;
  int32_t ref = 0;
  const std::string key = name + WordKey(from);
  if (db_.FindEntry(2, ref, key)) {
    FileDbRecord rec;
    db_.GetRec(ref, &rec);
    if (EngineOk && FileDbKey(rec, 2) == key) {
      FileDbRecord next = rec;
      next.SetAreaNumber(to);
      // As Modify would, and refused as well when the target is still
      // taken in index 2.
      moved = db_.Move(ref, &rec, &next, 2) == Database::MoveOutcome::Moved;
    }
  }
  db_.Unlock();
  return moved;
}

uint16_t DatabaseWalk::ParkingNumber(const std::string& name) {
  for (uint32_t k = 0xFFFF; k > 0xFFFF - ParkingTries; --k)
    if (!db_.HasEntry(2, 0, name + WordKey(uint16_t(k)))) return uint16_t(k);
  return 0;
}

long DatabaseWalk::HolderOf(const std::string& name, uint16_t area) const {
  auto before = [](const PendingChange& p, const PendingChange& q) {
    return p.name != q.name ? p.name < q.name : p.from < q.from;
  };
  PendingChange probe;
  probe.name = name;
  probe.from = area;
  auto it = std::lower_bound(pending_.begin(), pending_.end(), probe, before);
  if (it == pending_.end() || it->name != name || it->from != area) return -1;
  if (it->state != PendingChange::Waiting && it->state != PendingChange::Chained) return -1;
  return long(it - pending_.begin());
}

void DatabaseWalk::ApplyPending() {
  if (pending_.empty() || StopAsked(settings_)) return;
  std::sort(pending_.begin(), pending_.end(), [](const PendingChange& a, const PendingChange& b) {
    return a.name != b.name ? a.name < b.name : a.from < b.from;
  });
  // Each change waits for the change that frees its target; a chain is
  // followed to its free end and applied backwards. A chain that closes
  // into a ring is opened by parking the record the ring came back to.
  std::vector<size_t> chain;
  for (size_t start = 0; start < pending_.size(); ++start) {
    if (pending_[start].state != PendingChange::Waiting) continue;
    pending_[start].state = PendingChange::Chained;
    chain.push_back(start);
    while (!chain.empty()) {
      PendingChange& top = pending_[chain.back()];
      const long holder = HolderOf(top.name, top.to);
      if (holder >= 0 && pending_[size_t(holder)].state == PendingChange::Waiting) {
        pending_[size_t(holder)].state = PendingChange::Chained;
        chain.push_back(size_t(holder));
        continue;
      }
      if (holder >= 0) {
        PendingChange& ring = pending_[size_t(holder)];
        const uint16_t park = ParkingNumber(ring.name);
        if (park != 0 && MoveRecord(ring.name, ring.from, park)) {
          ring.state = PendingChange::Parked;
          ring.parkedAt = park;
        }
      }
      if (MoveRecord(top.name, top.Current(), top.to)) {
        ++result_.renumbered;
      } else {
        ++result_.refused;
        // A parked record that cannot reach its target goes back home
        // rather than keep a number no area has.
        if (top.state == PendingChange::Parked) MoveRecord(top.name, top.parkedAt, top.from);
      }
      top.state = PendingChange::Done;
      chain.pop_back();
    }
  }
  pending_.clear();
}

}  // namespace

CleanPlan::CleanPlan(std::string fileAreaBytes) : areas_(std::move(fileAreaBytes)) {
  const Renumbering r = ComputeRenumbering();
  action_.assign(r.unmarkedNewNumber.size(), Action::Keep);
  newNumber_.assign(r.unmarkedNewNumber.size(), 0);
  std::vector<bool> seen(r.unmarkedNewNumber.size(), false);
  for (const AreaMove& m : r.order) {
    const bool changes = !m.unmarked || m.newNumber != m.oldNumber;
    if (!m.unmarked) removes_ = true;
    if (changes) changedGroups_.push_back(TrimBlanks(AreaGroup(m.oldNumber)));
    // The first node that carries a number decides for its records, as a
    // walk of the list from its head would find.
    if (m.oldNumber >= seen.size() || seen[m.oldNumber]) continue;
    seen[m.oldNumber] = true;
    if (!m.unmarked) {
      action_[m.oldNumber] = Action::Remove;
    } else if (m.newNumber != m.oldNumber) {
      action_[m.oldNumber] = Action::Renumber;
      newNumber_[m.oldNumber] = m.newNumber;
    }
  }
  std::sort(changedGroups_.begin(), changedGroups_.end());
  changedGroups_.erase(std::unique(changedGroups_.begin(), changedGroups_.end()), changedGroups_.end());
}

bool CleanPlan::NeedsWork(const std::string& databaseName) const {
  std::string name = TrimBlanks(databaseName);
  if (name == "ALLFILES") name.clear();
  return std::binary_search(changedGroups_.begin(), changedGroups_.end(), name);
}

std::string CleanPlan::AreaPath(uint16_t area) const {
  const size_t at = (size_t(area) - 1) * FileAreaFormat::RecordSize;
  if (area == 0 || at + FileAreaFormat::RecordSize > areas_.size()) return {};
  return FileAreaFormat::Path(reinterpret_cast<const uint8_t*>(areas_.data()) + at);
}

std::string CleanPlan::AreaGroup(uint16_t area) const {
  const size_t at = (size_t(area) - 1) * FileAreaFormat::RecordSize;
  if (area == 0 || at + FileAreaFormat::RecordSize > areas_.size()) return {};
  return FileAreaFormat::Group(reinterpret_cast<const uint8_t*>(areas_.data()) + at);
}

namespace {

// Reads the database for the rebuild of its indexes, under its lock; true
// when the walk is to take it.
bool LoadRebuild(FileDatabase& db, const CleanPlan& plan, IndexRebuild& rebuild) {
  db.Lock();
  // Index 1's keys begin with the area number.
  const auto moves = [&](const std::string& key) {
    return key.size() >= 3 && plan.ActionOf(WordOfKey(key.data())) == CleanPlan::Action::Renumber;
  };
  const bool loaded = rebuild.Load(db, moves, [&](const void* r, void* out) {
    const FileDbRecord& rec = *static_cast<const FileDbRecord*>(r);
    const uint16_t area = rec.AreaNumber();
    switch (plan.ActionOf(area)) {
      case CleanPlan::Action::Remove:
        return IndexRebuild::Fate::Remove;
      case CleanPlan::Action::Renumber: {
        FileDbRecord& moved = *static_cast<FileDbRecord*>(out);
        moved = rec;
        moved.SetAreaNumber(plan.NewNumber(area));
        return IndexRebuild::Fate::Change;
      }
      case CleanPlan::Action::Keep:
        break;
    }
    return IndexRebuild::Fate::Keep;
  });
  db.Unlock();
  return loaded;
}

}  // namespace

CleanResult CleanOneDatabase(const std::string& name, const std::string& base, const CleanPlan& plan,
                             const CleanSettings& settings, DirectoryTranslator& dirs) {
  CleanResult result;
  const auto ready = [&] {
    return !settings.beforeChanges || settings.beforeChanges(result.stopped);
  };
  // Only reading, and only without network locking, goes on while the
  // backup's copies are written out: opening a shared database may write.
  const bool keysLater = settings.copyHeld || settings.backupDeclined;
  const bool readFirst = keysLater && !settings.options.net && !settings.options.save;
  if (!readFirst && !ready()) return result;
  FileDatabase db;
  if (!db.Init(base, settings.options)) return result;
  result.opened = true;
  // Index 3 (area, then two numbers; duplicates allowed) is neither walked
  // nor probed: while the backup holds the database's copy (or the run has
  // none) and no other station uses it, its changes are made together, in
  // key order, at the end instead of one by one at random places.
  // When most records change area, indexes 1 to 3 are instead built anew
  // after the walk, if the database is sound.
  // It holds a few dozen bytes a record, within the block cache's budget.
  IndexRebuild rebuild({1, 2, 3}, sizeof(FileDbRecord), EngineCacheBudget().fileBlocks);
  bool rebuilt = false;
  if (readFirst) {
    rebuilt = LoadRebuild(db, plan, rebuild);
    if (!ready()) {
      db.Done();
      return result;
    }
    if (!rebuilt) db.DeferKeyChanges(3);
  }
  int32_t ref = 0;
  std::string key;
  db.ClearKey(2);
  if (db.NextEntry(2, ref, key)) {
    OperatorDisplay inForce(settings.run != nullptr ? settings.run->op : Operator());
    WalkDisplay& display = settings.display != nullptr ? *settings.display : inForce;
    const bool w = display.Open(name);
    DatabaseWalk walk(db, plan, settings, dirs, w ? &display : nullptr, name, result, rebuilt ? &rebuild : nullptr);
    try {
      walk.Walk(ref, key);
      walk.ApplyPending();
    } catch (const FatalErrorExit&) {
      // Without a copy to put back, a fatal error leaves the indexes
      // following the records as they are: the changes that wait go in,
      // or the indexes are built from the records the walk has changed.
      if (settings.backupDeclined && rebuilt) rebuild.Apply(db);
      if (settings.backupDeclined && !rebuilt) db.ApplyDeferredKeys();
      throw;
    }
    walk.EndBatch();
    walk.EraseFiles();
    if (rebuilt) rebuild.Apply(db);
    result.rebuiltIndexes = rebuilt;
    db.Done();
    if (w) display.Close(name);
    return result;
  }
  db.Done();
  return result;
}
