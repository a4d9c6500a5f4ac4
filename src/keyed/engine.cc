// The engine frame: the result, error classes, the call protocol, and
// starting and stopping the engine.
#include <cstdlib>

#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "keyed/locking.h"

namespace keyed {

namespace {

// The engine's storage: constant-initialised, so that the engine is there
// before any code runs and no use of it checks that it was made, and never
// destroyed (the storage's destructor leaves the engine alone).
union EngineStorage {
  constexpr EngineStorage() : engine() {}
  ~EngineStorage() {}
  KeyedEngine engine;
};
constinit EngineStorage engine_storage;
// The engine of a thread that has one of its own (ThreadEngine).
thread_local KeyedEngine* thread_engine = nullptr;

}  // namespace

KeyedEngine& TheEngine() { return thread_engine != nullptr ? *thread_engine : engine_storage.engine; }

EngineState& Engine() { return TheEngine().state; }

void ReportError(uint16_t code) {
  EngineOk = false;
  EngineError = code;
}

void NoteDosCall(uint16_t ax) {
  if (DosErrorCode == 0) DosFunction = ax;
}

void NoteDosError(int dosError) {
  if (DosErrorCode == 0) DosErrorCode = uint16_t(dosError);
}

bool IsOpenKeyedFile(KeyedFile* kf) {
  for (KeyedFile* f : Engine().openFiles)
    if (f == kf) return true;
  return false;
}

bool UnderNetworkLocking(const KeyedFile* kf) {
  return kf->net != nullptr && !Engine().singleUser;
}

EngineCall::EngineCall(KeyedFile* kf, unsigned demands, int keyNr) : kf_(kf) {
  ClearEngineError();
  if (!Engine().started) { ReportError(ErrEngineNotStarted); return; }
  if (kf == nullptr) { ReportError(ErrBadReference); return; }
  if (kf != NoKeyedFile) {
    // The signature is read only from a keyed file of the open list, so a
    // stale or foreign reference is never dereferenced.
    if (!IsOpenKeyedFile(kf)) {
      if (demands & DemandAllowUnlisted) {
        entered_ = true;
        return;
      }
      { ReportError(ErrBadReference); return; }
    }
    if (kf->signature != KeyedSignature) { ReportError(ErrBadReference); return; }
    if ((demands & DemandWrites) && kf->readOnly) { ReportError(ErrOpenedReadOnly); return; }
    if ((demands & DemandLock) && kf->net && !NetHoldsExclusiveLock(kf)) {
      ReportError(ErrExclusiveLockNotHeld);
      return;
    }
    if ((demands & DemandKey) && (keyNr < 1 || keyNr > kf->keyCount)) {
      ReportError(ErrKeyNumberOutOfRange);
      return;
    }
    if ((demands & DemandReadLock) && kf->net) {
      int r = TakeTemporaryReadLock(kf);
      if (r < 0) {
        if (EngineError == ErrDosFailure) EngineError = ErrEntryReadLockUnavailable;
        return;
      }
      temporaryReadLock_ = r > 0;
    }
  }
  entered_ = true;
}

EngineCall::~EngineCall() {
  // The exit step has work only for a DOS failure or a temporary read lock.
  if (EngineError != ErrDosFailure && !temporaryReadLock_) return;
  if (!Engine().started || EngineError == ErrBadReference || kf_ == nullptr || kf_ == NoKeyedFile)
    return;
  if (!IsOpenKeyedFile(kf_)) return;  // closed by this call
  if (EngineError == ErrDosFailure && (kf_->readOnly || kf_->net))
    EngineError = ErrSharedDosFailure;
  if (temporaryReadLock_ && !ReleaseTemporaryReadLock(kf_)) ReportError(ErrTemporaryLockNotReleased);
}

void CloseAllKeyedFiles() {
  uint16_t first = 0;
  // Closing removes the file from the list: always close the first one.
  while (!Engine().openFiles.empty()) {
    KeyedFile* kf = Engine().openFiles.front();
    CloseKeyedFile(kf);
    if (!EngineOk && first == 0) first = EngineError;
    if (kf != nullptr) {
      // The close failed before freeing the file (it was not open after
      // all); drop it from the list so that the loop ends.
      std::erase(Engine().openFiles, kf);
    }
    ClearEngineError();
  }
  if (first != 0) ReportError(first);
}

namespace {

// The program's exit step: keyed files left open are closed at the end.
void ExitStep() {
  if (Engine().started) CloseAllKeyedFiles();
}

}  // namespace

}  // namespace keyed

