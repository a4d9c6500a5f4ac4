// The pick-list commands of the area list screen: the ids the kit's pick
// list answers with, and the keys the start screen binds to them.
#pragma once

#include "screen/kit.h"

constexpr int CmdTag = 14;      // Space
constexpr int CmdInsert = 15;   // Alt+I
constexpr int CmdClear = 16;    // Alt+C
constexpr int CmdProcess = 17;  // F10
constexpr int CmdDelete = 18;   // Alt+D
constexpr int CmdSortName = 19;   // Alt+S: sort by name
constexpr int CmdSortGroup = 20;  // Alt+G: sort by group, then name

struct ListCommand {
  int command;
  KeyCode key;
};
// In the order the start screen adds them to the kit's key table: the
// five of the list's first commands, then the two sorts.
constexpr KeyCode KeyAltS = 0x1F00;
constexpr KeyCode KeyAltG = 0x2200;
constexpr ListCommand ListCommands[] = {
    {CmdTag, KeySpace},       {CmdInsert, KeyAltI},      {CmdClear, KeyAltC}, {CmdProcess, KeyF10},
    {CmdDelete, KeyAltD},     {CmdSortName, KeyAltS},    {CmdSortGroup, KeyAltG},
};
