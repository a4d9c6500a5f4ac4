// The keyword-index checker: walks a QX file as it lies on disk (or its
// bytes already read) and lists every broken invariant. It reads only.
//
// It checks the file's size against the bucket table; every bucket head and
// child pointer (inside the file, no node reached twice); every node (whole
// inside the file, a root sharing nothing, a shared count no longer than
// the parent's word, at most 15 characters in all, a word in the bucket it
// hangs from, left and right subtrees in tree order); and every node's
// reference chain (entries that decode, inside the file, each pointing
// strictly backwards, no entry shared or overlapping a node).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KeywordIndexStats {
  int64_t nodes = 0;
  int64_t entries = 0;     // older references in chains
  int64_t references = 0;  // newest references plus entries
};

// Appends one line per problem to problems (at most maxProblems, then one
// line counting the rest); answers true when the index is sound.
bool CheckKeywordIndex(const std::string& path, std::vector<std::string>& problems,
                       KeywordIndexStats* stats = nullptr, size_t maxProblems = 1000);
// The same for the bytes of an index file already read (size of them at
// data, which may be null when size is 0).
bool CheckKeywordIndex(const uint8_t* data, size_t size, std::vector<std::string>& problems,
                       KeywordIndexStats* stats = nullptr, size_t maxProblems = 1000);