using namespace keyed;

void ClearEngineError() {
  CurrentEngineResult() = KeyedEngineResult{};
  Engine().driveNotReady = false;
  Engine().sharingConflict = false;
}

uint16_t ErrorClassOf(uint16_t code) {
  if (code == ErrNone) return ClassNoError;
  if (code == ErrFileNotFound || IsIndexResult(code) || code == ErrStateAnswer) return ClassAnswer;
  switch (code) {
    case ErrPathNotFound:
    case ErrOpenedReadOnly:
    case ErrDriveNotReady:
    case ErrNoFreeStation:
    case ErrExclusiveLockUnavailable:
    case ErrReadLockUnavailable:
    case ErrRegionNotLocked:
    case ErrOpeningRegionUnavailable:
    case ErrSharedDosFailure:
    case ErrEntryReadLockUnavailable:
      return ClassRetry;
    default: break;
  }
  if (code >= ErrAddRecordRestored && code <= LastRestoredCode) return ClassRestored;
  return ClassFatal;
}

uint16_t EngineErrorClass() { return ErrorClassOf(EngineError); }

bool EngineStarted() { return Engine().started; }

EngineCacheBudgets EngineCacheBudget() {
  EngineCacheBudgets b;
  b.fileBlocks = FileCacheLimit();
  b.indexPages = PageCacheBudget();
  return b;
}

namespace keyed {

void KeyedEngine::FreeStorage() {
  DeletePagePool(pagePool_);
  DeleteBlockCaches(blockCaches_);
}

int32_t KeyedEngine::Start(uint8_t netType) {
  if (!exitStepRegistered_) {
    std::atexit(ExitStep);
    exitStepRegistered_ = true;
  }
  ClearEngineError();
  EngineState& st = state;
  if (st.started) {
    ReportError(ErrEngineStarted);
    return 0;
  }
  st.openFiles.clear();
  const LockMethod* method = ChooseLockMethod(netType);
  if (method == nullptr) {
    ReportError(ErrLockMethodUnavailable);
    return 0;
  }
  st.method = method;
  st.singleUser = netType == 0;
  st.netType = netType;
  st.maxStations = netType == 0 ? 0 : MaxStationsDefault;
  // The pool has the system's 8 buffers; a smaller MemorySpec asks for as
  // many as fit, which is never fewer than 8 here.
  if (!AllocatePagePool(8)) {
    method->end();
    st.method = nullptr;
    ReportError(ErrNoPageBuffers);
    return 0;
  }
  WaitMilliseconds(0);
  st.started = true;
  return PagePoolSize();
}

void KeyedEngine::Stop() {
  ClearEngineError();
  EngineState& st = state;
  if (!st.started) return ReportError(ErrEngineNotStarted);
  CloseAllKeyedFiles();
  if (!EngineOk) return;
  st.started = false;
  FreePagePool();
  const LockMethod* method = st.method;
  st.method = nullptr;
  if (method && !method->end()) ReportError(ErrLockMethodEndFailed);
}

}  // namespace keyed

ThreadEngine::ThreadEngine(uint8_t netType, unsigned share)
    : engine_(new keyed::KeyedEngine), before_(keyed::thread_engine) {
  engine_->budgetShare = share == 0 ? 1 : share;
  engine_->LeaveExitStep();
  keyed::thread_engine = engine_;
  engine_->Start(netType);
}

ThreadEngine::~ThreadEngine() {
  if (engine_->state.started) engine_->Stop();
  // Files that could not be closed keep what they use.
  if (engine_->state.openFiles.empty()) engine_->FreeStorage();
  keyed::thread_engine = before_;
  delete engine_;
}

int32_t InitEngine(uint8_t netType, int32_t /*memorySpec*/, uint16_t) {
  return TheEngine().Start(netType);
}

void ExitEngine() { TheEngine().Stop(); }
