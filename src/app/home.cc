// The host's home directory and its main configuration.
//
// The operator confirms or types the home directory in a small window; the
// proposal comes from WCHOME or from where WILDCAT.EXE lies. A directory
// counts as a home when it holds MAKEWILD.DAT, whose one record is then
// read and kept whole for the run.
//
// HomePath is a local directory ending in '/'. A DOS path (C:\WC\) in
// WCHOME or in the field is translated through the drive map; a local path
// keeps its case (two spellings may name two directories) and is resolved
// case-insensitively only where the exact spelling does not exist.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>

#include "app/closing.h"
#include "platform/filesystem.h"
#include "app/home.h"
#include "db/recordfile.h"
#include "db/strings.h"
#include "host/host.h"
#include "platform/dosfile.h"
#include "platform/environ.h"
#include "platform/exit.h"
#include "platform/hostpath.h"
#include "screen/dialogs.h"
#include "screen/kit.h"

namespace {

constexpr size_t HomePathMax = 255;
constexpr int FieldWidth = 40;
constexpr uint8_t WindowAttr = 0x1F;
constexpr uint8_t FieldAttr = 0x70;
constexpr uint8_t WarningAttr = 0x9C;
const char InvalidHome[] = "Invalid WildCat directory!";
const char HomeTooLong[] = "Home path longer than 255 characters!";
const char WchomeTooLong[] = "WCHOME is longer than 255 characters!";

std::string Cut(std::string s) {
  if (s.size() > HomePathMax) s.resize(HomePathMax);
  return s;
}

bool IsDosForm(const std::string& s) {
  return s.size() >= 2 && std::isalpha(uint8_t(s[0])) && s[1] == ':';
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// A DOS directory text ends in a backslash, as it was given.
std::string AddDosBackslash(const std::string& p) {
  if (!p.empty() && (p.back() == '\\' || p.back() == '/')) return p;
  return p + '\\';
}

// A DOS path as a local directory through the drive map (an unmapped drive
// is inferred from the current directory). False when it cannot be
// translated.
bool LocalFromDos(const std::string& dos, std::string& local) {
  TranslatedPath t = TranslateDosPath(dos, AddBackslash(CurrentDirectory()));
  if (!t.ok) return false;
  local = AddBackslash(t.path);
  return true;
}

// The proposal: WCHOME trimmed (a DOS value upper-cased), or the full name
// of WILDCAT.EXE found on the search path; then its directory part with a
// final separator. A DOS value that does not translate is offered as it
// is, so the operator sees what WCHOME says.
std::string ProposedHomePath(bool& wchomeTooLong) {
  std::string p = TrimBlanks(EnvValue("WCHOME"));
  if (IsDosForm(p)) p = UpperString(p);
  // A value cut to 255 characters would name another directory: it is not
  // offered, and the operator is told why.
  wchomeTooLong = p.size() > HomePathMax;
  if (wchomeTooLong) p.clear();
  if (p.empty()) FindOnPath("WILDCAT.EXE", p);  // the bare name when found nowhere
  if (!p.empty()) p = DirectoryPart(p);
  if (IsDosForm(p)) {
    p = Cut(AddDosBackslash(p));
    std::string local;
    return LocalFromDos(p, local) ? Cut(local) : p;
  }
  return Cut(ResolveHostPath(AddBackslash(p)));
}

// What the operator accepted, as a local directory ending in '/': a DOS
// path through the drive map, "~" as the user's home, a relative path from
// the current directory, each component matched without regard to case
// where the exact spelling does not exist. False for a DOS path that does
// not translate.
bool AcceptedHomePath(const std::string& typed, std::string& home) {
  std::string p = typed;
  if (IsDosForm(p)) {
    if (!LocalFromDos(AddDosBackslash(p), p)) return false;
  } else if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
    std::string user = EnvValue("HOME");
    if (!user.empty()) p = AddBackslash(user) + p.substr(p.size() > 1 ? 2 : 1);
  }
  if (p.empty()) p.push_back('/');  // a lone separator, as DOS makes a lone backslash of it
  if (p[0] != '/') p = AddBackslash(CurrentDirectory()) + p;
  // Longer than a path may be: answered whole, so that the caller tells the
  // operator (the separator helpers would cut it).
  if (p.size() + (p.back() == '/' ? 0 : 1) > HomePathMax) {
    home = p;
    return true;
  }
  home = AddBackslash(ResolveHostPath(AddBackslash(p)));
  return true;
}

// Why the accepted text is no home, or empty when HomePath now names one.
// A MAKEWILD.DAT that exists but cannot be opened for reading and writing
// is told as such: the directory is right, its rights are not.
std::string HomeProblem(const std::string& typed) {
  std::string home;
  if (!AcceptedHomePath(typed, home)) return InvalidHome;
  if (home.size() > HomePathMax || home.back() != '/') return HomeTooLong;
  HomePath = home;
  const std::string makewild = HomePath + "MAKEWILD.DAT";
  int fd = -1;
  const int code = DosOpen(makewild, true, fd);
  if (code == 0) {
    DosClose(fd);
    return {};
  }
  if (DosEntryExists(makewild)) return "MAKEWILD.DAT cannot be opened (" + DosErrorText(code) + ")!";
  return InvalidHome;
}

// Shows a warning on row 4 of the window until a key is pressed.
void Warn(const std::string& text) {
  HideCursor();
  WriteCentred(text, 4, WarningAttr);
  WaitKey();
  WriteCentred(std::string(text.size(), ' '), 4, WarningAttr);
  NormalCursor();
}

void ReadMakewild() {
  RecordFile f;
  OpenRecordFile(f, HomePath + "MAKEWILD.DAT", MakewildRecordSize);
  ReadRecordAt(f, 0, MakewildRecord.bytes.data(), false);
  CloseRecordFile(f);
}

void CloseHomeWindow(Window*& w) { CloseFramedWindow(w); }

}  // namespace

