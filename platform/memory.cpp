#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace velm {

void* MapAlignedPages(size_t bytes) {
    // Mapped twice as large and trimmed, so that the piece starts on a
    // boundary of its own size and can be backed by large pages.
    const size_t span = 2 * bytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* raw = static_cast<char*>(mapped);
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    char* piece = raw + ((bytes - address % bytes) % bytes);
    if (piece > raw) munmap(raw, static_cast<size_t>(piece - raw));
    char* tail = piece + bytes;
    if (tail < raw + span) munmap(tail, static_cast<size_t>(raw + span - tail));
    madvise(piece, bytes, MADV_HUGEPAGE);
    return piece;
}

void UnmapPages(void* piece, size_t bytes) {
    if (piece) munmap(piece, bytes);
}

}  // namespace velm
