/*
 * Each HeadlessCopyProgress makes itself the active copy-progress host while it lives and restores
 * the host that was active before it. It counts updates, keeps the last byte count and passes each
 * update to onUpdate. CopySizeText formats sizes.
 */
#include "engine/copy_progress.h"

#include <cstdio>

namespace velm {

std::atomic<CopyProgressHost*> g_ActiveCopyProgress{nullptr};

HeadlessCopyProgress::HeadlessCopyProgress() : previous_(g_ActiveCopyProgress.exchange(this)) {}

HeadlessCopyProgress::~HeadlessCopyProgress() {
    CopyProgressHost* self = this;
    // Restores previous_ only if this object is still the active host, so a host installed later
    // is not replaced.
    g_ActiveCopyProgress.compare_exchange_strong(self, previous_);
}

void HeadlessCopyProgress::UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) {
    ++updates;
    lastFileBytesDone = fileBytesDone;
    ++callCounter;
    // The caller's counter wraps to 0 on reaching 1000.
    if (callCounter >= 1000) callCounter = 0;
    if (onUpdate) onUpdate(fileBytesDone, fileSize);
}

void HeadlessCopyProgress::SetDetailText(CopyDetail, const std::u16string&) {}

std::u16string CopySizeText(uint64_t bytes, bool withIn) {
    char text[64];
    const char* suffix = withIn ? " size in" : " size";
    double value = static_cast<double>(bytes);
    if (bytes > (1ULL << 40))
        std::snprintf(text, sizeof text, "%.3f TB%s", value / static_cast<double>(1ULL << 40), suffix);
    else if (bytes > (1ULL << 30))
        std::snprintf(text, sizeof text, "%.3f GB%s", value / static_cast<double>(1ULL << 30), suffix);
    else
        std::snprintf(text, sizeof text, "%.3f MB%s", value / static_cast<double>(1ULL << 20), suffix);
    std::u16string out;
    // Widening each char works because the formatted text holds only ASCII characters.
    for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
}

}  // namespace velm
