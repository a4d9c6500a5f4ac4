// The run's renumbering, computed in one walk of the area list.
#include "processing/renumber.h"

#include <algorithm>

#include "host/arealist.h"

Renumbering ComputeRenumbering() {
  Renumbering r;
  uint16_t largest = 0;
  for (const AreaNode* n = AreaList; n; n = n->Next) largest = std::max(largest, n->Number);
  r.unmarkedNewNumber.assign(size_t(largest) + 1, 0);
  std::vector<bool> seen(size_t(largest) + 1, false);
  ForEachNewNumber([&](const AreaNode& n, uint16_t newNumber) {
    AreaMove m{n.Number, newNumber, IsUnmarked(n)};
    r.order.push_back(m);
    if (IsDeleted(n)) ++r.deleted;
    // Numbers are unique in a loaded list; should one repeat, the first
    // node that carries it decides, as a walk from the head would find.
    if (!seen[n.Number]) {
      seen[n.Number] = true;
      if (m.unmarked) r.unmarkedNewNumber[n.Number] = newNumber;
    }
  });
  return r;
}
