// The notices of the layers below the screen (platform/notices.h), painted
// on the screen in force.
//
// The program puts one in force for its whole run (main), so that a fatal
// error, a lock wait and the end of a stopped run appear where the operator
// has always seen them; a test that reads them off the cells makes its
// own. Where each notice goes is decided here:
// - the end screen: the full screen cleared in 0x07, the line on row 1;
// - the corner status: column 65 of the first row of the current text
//   window, or of the screen when a narrower window is current, in the
//   text attribute, with the cursor kept;
// - a lock wait: "Waiting for " and the file, right-aligned in columns
//   20-64 of the banner bar (0x30 on the bar's 0x36).
#pragma once

#include <string>

#include "platform/notices.h"

class ScreenNotices : public NoticeSink {
 public:
  // Puts itself in force; the sink in force before comes back when it ends.
  ScreenNotices();
  ~ScreenNotices() override;
  ScreenNotices(const ScreenNotices&) = delete;
  ScreenNotices& operator=(const ScreenNotices&) = delete;

  void EndScreen(const std::string& line) override;
  void Line(const std::string& line) override;
  void Corner(const std::string& s) override;
  void LockWait(const std::string& file) override;
  void ClearLockWait() override;

 private:
  NoticeSink* previous_;
};
