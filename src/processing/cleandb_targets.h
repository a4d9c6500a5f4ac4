// Which file databases the clean-up touches and where their files lie.
//
// The clean-up and its dry run (preview.h) choose the databases the same
// way: ALLFILES, then the database of each group of the old GROUPS.DAT in
// file order, each under the database directory of MAKEWILD.DAT.
#pragma once

#include <string>
#include <vector>

// The database names of the old GROUPS.DAT (its bytes, whole), in file order.
std::vector<std::string> GroupDatabaseNames(const std::string& groups);

// The local directory (ending in '/') for a DOS directory of MAKEWILD.DAT;
// false with the reason when it cannot be resolved.
bool LocalDirectory(const std::string& dosDir, std::string& local, std::string& reason);

// The database's files under dir, without extension; empty for a blank
// name, which names no database.
std::string DatabaseBase(const std::string& dir, const std::string& name);

// True when a database name from GROUPS.DAT cannot lead out of the
// database directory (no component is "..").
bool StaysInDatabaseDirectory(const std::string& name);

// What identifies a database's data file on disk, so that two names of one
// file are handled once.
std::string FileIdentity(const std::string& base);
