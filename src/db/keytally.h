// Whether a file database's indexes hold the keys its records give.
//
// A key left from before a change of its record (an area number, a name)
// sends a run that looks the record up by it past the record, which then
// keeps its old area number. The tally finds such keys in the same pass
// that checks the files' structure (keyed/checker.h): for each index it
// sums a hash of every (key, record) pair the index holds and of every pair
// the records give, in whatever order they come, and the sums differ when
// the two are not the same. Keys are compared as the index keeps them: cut
// to its key length, without trailing blanks or zero bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "db/filedbrecord.h"
#include "keyed/checker.h"

class KeyTally {
 public:
  // The observer that makes a check tally the keys (its callbacks refer to
  // this tally, which must outlive the check).
  keyed::CheckObserver Observer();
  // The indexes (1 ..) whose keys are not their records'.
  std::vector<int> Disagreeing() const;

 private:
  static constexpr int Keys = FileDbFormat::KeyCount;
  uint64_t held_[Keys + 1] = {};
  uint64_t given_[Keys + 1] = {};
  int keyLength_[Keys + 1] = {};
};
