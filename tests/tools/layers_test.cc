// The include check of the build (cmake/CheckLayers.cmake) on small trees:
// it passes includes that go down the graph, directly or through other
// folders, and fails on one that goes up, on a folder the graph does not
// know, and on a tool that reaches past its entry. And the programs built
// from the graph: only the one with the screen links the terminal library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/tempdir.h"

namespace {

struct LayerCase {
  const char* name;
  std::map<std::string, std::string> files;  // path under the tree -> text
  const char* layers;
  const char* toolLayers;
  bool passes;
  const char* message;  // part of the error when it fails
};

ProgramRun Check(const TempDir& tree, const LayerCase& c) {
  return RunBuilt(ARVOLEN_CMAKE_COMMAND,
                  {"-DSOURCE_DIR=" + tree.path(), std::string("-DLAYERS=") + c.layers,
                   std::string("-DTOOL_LAYERS=") + c.toolLayers, "-P",
                   std::string(ARVOLEN_SOURCE_DIR) + "/cmake/CheckLayers.cmake"});
}

class LayerCheckTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerCheckTest, FollowsTheGraph) {
  const LayerCase& c = GetParam();
  TempDir tree;
  for (const auto& [path, text] : c.files) {
    const size_t slash = path.rfind('/');
    tree.MakeDir(path.substr(0, slash));
    tree.Write(path, text);
  }
  const ProgramRun r = Check(tree, c);
  if (c.passes) {
    EXPECT_EQ(r.code, 0) << r.err;
  } else {
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

const char* const ThreeLayers = "low:|mid:low|top:mid";

INSTANTIATE_TEST_SUITE_P(
    Trees, LayerCheckTest,
    ::testing::Values(
        LayerCase{"IncludeDownPasses",
                  {{"src/low/a.h", "#pragma once\n"},
                   {"src/mid/b.cc", "#include \"low/a.h\"\n#include \"mid/b.h\"\n"},
                   {"src/mid/b.h", "#include <string>\n"}},
                  ThreeLayers, "", true, ""},
        LayerCase{"IncludeThroughTheGraphPasses",
                  {{"src/low/a.h", ""}, {"src/mid/b.h", ""}, {"src/top/c.cc", "#include \"low/a.h\"\n"}},
                  ThreeLayers, "", true, ""},
        LayerCase{"IncludeUpFails",
                  {{"src/low/a.cc", "  #  include \"top/c.h\"\n"}, {"src/mid/b.h", ""}, {"src/top/c.h", ""}},
                  ThreeLayers, "", false, "src/low/a.cc: includes top/, which lies above low"},
        LayerCase{"SideStepFails",
                  {{"src/low/a.h", ""}, {"src/mid/b.h", ""}, {"src/top/c.h", ""}, {"src/side/d.cc",
                   "#include \"mid/b.h\"\n"}},
                  "low:|mid:low|top:mid|side:low", "", false, "src/side/d.cc: includes mid/"},
        LayerCase{"FolderOutsideTheGraphFails",
                  {{"src/low/a.h", ""}, {"src/mid/b.h", ""}, {"src/top/c.h", ""}, {"src/stray/e.cc", ""}},
                  ThreeLayers, "", false, "src/stray/ is no folder of the dependency graph"},
        LayerCase{"ToolPastItsEntryFails",
                  {{"src/low/a.h", ""}, {"src/mid/b.h", ""}, {"src/top/c.h", ""},
                   {"tools/t/main.cc", "#include \"low/a.h\"\n#include \"t/lib/own.h\"\n#include \"top/c.h\"\n"},
                   {"tools/t/lib/own.h", ""}},
                  ThreeLayers, "tools/t:mid", false, "tools/t/main.cc: includes top/"}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

// The shared libraries a program of the build loads, as ldd lists them.
std::string SharedLibraries(const std::string& program) {
  const ProgramRun r = RunBuilt("/usr/bin/ldd", {BuiltProgram(program)});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

TEST(ProgramLinks, OnlyTheScreenProgramLinksCurses) {
  if (::access("/usr/bin/ldd", X_OK) != 0) GTEST_SKIP() << "no ldd to list the libraries";
  EXPECT_NE(SharedLibraries("arvolen").find("libncursesw"), std::string::npos);
  for (const char* tool : {"arvolen-keyed", "arvolen-mkhost"})
    EXPECT_EQ(SharedLibraries(tool).find("curses"), std::string::npos) << tool;
}

}  // namespace
