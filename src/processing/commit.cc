// The commit of the temporary files and the area count in MAKEWILD.DAT.
//
// Each temporary file that this run wrote whole and flushed is renamed over
// the host's upper-case name in one atomic step, so that the host file
// exists at every instant, old or new; a spelling of the name in another
// case is removed only once the new file is in place. A host file whose
// temporary file is missing or incomplete is left as it is. The directory
// is flushed after the renames, so that they are on the disk before the
// new count is written to MAKEWILD.DAT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/recordfile.h"
#include "host/arealist.h"
#include "host/host.h"
#include "platform/dosfile.h"
#include "platform/hostpath.h"
#include "processing/operator.h"
#include "processing/runfiles.h"
#include "processing/steps.h"

namespace {

// Flushes the home directory's entries (the renames) to the disk. Files
// behind a file layer have no entries there.
void SyncHomeDirectory() {
  if (DosFileLayerInstalled()) return;
  const std::string dir = ResolveHostPath(HomePath.empty() ? std::string(".") : HomePath);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives the temporary file the owner, group and mode of the host file it
// replaces, so that a host running under another account can still write
// its own files. What the program may not do is noted for the log. Files
// behind a file layer have neither.
void KeepOwnerAndMode(const HostFileNames& names, const std::string& from, const std::string& to,
                      std::vector<std::string>& logNotes) {
  if (DosFileLayerInstalled()) return;
  struct stat host, temp;
  const std::string hostPath = ResolveHostPath(to), tempPath = ResolveHostPath(from);
  if (::stat(hostPath.c_str(), &host) != 0 || !S_ISREG(host.st_mode)) return;
  if (::stat(tempPath.c_str(), &temp) != 0) return;
  auto note = [&](const char* what) {
    logNotes.push_back(std::string(names.host) + ": " + what + " of the old file not kept (" +
                       std::strerror(errno) + ")");
  };
  // The owner first: changing it may clear the set-id bits of the mode.
  if ((temp.st_uid != host.st_uid || temp.st_gid != host.st_gid) &&
      ::chown(tempPath.c_str(), host.st_uid, host.st_gid) != 0) {
    // Another account may still be able to give the group alone.
    if (temp.st_gid == host.st_gid || ::chown(tempPath.c_str(), uid_t(-1), host.st_gid) != 0)
      note("owner and group");
    else
      note("owner");
  }
  if (::chmod(tempPath.c_str(), host.st_mode & 07777) != 0) note("mode");
}

// Renames one temporary file over its host file; false with the reason.
bool CommitOne(HostFile f, std::vector<std::string>& logNotes, std::string& reason) {
  const HostFileNames& names = NamesOf(f);
  const std::string from = HomeFile(names.temporary), to = HomeFile(names.host);
  KeepOwnerAndMode(names, from, to, logNotes);
  int code = AskFileHook(ProcessingFileOp::Rename, from);
  if (code == 0) code = DosRename(from, to);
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
  if (Operator().OpenStatus()) Operator().Caption("Renaming temporary files.......");
  for (int i = 0; i < HostFileCount; ++i) {
    const HostFile f = HostFile(i);
    if (!complete[i]) continue;
    std::string reason;
    if (CommitOne(f, logNotes, reason)) {
      complete[i] = created[i] = false;
      if (f == HostFile::FileAreaDat) fileAreaCommitted = true;
    } else {
      notDone.push_back(std::string(NamesOf(f).host) + " not replaced, " +
                        NamesOf(f).caption + " kept: " + reason);
    }
  }
  SyncHomeDirectory();
  Operator().CloseStatus();
}

void ProcessingRun::UpdateCounters() {
  if (NewAreaCount == MakewildRecord.FileAreaCount()) return;
  RecordFile f;
  OpenRecordFile(f, HomeFile("MAKEWILD.DAT"), MakewildRecordSize);
  MakewildRecord.SetFileAreaCount(NewAreaCount);
  WriteRecordAt(f, 0, MakewildRecord.bytes.data());
  CloseRecordFile(f);
}
