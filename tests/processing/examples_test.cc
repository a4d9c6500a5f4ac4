// The worked examples of the processing run, byte for byte: the file-area
// files, the 3-bit and 1-bit bitmaps, the groups' lowest and highest
// members, and the action log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "support/file_faults.h"
#include "host/arealist.h"
#include "host/host.h"
#include "processing/processing.h"
#include "processing/steps.h"
#include "support/processing_host.h"
#include "support/processing_model.h"
#include "support/processing_run.h"

namespace {

std::string Word(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// A fixed part of `size` bytes with a recognisable pattern.
std::string Pattern(size_t size, int salt) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + size_t(salt)) & 0xFF);
  return s;
}

std::string WithWord(std::string s, size_t at, uint16_t v) { return s.replace(at, 2, Word(v)); }

// An index record as the program writes FILEAREA.UX$: name, zeros, number.
std::string UxRecord(const std::string& name, uint16_t number) {
  std::string r(33, '\0');
  r[0] = char(name.size());
  r.replace(1, name.size(), name);
  return r.replace(31, 2, Word(number));
}

// Runs one step on its own, as a run of its own, on a scripted screen.
void RunStep(void (ProcessingRun::*step)()) {
  ProcessingRun run;
  ScriptedScreen screen;
  (run.*step)();
}

TEST(FileAreaRebuild, DeletedAndMovedAreasGiveTheNewOrderInAllThreeFiles) {
  ProcessingHost host;  // A, B, C
  const std::string dat = host.Read("FILEAREA.DAT"), ix = host.Read("FILEAREA.IX");
  host.Arrange({{3, 0}, {1, 0}, {2, AreaDeleted}});
  RunStep(&ProcessingRun::RebuildFileAreaFiles);

  EXPECT_EQ(NewAreaCount, 2);
  EXPECT_EQ(host.Read("filearea.da$"), dat.substr(2 * 119, 119) + dat.substr(0, 119));
  EXPECT_EQ(host.Read("filearea.ux$"), UxRecord("C", 1) + UxRecord("A", 2));
  // FILEAREA.IX: A(1) B(2) C(3) NOBODY(0) BEYOND(8) ALIAS(1), in that order.
  auto ixRecord = [&](int k, uint16_t number) { return WithWord(ix.substr(size_t(k) * 33, 33), 31, number); };
  EXPECT_EQ(host.Read("filearea.ix$"), ixRecord(0, 2) + ixRecord(2, 1) + ixRecord(5, 2));
  // Nothing is committed by the step itself.
  EXPECT_EQ(host.Read("FILEAREA.DAT"), dat);
}

TEST(FileAreaRebuild, ClearedAreaKeepsItsRecordButNotItsNameOrIndexEntries) {
  ProcessingHostLayout layout;
  layout.areaNames = {"Games", "   ", "Utilities"};
  ProcessingHost host(layout);
  const std::string dat = host.Read("FILEAREA.DAT"), ix = host.Read("FILEAREA.IX");
  host.Arrange({{1, AreaCleared}, {2, 0}, {3, AreaDeleted | AreaCleared}});
  RunStep(&ProcessingRun::RebuildFileAreaFiles);

  std::string cleared = dat.substr(0, 119);
  cleared.replace(0, 31, std::string(31, '\0'));
  cleared.replace(0, 25, "\x18" "Area CLEARED by Arvolen4");
  EXPECT_EQ(host.Read("filearea.da$"), cleared + dat.substr(119, 119));
  // The blank name has no UX entry but keeps its IX entry; deleted and
  // cleared areas lose theirs; a flag value of 3 counts as deleted.
  EXPECT_EQ(host.Read("filearea.ux$"), "");
  EXPECT_EQ(NewAreaCount, 2);
  // IX by name: "   "(2), Games(1), Utilities(3), NOBODY, BEYOND, ALIAS(1).
  EXPECT_EQ(host.Read("filearea.ix$"), WithWord(ix.substr(0, 33), 31, 2));
}

