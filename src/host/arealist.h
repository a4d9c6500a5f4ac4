// The area list: one node per record of FILEAREA.DAT, in list order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t AreaDeleted = 1;
constexpr uint8_t AreaCleared = 2;

struct AreaNode {
  std::string Name;     // the record's AreaName at load (at most 30 characters)
  uint16_t Number = 0;  // 1-based position of its record in FILEAREA.DAT at load
  uint8_t Flags = 0;    // AreaDeleted, AreaCleared
  AreaNode* Next = nullptr;
};

// What the load shows the operator. The program puts the screen's status
// window in force (app/areaload.h); without one nothing is shown.
class AreaLoadView {
 public:
  virtual ~AreaLoadView() = default;
  // Before the load; false (nothing loaded, the list stays empty) when it
  // cannot be shown.
  virtual bool Open() = 0;
  // Before each record.
  virtual void Spin() = 0;
  // After the load, and before Mismatch.
  virtual void Close() = 0;
  // FILEAREA.DAT does not match MAKEWILD.DAT (problem says how): tells the
  // operator and ends the program (throws ProgramExit).
  virtual void Mismatch(const std::string& problem) = 0;
};
// Puts view in force (null: the quiet one). The caller keeps it alive.
void SetAreaLoadView(AreaLoadView* view);

inline bool IsDeleted(const AreaNode& n) { return (n.Flags & AreaDeleted) != 0; }
inline bool IsCleared(const AreaNode& n) { return !IsDeleted(n) && (n.Flags & AreaCleared) != 0; }
inline bool IsUnmarked(const AreaNode& n) { return (n.Flags & (AreaDeleted | AreaCleared)) == 0; }

// The numbering rule: walking the list from its head, every node that is
// not deleted gets the next number from 1 (cleared ones included); deleted
// nodes get 0.

// The list of the host's file areas. It owns its nodes: they are made all
// at once (Load, Assign) and freed together (Free, or when the list goes).
// The list's order is the chain from `head` through each node's Next; the
// list screen and the recovery relink that chain, but every node stays the
// list's own until it is freed, whatever the chain holds.
class FileAreaList {
 public:
  FileAreaList() = default;
  FileAreaList(const FileAreaList&) = delete;
  FileAreaList& operator=(const FileAreaList&) = delete;

  // Replaces the list with homePath + FILEAREA.DAT's records, in file
  // order, and sets newCount to expected. A file that is missing or whose
  // size disagrees with expected (MAKEWILD.DAT's count) ends the program
  // through the view, before anything is read; a view that cannot be
  // opened leaves the list empty.
  void Load(AreaLoadView& view, const std::string& homePath, uint16_t expected);
  // Replaces the list with these nodes, linked in the order given (their
  // Next is ignored); newCount stays as it is. The list was not read from
  // a file: AsLoaded has nothing to compare (tests, tools).
  void Assign(std::vector<AreaNode> nodes);
  // Frees every node and forgets what Load read; newCount stays as it is.
  void Free();

  // The node at 1-based position p of the chain (null outside 1..length).
  AreaNode* At(int p) const;
  // Number of nodes in the chain.
  int Length() const;
  // True unless homePath + FILEAREA.DAT is no longer what Load read (see
  // FileAreaAsLoaded).
  bool AsLoaded(const std::string& homePath) const;

  // Calls f(node, newNumber) for every node in list order, by the
  // numbering rule.
  template <class F>
  void ForEachNewNumber(F f) const {
    uint16_t next = 1;
    for (AreaNode* n = head; n; n = n->Next) {
      if (IsDeleted(*n))
        f(*n, uint16_t(0));
      else
        f(*n, next++);
    }
  }
  // The rule as a table from old number to new number, computed in one
  // walk: index 0 is unused; an entry is 0 for a deleted area and for a
  // number that no node carries. Its size is one more than the largest
  // Number in the list.
  std::vector<uint16_t> NewNumberTable() const;

  // The first node of the chain (null when empty).
  AreaNode* head = nullptr;
  // Items the list screen shows; the area count after processing.
  uint16_t newCount = 0;

 private:
  // What Load read of FILEAREA.DAT: its size and a hash of its bytes.
  struct LoadedFile {
    bool known = false;
    int64_t size = 0;
    uint64_t hash = 0;
  };

  std::vector<AreaNode> nodes_;  // never resized while the nodes are in use
  LoadedFile loaded_;
};

// The program's area list (the one of ProgramHost, host/host.h).
FileAreaList& ProgramAreaList();

// The program's list under the names the rest of the program uses.
// The head of the list (null when empty).
extern AreaNode*& AreaList;
// Items the list screen shows; the area count after processing.
extern uint16_t& NewAreaCount;

// Builds AreaList from HomePath + FILEAREA.DAT and sets NewAreaCount. A
// file that is missing or whose size disagrees with MAKEWILD.DAT ends the
// program through the view, before anything is read.
void LoadAreaList();
// The node at 1-based position p (null outside 1..length).
AreaNode* NodeAt(int p);
// Number of nodes in the list.
int AreaListLength();
// Frees every node (end of the run, and tests).
void FreeAreaList();

// True unless FILEAREA.DAT is no longer what LoadAreaList read: another
// program (another copy, the host's own editor) changed it since, and the
// list's numbers may no longer name the same areas. A list not loaded from
// the file (tests) has nothing to compare and answers true.
bool FileAreaAsLoaded();

template <class F>
void ForEachNewNumber(F f) {
  ProgramAreaList().ForEachNewNumber(f);
}
std::vector<uint16_t> NewNumberTable();
