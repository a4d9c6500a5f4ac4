// Rebuilding the indexes of a file database from its data file.
//
// After a crash without save mode the data file's header still carries its
// modified flag and the engine refuses the database (10010); after damage
// the checker finds broken index pages. Either way the records in BASE.DAT
// are what counts. The rebuild reads every section of the data file,
// takes each logical record whose chain reads whole and whose fixed part
// makes sense, rebuilds the free chain from everything else, and writes
// fresh indexes (and the keyword index, when BASE.QX lies beside) with
// every key of every record taken.
//
// Record numbers stay as they are, so references held elsewhere stay
// valid. Records that cannot be read (a chain that leaves the file, loops,
// shares a section, a length that does not match the record) are reported
// and left out, never guessed at; so is the later of two records with the
// same unique key. Records freed after the header was last written (their
// link leads into the free chain of the header) stay free, and are listed.
// The new files get the owner and mode of the old ones.
//
// Safety: the new files are written under temporary names (BASE_RB.DAT,
// .IX, .QX) and flushed; only then do they replace the old ones, the
// keyword index and the index first and the data file last, each by one
// atomic rename. A rebuild stopped at any instant leaves the old files as
// they were (an old data file with its modified flag still refuses to open
// until a rebuild completes). It refuses while another station has the
// database open (a station byte of BASE.DIA is locked) or while BASE.DIA
// holds a pending before-image journal, which only opening in save mode
// may roll back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RebuildOptions {
  bool indexLongDescriptions = false;  // words of long descriptions go to BASE.QX
};

struct RebuildResult {
  int64_t records = 0;                // logical records taken
  std::vector<std::string> leftOut;   // one line per record left out
  std::vector<std::string> freed;     // sections taken as freed after the header was last written
  bool keywordIndex = false;          // BASE.QX was rebuilt
  std::vector<std::string> verdict;   // the checkers' problems afterwards (empty: sound)
};

// Rebuilds base (a path without extension). False with a message when it
// refuses or fails; the old files are then as they were.
bool RebuildFileDatabase(const std::string& base, const RebuildOptions& options, RebuildResult& result,
                         std::string& error);

// Test seam: called with the name of each point the rebuild passes ("new
// files flushed", "keyword index in place", "index in place", "data file
// in place"); a test may end the process there. Empty: no hook.
using RebuildStageHook = std::function<void(const std::string& stage)>;
void SetRebuildStageHook(RebuildStageHook hook);
