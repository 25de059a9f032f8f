#pragma once
// Loading the table that a reader keeps whole from Open on (a QCOW or QED L1
// table, a block map, a block allocation table). The header says how many
// entries it has; the file must hold them all, at most kMaxLoadedTableBytes
// are taken, and the bytes are read straight into the entries they become and
// converted in place, so that a table is never held twice.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "storage/byte_order.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

enum class TableLoad { Loaded, TooLarge, OutsideTheFile, Unreadable, NoMemory };

// What follows a table's name in a refusal when it did not load (" is more
// than the 32 MiB a table may take", " lies outside the file", ...).
std::string TableLoadFailure(TableLoad result);

// Reads entries values of Entry at offset of file into table, each converted
// from its on-disk bytes by convert (LoadBE64, LoadLE32, ...). On any result
// but Loaded the table is empty.
template <typename Entry, typename Convert>
TableLoad LoadTable(ImageFile& file, uint64_t offset, uint64_t entries, std::vector<Entry>& table, Convert convert) {
    table.clear();
    table.shrink_to_fit();
    if (entries > kMaxLoadedTableBytes / sizeof(Entry)) return TableLoad::TooLarge;
    const uint64_t bytes = entries * sizeof(Entry);
    if (!RangeInside(offset, bytes, file.Size())) return TableLoad::OutsideTheFile;
    try {
        table.resize(static_cast<size_t>(entries));
    } catch (const std::bad_alloc&) {
        return TableLoad::NoMemory;
    }
    if (bytes != 0 && !file.ReadExact(offset, table.data(), bytes)) {
        table.clear();
        table.shrink_to_fit();
        return TableLoad::Unreadable;
    }
    for (Entry& entry : table) entry = static_cast<Entry>(convert(static_cast<const void*>(&entry)));
    return TableLoad::Loaded;
}

}  // namespace velm
