// The dry run's report as text for people and as JSON for scripts.
#pragma once

#include <string>

#include "processing/preview.h"

// The report as lines of UTF-8 text. verbose adds the list of files that
// would be erased.
std::string PreviewText(const RunPreview& p, bool verbose);
// The same as one JSON object (names and paths as UTF-8 strings); the file
// list is always included.
std::string PreviewJson(const RunPreview& p);
// How a real run went, for its JSON report.
struct RunResult {
  bool done = false;        // the run finished with no error reported
  int errors = 0;           // errors the run reported
  bool removeFiles = false; // the files of removed records were erased too
};
// The report of a real run: PreviewJson's object with "dry_run" false and
// "done", "errors" and "remove_files" after it.
std::string RunJson(const RunPreview& p, const RunResult& r);
// A JSON string literal of text: code page 437 bytes (host texts) are
// turned into UTF-8, a local path (cp437 false) is taken as it is.
std::string JsonString(const std::string& text, bool cp437 = true);
