// The F2 preview window of the area list.
//
// The counting is the dry run's (ComputeRunPreview); this file only lays it
// out: 18 rows of 74 columns, the last one telling that nothing was
// written. Long lists of areas are cut with " ..." and more databases than
// fit are summed up in one line; the totals always show.
#include "editor/preview_window.h"

#include "screen/dialogs.h"
#include "processing/preview.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t WindowAttr = 0x1F;
constexpr uint8_t NoteAttr = 0x1E;
constexpr int Left = 3, Top = 3, Right = 78, Bottom = 22;  // interior 74 x 18
// Six rows keep PreviewLines to 15 lines at most: six above the databases, six here and three of
// totals, within the 16 rows that ShowPreviewWindow writes.
constexpr size_t DatabaseRows = 6;

std::string Num(int64_t n) { return std::to_string(n); }

// s cut to width; a cut text ends in " ...".
std::string Fit(const std::string& s, size_t width) {
  if (s.size() <= width) return s;
  // Below four columns there is no room for the mark, so the text is cut bare.
  if (width < 4) return s.substr(0, width);
  return s.substr(0, width - 4) + " ...";
}

std::string PadTo(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// A number wider than its column is returned whole: the columns after it shift, but no digit is
// lost.
std::string RightAligned(int64_t n, size_t width) {
  std::string s = Num(n);
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// "Label: 12 Name, 13 Name" (renumbered: "3->2 Name").
std::string AreaLine(const std::string& label, const std::vector<PreviewArea>& areas, bool showNew) {
  // The full count comes first, so it stays right when the names are cut: areas 12 and 13 give
  // "Deleted: 2 -- 12 Name, 13 Name", and an empty list gives "Deleted: 0".
  std::string s = label + ": " + Num(int64_t(areas.size()));
  // Stopping at 200 characters bounds the work for long lists. That is past the 72 columns the
  // window passes, so Fit still marks the cut.
  for (size_t i = 0; i < areas.size() && s.size() < 200; ++i) {
    s += i == 0 ? " -- " : ", ";
    s += Num(areas[i].oldNumber);
    if (showNew) s += "->" + Num(areas[i].newNumber);
    s += " " + areas[i].name;
  }
  return s;
}

std::string DatabaseLine(const PreviewDatabase& d) {
  if (d.created) return PadTo(d.name, 12) + " will be created, empty";
  if (!d.readable) return PadTo(d.name, 12) + " cannot be read, the run skips it: " + d.problem;
  // The widths 12, 9, 9, 12 and 8 end at columns 12, 21, 30, 42 and 50, where the words of the
  // heading in PreviewLines end; change both together.
  return PadTo(d.name, 12) + RightAligned(d.records, 9) + RightAligned(d.removed, 9) +
         RightAligned(d.renumbered, 12) + RightAligned(d.erasable, 8);
}

}  // namespace

std::vector<std::string> PreviewLines(const RunPreview& p, size_t width) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& s) { lines.push_back(Fit(s, width)); };
  if (!p.anyChanges) {
    add("Nothing to process: F10 would end the program and write nothing.");
    return lines;
  }
  add("Areas: " + Num(p.oldAreaCount) + " now, " + Num(p.newAreaCount) + " after processing.");
  add(AreaLine("Deleted", p.deleted, false));
  // A cleared area keeps its place under a name of its own.
  add(AreaLine(p.cleared.empty() ? "Cleared" : "Cleared (renamed \"Area CLEARED by Arvolen4\")", p.cleared, false));
  add(AreaLine("Renumbered", p.renumbered, true));
  add("");
  add("Database      Records  Removed  Renumbered   Files");
  const size_t n = p.databases.size();
  // The summing-up line takes a row itself: 6 databases are all shown, but of 7 only 5 are, and
  // the line says 2 more.
  const size_t shown = n <= DatabaseRows ? n : DatabaseRows - 1;
  for (size_t i = 0; i < shown; ++i) add(DatabaseLine(p.databases[i]));
  if (shown < n) add("... and " + Num(int64_t(n - shown)) + " more databases, counted in the totals");
  add("Records: " + Num(p.removedRecords) + " removed, " + Num(p.renumberedRecords) +
      " renumbered, in " + Num(int64_t(n)) + (n == 1 ? " database." : " databases."));
  // Summed over every database, including those without a row above.
  int64_t kept = 0, missing = 0;
  for (const PreviewDatabase& d : p.databases) {
    kept += d.keptOnMedia;
    missing += d.missing;
  }
  add("Files erased if you answer yes to removing them: " + Num(int64_t(p.filesToErase.size())) +
      " (" + Num(p.eraseBytes) + " bytes).");
  add("Never erased (CD-ROM or offline): " + Num(kept) + ".  Not on disk: " + Num(missing) + ".");
  return lines;
}

void ShowPreviewWindow() {
  RunPreview preview;
  std::string problem;
  bool ok = false;
  {
    // The notice has a window of its own, closed whether or not the counting succeeds, before the
    // preview window opens.
    Window* status = nullptr;
    if (!OpenStatusWindow(status)) return;
    WriteCentred("One moment.....counting what F10 would do!", 2, WindowAttr);
    Refresh();
    ok = ComputeRunPreview(preview, problem);
    CloseStatusWindow(status);
  }
  Window* w = OpenFramedWindow(Left, Top, Right, Bottom, {WindowAttr, WindowAttr, WindowAttr},
                               " What F10 would do now ");
  if (!w) return;
  // 78 - 3 - 1 is the interior of 74; two columns less leave 72 for text that starts in column 2.
  const size_t width = size_t(Right - Left - 1 - 2);
  std::vector<std::string> lines;
  if (ok) {
    lines = PreviewLines(preview, width);
  } else {
    lines.push_back("The preview cannot be worked out:");
    // The problem is cut every 72 characters without regard to words. With the heading, 15 lines
    // leave room for 14 pieces; anything beyond is dropped.
    for (size_t at = 0; at < problem.size() && lines.size() < 15; at += width)
      lines.push_back(problem.substr(at, width));
  }
  // Text takes rows 1 to 16, which leaves row 17 blank above the note in row 18.
  for (size_t i = 0; i < lines.size() && i < 16; ++i) WriteInWindow(lines[i], int(i) + 1, 2, WindowAttr);
  WriteCentred("Nothing was written. Press any key to return to the list.", Bottom - Top - 1, NoteAttr);
  WaitKey();
  CloseFramedWindow(w);
}
