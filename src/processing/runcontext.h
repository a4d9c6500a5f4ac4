// What a processing run works on and with, handed from step to step and
// down to each database's walk (CleanSettings) instead of reached for: the
// host, the operator that speaks for the run, the file system the run's
// own files go through, and whether a signal asked the run to stop.
//
// A run takes them as they are in force when it is made (ProcessingRun);
// a test or a tool that makes a run for one step gets the same.
#pragma once

#include "host/host.h"
#include "platform/filesystem.h"
#include "processing/operator.h"
#include "processing/runstop.h"

struct RunContext {
  HostState& host;
  RunOperator& op;
  FileSystem& files;

  // The context of a run made now: the program's host, the operator and
  // the run's file system in force.
  static RunContext InForce() { return RunContext{ProgramHost(), Operator(), RunFiles()}; }
  // A signal asked the run to stop (the handlers keep the note; they can
  // reach nothing else).
  bool StopRequested() const { return RunStopRequested(); }
};
