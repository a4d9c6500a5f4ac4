// A generated demo host in a temporary directory.
#include "support/demohost_fixture.h"

#include <stdexcept>

DemoHostDir::DemoHostDir(const DemoHostOptions& options) {
  std::string error;
  if (!WriteDemoHost(dir_.path(), options, error, &summary_))
    throw std::runtime_error("demo host: " + error);
}
