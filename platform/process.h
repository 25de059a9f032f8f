#pragma once
// Ending the process at once, as the program does on its exit question and on
// a few unrecoverable failures (tests replace the ending with a hook), and
// the environment's settings.
#include <functional>
#include <string>

namespace velm {

// Ends the process with code without unwinding (the hook runs instead, when set;
// a hook that returns still leaves this call, so it should throw).
[[noreturn]] void ExitProcessNow(int code);
void SetExitHook(std::function<void(int)> hook);

// The environment variable name, or fallback when it is unset or empty.
std::string EnvironmentOr(const char* name, const char* fallback);

}  // namespace velm
