#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velm {

std::string EnvironmentOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}
namespace {
std::mutex g_hookMutex;
std::function<void(int)> g_hook;
}  // namespace

void SetExitHook(std::function<void(int)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void ExitProcessNow(int code) {
    std::function<void(int)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        hook(code);
        std::abort();  // a hook must not return: the caller relies on not going on
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace velm
