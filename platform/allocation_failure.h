#pragma once
// What the program does when memory for a found item, a list node, a name or
// a reader's table runs out: a system-modal box through the bridge, then the process ends at
// once with exit code 0 (nothing is freed).
#include <string>

namespace velm {

// Texts of the boxes, as each allocator shows them.
extern const char16_t kOutOfMemoryText[];            // "Out Of Memory"
extern const char16_t kNotEnoughMemoryText[];        // "Not Enough Memory"
extern const char16_t kMemoryAllocationErrorText[];  // "Memory Allocation Error"

// Prompt::picture of a system box: 0 no icon, kSystemBoxErrorIcon the error icon.
constexpr int kSystemBoxErrorIcon = 0x10;

// The caption of the boxes: the program's title. The program sets it at
// start-up; until then it is the built-in title.
void SetAllocationFailureCaption(const std::u16string& caption);
std::u16string AllocationFailureCaption();

[[noreturn]] void EndOnAllocationFailure(const char16_t* text, bool errorIcon);

}  // namespace velm
