// The list screen's preview (F2): what F10 would do with the list as it is
// now, counted from the host's files and databases, in a window that any
// key closes. Nothing is written.
#pragma once

#include <string>
#include <vector>

struct RunPreview;

// Works the preview out (a status window shows while the databases are
// read) and shows it until a key is pressed.
void ShowPreviewWindow();

// The lines of the preview window for a preview, each at most `width`
// characters: the area counts and the deleted, cleared and renumbered
// areas, one line per database, the record totals and the files that would
// be erased.
std::vector<std::string> PreviewLines(const RunPreview& p, size_t width);
