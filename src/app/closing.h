// The closing sequence, which every end of the program runs: the flow's
// normal end and the early ends of the home-path window, the area list's
// load and the list screen.
#pragma once

#include <cstdint>

// Notes the console attribute in force at start (the start screen does),
// which the closing sequence gives back.
void NoteStartAttr(uint8_t attr);

// Stops the engine, restores the attribute noted at start, clears the
// screen, writes the closing message on row 2 (cursor at the start of row
// 4), gives the cursor its normal shape and releases the area list.
// Callers that end the program early throw ProgramExit{0} after it.
void ShowClosingMessage();
