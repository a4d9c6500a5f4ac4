// Fuzz target: the host files as a processing run reads them.
//
// The input holds MAKEWILD.DAT, FILEAREA.DAT, FILEAREA.IX, FILEAREA.UX,
// SECLEVEL.DAT, CONFDESC.DAT, GROUPS.DAT, NODEINFO.DAT and a list of edits,
// split as support.h describes (a file the input does not reach is
// missing). The target reads the main configuration and the area list as
// the program does, applies the edits to the list as the list screen would
// (a flags byte per area, then pairs of positions: move the first behind
// the second), runs the pre-flight check and the rebuild steps of the
// file-area files, security levels, conference descriptions and groups,
// commits, writes the area count and the log, and posts a change of the
// file total to NODEINFO.DAT through a file database. Error windows are
// answered with Enter. Whatever the bytes, none of this may crash, hang or
// read out of bounds; a bad file ends in the program's own error (a
// refused step or its fatal error), and once FILEAREA.DAT is replaced it
// holds exactly the new area count's records, which MAKEWILD.DAT states.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/areaload.h"
#include "app/flow.h"
#include "db/filedatabase.h"
#include "db/recordfile.h"
#include "editor/screen_operator.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "keyed/engine.h"
#include "platform/bytes.h"
#include "platform/exit.h"
#include "processing/steps.h"
#include "screen/kit.h"
#include "support.h"

namespace {

const char* const HostFiles[] = {"MAKEWILD.DAT", "FILEAREA.DAT", "FILEAREA.IX", "FILEAREA.UX",
                                 "SECLEVEL.DAT", "CONFDESC.DAT", "GROUPS.DAT",  "NODEINFO.DAT"};
constexpr size_t FileCount = sizeof HostFiles / sizeof HostFiles[0];
std::vector<std::string> empty_db;
const char* const DbFiles[] = {"NODEDB.DAT", "NODEDB.IX", "NODEDB.QX"};

// The operator presses Enter at every window that waits.
class EnterBackend : public Backend {
 public:
  void Present(const ScreenState&) override {}
  KeyCode ReadKey() override { return KeyEnter; }
};

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

void StartEngine() {
  if (!EngineStarted()) InitEngine(2, 0x40000000, 0);
}

FileDatabaseOptions NodeDbOptions() {
  FileDatabaseOptions o;
  o.nodeInfoFile = HomePath + "NODEINFO.DAT";
  return o;
}

void MakeEmptyDatabase() {
  fuzz::PutFile("NODEINFO.DAT", std::string(241, '\0'));
  FileDatabase db;
  db.ShortName = "NODEDB";
  if (!db.Init("NODEDB", NodeDbOptions())) Broken("cannot make the empty database");
  db.Done();
  for (const char* f : DbFiles) empty_db.push_back(fuzz::GetFile(f));
}

// Moves the node at position from (1-based) behind the node at position to.
void MoveBehind(int from, int to) {
  if (from == to) return;
  AreaNode* moving = NodeAt(from);
  AreaNode* anchor = NodeAt(to);
  if (moving == nullptr || anchor == nullptr) return;
  AreaNode** link = &AreaList;
  while (*link != moving) link = &(*link)->Next;
  *link = moving->Next;
  moving->Next = anchor->Next;
  anchor->Next = moving;
}

void Edit(std::string_view edits) {
  fuzz::ByteReader r(edits);
  const int n = AreaListLength();
  if (n == 0) return;
  for (int p = 1; p <= n && !r.Empty(); ++p) NodeAt(p)->Flags = r.Byte() & (AreaDeleted | AreaCleared);
  for (int moves = 0; moves < 16 && !r.Empty(); ++moves) {
    int from = r.Byte() % n + 1;
    MoveBehind(from, r.Byte() % n + 1);
  }
}

void Run(std::string_view edits, int32_t fileDelta) {
  RecordFile f;
  OpenRecordFile(f, HomePath + "MAKEWILD.DAT", MakewildRecordSize);
  ReadRecordAt(f, 0, MakewildRecord.bytes.data(), false);
  CloseRecordFile(f);
  LoadAreaList();
  Edit(edits);

  ProcessingRun run;
  std::string problem;
  CheckBeforeProcessing(problem);
  run.RebuildFileAreaFiles();
  if (!run.stepFailed) run.RebuildSecurityLevels();
  if (!run.stepFailed) run.RebuildConferenceDescriptions();
  if (run.stepFailed) {
    run.RemoveTemporaryFiles();
    return;
  }
  run.RebuildGroups();
  run.CommitTemporaryFiles();
  run.UpdateCounters();
  run.WriteActionLog();

  if (run.fileAreaCommitted) {
    const std::string dat = fuzz::GetFile("FILEAREA.DAT");
    if (dat.size() != size_t(NewAreaCount) * FileAreaFormat::RecordSize)
      Broken("FILEAREA.DAT holds " + std::to_string(dat.size()) + " bytes for " +
             std::to_string(NewAreaCount) + " areas");
    const std::string mw = fuzz::GetFile("MAKEWILD.DAT");
    if (mw.size() >= MakewildRecordSize &&
        GetU16(reinterpret_cast<const uint8_t*>(mw.data()) + 1105) != NewAreaCount)
      Broken("MAKEWILD.DAT does not state the new area count");
  }

  // Closing a file database posts its change of file count.
  for (size_t i = 0; i < empty_db.size(); ++i) fuzz::PutFile(DbFiles[i], empty_db[i]);
  FileDatabase db;
  db.ShortName = "NODEDB";
  if (db.Init("NODEDB", NodeDbOptions())) {
    db.FileCountDelta = fileDelta;
    db.Done();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDirectory("hostfiles");
  // The steps and the area list's load show their windows as in the program.
  UseScreenWindows();
  InitFileHelpers();
  HomePath = "./";
  StartEngine();
  fuzz::BeginInput();
  MakeEmptyDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A run the program ended leaves its windows on the stack: every input
  // has a fresh screen, which frees them.
  static EnterBackend enter;
  Screen screen(&enter);
  const ScreenInForce useScreen(screen);
  const fuzz::InputScope files;
  auto parts = fuzz::SplitFiles(data, size, FileCount + 1);
  for (size_t i = 0; i < FileCount; ++i)
    if (parts[i]) fuzz::PutFile(HostFiles[i], *parts[i]);
  std::string_view edits = parts[FileCount].value_or(std::string_view());
  fuzz::ByteReader head(edits);
  const int32_t delta = int32_t(int16_t(head.Word()));
  bool ended = false;
  try {
    Run(edits.substr(std::min<size_t>(2, edits.size())), delta);
  } catch (const ProgramExit&) {
    // The program's own end for a host it cannot work on.
    ended = true;
  }
  if (!ended) fuzz::EndInput();
  FreeAreaList();
  StartEngine();
  return 0;
}
