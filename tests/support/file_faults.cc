/*
 * Turns the tests' switches into fault file systems that exist only while they are needed. The
 * run's layer is created with its first hook and dropped by a null one. The DOS layer's write hook
 * and flush setting share one state, and ApplyDos works out the layer from both after each change,
 * so that setting one keeps the other.
 */
#include "support/file_faults.h"

#include <memory>

namespace {

std::unique_ptr<ScopedFaults>& RunFaults() {
  static std::unique_ptr<ScopedFaults> faults;
  return faults;
}

struct DosSwitches {
  keyed::DosWriteHook write = nullptr;
  bool flushes = true;
  std::unique_ptr<ScopedFaults> faults;
};

DosSwitches& Dos() {
  static DosSwitches switches;
  return switches;
}

// The DOS layer's fault file system is there while a switch is set.
void ApplyDos() {
  DosSwitches& d = Dos();
  if (d.write == nullptr && d.flushes) {
    d.faults.reset();
    return;
  }
  if (!d.faults) d.faults = std::make_unique<ScopedFaults>(ScopedFaults::Layer::Dos);
  d.faults->faults().SetFlushes(d.flushes);
  // Reached when only the flushes are off: the layer must stay, but without a hook.
  if (d.write == nullptr) {
    d.faults->faults().SetHook(nullptr);
    return;
  }
  const keyed::DosWriteHook write = d.write;
  // The && stops before write() for other operations, so a hook that counts its calls counts
  // writes only.
  d.faults->faults().SetHook([write](FileOp op, const std::string&) {
    return op == FileOp::Write && !write() ? FileShortWrite : 0;
  });
}

}  // namespace

void SetProcessingFileHook(ProcessingFileHook hook) {
  if (!hook) {
    RunFaults().reset();
    return;
  }
  if (!RunFaults()) RunFaults() = std::make_unique<ScopedFaults>(ScopedFaults::Layer::Run);
  RunFaults()->faults().SetHook(std::move(hook));
}

namespace keyed {

void SetDosWriteHook(DosWriteHook hook) {
  Dos().write = hook;
  ApplyDos();
}

void SetCommitEnabled(bool enabled) {
  Dos().flushes = enabled;
  ApplyDos();
}

}  // namespace keyed
