#pragma once
// Memory straight from the system, for allocators of our own that hand out
// many small blocks and give them back all at once.
#include <cstddef>

namespace velm {

// bytes of zeroed memory (a multiple of the page size) starting on a multiple
// of bytes, asked to be backed by the processor's large pages (a hint: it
// works as well without); null when the system has none left.
void* MapAlignedPages(size_t bytes);
// Gives back a piece from MapAlignedPages.
void UnmapPages(void* piece, size_t bytes);

}  // namespace velm
