/*
 * Shows a last system message for a failed allocation, then ends the process. Its caption defaults
 * to kAppTitle and can be replaced from any thread.
 */
#include "platform/allocation_failure.h"

#include <mutex>

#include "platform/app_title.h"
#include "platform/bridge.h"
#include "platform/process.h"

namespace velm {

const char16_t kOutOfMemoryText[] = u"Out Of Memory";
const char16_t kNotEnoughMemoryText[] = u"Not Enough Memory";
const char16_t kMemoryAllocationErrorText[] = u"Memory Allocation Error";

namespace {
// Guards g_Caption so that a read during a failure never sees a half-written caption.
std::mutex g_CaptionMutex;
std::u16string g_Caption = kAppTitle;
}  // namespace

void SetAllocationFailureCaption(const std::u16string& caption) {
    std::lock_guard lock(g_CaptionMutex);
    g_Caption = caption;
}

std::u16string AllocationFailureCaption() {
    std::lock_guard lock(g_CaptionMutex);
    return g_Caption;
}

void EndOnAllocationFailure(const char16_t* text, bool errorIcon) {
    Prompt prompt;
    prompt.kind = PromptKind::SystemMessage;
    prompt.text = text;
    prompt.caption = AllocationFailureCaption();
    prompt.picture = errorIcon ? kSystemBoxErrorIcon : 0;
    prompt.defaultAnswer = 1;
    Bridge().Ask(prompt);
    // The process exits with code 0 right after the prompt is answered.
    ExitProcessNow(0);
}

}  // namespace velm
