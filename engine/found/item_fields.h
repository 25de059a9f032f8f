#pragma once
// Field helpers shared by the found-item records and the scan candidates:
// the three time pairs and the malloc'd name copies they own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/allocation_failure.h"

namespace velm {

// Names are copied up to this many units (a terminator follows).
constexpr int kMaxRecordNameUnits = 0xFFFF;

template <typename Item>
void SetItemTimes(Item* item, uint32_t modifiedLow, uint32_t modifiedHigh, uint32_t createdLow, uint32_t createdHigh,
                  uint32_t accessedLow, uint32_t accessedHigh) {
    item->modified[0] = modifiedLow;
    item->modified[1] = modifiedHigh;
    item->created[0] = createdLow;
    item->created[1] = createdHigh;
    item->accessed[0] = accessedLow;
    item->accessed[1] = accessedHigh;
}

// A malloc'd copy of text (null reads as empty); a failed allocation ends the
// process after the "Out Of Memory" box.
// The units of text a copy keeps (null reads as empty).
template <typename Unit>
size_t ItemNameLength(const Unit* text) {
    size_t length = 0;
    if (text)
        while (length < static_cast<size_t>(kMaxRecordNameUnits) && text[length] != 0) ++length;
    return length;
}

// Copies length units of text (see ItemNameLength) and a terminator to copy.
template <typename Unit>
Unit* PlaceItemName(Unit* copy, const Unit* text, size_t length) {
    if (length > 0) std::memcpy(copy, text, length * sizeof(Unit));
    copy[length] = 0;
    return copy;
}

template <typename Unit>
Unit* CopyItemName(const Unit* text) {
    const size_t length = ItemNameLength(text);
    Unit* copy = static_cast<Unit*>(std::malloc((length + 1) * sizeof(Unit)));
    if (!copy) EndOnAllocationFailure(kOutOfMemoryText, true);
    return PlaceItemName(copy, text, length);
}

}  // namespace velm