TEST(SecLevelRebuild, ThreeBitValueSpanningTwoBytesMovesToTheFront) {
  ProcessingHostLayout layout;
  layout.secLevelMapCount = 0;  // the first bitmap is still one byte
  ProcessingHost host(layout);
  // Areas 1, 2, 3 hold 2, 3 and 5; area 3's value spans bytes 0 and 1.
  const std::string fixed = WithWord(Pattern(279, 1), 227, 3);
  host.Write("SECLEVEL.DAT", fixed + "\xA7" + "\x5A\x01");
  host.Arrange({{3, 0}, {1, 0}, {2, 0}});
  RunStep(&ProcessingRun::RebuildSecurityLevels);
  // New order 5, 2, 3: bits 0-2 = 101, 3-5 = 010, 6-8 = 011.
  EXPECT_EQ(host.Read("seclevel.da$"), fixed + "\xA7" + std::string("\xD5\x00", 2));
}

TEST(SecLevelRebuild, DeletingEveryAreaLeavesOneZeroByteAndCountZero) {
  ProcessingHost host;
  const std::string old = host.Read("SECLEVEL.DAT");
  const size_t oldSize = 279 + 2 + 2;  // M = 5, N = 3
  ASSERT_EQ(old.size(), 2 * oldSize);
  host.Arrange({{1, AreaDeleted}, {2, AreaDeleted}, {3, AreaDeleted}});
  RunStep(&ProcessingRun::RebuildFileAreaFiles);
  ASSERT_EQ(NewAreaCount, 0);
  RunStep(&ProcessingRun::RebuildSecurityLevels);
  std::string expected;
  for (int r = 0; r < 2; ++r)
    expected += WithWord(old.substr(size_t(r) * oldSize, 281), 227, 0) + std::string(1, '\0');
  EXPECT_EQ(host.Read("seclevel.da$"), expected);
}

TEST(ConfDescRebuild, EighthAreaMovedToTheFrontTurns0x80Into0x01) {
  ProcessingHostLayout layout;
  layout.areaNames = {"1", "2", "3", "4", "5", "6", "7", "8"};
  ProcessingHost host(layout);
  const std::string fixed = WithWord(Pattern(728, 3), 676, 8);
  host.Write("CONFDESC.DAT", fixed + "\x80" + fixed + "\x7F");
  host.Arrange({{8, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}});
  RunStep(&ProcessingRun::RebuildConferenceDescriptions);
  EXPECT_EQ(host.Read("confdesc.da$"), fixed + "\x01" + fixed + "\xFE");
}

TEST(ConfDescRebuild, NineAreasWithOneDeletedShrinkEachRecordTo729Bytes) {
  ProcessingHostLayout layout;
  layout.areaNames = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  ProcessingHost host(layout);
  const std::string fixed = WithWord(Pattern(728, 5), 676, 9);
  // Record 1: every area set; record 2: areas 2 and 9 set; a stray part
  // shorter than a record follows and is dropped.
  host.Write("CONFDESC.DAT", fixed + "\xFF\x01" + fixed + "\x02\x01" + "xyz");
  std::vector<std::pair<uint16_t, uint8_t>> order;
  for (uint16_t k = 1; k <= 9; ++k) order.push_back({k, k == 2 ? AreaDeleted : 0});
  host.Arrange(order);
  RunStep(&ProcessingRun::RebuildFileAreaFiles);
  RunStep(&ProcessingRun::RebuildConferenceDescriptions);
  const std::string out = host.Read("confdesc.da$");
  ASSERT_EQ(out.size(), 2u * 729);
  const std::string newFixed = WithWord(fixed, 676, 8);
  EXPECT_EQ(out, newFixed + "\xFF" + newFixed + "\x80");
}

