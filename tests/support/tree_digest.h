// The state of a whole directory tree, for tests that must show a run left
// every file of a host as it was.
//
// TreeDigest walks a directory (without following symbolic links) and
// describes each entry by its path below the root: its type, mode, owner,
// group, size and a hash of its content (the link target for a link). Two
// digests compare equal when nothing below the root was created, removed,
// renamed, rewritten or had its owner or mode changed; a failing EXPECT_EQ
// shows the entries that differ by name.
#pragma once

#include <map>
#include <set>
#include <string>

using TreeDigest = std::map<std::string, std::string>;

// The digest of everything below root (a directory path, with or without a
// trailing '/'). Entries whose path below the root is in `ignore` (such as
// the program's own log or lock file) are left out.
TreeDigest DigestTree(const std::string& root, const std::set<std::string>& ignore = {});

// Every entry under dir by its relative path: "mode M " and then a regular
// file's bytes, "-> target" for a link, "<dir>" for a directory.
std::map<std::string, std::string> TreeContents(const std::string& dir);
