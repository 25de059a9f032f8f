#pragma once
// The program-wide state of a save: the answers of the replace and
// copy-error prompts, the counters the end check reads, and the progress
// object the savers report to. Skip and Stop come from the GUI thread while
// the save worker polls them, so everything here is atomic.
#include <atomic>
#include <cstdint>
#include <string>

namespace velm {

// The answer of FileReplaceOptions (the Replace prompt's answer value).
enum ReplaceDecision : int {
    ReplaceThis = 0,
    SkipThis = 1,
    ReplaceAll = 2,
    SkipAll = 3,
    RenameThis = 4,
    RenameAll = 5,
};

// The answers of ErrorCopying (the CopyError prompt's answer value); a prompt
// closed without a button answers -1 and changes no flag.
enum CopyErrorAnswer : int { CopyErrorSkip = 0, CopyErrorSkipAll = 1, CopyErrorAbort = 2 };

extern std::atomic<int> g_ReplaceDecision;   // a ReplaceDecision; Replace at every save request
extern std::atomic<int> g_CopySkipCurrent;   // end the file being copied
extern std::atomic<int> g_CopySkipAll;       // leave out every later failing file without asking
extern std::atomic<int> g_CopyAbort;         // end the whole save
extern std::atomic<uint64_t> g_BytesCopied;  // bytes written (or counted as done) in this save
extern std::atomic<int> g_SavedFileCount;
// Files of this save that could not be created or written, or whose
// sectors could not all be read (they hold zeros there).
extern std::atomic<int> g_SaveFailures;
extern std::atomic<int64_t> g_SaveStartTime;  // seconds since 1970
// 1 when the folder argument of SaveFolderFiles is a tree item, 0 when a folder id.
extern std::atomic<int> g_FolderArgIsTreeItem;

// What the target-folder dialog resets for a new save request.
void ResetSaveRequest();
// What constructing a progress object resets: the three copy-error flags.
void ResetCopyErrorFlags();

// Asks FileReplaceOptions through the bridge and stores the answer; a prompt
// closed without an answer counts as Skip, so it never overwrites a file.
int AskReplace(const std::u16string& fileName);
// Asks ErrorCopying through the bridge and sets the flags from the answer.
void AskCopyError(const std::u16string& fileName);

extern const char16_t kReplacePromptText[];
extern const char16_t kCopyErrorPromptText[];

}  // namespace velm
