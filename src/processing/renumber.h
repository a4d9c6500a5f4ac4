// The renumbering of one run, taken from the area list once per step.
//
// Every step pairs old area numbers with new ones by the numbering rule of
// the area list (ForEachNewNumber); this module turns that walk into the
// two forms the steps need, so that no step walks the list per record.
#pragma once

#include <cstdint>
#include <vector>

struct AreaMove {
  uint16_t oldNumber = 0;
  uint16_t newNumber = 0;  // 0 for a deleted area
  bool unmarked = false;   // moves with its data; otherwise cleared or deleted
};

struct Renumbering {
  // Every node in list order.
  std::vector<AreaMove> order;
  // By old number: the new number when the first node that carries it is
  // unmarked, 0 when it is cleared or deleted or no node carries it.
  std::vector<uint16_t> unmarkedNewNumber;
  int deleted = 0;

  // The new number of an unmarked area by its old number, 0 otherwise.
  uint16_t UnmarkedNew(uint32_t oldNumber) const {
    return oldNumber != 0 && oldNumber < unmarkedNewNumber.size() ? unmarkedNewNumber[oldNumber] : 0;
  }
};

// One walk of AreaList.
Renumbering ComputeRenumbering();