TEST(GroupRebuild, MembersFollowTheDeletionAndTheLowestAndHighestFieldsFollow) {
  ProcessingHostLayout layout;
  layout.areaNames = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  ProcessingHost host(layout);
  // Group 1: members 5 and 9. Group 2: only member area 2, high field 0x1234.
  // Group 3: only member area 3, which is cleared.
  std::string g1 = WithWord(WithWord(WithWord(Pattern(268, 7), 214, 10), 218, 5), 220, 9);
  std::string g2 = WithWord(WithWord(WithWord(Pattern(268, 9), 214, 10), 218, 2), 220, 0x1234);
  std::string g3 = WithWord(WithWord(WithWord(Pattern(268, 11), 214, 10), 218, 3), 220, 3);
  host.Write("GROUPS.DAT", g1 + std::string("\x10\x01", 2) + g2 + std::string("\x02\x00", 2) + g3 +
                               std::string("\x04\x00", 2));
  std::vector<std::pair<uint16_t, uint8_t>> order;
  for (uint16_t k = 1; k <= 10; ++k) order.push_back({k, k == 2 ? AreaDeleted : k == 3 ? AreaCleared : 0});
  host.Arrange(order);
  RunStep(&ProcessingRun::RebuildFileAreaFiles);
  RunStep(&ProcessingRun::RebuildGroups);
  const std::string e1 = WithWord(WithWord(WithWord(g1, 214, 9), 218, 4), 220, 8);
  const std::string e2 = WithWord(WithWord(g2, 214, 9), 218, 0);
  const std::string e3 = WithWord(WithWord(g3, 214, 9), 218, 0);
  EXPECT_EQ(host.Read("groups.da$"), e1 + std::string("\x88\x00", 2) + e2 + std::string(2, '\0') + e3 +
                                         std::string(2, '\0'));
}

TEST(GroupRebuild, MembersMovedInFrontOfOneAnotherGiveFirstAndLastInListOrder) {
  ProcessingHostLayout layout;
  layout.areaNames = {"1", "2", "3", "4"};
  ProcessingHost host(layout);
  std::string g = WithWord(WithWord(WithWord(Pattern(268, 2), 214, 4), 218, 2), 220, 4);
  host.Write("GROUPS.DAT", g + "\x0A");  // members 2 and 4
  host.Arrange({{4, 0}, {3, 0}, {1, 0}, {2, 0}});
  RunStep(&ProcessingRun::RebuildGroups);
  // 4 -> 1, 2 -> 4.
  EXPECT_EQ(host.Read("groups.da$"), WithWord(WithWord(g, 218, 1), 220, 4) + "\x09");
}

TEST(BitmapRebuild, AreasBeyondTheOldCountReadAsClear) {
  // MAKEWILD.DAT counts 2 areas while the list holds 3: area 3 has no
  // entry in the old bitmaps, whatever their padding bits say.
  ProcessingHost host;
  MakewildRecord.SetFileAreaCount(2);
  NewAreaCount = 2;
  const std::string fixed = WithWord(Pattern(728, 4), 676, 2);
  host.Write("CONFDESC.DAT", fixed + "\xFF");
  host.Arrange({{3, 0}, {1, 0}, {2, AreaDeleted}});
  RunStep(&ProcessingRun::RebuildFileAreaFiles);
  ASSERT_EQ(NewAreaCount, 1);
  RunStep(&ProcessingRun::RebuildConferenceDescriptions);
  EXPECT_EQ(host.Read("confdesc.da$"), WithWord(fixed, 676, 1) + "\x02");
}

const std::string Separator = std::string(79, '-') + "\r\n";

TEST(ActionLog, DeletedAndClearedAreasGiveTheDocumentedBlockAndASecondRunAppends) {
  ProcessingHost host;  // A, B, C
  host.Arrange({{1, 0}, {2, AreaDeleted}, {3, AreaCleared}});
  ProcessingRunView view = RunProcessingScripted();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_NE(view.completion.find("Process is complete!  Press any key"), std::string::npos);
  const std::string first = Separator +
                            "Arvolen4.10 Log\r\n"
                            "\r\n"
                            "Deleted File Areas:\r\n"
                            "\r\n"
                            "Area 2 - B\r\n"
                            "\r\n"
                            "Changed File Areas: (* = CLEARED)\r\n"
                            "\r\n"
                            "Area 3 -> 2 *\r\n";
  EXPECT_EQ(host.Read("arvolen4.log"), first);

  // The second run starts from the host as the first left it.
  host.Reload();
  ASSERT_EQ(AreaListLength(), 2);
  host.Arrange({{2, 0}, {1, 0}});
  RunProcessingScripted();
  const std::string second = Separator +
                             "Arvolen4.10 Log\r\n\r\nDeleted File Areas:\r\n\r\n\r\n"
                             "Changed File Areas: (* = CLEARED)\r\n\r\n"
                             "Area 2 -> 1\r\n"
                             "Area 1 -> 2\r\n";
  EXPECT_EQ(host.Read("arvolen4.log"), first + second);
}

