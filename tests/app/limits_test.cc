// The program on hosts of 65,535 areas, the most the 16-bit area count
// holds: arvolen check walks every area up to the last and names what is
// wrong there; the list screen shows, marks and moves the last area, with
// five-digit item numbers, and its F10 gives the host the model works out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/flow.h"
#include "host/arealist.h"
#include "host/host.h"
#include "host/hostrecords.h"
#include "platform/bytes.h"
#include "platform/hostpath.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/processing_host.h"
#include "support/processing_model.h"
#include "support/program_run.h"
#include "support/scoped_env.h"

namespace {

constexpr int Limit = 65535;
constexpr uint8_t HighlightAttr = 0x70;

// The entries of an area index with the one for `area` taken out, or
// doubled.
std::string WithEntry(std::string index, uint16_t area, bool doubled) {
  const size_t size = AreaIndexFormat::RecordSize;
  for (size_t at = 0; at + size <= index.size(); at += size) {
    if (AreaIndexFormat::Number(reinterpret_cast<const uint8_t*>(index.data()) + at) != area) continue;
    const std::string entry = index.substr(at, size);
    return doubled ? index.insert(at, entry) : index.erase(at, size);
  }
  return index;
}

struct CheckCase {
  const char* name;
  const char* file;
  bool doubled;
  const char* says;
  int code;  // 1 when problems are found
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckAtTheLimit : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckAtTheLimit, EndsAndNamesTheLastArea) {
  const CheckCase& c = GetParam();
  DemoHostDir host(HostPreset::OneDatabaseOf(Limit, 0));
  if (*c.file) host.dir().Write(c.file, WithEntry(host.dir().Read(c.file), Limit, c.doubled));
  const ProgramRun check = RunBuilt("arvolen", {"check", "--home", host.path()});
  EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out << check.err;
  EXPECT_EQ(check.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Areas65535, CheckAtTheLimit,
    ::testing::Values(CheckCase{"Sound", "", false, "No damage found", 0},
                      CheckCase{"NameIndexMissesTheLast", "FILEAREA.IX", false,
                                "FILEAREA.IX: has no entry for area 65535", 1},
                      CheckCase{"UpperIndexHasTheLastTwice", "FILEAREA.UX", true,
                                "FILEAREA.UX: has 2 entries for area 65535", 1}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

// The text of the highlighted cell of the list (trailing blanks cut), or
// nothing.
std::optional<std::string> HighlightedCell() {
  for (int row = 3; row <= 23; ++row)
    for (int col : {2, 41})
      if (AttrAt(row, col) == HighlightAttr) {
        std::string text = CellsText(row, col, col + 38);
        return text.substr(0, text.find_last_not_of(' ') + 1);
      }
  return std::nullopt;
}

TEST(ListScreenAtTheLimit, MarksAndMovesTheLastAreaAndF10GivesTheModelsHost) {
  DemoHostDir host(HostPreset::OneDatabaseOf(Limit, 2000));
  ScopedEngine engine;
  ScopedHostState state;
  ClearDriveMap();
  ScopedCwd here(host.path());
  HomePath = host.path();
  const std::string makewild = host.dir().Read("MAKEWILD.DAT");
  std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
  const auto old = HostFiles(host.dir());
  const std::vector<std::string>& names = host.summary().areaNames;
  auto item = [&](int position, int area, const char* mark) {
    return std::string(mark) + " " + std::string(5 - std::to_string(position).size(), ' ') + std::to_string(position) +
           ". " + names[size_t(area - 1)].substr(0, 38 - 12);
  };

  // End: the last area; Alt+D marks it and the highlight wraps to the
  // first; Space tags the first; End, Alt+I moves it behind the last;
  // Home, Alt+C clears the area now first; F10, N keeps the files, Enter.
  const std::vector<KeyCode> keys{KeyEnd, KeyAltD, KeySpace, KeyEnd, KeyAltI, KeyHome, KeyAltC,
                                  KeyF10, KeyCode('N'), KeyEnter, KeyEnter, KeyEnter};
  ScriptedScreen screen(keys);
  AddListScreenKeys();
  std::vector<std::optional<std::string>> shown;
  std::string firstCell;
  screen.backend().onKey = [&](KeyCode) {
    shown.push_back(HighlightedCell());
    if (shown.size() == 8) {
      const std::string text = CellsText(3, 2, 40);
      firstCell = text.substr(0, text.find_last_not_of(' ') + 1);
    }
  };
  LoadAreaList();
  ASSERT_EQ(AreaListLength(), Limit);
  EditAreaList();
  ASSERT_GE(shown.size(), 8u);
  EXPECT_EQ(shown[0], item(1, 1, "(  )"));              // at the start
  EXPECT_EQ(shown[1], item(Limit, Limit, "(  )"));      // End
  EXPECT_EQ(shown[2], item(1, 1, "(  )"));              // Alt+D on the last: back to the first
  EXPECT_EQ(shown[3], item(2, 2, "(  )"));              // Space
  EXPECT_EQ(shown[4], item(Limit, Limit, "(*D)"));      // End
  EXPECT_EQ(shown[5], item(Limit, 1, "(  )"));          // Alt+I: area 1 behind the last
  EXPECT_EQ(shown[6], item(1, 2, "(  )"));              // Home
  EXPECT_EQ(shown[7], item(2, 3, "(  )"));              // Alt+C moves down
  EXPECT_EQ(firstCell, item(1, 2, "(*C)"));
  std::vector<ModelArea> list;
  list.push_back({2, 2, names[1]});
  for (int n = 3; n <= Limit; ++n) list.push_back({uint16_t(n), uint8_t(n == Limit ? 1 : 0), names[size_t(n - 1)]});
  list.push_back({1, 0, names[0]});
  const ModelResult model = ModelProcessing(old, list);
  const auto now = HostFiles(host.dir());
  for (const auto& [name, bytes] : model.files) {
    ASSERT_TRUE(now.count(name)) << name;
    EXPECT_TRUE(now.at(name) == bytes) << name << " differs from the model";
  }
  const std::string log = host.dir().Read("arvolen4.log");
  ASSERT_GE(log.size(), model.logBlock.size());
  EXPECT_TRUE(log.compare(0, model.logBlock.size(), model.logBlock) == 0) << "the log's block differs from the model";
  FreeAreaList();
}

}  // namespace
