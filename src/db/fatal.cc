// The fatal-error screen and the hint printed below it.
#include "db/fatal.h"

#include "platform/notices.h"

namespace {
std::string fatal_hint;
}  // namespace

void SetFatalErrorHint(const std::string& hint) { fatal_hint = hint; }

const std::string& FatalErrorHint() { return fatal_hint; }

void FatalError(const std::string& message, int16_t code) { RaiseFatalError(message, code); }
