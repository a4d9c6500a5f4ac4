/*
 * Replaces a directory with a fresh recursive copy, loads the program's global host state from it,
 * and can then rotate the loaded area list by relinking its nodes.
 */
#include "support/benchhost.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "host/arealist.h"
#include "host/host.h"
#include "host/makewild.h"

std::string CopyHostTo(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to, fs::copy_options::recursive);
  HomePath = to;
  std::string mw(MakewildRecordSize, '\0');
  // The file name is appended directly, so to must end in a slash.
  FILE* f = std::fopen((to + "MAKEWILD.DAT").c_str(), "rb");
  if (!f || std::fread(mw.data(), 1, mw.size(), f) != mw.size()) throw std::runtime_error("MAKEWILD.DAT");
  std::fclose(f);
  std::copy(mw.begin(), mw.end(), MakewildRecord.bytes.begin());
  LoadAreaList();
  if (::chdir(to.c_str()) != 0) throw std::runtime_error("chdir");
  return to;
}

void MoveLastToFront() {
  AreaNode* prev = nullptr;
  AreaNode* n = AreaList;
  while (n && n->Next) {
    prev = n;
    n = n->Next;
  }
  if (!prev) return;
  // With A, B, C, prev is B and n is C, giving C, A, B.
  prev->Next = nullptr;
  n->Next = AreaList;
  AreaList = n;
}
