// The keyword index's lock hooks that use the engine's region locks, the
// same locking method as the host's own, so that this station and the
// host's nodes never insert into one index at the same time.
#include <cstdio>

#include "db/keywordindex.h"
#include "keyed/engine.h"
#include "platform/clock.h"
#include "platform/notices.h"

namespace {

constexpr int kGiveUpAfter = 50;

// Locks byte 0 of the index, retrying after short random pauses.
bool LockIndexByte(int handle) {
  int failures = 0;
  while (!LockRegion(0, 1, handle, 768, 64)) {
    WaitMilliseconds(int32_t(Clock().Random(200)));
    if (++failures > kGiveUpAfter) return false;
    char count[8];
    std::snprintf(count, sizeof count, "%5d", failures);
    ShowCornerStatus(std::string("Lock retry #") + count);
  }
  // The retry text is 17 characters ("Lock retry #" and five for the
  // count); erasing only 14 would leave the count's last digits behind.
  if (failures > 0) ShowCornerStatus(std::string(17, ' '));
  return true;
}

void UnlockIndexByte(int handle) { (void)UnlockRegion(0, 1, handle); }

}  // namespace

KeywordLockHooks EngineKeywordLockHooks() { return {LockIndexByte, UnlockIndexByte}; }