TEST(ActionLog, NothingRenumberedEndsWithTheEmptyLineAfterTheSecondHeading) {
  ProcessingHost host;
  host.Arrange({{1, 0}, {2, AreaCleared}, {3, 0}});
  RunProcessingScripted();
  EXPECT_EQ(host.Read("arvolen4.log"), Separator +
                                           "Arvolen4.10 Log\r\n\r\nDeleted File Areas:\r\n\r\n\r\n"
                                           "Changed File Areas: (* = CLEARED)\r\n\r\n");
}

TEST(ActionLog, ControlBytesOfNamesAreShownAsCaretLettersAndOtherBytesKept) {
  // An ESC sequence, a NUL, CR LF with a made-up log line, DEL, and code
  // page 437 letters that stay as they are.
  const std::string name = std::string("\x1b[2J", 4) + std::string(1, '\0') + "A\r\nArea 9 - X\x7f\x81\xa4";
  ProcessingHostLayout layout;
  layout.areaNames = {"A", name, "C"};
  ProcessingHost host(layout);
  host.Arrange({{1, 0}, {2, AreaDeleted}, {3, 0}});
  RunProcessingScripted();
  const std::string log = host.Read("arvolen4.log");
  EXPECT_NE(log.find("Area 2 - ^[[2J^@A^M^JArea 9 - X^?\x81\xa4\r\n"), std::string::npos) << log;
  for (char c : log) {
    const uint8_t b = uint8_t(c);
    if (b == '\r' || b == '\n') continue;
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << int(b);
  }
}

TEST(ProcessChanges, CommitsEveryFileUnderTheHostNamesAndLeavesNoTemporaryFile) {
  ProcessingHost host;
  // The host's files carry lower-case names, as a DOS copy may leave them.
  for (const std::string& name : ProcessedHostFiles) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    ASSERT_EQ(std::rename(host.dir().File(name).c_str(), host.dir().File(lower).c_str()), 0);
  }
  const auto old = host.Snapshot();
  std::map<std::string, std::string> oldByHostName;
  for (const std::string& name : ProcessedHostFiles) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    oldByHostName[name] = host.Read(lower);
  }
  oldByHostName["MAKEWILD.DAT"] = old.at("MAKEWILD.DAT");
  host.Arrange({{3, 0}, {1, AreaCleared}, {2, AreaDeleted}});
  const ModelResult expected = ModelProcessing(oldByHostName, CurrentAreas());
  RunProcessingScripted();

  EXPECT_EQ(host.Snapshot(), expected.files);
  EXPECT_EQ(MakewildRecord.FileAreaCount(), 2);
  // The backup of the run stays, for an undo.
  std::vector<std::string> listing = {"ARVOLEN.BAK",  "CONFDESC.DAT", "FILEAREA.DAT", "FILEAREA.IX",
                                      "FILEAREA.UX",  "GROUPS.DAT",   "MAKEWILD.DAT", "SECLEVEL.DAT",
                                      "arvolen4.log"};
  EXPECT_EQ(host.Listing(), listing);
}

// A run without a backup (the benchmark's, or the operator's choice when
// there is no room) changes the host files as any run does, and leaves no
// backup and no run record behind.
TEST(ProcessChanges, WithoutABackupTheSameFilesAreWrittenAndNoBackupIsKept) {
  ProcessingHost host;
  const auto old = host.Snapshot();
  host.Arrange({{3, 0}, {1, AreaCleared}, {2, AreaDeleted}});
  const ModelResult expected = ModelProcessing(old, CurrentAreas());
  RunOptions options;
  options.backup = false;
  const ProcessingRunView view = RunProcessingScripted(0, 8, options);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(host.Snapshot(), expected.files);
  std::vector<std::string> listing = {"CONFDESC.DAT", "FILEAREA.DAT", "FILEAREA.IX",  "FILEAREA.UX",
                                      "GROUPS.DAT",   "MAKEWILD.DAT", "SECLEVEL.DAT", "arvolen4.log"};
  EXPECT_EQ(host.Listing(), listing);
}

