// The keyed-file checker: walks a keyed file as it lies on disk and lists
// every broken invariant.
//
// It checks the header fields, the free chains of records and pages, each
// tree's page fill, key order, leaf depth and key total, pages that are
// neither in a tree nor free, and (for the database layer's files) the
// section chains of variable-length records and records in use that no
// chain reaches. It reads only; operators run it after a crash, and the
// tests after every randomized run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keyed {

struct CheckOptions {
  // The data records are variable-length records (section chains) whose
  // first sections are the records the indexes point at.
  bool variableRecords = true;
  // At most this many problems are listed; one more line counts the rest.
  size_t maxProblems = 1000;
};

// For a caller that checks what the file holds as well, in the same pass:
// each entry of index k as the walk meets it (its key bytes as stored, the
// index's key length, the record it points at), and the bytes of each
// variable-length record whose chain is whole, by its first section.
struct CheckObserver {
  std::function<void(int k, const uint8_t* key, size_t length, int keyLength, int32_t ref)> onEntry;
  std::function<void(int32_t first, const std::string& bytes)> onRecord;
};

// The problems found in keyed file `name` (engine name syntax), one line
// each; empty when the file is sound.
std::vector<std::string> CheckKeyedFile(const std::string& name, const CheckOptions& options = {},
                                        const CheckObserver* observer = nullptr);

}  // namespace keyed
