// Whole-host helpers for the backup and recovery tests.
#include "support/file_faults.h"
#include "support/whole_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "app/flow.h"
#include "keyed/engine.h"
#include "processing/steps.h"
#include "screen/scripted.h"
#include "support/tempdir.h"
#include "screen/screen_notices.h"

namespace {

// Adds the files under root + rel to out, keyed by their path from root. Both parts are joined as
// plain text, so root must end in '/' and rel must be empty or end in '/'. A directory that cannot
// be opened adds nothing.
void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
  DIR* d = ::opendir((root + rel).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel + name;
    struct stat st;
    // lstat does not follow links, so a link to a directory is not walked into.
    if (::lstat((root + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The whole relative path is compared, so only entries directly under the root are left out;
      // the same name deeper down is kept. Directories get no entry themselves, so an empty one
      // does not show in a snapshot.
      if (path != "ARVOLEN.BAK") Walk(root, path + "/", out);
    } else if (path != "arvolen4.log" && path != "ARVOLEN.LCK") {  // the program's log and lock
      out[path] = ReadWholeFile(root + path);
    }
  }
  ::closedir(d);
}

}  // namespace

// The target directory itself must already exist, as only subdirectories are made. Files found
// only in the target stay there.
void CopyTree(const std::string& from, const std::string& to) {
  DIR* d = ::opendir(from.c_str());
  if (!d) throw std::runtime_error("cannot list " + from);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat((from + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ::mkdir((to + name).c_str(), 0755);
      CopyTree(from + name + "/", to + name + "/");
    } else {
      WriteWholeFile(to + name, ReadWholeFile(from + name));
    }
  }
  ::closedir(d);
}

std::map<std::string, std::string> TreeSnapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  Walk(dir, "", out);
  return out;
}

std::vector<std::string> TreeDifferences(const std::map<std::string, std::string>& a,
                                         const std::map<std::string, std::string>& b) {
  std::vector<std::string> diff;
  // The first pass finds changed and vanished files, the second only new ones, so no path is
  // listed twice.
  for (const auto& [path, bytes] : a) {
    auto it = b.find(path);
    if (it == b.end()) diff.push_back(path + " (only before)");
    else if (it->second != bytes) diff.push_back(path);
  }
  for (const auto& [path, bytes] : b)
    if (!a.count(path)) diff.push_back(path + " (only after)");
  return diff;
}

KeyCode AnsweringBackend::ReadKey() {
  // Counted before answering: 60 waits get a key and the 61st throws, which ends a program that
  // keeps asking.
  if (++keys_ > 60) throw ScriptExhausted();
  const std::string screen = ScreenText();
  screens_.push_back(screen);
  if (screen.find("Put the host back?") != std::string::npos) {
    askedRecovery_ = true;
    question_ = screen;
    return answer_;
  }
  // The list screen is up when the key bar is and no window stands over
  // the list's top row.
  if (RowText(25).find("SPACE") != std::string::npos && screen.find("Status") == std::string::npos &&
      screen.find("Input?") == std::string::npos && screen.find("ERROR!") == std::string::npos)
    return KeyEsc;
  return KeyEnter;
}

int RunProgramInChild(const std::string& dir, KeyCode answer, const std::vector<std::string>& args,
                      std::string& transcript, bool& askedRecovery, int killAt,
                      const std::function<void()>& setUp, std::string* question) {
  // Made before the fork so that both processes know the path. The child leaves through _exit,
  // which runs no destructors, so the directory is still there for the parent to read.
  TempDir out;
  const std::string file = out.File("transcript");
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      if (::chdir(dir.c_str()) != 0) ::_exit(98);
      ::setenv("WCHOME", dir.c_str(), 1);
      // A fork copies the parent's engine state, so an engine already started there is ended
      // before the program runs.
      if (EngineStarted()) ExitEngine();
      if (setUp) setUp();
      // Installed after setUp, so that nothing setUp does is counted. With killAt 3, two
      // operations pass and the third raises the signal.
      if (killAt > 0) {
        static int count;
        count = 0;
        SetProcessingFileHook([killAt](ProcessingFileOp, const std::string&) {
          if (++count == killAt) ::raise(SIGKILL);
          return 0;
        });
      }
      // The program's screen and notices, as main() makes them.
      AnsweringBackend backend(answer);
      Screen screen(&backend);
      const ScreenInForce useScreen(screen);
      const ScreenNotices notices;
      code = RunProgram(args);
      // Both marks are 6 bytes long with their newline, which is what the parent cuts off. A child
      // killed during the run never gets here, so the parent then finds no file and reports an
      // empty transcript and no question asked.
      WriteWholeFile(file, std::string(backend.askedRecovery() ? "asked\n" : "quiet\n") + ScreenTranscript());
      WriteWholeFile(file + ".question", backend.question());
    } catch (...) {
      code = 97;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string text;
  try {
    text = ReadWholeFile(file);
  } catch (...) {
  }
  askedRecovery = text.rfind("asked\n", 0) == 0;
  if (question != nullptr && out.Exists("transcript.question")) *question = ReadWholeFile(file + ".question");
  transcript = text.size() > 6 ? text.substr(6) : std::string();
  // A child ended by a signal answers 128 plus its number, so SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool HostLockIsFree(const std::string& home) {
  // Opened without O_CREAT, so that asking does not leave a lock file behind. A missing file means
  // free; any other failure to open counts as held.
  const int fd = ::open((home + "ARVOLEN.LCK").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // This kind of lock belongs to the open file, not the process, so it also conflicts with one
  // held through another open in this same process. The zeroed fields make it cover the whole
  // file, and closing fd gives it up again.
  const bool free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  ::close(fd);
  return free;
}
