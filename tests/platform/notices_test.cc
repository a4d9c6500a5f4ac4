// The notices of the layers below the screen: a fatal error is a typed
// exception that carries its message and code, shown through the sink in
// force before it is thrown; without a sink nothing is shown and nothing
// fails.
#include "platform/notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingSink : public NoticeSink {
 public:
  void EndScreen(const std::string& line) override { seen.push_back("end:" + line); }
  void Line(const std::string& line) override { seen.push_back("line:" + line); }
  void Corner(const std::string& s) override { seen.push_back("corner:" + s); }
  void LockWait(const std::string& file) override { seen.push_back("wait:" + file); }
  void ClearLockWait() override { seen.push_back("clear"); }
  std::vector<std::string> seen;
};

// Puts a sink in force for one test and the previous one back after it.
class ScopedSink {
 public:
  explicit ScopedSink(NoticeSink* sink) : before_(SetNoticeSink(sink)) {}
  ~ScopedSink() { SetNoticeSink(before_); }

 private:
  NoticeSink* before_;
};

TEST(Notices, FatalErrorIsShownThenThrownWithItsMessageAndCode) {
  RecordingSink sink;
  ScopedSink scope(&sink);
  try {
    RaiseFatalError("Error opening file /x/MAKEWILD.DAT", 2);
    FAIL() << "RaiseFatalError returned";
  } catch (const FatalErrorExit& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "Error opening file /x/MAKEWILD.DAT");
    EXPECT_EQ(e.errorCode, 2);
    EXPECT_EQ(e.Line(), "Fatal Error - Error opening file /x/MAKEWILD.DAT Code - 2");
  }
  EXPECT_EQ(sink.seen, std::vector<std::string>{"end:Fatal Error - Error opening file /x/MAKEWILD.DAT Code - 2"});
}

TEST(Notices, AFatalErrorIsAProgramExit) {
  ScopedSink scope(nullptr);
  EXPECT_THROW(RaiseFatalError("Something broke", -3), ProgramExit);
}

TEST(Notices, EachNoticeReachesTheSinkInOrder) {
  RecordingSink sink;
  ScopedSink scope(&sink);
  ShowCornerStatus("Lock retry #0");
  ShowLockWait("GAMES.DIA");
  ShowCornerStatus(std::string(14, ' '));
  ClearLockWait();
  ShowNoticeLine("GAMES.DAT: Nothing was changed");
  ShowEndScreen("Nothing was changed: the run was stopped by SIGTERM");
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"corner:Lock retry #0", "wait:GAMES.DIA",
                                                 "corner:" + std::string(14, ' '), "clear",
                                                 "line:GAMES.DAT: Nothing was changed",
                                                 "end:Nothing was changed: the run was stopped by SIGTERM"}));
}

TEST(Notices, WithoutASinkNoticesAreDroppedAndAFatalErrorStillThrows) {
  ScopedSink scope(nullptr);
  ShowCornerStatus("Lock retry #1");
  ShowLockWait("GAMES.DIA");
  ClearLockWait();
  ShowNoticeLine("x");
  ShowEndScreen("y");
  EXPECT_THROW(RaiseFatalError("Unable to lock file NAME.DAT", 0), FatalErrorExit);
}

}  // namespace
