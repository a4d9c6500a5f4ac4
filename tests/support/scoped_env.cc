// Scoped environment variables and current directory.
#include "support/scoped_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

// Each object saves the old setting before changing it and restores it when destroyed, so nested
// ones must end in reverse order. ScopedEnv keeps only the pointer to the name, which must outlive
// it.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) old_ = buf;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change to " + dir);
}

ScopedCwd::~ScopedCwd() {
  if (!old_.empty()) (void)::chdir(old_.c_str());
}
