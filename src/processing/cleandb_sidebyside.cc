// The database step with several databases cleaned at once.
//
// Each database is walked on a thread of its own, with an engine of its
// own (ThreadEngine: its open file, page ring and caches), so that the
// walks share nothing of the engine. The run's thread keeps everything
// else: it begins each database with the backup (its copies, its place in
// the run record), starts its walk as a thread comes free, ends it once
// the walk is done, and is the only one to speak to the operator: each walk
// leaves its progress, and the notices of the layers below (a lock wait, a
// fatal error), with a relay that the run's thread passes on between
// waits. A walk that ends in a fatal error lets the others finish; the
// error is then raised on the run's thread, which puts the host back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "host/makewild.h"
#include "db/wordscan.h"
#include "keyed/engine.h"
#include "platform/notices.h"
#include "processing/cleandb_database.h"
#include "processing/operator.h"
#include "processing/steps.h"

unsigned DatabasesAtOnce(int wanted, size_t databases) {
  size_t n = wanted > 0 ? size_t(wanted) : std::max(1u, std::thread::hardware_concurrency());
  n = std::min(n, databases);
  return unsigned(std::max<size_t>(n, 1));
}

namespace {

// How often the run's thread passes on what the walks left, at most.
constexpr auto PassEvery = std::chrono::milliseconds(50);

using Progress = RunOperator::DatabaseProgress;

// The display of one walk on a thread: it keeps what the walk shows, and
// the run's thread shows it (Pass).
class WalkRelay : public WalkDisplay {
 public:
  bool Open(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    return true;
  }
  void Show(const std::string&, const Progress& p) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = p;
    fresh_ = true;
  }
  void Close(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  // On the run's thread: brings the operator up to date. A walk that opened
  // and closed its display between two passes is shown all the same.
  void Pass(RunOperator& op, const std::string& name) {
    bool opened = false, closed = false, fresh = false;
    Progress p;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened = opened_;
      closed = closed_;
      fresh = fresh_;
      fresh_ = false;
      if (fresh) p = progress_;
    }
    if (opened && !asked_) {
      asked_ = true;
      shown_ = op.OpenDatabase(name);
    }
    if (shown_ && fresh) op.ShowDatabase(name, p);
    if (shown_ && closed) {
      op.CloseDatabase(name);
      shown_ = false;
    }
  }

 private:
  std::mutex mutex_;
  bool opened_ = false, closed_ = false, fresh_ = false;
  Progress progress_;
  // The run's thread's own.
  bool asked_ = false, shown_ = false;
};

// The notices of the layers below while the walks run: the run's thread's
// own go to the screen at once; those of a walk's thread wait for the run's
// thread (Pass), in their order.
class NoticeRelay : public NoticeSink {
 public:
  NoticeRelay() : runThread_(std::this_thread::get_id()) { screen_ = SetNoticeSink(this); }
  ~NoticeRelay() override { SetNoticeSink(screen_); }
  NoticeRelay(const NoticeRelay&) = delete;
  NoticeRelay& operator=(const NoticeRelay&) = delete;

