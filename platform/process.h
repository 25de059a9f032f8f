#pragma once
// Ending the process at once, as the program does on its exit question and on
// a few unrecoverable failures. Tests replace the ending with a hook.
#include <functional>

namespace velm {

// Ends the process with code without unwinding (the hook runs instead, when set;
// a hook that returns still leaves this call, so it should throw).
[[noreturn]] void ExitProcessNow(int code);
void SetExitHook(std::function<void(int)> hook);

}  // namespace velm