void SelectHomePath() {
  Window* w = OpenFramedWindow(12, 10, 68, 15, {WindowAttr, WindowAttr, WindowAttr}, " WildCat Home Path ");
  if (!w) return;
  bool toldWchome = false;
  for (;;) {
    bool wchomeTooLong = false;
    HomePath = ProposedHomePath(wchomeTooLong);
    if (wchomeTooLong && !toldWchome) {
      toldWchome = true;
      Warn(WchomeTooLong);
    }
    bool escaped = false;
    WindowRelative = true;
    EditLine("Path: ", 2, 4, FieldWidth, WindowAttr, FieldAttr, FieldAttr, escaped, HomePath,
             int(HomePathMax));
    WindowRelative = false;
    if (escaped) {
      CloseHomeWindow(w);
      ShowClosingMessage();
      throw ProgramExit{0};
    }
    const std::string problem = HomeProblem(HomePath);
    if (problem.empty()) {
      ReadMakewild();
      CloseHomeWindow(w);
      return;
    }
    Warn(problem);
  }
}

bool UseHomeDirectory(const std::string& given, bool forWriting, std::string& problem, bool& noAccess) {
  noAccess = false;
  bool wchomeTooLong = false;
  const std::string proposed = TrimBlanks(given).empty() ? ProposedHomePath(wchomeTooLong) : TrimBlanks(given);
  if (wchomeTooLong || proposed.size() > HomePathMax) {
    problem = std::string(wchomeTooLong ? "WCHOME" : "the home directory") +
              " is longer than 255 characters: give a shorter --home DIR";
    return false;
  }
  if (TrimBlanks(proposed).empty()) {
    problem = "no home directory: give --home DIR or set WCHOME";
    return false;
  }
  std::string home;
  if (!AcceptedHomePath(proposed, home)) {
    problem = "the home directory " + proposed + " cannot be translated: map its drive with --drive X=/dir";
    return false;
  }
  const std::string makewild = ResolveHostPath(home + "MAKEWILD.DAT");
  FileInfo st;
  if (SystemFiles().Stat(makewild, true, st) != 0 || !st.IsRegular()) {
    problem = home + " is no WildCat home directory (it holds no MAKEWILD.DAT)";
    return false;
  }
  // A run needs MAKEWILD.DAT open for writing; a check only reads it.
  int fd = -1;
  int code = DosOpen(makewild, forWriting, fd);
  size_t got = 0;
  MakewildData m;
  if (code == 0) {
    code = DosReadAt(fd, 0, m.bytes.data(), m.bytes.size(), got);
    DosClose(fd);
  }
  if (code != 0 || got != m.bytes.size()) {
    noAccess = code != 0;
    problem = makewild + (code != 0 ? " cannot be opened" + std::string(forWriting ? " for reading and writing" : "") +
                                          " (DOS error " + std::to_string(code) + ")"
                                    : " is " + std::to_string(got) + " bytes, shorter than its record");
    return false;
  }
  HomePath = home;
  MakewildRecord = m;
  return true;
}
