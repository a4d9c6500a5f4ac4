// The host state held for the run: the home directory, the main
// configuration, the area list with its tags, and whether the list screen
// changed anything.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/arealist.h"
#include "host/makewild.h"

// The list screen's tag slots: slot i (1..TagSlots) is tags[i - 1].
constexpr int TagSlots = 50;

struct HostState {
  HostState() = default;
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  // The home directory; after SelectHomePath it ends in a separator.
  std::string homePath;
  // The one record of MAKEWILD.DAT, held whole.
  MakewildData makewild;
  // The area list, which owns its nodes.
  FileAreaList areas;
  // The tagged nodes: filled slots are 1..k without gaps (the list screen
  // keeps them so).
  std::array<AreaNode*, TagSlots> tags{};
  // Set by the list screen's Alt+I; read when ESC is pressed.
  bool changesMade = false;

  // Forgets the host: frees the area list and clears its count, the tags,
  // the changes flag, the home path and the main configuration.
  void Reset();
};

// The program's host state.
HostState& ProgramHost();

// Its parts under the names the rest of the program uses.
extern std::string& HomePath;
extern MakewildData& MakewildRecord;
extern std::array<AreaNode*, TagSlots>& TagTable;
extern bool& ChangesMade;
