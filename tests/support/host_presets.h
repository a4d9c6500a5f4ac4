// The small demo hosts the tests run on, by name. Each is a whole host on
// disk, written in milliseconds; the numbers are fixed, since tests count
// on what each holds (its areas, databases, records and files).
#pragma once

#include "mkhost/lib/demohost.h"

namespace HostPreset {

// Ten areas in three group databases, 90 records with their files on disk:
// the host of the whole-run recovery. networkType and save give its other
// kinds.
inline DemoHostOptions RecoveryHost(int networkType = 0, bool save = false) {
  return {.areas = 10, .groups = 3, .networkType = networkType, .save = save, .filesPerArea = 3,
          .fileRecords = 90, .seed = 12};
}

// areas areas in two group databases, 300 records, filesPerArea files in
// each area: the command line's and the terminal's host.
inline DemoHostOptions TwoGroupHost(int areas, int filesPerArea) {
  return {.areas = areas, .groups = 2, .filesPerArea = filesPerArea, .fileRecords = 300, .seed = 5};
}

// Twelve areas with one file each and the generator's other defaults.
inline DemoHostOptions TwelveAreas() { return {.areas = 12, .filesPerArea = 1}; }

// Twelve areas in two databases of 300 records, no files, under DOS
// region locks: a host whose databases another station can hold.
inline DemoHostOptions NetworkHost() {
  return {.areas = 12, .groups = 2, .networkType = 2, .filesPerArea = 0, .fileRecords = 300};
}

// Twenty areas in three databases of 400 records, one file each.
inline DemoHostOptions TwentyAreas() {
  return {.areas = 20, .groups = 3, .filesPerArea = 1, .fileRecords = 400, .seed = 7};
}

// areas areas in groups databases of records records, one file each, of
// the network type and save mode given.
inline DemoHostOptions OneFileEach(int areas, int groups, int records, int networkType = 0, bool save = false) {
  return {.areas = areas, .groups = groups, .networkType = networkType, .save = save, .filesPerArea = 1,
          .fileRecords = records};
}

// Ten areas in one database of 400 records and no files: the rebuild's.
inline DemoHostOptions OneDatabase() {
  return {.areas = 10, .groups = 1, .filesPerArea = 0, .fileRecords = 400, .seed = 9};
}

// areas areas in one database of records records and no files: a host at
// the program's limits.
inline DemoHostOptions OneDatabaseOf(int areas, int records) {
  return {.areas = areas, .groups = 1, .filesPerArea = 0, .fileRecords = records};
}

}  // namespace HostPreset
