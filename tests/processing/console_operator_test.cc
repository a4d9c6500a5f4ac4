// The console operator: what a run started from the command line writes to
// standard error, as plain lines and as a bar redrawn in place, and how it
// answers for the operator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "processing/console_operator.h"

namespace {

// What a function writes through the operator, read back from a memory stream.
template <class F>
std::string Written(bool removeFiles, bool bar, F f, int* errors = nullptr) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buf, &size);
  {
    ConsoleOperator op(removeFiles, bar, {{"ALLFILES", 300}}, out);
    f(op);
    if (errors) *errors = op.errors();
  }
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

// A step and a database as the processing drives them.
void OneStepAndOneDatabase(RunOperator& op) {
  ASSERT_TRUE(op.OpenStatus(14));
  op.Caption("Creating: FILEAREA.DA$");
  for (int i = 0; i < 5; ++i) op.Spin();
  op.Caption("Creating: FILEAREA.UX$");
  op.Spin();
  op.CloseStatus();
  ASSERT_TRUE(op.OpenDatabase("ALLFILES"));
  RunOperator::DatabaseProgress p;
  p.scanning = "FOO.ZIP";
  for (p.walked = 128; p.walked <= 256; p.walked += 128) op.ShowDatabase("ALLFILES", p);
  op.CloseDatabase("ALLFILES");
  op.Error("GROUPS.DAT unchanged: no room");
  op.Finished("Process is complete!  Press any key", "");
}

TEST(ConsoleOperator, PlainLinesNameEachStepAndDatabaseOnce) {
  int errors = 0;
  const std::string text = Written(false, false, OneStepAndOneDatabase, &errors);
  EXPECT_EQ(text,
            "Creating: FILEAREA.DA$\n"
            "Creating: FILEAREA.DA$: done\n"
            "Creating: FILEAREA.UX$\n"
            "Creating: FILEAREA.UX$: done\n"
            "ALLFILES.DAT: 300 records\n"
            "ALLFILES.DAT: done\n"
            "arvolen: GROUPS.DAT unchanged: no room\n"
            "Process is complete!\n");
  EXPECT_EQ(errors, 1);
}

TEST(ConsoleOperator, OnATerminalTheDatabaseBarFillsToItsRecordCount) {
  const std::string text = Written(false, true, OneStepAndOneDatabase);
  EXPECT_NE(text.find("\rALLFILES.DAT [..............................] 0/300\x1b[K"), std::string::npos) << text;
  EXPECT_NE(text.find("\rALLFILES.DAT [############..................] 128/300\x1b[K"), std::string::npos) << text;
  EXPECT_NE(text.find("\rALLFILES.DAT [##############################] 300/300\x1b[K\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\rCreating: FILEAREA.DA$ ("), std::string::npos) << text;
  // A step's line ends as its last word, no spinner left standing.
  EXPECT_NE(text.find("\rCreating: FILEAREA.DA$: done (5)\x1b[K\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\rCreating: FILEAREA.UX$: done (1)\x1b[K\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(") 5\x1b[K\n"), std::string::npos) << text;
  // An error starts on a line of its own.
  EXPECT_NE(text.find("\narvolen: GROUPS.DAT unchanged: no room\n"), std::string::npos) << text;
}

TEST(ConsoleOperator, AnswersTheRemovalQuestionAsGivenWithoutWaiting) {
  for (bool remove : {false, true}) {
    Written(remove, false, [&](RunOperator& op) {
      EXPECT_EQ(op.AskRemoveFiles(), remove ? RunOperator::RemoveAnswer::Remove : RunOperator::RemoveAnswer::Keep);
    });
  }
}

// Databases cleaned side by side: each opens and ends on a line of its
// own, and the line between shows the count of every one in progress.
TEST(ConsoleOperator, DatabasesSideBySideShareOneLineAndEndOnTheirOwn) {
  const std::string text = Written(false, true, [](RunOperator& op) {
    ASSERT_TRUE(op.OpenDatabase("ALLFILES"));
    ASSERT_TRUE(op.OpenDatabase("GAMES"));
    RunOperator::DatabaseProgress p;
    p.walked = 128;
    op.ShowDatabase("ALLFILES", p);
    p.walked = 20;
    op.ShowDatabase("GAMES", p);
    op.CloseDatabase("GAMES");
    op.CloseDatabase("ALLFILES");
  });
  EXPECT_NE(text.find("\rALLFILES 128/300  GAMES 20  \x1b[K"), std::string::npos) << text;
  EXPECT_NE(text.find("\rGAMES.DAT 20\x1b[K\n\rALLFILES.DAT [############"), std::string::npos) << text;
  EXPECT_NE(text.find("\rALLFILES.DAT [##############################] 300/300\x1b[K\n"), std::string::npos) << text;
}

}  // namespace
