// The host state held for the run.
#include "host/host.h"

namespace {

// Stands ahead of the references below, which alias its members, so a change made through either
// name shows in both.
HostState program_host;

}  // namespace

std::string& HomePath = program_host.homePath;
MakewildData& MakewildRecord = program_host.makewild;
// Aliases the head pointer itself: assigning here moves the list's start and frees no node.
AreaNode*& AreaList = program_host.areas.head;
uint16_t& NewAreaCount = program_host.areas.newCount;
std::array<AreaNode*, TagSlots>& TagTable = program_host.tags;
bool& ChangesMade = program_host.changesMade;

HostState& ProgramHost() { return program_host; }

FileAreaList& ProgramAreaList() { return program_host.areas; }

void HostState::Reset() {
  areas.Free();
  areas.newCount = 0;
  tags.fill(nullptr);
  changesMade = false;
  homePath.clear();
  makewild = MakewildData{};
}
