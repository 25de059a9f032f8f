/*
 * Provides a windowless progress host that makes itself the active one for its lifetime, counts
 * and records each update and passes it to onUpdate, and formats byte counts as the dialog's size
 * text.
 */
#include "engine/save/copy_progress.h"

#include "engine/scan/analysis_host.h"

namespace velm {

std::atomic<CopyProgressHost*> g_ActiveCopyProgress{nullptr};

HeadlessCopyProgress::HeadlessCopyProgress() : previous_(g_ActiveCopyProgress.exchange(this)) {}

HeadlessCopyProgress::~HeadlessCopyProgress() {
    CopyProgressHost* self = this;
    // Puts back the previous host only while this one is still active; a host installed later
    // stays in place.
    g_ActiveCopyProgress.compare_exchange_strong(self, previous_);
}

void HeadlessCopyProgress::UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) {
    ++updates;
    lastFileBytesDone = fileBytesDone;
    ++callCounter;
    if (callCounter >= 1000) callCounter = 0;
    if (onUpdate) onUpdate(fileBytesDone, fileSize);
}

void HeadlessCopyProgress::SetDetailText(CopyDetail, const std::u16string&) {}

std::u16string CopySizeText(uint64_t bytes, bool withIn) {
    return ByteSizeText(bytes) + (withIn ? u" size in" : u" size");
}

}  // namespace velm
