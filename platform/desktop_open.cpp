#include "platform/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace velm {
namespace {

std::atomic<int> g_openersRunning{0};

// The opener's process id, or -1 when it could not be started.
pid_t StartOpener(const std::string& path) {
    const char* opener = std::getenv("VELM_OPENER");
    std::string program = opener && *opener ? opener : "xdg-open";
    // "--" is not passed: xdg-open takes one argument, and a path that
    // begins with "-" is made relative so that it cannot read as an option.
    std::string argument = !path.empty() && path[0] == '-' ? "./" + path : path;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int OpenWithDesktop(const std::string& path, bool wait) {
    if (!wait) return OpenWithDesktopThen(path, nullptr) ? 0 : -1;
    const pid_t pid = StartOpener(path);
    return pid < 0 ? -1 : ExitCodeOf(pid);
}

bool OpenWithDesktopThen(const std::string& path, std::function<void(int exitCode)> ended) {
    const pid_t pid = StartOpener(path);
    if (pid < 0) {
        if (ended) ended(-1);
        return false;
    }
    g_openersRunning.fetch_add(1);
    std::thread([pid, ended = std::move(ended)] {
        const int code = ExitCodeOf(pid);
        if (ended) ended(code);
        g_openersRunning.fetch_sub(1);
    }).detach();
    return true;
}

int DesktopOpenersRunning() { return g_openersRunning.load(); }

}  // namespace velm
