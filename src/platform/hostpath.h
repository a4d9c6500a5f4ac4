// Host paths: case-insensitive lookup and the DOS drive map.
//
// A host path is a byte string in the local file system with '/' as the
// separator. Each component that does not exist as written is looked up
// without regard to case in its directory (ASCII letters and the code-page
// 437 upper-case table); an exact match wins, then the first in byte order.
//
// Paths stored in host records are DOS paths (C:\WC\FILES\). They are
// translated through a drive map set by --drive C=/srv/bbs/c or by the
// environment variable ARVOLEN_DRIVES ("C=/srv/bbs/c;D=/mnt/cdrom"). An
// unmapped drive is inferred: the nearest ancestor of the home directory
// under which the rest of the DOS path resolves. A path that cannot be
// resolved is an error naming the DOS path and how to map it.
#pragma once

#include <optional>
#include <string>

// The path with every component resolved case-insensitively where the
// exact spelling does not exist. Components that exist in no spelling are
// kept as written (so a new file gets the name as written). Backslashes in
// the input are taken as separators.
std::string ResolveHostPath(const std::string& path);

// Everything before the last '/' or '\' (a root keeps its separator; a drive
// letter and colon keeps what follows the colon); empty when there is none.
// "C:\WC\WILDCAT.EXE" gives "C:\WC", "/srv/wc/" gives "/srv/wc".
std::string DirectoryPart(const std::string& path);

// Case-insensitive name comparison with the code-page-437 upper-casing.
bool HostNamesEqual(const std::string& a, const std::string& b);

// The drive map. Letters are stored upper-case.
void ClearDriveMap();
void SetDrive(char letter, const std::string& dir);
std::optional<std::string> MappedDrive(char letter);

// Parses "C=/dir" (one drive) or "C=/a;D=/b" (a list). On error answers
// false and sets error to a message for the operator.
bool ParseDriveSpec(const std::string& mapping, std::string& error);

// Reads ARVOLEN_DRIVES when it is set. Answers false with a message when
// it is malformed.
bool LoadDriveMapFromEnvironment(std::string& error);

struct TranslatedPath {
  bool ok = false;
  std::string path;   // the local path when ok (ends in '/' when the DOS path did)
  std::string error;  // a message naming the DOS path and how to map it
  // The local directory the path was found under when ok: the drive's
  // mapped or inferred directory, the home directory for a relative path,
  // "/" for a local absolute path. What may be removed through the path
  // must lie inside it.
  std::string root;
};

// Translates a path read from a host record into a local path. A path that
// already is a local absolute path (starts with '/') is only resolved. The
// home directory guides the inference of unmapped drives. A relative DOS
// path is taken relative to the home directory.
TranslatedPath TranslateDosPath(const std::string& dosPath, const std::string& homeDir);
