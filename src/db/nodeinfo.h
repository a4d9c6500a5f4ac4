// NODEINFO.DAT, the host's node information file: the one record of 241
// bytes that all nodes share. This program uses only the total number of
// file records in the host's file databases; every other byte is the
// host's and is written back exactly as read.
//
//   offset size
//        0   46  (host's)
//       46    4  total files, longint
//       50  191  (host's)
//
// The layout is kept here rather than taken from the application's host
// records, since the database layer sits below the application.
#pragma once

#include <cstddef>
#include <cstdint>

class FileDatabase;

namespace NodeInfoLayout {
constexpr uint16_t RecordSize = 241;
constexpr size_t TotalFilesOffset = 46;
}  // namespace NodeInfoLayout

// Adds db.FileCountDelta to the total files of the NODEINFO.DAT named in
// db's options, under a region lock over the whole record, storing 0 for a
// negative result; then sets FileCountDelta to 0. Called for every database
// closed, also with a delta of 0. Errors end the program through db.Fail.
void PostFileCount(FileDatabase& db);
