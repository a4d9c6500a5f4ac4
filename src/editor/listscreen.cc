// The area list screen and its commands.
//
// The screen is one full-width window holding a two-column pick list of
// NewAreaCount items, item i being the area at list position i. The kit's
// pick list runs until a command key ends it; the command changes the list
// or the TagTable, and the pick list runs again, redrawing every shown item
// so the change is seen at once. The highlight and the first shown item
// live here between runs.
//
// TagTable holds the tagged nodes in tag order in slots 1..k; the first
// empty slot ends it. Untagging closes the gap, so the tag numbers shown
// stay 1..k.
#include "editor/listscreen.h"

#include <algorithm>
#include <unordered_set>

#include "host/arealist.h"
#include "host/areasort.h"
#include "host/host.h"
#include "editor/listkeys.h"
#include "screen/dialogs.h"
#include "screen/kit.h"

namespace {

constexpr uint8_t ListAttr = 0x1F;
constexpr uint8_t QuestionAttr = 0x4E;
constexpr uint8_t PromptAttr = 0x4F;
constexpr uint8_t TitleAttr = 0x30;     // the banner's black on cyan
constexpr uint8_t TitleBarAttr = 0x36;  // the rest of row 1
constexpr int TitleFirstCol = 20;       // right of the banner

const PickAttrs ListAttrs{{0x1F, 0x1F, 0x1F, 0x70, 0x17, 0x11, 0x07}};

// The number of decimal digits of n (1 for 0).
size_t Digits(unsigned n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string PadLeft(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The slot index (0-based) of the first empty slot, TagSlots when full.
int FilledSlots() {
  int k = 0;
  while (k < TagSlots && TagTable[size_t(k)]) ++k;
  return k;
}

// Marks the node at p with `flag` (or drops both marks when it has it),
// untags it and moves the highlight down without bound.
void ToggleMark(int& p, uint8_t flag) {
  AreaNode* node = NodeAt(p);
  if (!node) return;
  if (node->Flags & flag)
    node->Flags = 0;
  else
    node->Flags = uint8_t(node->Flags | flag);
  RemoveTag(p);
  ++p;
}

// Unlinks the tagged nodes from the list in one walk of it, which ends
// once the last of them is out: a move costs one walk, not one per tag.
void UnlinkTagged(int tagged) {
  const std::unordered_set<const AreaNode*> tags(TagTable.begin(), TagTable.begin() + tagged);
  AreaNode** link = &AreaList;
  for (int left = tagged; left > 0 && *link;) {
    if (tags.count(*link)) {
      *link = (*link)->Next;
      --left;
    } else {
      link = &(*link)->Next;
    }
  }
}

void CloseAndFree(Window*& w) { CloseFramedWindow(w); }

// True when an area is tagged or marked for deletion or clearing.
bool AnyMarks() {
  if (TagTable[0] != nullptr) return true;
  for (const AreaNode* n = AreaList; n; n = n->Next)
    if ((n->Flags & (AreaDeleted | AreaCleared)) != 0) return true;
  return false;
}

// Asks whether to quit after changes were made. True to quit (the question
// window is gone either way); a window that cannot be made counts as yes.
bool ConfirmQuit() {
  Window* q = OpenFramedWindow(15, 10, 65, 14, {QuestionAttr, QuestionAttr, QuestionAttr}, " Abort Request? ");
  if (!q) return true;
  bool yes = AskYesNo("Changes were made, still want to QUIT?", 12, 18, PromptAttr, 'Y');
  CloseAndFree(q);
  return yes;
}

// Row 1 right of the banner: where the list is and what is marked.
void DrawTitleStatus() {
  const int width = ScreenCols() - TitleFirstCol;  // one blank column at the end
  WriteAt(std::string(size_t(width + 1), ' '), 1, TitleFirstCol, TitleBarAttr);
  WriteAt(TitleStatus(HomePath, CountList(), size_t(width)), 1, TitleFirstCol, TitleAttr);
}

// Alt+S and Alt+G: the tagged areas (every area when none is tagged) in
// order of the key, where the first of them stood. The highlight goes to
// the first of the block; the tags go, as after a move.
void SortTagged(AreaSortKey key, int& highlighted) {
  const std::vector<AreaNode*> chosen(TagTable.begin(), TagTable.begin() + FilledSlots());
  // The block starts where the first of them stands, before and after.
  int blockStart = 1;
  if (!chosen.empty())
    for (const AreaNode* n = AreaList; n && TagNumberOf(n) == 0; n = n->Next) ++blockStart;
  const std::vector<std::string> groups =
      key == AreaSortKey::Group ? ReadAreaGroups(HomePath, int(MakewildRecord.FileAreaCount()))
                                : std::vector<std::string>();
  if (SortAreas(ProgramAreaList(), chosen, key, groups)) ChangesMade = true;
  ClearTags();
  highlighted = blockStart;
}

}  // namespace

size_t ItemTextMax() { return size_t((ScreenCols() - 2) / 2 - 1); }

ListCounts CountList() {
  ListCounts c;
  c.tags = size_t(FilledSlots());
  int position = 1;
  for (const AreaNode* n = AreaList; n; n = n->Next, ++position) {
    ++c.areas;
    if (IsDeleted(*n)) ++c.deleted;
    if (IsCleared(*n)) ++c.cleared;
    if (n->Number != position || n->Flags != 0) c.modified = true;
  }
  return c;
}

std::string TitleStatus(const std::string& home, const ListCounts& c, size_t width) {
  std::string right = std::to_string(c.areas) + (c.areas == 1 ? " area" : " areas") + "  Tags " +
                      std::to_string(c.tags) + " of " + std::to_string(TagSlots) + "  *D " +
                      std::to_string(c.deleted) + "  *C " + std::to_string(c.cleared) +
                      (c.modified ? "  Modified" : "");
  // The counts come first; then the path takes what is left after two
  // blanks, losing its start first: its end names the host.
  if (right.size() + 2 >= width) return right.size() >= width ? right.substr(0, width) : std::string(width - right.size(), ' ') + right;
  const size_t room = width - right.size() - 2;
  std::string path = home;
  if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
  return path + std::string(width - right.size() - path.size(), ' ') + right;
}

int TagNumberOf(const AreaNode* node) {
  if (!node) return 0;
  for (int i = 0; i < TagSlots && TagTable[size_t(i)]; ++i)
    if (TagTable[size_t(i)] == node) return i + 1;
  return 0;
}

std::string AreaItemText(int item) {
  const AreaNode* node = NodeAt(item);
  if (!node) return std::string();
  std::string mark = "(  )";
  if (int tag = TagNumberOf(node)) mark = std::string(1, '(').append(PadLeft(std::to_string(tag), 2)).append(1, ')');
  if (node->Flags & AreaCleared) mark = "(*C)";
  if (node->Flags & AreaDeleted) mark = "(*D)";
  const size_t width = Digits(MakewildRecord.FileAreaCount());
  std::string text = mark + " " + PadLeft(std::to_string(item), width) + ". " + node->Name;
  if (text.size() > ItemTextMax()) text.resize(ItemTextMax());
  return text;
}

void ClearTags() { TagTable.fill(nullptr); }

void RemoveTag(int p) {
  const int slot = TagNumberOf(NodeAt(p));
  if (slot == 0) return;
  std::copy(TagTable.begin() + slot, TagTable.end(), TagTable.begin() + (slot - 1));
  TagTable[TagSlots - 1] = nullptr;
}

void ToggleTag(int& p) {
  AreaNode* node = NodeAt(p);
  if (!node) return;
  if (TagNumberOf(node) != 0) {
    RemoveTag(p);
  } else {
    const int k = FilledSlots();
    if (k == TagSlots) {
      ShowError("Sorry, TAGGING limit is set to 50 areas!");
      return;
    }
    TagTable[size_t(k)] = node;
  }
  p = std::min(p + 1, int(MakewildRecord.FileAreaCount()));
}

void ToggleCleared(int& p) { ToggleMark(p, AreaCleared); }

void ToggleDeleted(int& p) { ToggleMark(p, AreaDeleted); }

void MoveTaggedAreas(int p) {
  AreaNode* at = NodeAt(p);
  if (!at || !TagTable[0]) return;
  AreaNode* const after = at->Next;
  for (int i = 0; i < TagSlots && TagTable[size_t(i)]; ++i) {
    if (TagTable[size_t(i)] == at) {
      ShowError("You can't select a TAGGED area as an insert point!");
      return;
    }
    if (TagTable[size_t(i)] == after) {
      // Behind the insert point stands an area that moves itself: the
      // tagged areas would have to go behind one of their own.
      ShowError("This operation is not permitted!",
                "Area " + std::to_string(p + 1) + " behind it is tagged: untag it or insert elsewhere.");
      return;
    }
  }
  const int tagged = FilledSlots();
  UnlinkTagged(tagged);
  for (int i = 0; i < tagged; ++i) {
    AreaNode* q = TagTable[size_t(i)];
    at->Next = q;
    q->Next = after;
    at = q;
  }
  ClearTags();
}

ListChoice RunListScreen(Window*& list, bool again) {
  if (!again) ChangesMade = false;
  PickListSetColumns(2);
  list = OpenFramedWindow(1, 2, ScreenCols(), ScreenRows() - 1, {ListAttr, ListAttr, ListAttr}, "", false);
  if (!list) return ListChoice::NoWindow;
  int highlighted = 1, firstShown = 1;
  const int count = NewAreaCount;
  const ListKeysScope findingKeys;  // type-ahead, "/", F1 and F2
  PickListShow(list, AreaItemText, count, ListAttrs, highlighted, firstShown);
  if (!again) ClearTags();

  for (;;) {
    DrawTitleStatus();
    const int command =
        PickListRun(list, AreaItemText, count, ListAttrs, false, highlighted, firstShown);
    // An empty list has nothing to tag, mark or move.
    const bool anyArea = count > 0 && NodeAt(highlighted) != nullptr;
    if (command == CmdProcess) return ListChoice::Process;
    switch (command) {
      case CmdTag:
        if (anyArea) ToggleTag(highlighted);
        break;
      case CmdInsert:
        if (anyArea) {
          ChangesMade = true;
          MoveTaggedAreas(highlighted);
        }
        break;
      case CmdClear:
        if (anyArea) ToggleCleared(highlighted);
        break;
      case CmdDelete:
        if (anyArea) ToggleDeleted(highlighted);
        break;
      case CmdSortName:
      case CmdSortGroup:
        if (anyArea) SortTagged(command == CmdSortName ? AreaSortKey::Name : AreaSortKey::Group, highlighted);
        break;
      case PickEsc:
        if (!ChangesMade && !AnyMarks()) return ListChoice::Quit;
        if (ConfirmQuit()) return ListChoice::Leave;
        break;
      default:
        break;  // Enter: the next run starts
    }
  }
}

void CloseListScreen(Window*& list) { CloseAndFree(list); }
