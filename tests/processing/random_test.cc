// Randomized runs over generated hosts: random tags, moves, clears and
// deletes through the scripted list screen, then F10. Every rebuilt host
// file is compared with the independent model, byte for byte, so every
// byte outside the renumbered fields is checked to be carried unchanged.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>

#include "host/arealist.h"
#include "host/host.h"
#include "app/flow.h"
#include "editor/listscreen.h"
#include "platform/exit.h"
#include "screen/scripted.h"
#include "support/arealist_fixture.h"
#include "support/demohost_fixture.h"
#include "support/scoped_env.h"
#include "support/processing_host.h"
#include "support/processing_model.h"

namespace {

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Points the program at the host and loads its area list, as the start of
// the program does.
void OpenHost(const DemoHostDir& host) {
  HomePath = host.path();
  const std::string makewild = host.dir().Read("MAKEWILD.DAT");
  std::copy(makewild.begin(), makewild.begin() + MakewildRecordSize, MakewildRecord.bytes.begin());
  LoadAreaList();
}

std::vector<KeyCode> RandomEdits(std::mt19937_64& rng, int count) {
  const KeyCode keys[] = {KeySpace, KeySpace, KeySpace, KeyDown, KeyDown, KeyRight, KeyUp,
                          KeyPgDn,  KeyHome,  KeyEnd,   KeyAltI, KeyAltI, KeyAltC, KeyAltD};
  std::vector<KeyCode> out;
  for (int i = 0; i < count; ++i) out.push_back(keys[rng() % std::size(keys)]);
  // F10, Y to go on where the host has no ALLFILES yet (the run creates
  // it), then Enter for the removal question and the completion window;
  // repeated in case an error window of the list screen takes one of them.
  for (int i = 0; i < 3; ++i) out.insert(out.end(), {KeyF10, KeyCode('Y'), KeyEnter, KeyEnter});
  return out;
}


TEST(ProcessingRandom, ScriptedEditsGiveExactlyTheModelledHostFiles) {
  int processed = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    DemoHostOptions options;
    options.areas = 3 + int(rng() % 60);
    options.groups = int(rng() % 5);
    options.secLevels = 1 + int(rng() % 4);
    options.conferences = int(rng() % 4);
    options.secLevelMapCount = int(rng() % 30);
    options.filesPerArea = 0;
    options.seed = seed;
    DemoHostDir host(options);
    ScopedHostState clean;
    ScopedCwd here(host.path());
    const auto old = HostFiles(host.dir());
    const auto listing = Listing(host.path());

    ScriptedScreen screen(RandomEdits(rng, 10 + int(rng() % 80)));
    AddListScreenKeys();
    OpenHost(host);
    ASSERT_EQ(AreaListLength(), options.areas);
    bool ended = false;
    try {
      EditAreaList();
    } catch (const ProgramExit& e) {
      // F10 on a list that did not change ends the program at once.
      EXPECT_EQ(e.code, 0);
      ended = true;
    }
    if (ended) {
      EXPECT_EQ(HostFiles(host.dir()), old);
      EXPECT_EQ(Listing(host.path()), listing);
      continue;
    }
    ++processed;
    const ModelResult expected = ModelProcessing(old, CurrentAreas());
    const auto now = HostFiles(host.dir());
    for (const auto& [name, bytes] : expected.files) {
      ASSERT_TRUE(now.count(name)) << name;
      EXPECT_TRUE(now.at(name) == bytes) << name << " differs from the model";
    }
    EXPECT_EQ(NewAreaCount, expected.newCount);
    EXPECT_EQ(host.dir().Read("arvolen4.log"), expected.logBlock);
    auto grown = listing;
    grown.push_back("arvolen4.log");
    grown.push_back("ARVOLEN.BAK");  // the run's backup, kept for an undo
    std::sort(grown.begin(), grown.end());
    EXPECT_EQ(Listing(host.path()), grown);  // no temporary file is left
  }
  EXPECT_GT(processed, 12);
}

TEST(ProcessingRandom, F10OnAnUnchangedListWritesNothing) {
  DemoHostOptions options;
  options.areas = 12;
  options.filesPerArea = 0;
  DemoHostDir host(options);
  ScopedHostState clean;
  ScopedCwd here(host.path());
  const auto old = HostFiles(host.dir());
  const auto listing = Listing(host.path());
  // Tag and untag an area, then F10.
  ScriptedScreen screen({KeySpace, KeyUp, KeySpace, KeyF10});
  AddListScreenKeys();
  OpenHost(host);
  EXPECT_THROW(EditAreaList(), ProgramExit);
  EXPECT_EQ(HostFiles(host.dir()), old);
  EXPECT_EQ(Listing(host.path()), listing);
}

}  // namespace
