#pragma once
// Memory for the records of one found-item list (and the names they are made
// with), handed out in order from large pieces and given back all at once when
// the list is freed. A scan makes a million records and frees none of them
// before it frees them all: asking the allocator for each one costs more than
// filling it, and touching memory a page at a time costs more still, so the
// pieces are as large as the processor's large pages and asked to be backed
// by them.
//
// Sanitizer builds keep what is not handed out (and what is given back)
// poisoned, so that reading past a record or a name is still caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELM_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELM_ARENA_ASAN 1
#endif
#endif
#if defined(VELM_ARENA_ASAN)
#include <sanitizer/asan_interface.h>
#define VELM_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VELM_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VELM_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define VELM_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace velm::detail {

class RecordArena {
public:
    static constexpr size_t kPiece = size_t{2} << 20;
    static constexpr size_t kAlign = alignof(std::uint64_t);

    RecordArena() = default;
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;
    ~RecordArena() { Release(); }

    // bytes (at most kPiece) of uninitialised memory aligned for 8-byte fields;
    // null when the system has none left.
    void* Allocate(size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        if (bytes > kPiece) return nullptr;
        if (static_cast<size_t>(end_ - next_) < bytes && !NewPiece()) return nullptr;
        char* p = next_;
        next_ += bytes;
        VELM_ARENA_UNPOISON(p, bytes);
        return p;
    }

    // The memory stays the arena's until Release; sanitizer builds catch a
    // use of it from now on.
    static void Forget(void* p, size_t bytes) { VELM_ARENA_POISON(p, bytes); }

    void Release() {
        for (char* piece : pieces_) {
            VELM_ARENA_UNPOISON(piece, kPiece);
            UnmapPages(piece, kPiece);
        }
        pieces_.clear();
        next_ = end_ = nullptr;
    }

    // Bytes mapped for the pieces.
    size_t Bytes() const { return pieces_.size() * kPiece; }

private:
    bool NewPiece() {
        pieces_.reserve(pieces_.size() + 1);  // before the mapping, so that a failure here leaks nothing
        char* piece = static_cast<char*>(MapAlignedPages(kPiece));
        if (!piece) return false;
        VELM_ARENA_POISON(piece, kPiece);
        pieces_.push_back(piece);
        next_ = piece;
        end_ = piece + kPiece;
        return true;
    }

    std::vector<char*> pieces_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace velm::detail
