// A generated demo host in a temporary directory.
#include "support/demohost_fixture.h"

#include <stdexcept>

#include "host/hostrecords.h"

DemoHostDir::DemoHostDir(const DemoHostOptions& options) {
  // Filled by WriteDemoHost on failure and passed on in the exception's text, so a failed setup
  // names its cause.
  std::string error;
  if (!WriteDemoHost(dir_.path(), options, error, &summary_))
    throw std::runtime_error("demo host: " + error);
}

std::vector<std::string> FileAreaNames(const DemoHostDir& host) {
  const std::string data = host.dir().Read("FILEAREA.DAT");
  std::vector<std::string> names;
  // Stops at the last whole record: a file of two and a half records gives two names.
  for (size_t at = 0; at + FileAreaFormat::RecordSize <= data.size(); at += FileAreaFormat::RecordSize)
    names.push_back(FileAreaFormat::Name(reinterpret_cast<const uint8_t*>(data.data()) + at));
  return names;
}
