#include "platform/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace velm {

int OpenWithDesktop(const std::string& path, bool wait) {
    const char* opener = std::getenv("VELM_OPENER");
    std::string program = opener && *opener ? opener : "xdg-open";
    // "--" is not passed: xdg-open takes one argument, and a path that
    // begins with "-" is made relative so that it cannot read as an option.
    std::string argument = !path.empty() && path[0] == '-' ? "./" + path : path;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (!wait) {
        std::thread([pid] {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
        return 0;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velm
