// F2 in the area list: the preview window on a generated host, its counts
// checked against the host's databases read here on their own, and nothing
// written; and the window's lines for the cases a host can bring.
#include "editor/preview_window.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/flow.h"
#include "db/filedbrecord.h"
#include "db/strings.h"
#include "editor/listscreen.h"
#include "host/arealist.h"
#include "host/host.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "processing/preview.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/cleandb_host.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/scoped_env.h"
#include "support/tree_digest.h"

namespace {

// Drives the area list with scripted keys up to the F2 preview and compares the numbers on screen
// with counts taken straight from the databases on disk. The first test keeps a copy of the screen
// per key, works out the new area numbers by hand, and sorts each record into removed, renumbered
// or unchanged before reading the window's rows back as text. The directory tree is compared
// before and after, so a preview that writes fails. The second test needs no host: it fills a
// RunPreview by hand and checks the text PreviewLines makes of it.
FileDbRecord RecordOf(const std::string& bytes) {
  FileDbRecord r;
  // Bounded by the source alone, so bytes must not be longer than the record's array.
  std::copy(bytes.begin(), bytes.end(), r.bytes);
  return r;
}

// Does not follow a symbolic link, so a dangling one counts as present; a failed call of whatever
// kind counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The screen row that starts (inside the window, column 5) with text; empty
// when none does.
std::string RowStartingWith(const ScreenState& s, const std::string& text) {
  for (int row = 0; row < ScreenRows(); ++row) {
    std::string line;
    for (int col = 4; col < 76; ++col) line += char(s.cells[row][col].ch);  // inside the frame
    if (line.compare(0, text.size(), text) == 0) return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  return "";
}

// Takes only words made wholly of digits: "Records: 80 removed, 640 renumbered, in 9 databases."
// gives 80, 640, 9, while "(123456" is skipped.
std::vector<int64_t> NumbersIn(const std::string& s) {
  std::vector<int64_t> out;
  std::istringstream in(s);
  std::string word;
  while (in >> word) {
    bool digits = !word.empty();
    for (char c : word) digits = digits && c >= '0' && c <= '9';
    if (digits) out.push_back(std::stoll(word));
  }
  return out;
}

// A record is either removed or renumbered, never both; erasable is a subset of removed.
struct Expected {
  int64_t removed = 0, renumbered = 0, erasable = 0;
};

TEST(PreviewWindow, CountsOfAGeneratedHostAgreeWithItsDatabasesAndNothingIsWritten) {
  DemoHostOptions options;
  options.areas = 40;
  options.groups = 3;
  options.filesPerArea = 1;
  options.fileRecords = 1500;
  DemoHostDir host(options);
  ScopedEngine engine;
  ScopedHostState state;
  ClearDriveMap();
  ScopedCwd here(host.path());
  std::vector<std::string> dbs{"ALLFILES"};
  for (const std::string& g : host.summary().groupNames) dbs.push_back(g);
  const auto treeBefore = TreeContents(host.path());

  // Alt+D on area 1, Alt+C on area 2, Space tags area 3 and Alt+I moves it
  // behind area 4; F2 shows the preview, x closes it, ESC and Y leave.
  ScriptedScreen screen({KeyAltD, KeyAltC, KeySpace, KeyAltI, KeyF2, KeyCode('x'), KeyEsc,
                               KeyCode('Y')});
  std::vector<ScreenState> shots;
  screen.backend().onKey = [&](KeyCode) { shots.push_back(TheScreen()); };
  AddListScreenKeys();
  HomePath = host.path();
  const std::string makewild = host.dir().Read("MAKEWILD.DAT");
  std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
  LoadAreaList();
  EditAreaList();
  ASSERT_EQ(shots.size(), 8u);

  // The new numbers: 1 deleted, 2 cleared (keeps slot 1), then 4, 3, 5...
  std::map<uint16_t, uint16_t> to{{1, 0}, {2, 0}, {4, 2}, {3, 3}};
  for (uint16_t k = 5; k <= 40; ++k) to[k] = uint16_t(k - 1);
  std::map<std::string, Expected> expected;
  Expected all;
  for (const std::string& db : dbs) {
    FileDatabaseOptions o;
    o.nodeInfoFile = host.path() + "NODEINFO.DAT";
    for (const auto& [ref, bytes] : ReadDatabaseRecords(host.path() + "FILEDB/" + db, o)) {
      const uint16_t old = AreaOf(bytes);
      Expected& e = expected[db];
      if (to.at(old) == 0) {
        ++e.removed;
        const FileDbRecord r = RecordOf(bytes);
        const std::string dos = TrimBlanks(r.FilePath()).empty() ? DemoAreaPath(old, options.areas)
                                                                 : r.FilePath();
        TranslatedPath t = TranslateDosPath(AddBackslash(dos), host.path());
        if (!r.OnCdRom() && !r.Offline() && t.ok && Exists(t.path + r.FileName())) ++e.erasable;
      } else if (to.at(old) != old) {
        ++e.renumbered;
      }
    }
    all.removed += expected[db].removed;
    all.renumbered += expected[db].renumbered;
    all.erasable += expected[db].erasable;
  }
  ASSERT_GT(all.removed, 0);
  ASSERT_GT(all.renumbered, 0);
  ASSERT_GT(all.erasable, 0);

  // shots[5]: the preview window, before x closes it.
  const ScreenState& w = shots[5];
  EXPECT_EQ(RowStartingWith(w, "Areas: "), "Areas: 40 now, 39 after processing.");
  EXPECT_EQ(RowStartingWith(w, "Deleted: ").substr(0, 16), "Deleted: 1 -- 1 ");
  // A cleared area's new name is told with it.
  EXPECT_EQ(RowStartingWith(w, "Cleared (").substr(0, 53), "Cleared (renamed \"Area CLEARED by Arvolen4\"): 1 -- 2 ");
  EXPECT_EQ(NumbersIn(RowStartingWith(w, "Records: ")),
            (std::vector<int64_t>{all.removed, all.renumbered, int64_t(dbs.size())}));
  for (const std::string& db : dbs) {
    std::vector<int64_t> n = NumbersIn(RowStartingWith(w, db + " "));
    ASSERT_EQ(n.size(), 4u) << db;
    EXPECT_EQ(n[1], expected[db].removed) << db;
    EXPECT_EQ(n[2], expected[db].renumbered) << db;
    EXPECT_EQ(n[3], expected[db].erasable) << db;
  }
  const std::string files = RowStartingWith(w, "Files erased if you answer yes");
  EXPECT_NE(files.find(": " + std::to_string(all.erasable) + " ("), std::string::npos) << files;
  // The window went and took nothing with it; the host is as it was.
  EXPECT_EQ(TreeContents(host.path()), treeBefore);
  for (int row = 0; row < ScreenRows(); ++row)
    for (int col = 0; col < ScreenCols(); ++col) {
      EXPECT_EQ(shots[6].cells[row][col].ch, shots[4].cells[row][col].ch);
      EXPECT_EQ(shots[6].cells[row][col].attr, shots[4].cells[row][col].attr);
    }
}

TEST(PreviewWindow, LinesForWhatAHostCanBring) {
  RunPreview none;
  EXPECT_EQ(PreviewLines(none, 72),
            std::vector<std::string>{"Nothing to process: F10 would end the program and write nothing."});

  RunPreview p;
  p.anyChanges = true;
  p.oldAreaCount = 300;
  p.newAreaCount = 250;
  for (uint16_t k = 1; k <= 50; ++k) p.deleted.push_back({k, 0, "Area with a long name " + std::to_string(k)});
  p.cleared.push_back({51, 1, "Old uploads"});
  for (int i = 0; i < 9; ++i) {
    PreviewDatabase d;
    d.name = "GROUP" + std::to_string(i);
    d.readable = i != 2;
    d.problem = "cannot open";
    d.records = 100;
    d.removed = 10;
    d.renumbered = 80;
    d.erasable = 7;
    p.databases.push_back(d);
  }
  p.removedRecords = 80;
  p.renumberedRecords = 640;
  p.filesToErase.resize(56);
  p.eraseBytes = 123456;
  const std::vector<std::string> lines = PreviewLines(p, 72);
  for (const std::string& l : lines) EXPECT_LE(l.size(), 72u) << l;
  EXPECT_EQ(lines[0], "Areas: 300 now, 250 after processing.");
  EXPECT_EQ(lines[1].substr(0, 27), "Deleted: 50 -- 1 Area with ");
  EXPECT_EQ(lines[1].substr(68), " ...");
  EXPECT_EQ(lines[2], "Cleared (renamed \"Area CLEARED by Arvolen4\"): 1 -- 51 Old uploads");
  EXPECT_EQ(lines[3], "Renumbered: 0");
  // Five databases, then one line for the other four; the unreadable one
  // says so; the totals always show.
  EXPECT_EQ(lines[6].substr(0, 6), "GROUP0");
  EXPECT_NE(lines[8].find("cannot be read"), std::string::npos);
  EXPECT_EQ(lines[11], "... and 4 more databases, counted in the totals");
  EXPECT_EQ(lines[12], "Records: 80 removed, 640 renumbered, in 9 databases.");
  EXPECT_EQ(lines[13], "Files erased if you answer yes to removing them: 56 (123456 bytes).");
  EXPECT_EQ(lines.size(), 15u);
}

}  // namespace
