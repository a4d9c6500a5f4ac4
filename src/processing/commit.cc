// The commit of the temporary files and the area count in MAKEWILD.DAT.
//
// Each temporary file that this run wrote whole and flushed is renamed over
// the host's upper-case name in one atomic step, so that the host file
// exists at every instant, old or new; a spelling of the name in another
// case is removed only once the new file is in place. A host file whose
// temporary file is missing or incomplete is left as it is. The directory
// is flushed after the renames, so that they are on the disk before the
// new count is written to MAKEWILD.DAT.

#include "db/recordfile.h"
#include "host/arealist.h"
#include "host/host.h"
#include "platform/dosfile.h"
#include "platform/durable.h"
#include "platform/hostpath.h"
#include "processing/operator.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

// Gives the temporary file the owner, group and mode of the host file it
// replaces, so that a host running under another account can still write
// its own files. What the program may not do is noted for the log.
void KeepOwnerAndMode(const HostFileNames& names, const std::string& from, const std::string& to,
                      std::vector<std::string>& logNotes) {
  FileSystem& fs = RunFiles();
  FileInfo host, temp;
  if (fs.Stat(ResolveHostPath(to), true, host) != 0 || !host.IsRegular()) return;
  FileHandle file(fs);
  if (fs.Open(ResolveHostPath(from), true, file.out()) != 0 || fs.Describe(file.fd(), temp) != 0) return;
  auto note = [&](const char* what, int code) {
    logNotes.push_back(std::string(names.host) + ": " + what + " of the old file not kept (" + DosReason(code) + ")");
  };
  // The owner first: changing it may clear the set-id bits of the mode.
  if (temp.uid != host.uid || temp.gid != host.gid) {
    if (const int code = fs.SetOwner(file.fd(), host.uid, host.gid)) {
      // Another account may still be able to give the group alone.
      if (temp.gid == host.gid || fs.SetOwner(file.fd(), uint32_t(-1), host.gid) != 0)
        note("owner and group", code);
      else
        note("owner", code);
    }
  }
  if (const int code = fs.SetMode(file.fd(), host.mode)) note("mode", code);
  if (const int code = file.Close()) note("owner and mode", code);
}

// Renames one temporary file over its host file; false with the reason.
bool CommitOne(HostFile f, std::vector<std::string>& logNotes, std::string& reason) {
  const HostFileNames& names = NamesOf(f);
  const std::string from = HomeFile(names.temporary), to = HomeFile(names.host);
  KeepOwnerAndMode(names, from, to, logNotes);
  const int code = DosRename(RunFiles(), from, to);
  if (code != 0) reason = DosReason(code);
  return code == 0;
}

}  // namespace

void ProcessingRun::CommitTemporaryFiles() {
  // A step run on its own leaves its files waiting; one that cannot be
  // flushed keeps every file from the commit.
  const bool failedBefore = stepFailed;
  FlushTemporaryFiles();
  if (stepFailed && !failedBefore) return;
  // The renames do not depend on the window: once the databases carry the
  // new numbers the host files must follow them, memory short or not.
  if (context.op.OpenStatus()) context.op.Caption("Renaming temporary files.......");
  bool renamed = false;
  for (int i = 0; i < HostFileCount; ++i) {
    const HostFile f = HostFile(i);
    if (!complete[i]) continue;
    std::string reason;
    if (CommitOne(f, logNotes, reason)) {
      renamed = true;
      complete[i] = created[i] = false;
      if (f == HostFile::FileAreaDat) fileAreaCommitted = true;
    } else {
      notDone.push_back(std::string(NamesOf(f).host) + " not replaced, " +
                        NamesOf(f).caption + " kept: " + reason);
    }
  }
  // The renames are on the disk before the run goes on: the run record
  // says the run is complete only of a host whose new files are there.
  std::string reason;
  if (renamed && !FlushDirectory(context.files, ResolveHostPath(HomePath.empty() ? std::string(".") : HomePath), reason))
    notDone.push_back("The new host files may not be on the disk: " + reason);
  context.op.CloseStatus();
}

void ProcessingRun::UpdateCounters() {
  if (NewAreaCount == MakewildRecord.FileAreaCount()) return;
  RecordFile f;
  OpenRecordFile(f, HomeFile("MAKEWILD.DAT"), MakewildRecordSize);
  MakewildRecord.SetFileAreaCount(NewAreaCount);
  WriteRecordAt(f, 0, MakewildRecord.bytes.data());
  CloseRecordFile(f);
}