  // A fatal error's screen from a walk waits, with what follows it, for
  // the end of the step (PassAll): the run's thread then raises the error.
  void EndScreen(const std::string& line) override {
    if (std::this_thread::get_id() != runThread_) ended_ = true;
    Post([this, line] { screen_->EndScreen(line); }, true);
  }
  void Line(const std::string& line) override {
    Post([this, line] { screen_->Line(line); });
  }
  void Corner(const std::string& s) override {
    Post([this, s] { screen_->Corner(s); });
  }
  void LockWait(const std::string& file) override {
    Post([this, file] { screen_->LockWait(file); });
  }
  void ClearLockWait() override {
    Post([this] { screen_->ClearLockWait(); });
  }
  // On the run's thread: shows what the walks left, up to a fatal error's
  // screen (all of it with PassAll).
  void Pass(bool all = false) {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t upTo = all ? waiting_.size() : std::min(held_, waiting_.size());
      waiting.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.begin() + long(upTo)));
      waiting_.erase(waiting_.begin(), waiting_.begin() + long(upTo));
      held_ = all || held_ == NoneHeld ? NoneHeld : held_ - upTo;
    }
    for (auto& f : waiting) f();
  }
  void PassAll() { Pass(true); }
  // True once a walk raised a fatal error: the screen is its from then on.
  bool Ended() const { return ended_; }

 private:
  static constexpr size_t NoneHeld = size_t(-1);
  void Post(std::function<void()> f, bool holds = false) {
    if (screen_ == nullptr) return;
    if (std::this_thread::get_id() == runThread_ && held_ == NoneHeld) return f();
    std::lock_guard<std::mutex> lock(mutex_);
    if (holds && held_ == NoneHeld) held_ = waiting_.size();
    waiting_.push_back(std::move(f));
  }

  const std::thread::id runThread_;
  NoticeSink* screen_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> waiting_;
  size_t held_ = NoneHeld;  // where the held part of waiting_ begins
  std::atomic<bool> ended_{false};
};

// One database being cleaned on a thread of its own.
struct Walker {
  DatabaseJob* job = nullptr;
  WalkRelay relay;
  std::thread thread;
  std::exception_ptr error;
  bool done = false;  // under the step's mutex
};

}  // namespace

void ProcessingRun::CleanSideBySide(std::vector<DatabaseJob>& jobs, const CleanPlan& plan,
                                    const CleanSettings& settings, unsigned atOnce) {
  // Built once here, before any thread reads them.
  InitWordClasses();
  NoticeRelay notices;
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::unique_ptr<Walker>> walkers;
  // A failure of the run's own thread (a fatal error while it begins a
  // database) leaves the step only once every walk has ended.
  struct JoinAll {
    std::vector<std::unique_ptr<Walker>>& walkers;
    ~JoinAll() {
      for (const auto& w : walkers)
        if (w->thread.joinable()) w->thread.join();
    }
  } joinAll{walkers};
  const uint8_t netType = MakewildRecord.NetworkType();
  std::exception_ptr error;
  size_t next = 0, running = 0;
  bool stop = false;
  const auto passOn = [&] {
    notices.Pass();
    if (notices.Ended()) return;
    for (const auto& w : walkers) w->relay.Pass(context.op, w->job->name);
  };
  for (;;) {
    while (!stop && running < atOnce && next < jobs.size()) {
      DatabaseJob& job = jobs[next++];
      if (!BeginDatabase(job, settings)) {
        stop = true;
        break;
      }
      auto w = std::make_unique<Walker>();
      w->job = &job;
      job.settings.display = &w->relay;
      Walker* self = w.get();
      w->thread = std::thread([self, &plan, &mutex, &ended, netType, atOnce] {
        {
          ThreadEngine engine(netType, atOnce);
          DirectoryTranslator dirs(HomePath);
          try {
            self->job->result = CleanOneDatabase(self->job->name, self->job->base, plan, self->job->settings, dirs);
          } catch (...) {
            self->error = std::current_exception();
          }
        }
        std::lock_guard<std::mutex> lock(mutex);
        self->done = true;
        ended.notify_all();
      });
      walkers.push_back(std::move(w));
      ++running;
    }
    if (running == 0) break;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ended.wait_for(lock, PassEvery, [&] {
        return std::any_of(walkers.begin(), walkers.end(), [](const auto& w) { return w->done && w->thread.joinable(); });
      });
    }
    passOn();
    for (const auto& w : walkers) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!w->done || !w->thread.joinable()) continue;
      }
      w->thread.join();
      --running;
      w->relay.Pass(context.op, w->job->name);
      // A walk that failed stays in the record as changing: the host goes
      // back with it.
      if (w->error) {
        if (!error) error = w->error;
        stop = true;
      } else if (!EndDatabase(*w->job)) {
        stop = true;
      }
    }
  }
  passOn();
  notices.PassAll();
  for (DatabaseJob& job : jobs) TakeFileLists(job);
  if (error) std::rethrow_exception(error);
}
