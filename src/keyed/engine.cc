// The engine frame: result globals, error classes, the call protocol, and
// starting and stopping the engine.
#include <cstdlib>

#include "keyed/filecache.h"
#include "keyed/internal.h"
#include "keyed/locking.h"

bool EngineOk = true;
uint16_t EngineError = 0;
uint16_t DosErrorCode = 0;
uint16_t DosFunction = 0;

namespace keyed {

EngineState& Engine() {
  static EngineState state;
  return state;
}

void Fail(uint16_t code) {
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
  if (!Engine().started) { Fail(10455); return; }
  if (kf == nullptr) { Fail(10445); return; }
  if (kf != NoKeyedFile) {
    // The signature is read only from a keyed file of the open list, so a
    // stale or foreign reference is never dereferenced.
    if (!IsOpenKeyedFile(kf)) {
      if (demands & DemandAllowUnlisted) {
        entered_ = true;
        return;
      }
      { Fail(10445); return; }
    }
    if (kf->signature != KeyedSignature) { Fail(10445); return; }
    if ((demands & DemandWrites) && kf->readOnly) { Fail(10065); return; }
    if ((demands & DemandLock) && kf->net && !NetHoldsExclusiveLock(kf)) { Fail(10398); return; }
    if ((demands & DemandKey) && (keyNr < 1 || keyNr > kf->keyCount)) { Fail(10164); return; }
    if ((demands & DemandReadLock) && kf->net) {
      int r = TakeTemporaryReadLock(kf);
      if (r < 0) {
        if (EngineError == 10140) EngineError = 10399;
        return;
      }
      temporaryReadLock_ = r > 0;
    }
  }
  entered_ = true;
}

EngineCall::~EngineCall() {
  if (!Engine().started || EngineError == 10445 || kf_ == nullptr || kf_ == NoKeyedFile) return;
  if (!IsOpenKeyedFile(kf_)) return;  // closed by this call
  if (EngineError == 10140 && (kf_->readOnly || kf_->net)) EngineError = 10397;
  if (temporaryReadLock_ && !ReleaseTemporaryReadLock(kf_)) Fail(10341);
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
  if (first != 0) Fail(first);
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
  EngineOk = true;
  EngineError = 0;
  DosErrorCode = 0;
  DosFunction = 0;
  Engine().driveNotReady = false;
  Engine().sharingConflict = false;
}

uint16_t EngineErrorClass() {
  uint16_t e = EngineError;
  if (e == 0) return 0;
  if (e == 9903 || (e >= 10200 && e <= 10299) || e == 10410) return 1;
  switch (e) {
    case 9900: case 10065: case 10110: case 10306: case 10330:
    case 10332: case 10335: case 10355: case 10397: case 10399:
      return 2;
    default: break;
  }
  if (e >= 10001 && e <= 10009) return 3;
  return 4;
}

bool EngineStarted() { return Engine().started; }

EngineCacheBudgets EngineCacheBudget() {
  EngineCacheBudgets b;
  b.fileBlocks = FileCacheLimit();
  b.indexPages = PageCacheBudget();
  return b;
}

int32_t InitEngine(uint8_t netType, int32_t memorySpec, uint16_t) {
  static bool exitStepRegistered = false;
  if (!exitStepRegistered) {
    std::atexit(ExitStep);
    exitStepRegistered = true;
  }
  ClearEngineError();
  EngineState& st = Engine();
  if (st.started) {
    Fail(10450);
    return 0;
  }
  st.openFiles.clear();
  const LockMethod* method = ChooseLockMethod(netType);
  if (method == nullptr) {
    Fail(10310);
    return 0;
  }
  st.method = method;
  st.singleUser = netType == 0;
  st.netType = netType;
  st.maxStations = netType == 0 ? 0 : MaxStationsDefault;
  // The pool has the system's 8 buffers; a smaller MemorySpec asks for as
  // many as fit, which is never fewer than 8 here.
  (void)memorySpec;
  if (!AllocatePagePool(8)) {
    method->end();
    st.method = nullptr;
    Fail(10000);
    return 0;
  }
  WaitMilliseconds(0);
  st.started = true;
  return PagePoolSize();
}

void ExitEngine() {
  ClearEngineError();
  EngineState& st = Engine();
  if (!st.started) return Fail(10455);
  CloseAllKeyedFiles();
  if (!EngineOk) return;
  st.started = false;
  FreePagePool();
  const LockMethod* method = st.method;
  st.method = nullptr;
  if (method && !method->end()) Fail(10315);
}