TEST(ProcessChanges, MovesAndClearsWithoutDeletionLeaveMakewildUntouched) {
  ProcessingHost host;
  const auto old = host.Snapshot();
  host.Arrange({{2, 0}, {3, AreaCleared}, {1, 0}});
  const ModelResult expected = ModelProcessing(old, CurrentAreas());
  RunProcessingScripted();
  EXPECT_EQ(host.Snapshot(), expected.files);
  EXPECT_EQ(host.Read("MAKEWILD.DAT"), old.at("MAKEWILD.DAT"));
}

TEST(ProcessChanges, MissingInputsGiveEmptyResults) {
  ProcessingHostLayout layout;
  layout.withIndexes = false;
  ProcessingHost host(layout);
  ASSERT_EQ(std::remove(host.dir().File("SECLEVEL.DAT").c_str()), 0);
  host.Arrange({{2, 0}, {1, 0}, {3, 0}});
  RunProcessingScripted();
  EXPECT_EQ(host.Read("FILEAREA.IX"), "");
  EXPECT_EQ(host.Read("FILEAREA.UX"), UxRecord("B", 1) + UxRecord("A", 2) + UxRecord("C", 3));
  EXPECT_EQ(host.Read("SECLEVEL.DAT"), "");
}

TEST(AnyChanges, SeesMovesAndMarksButNotTheLoadedOrder) {
  ProcessingHost host;
  EXPECT_FALSE(AnyChanges());
  host.Arrange({{1, 0}, {3, 0}, {2, 0}});
  EXPECT_TRUE(AnyChanges());
  host.Arrange({{1, 0}, {2, 0}, {3, AreaCleared}});
  EXPECT_TRUE(AnyChanges());
  host.Arrange({{1, AreaDeleted}, {2, 0}, {3, 0}});
  EXPECT_TRUE(AnyChanges());
  host.Arrange({{1, 0}, {2, 0}, {3, 0}});
  EXPECT_FALSE(AnyChanges());
}

}  // namespace

namespace {

TEST(StatusWindows, EachFileIsAnnouncedWhileItIsWrittenAndTheLogWindowIsOneRowTaller) {
  ProcessingHost host;
  host.Arrange({{3, 0}, {1, 0}, {2, AreaDeleted}});
  std::vector<std::string> captions;
  SetProcessingFileHook([&](ProcessingFileOp op, const std::string& path) {
    // Row 2 of the status window (screen row 12) while a temporary file is
    // written, and the spinner on row 3 beneath it. (The backup's copies
    // are written without a window of their own.)
    if (op == ProcessingFileOp::Write && !path.empty() && path.back() == '$') {
      std::string row = CellsText(12, 16, 64);
      const size_t first = row.find_first_not_of(' ');
      const std::string caption = first == std::string::npos ? "" : row.substr(first, 22);
      if (captions.empty() || captions.back() != caption) captions.push_back(caption);
      EXPECT_NE(CellsText(13, 16, 64).find('('), std::string::npos);
      EXPECT_EQ(AttrAt(12, 40), 0x1F);
    }
    return 0;
  });
  // N answers the question about removing the deleted area's files; Enter
  // closes the completion message.
  ScriptedScreen screen({'N', KeyEnter});
  bool checked = false;
  screen.backend().onKey = [&](KeyCode key) {
    if (key != KeyEnter) return;
    checked = true;
    EXPECT_EQ(CharAt(10, 15), 0xD5);
    EXPECT_EQ(CharAt(14, 15), 0xB3);
    EXPECT_EQ(CharAt(15, 15), 0xD4);
    EXPECT_EQ(CharAt(15, 65), 0xBE);
    EXPECT_NE(CellsText(10, 15, 65).find(" Status "), std::string::npos);
    EXPECT_NE(CellsText(12, 16, 64).find("Logging all actions taken......"), std::string::npos);
    EXPECT_EQ(CellsText(13, 23, 57), "Process is complete!  Press any key");
  };
  ProcessChanges();
  SetProcessingFileHook(nullptr);
  EXPECT_TRUE(checked);
  EXPECT_EQ(captions, (std::vector<std::string>{"Creating: FILEAREA.DA$", "Creating: FILEAREA.UX$",
                                                "Creating: FILEAREA.IX$", "Creating: SECLEVEL.DA$",
                                                "Creating: CONFDESC.DA$", "Creating: GROUPS.DA$  "}));
}

}  // namespace
