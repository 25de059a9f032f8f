/*
 * Holds the save engine's shared atomics: the replace decision, the copy-error flags and the
 * counters of a save, and the two prompts that set the decision and the flags through the bridge.
 * ResetSaveRequest and ResetCopyErrorFlags clear separate groups; clearing one leaves the other as
 * it was.
 */
#include "engine/save/state.h"

#include "platform/bridge.h"

namespace velm {

std::atomic<int> g_ReplaceDecision{ReplaceThis};
std::atomic<int> g_CopySkipCurrent{0};
std::atomic<int> g_CopySkipAll{0};
std::atomic<int> g_CopyAbort{0};
std::atomic<uint64_t> g_BytesCopied{0};
std::atomic<int> g_SavedFileCount{0};
std::atomic<int> g_SaveFailures{0};
std::atomic<int64_t> g_SaveStartTime{0};
std::atomic<int> g_FolderArgIsTreeItem{1};

const char16_t kReplacePromptText[] = u"The destination already has this file. Please choose appropriate action.";
const char16_t kCopyErrorPromptText[] =
    u"Problem encountered while copying file. This may be due to insufficient space in destination. Please take "
    u"appropriate action.";

void ResetSaveRequest() {
    g_BytesCopied = 0;
    g_ReplaceDecision = ReplaceThis;
    g_SavedFileCount = 0;
    g_SaveFailures = 0;
}

void ResetCopyErrorFlags() {
    g_CopySkipCurrent = 0;
    g_CopySkipAll = 0;
    g_CopyAbort = 0;
}

int AskReplace(const std::u16string& fileName) {
    Prompt prompt;
    prompt.kind = PromptKind::Replace;
    prompt.text = kReplacePromptText;
    prompt.detail = fileName;
    prompt.defaultAnswer = SkipThis;
    int answer = Bridge().Ask(prompt);
    // An answer outside ReplaceThis..RenameAll counts as SkipThis; the answer is both stored for
    // the files that follow and returned.
    if (answer < ReplaceThis || answer > RenameAll) answer = SkipThis;
    g_ReplaceDecision = answer;
    return answer;
}

void AskCopyError(const std::u16string& fileName) {
    Prompt prompt;
    prompt.kind = PromptKind::CopyError;
    prompt.text = kCopyErrorPromptText;
    prompt.detail = fileName;
    int answer = Bridge().Ask(prompt);
    switch (answer) {
        // Each answer sets one flag and clears the other two; any other answer leaves all three as
        // they were.
        case CopyErrorSkip: g_CopySkipCurrent = 1, g_CopySkipAll = 0, g_CopyAbort = 0; break;
        case CopyErrorSkipAll: g_CopySkipCurrent = 0, g_CopySkipAll = 1, g_CopyAbort = 0; break;
        case CopyErrorAbort: g_CopySkipCurrent = 0, g_CopySkipAll = 0, g_CopyAbort = 1; break;
        default: break;
    }
}

}  // namespace velm
