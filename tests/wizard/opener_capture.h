#pragma once
// Stands in for the desktop's opener ($VELM_OPENER): a script that notes each
// address it is given and ends with the exit code asked for, as xdg-open ends
// with 3 when no program on the machine opens the address.
#include <sys/stat.h>
#include <QCoreApplication>
#include <QTimer>

#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_open.h"
#include "tests/support/fixtures.h"

namespace velm::test {

class OpenerCapture {
public:
    explicit OpenerCapture(int exitCode = 0) : env_("VELM_OPENER", Script(exitCode).c_str()) {}

    // The addresses opened so far, once every opener started has ended.
    std::vector<std::string> Opened() {
        WaitForOpeners();
        std::vector<std::string> out;
        std::ifstream in(dir_ / "opened");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Runs the GUI thread's events until the openers have ended and what
    // they hand back has come through; false when they never end.
    static bool WaitForOpeners() { return WaitForDesktopOpeners(); }

private:
    std::string Script(int exitCode) {
        const std::string path = dir_ / "opener";
        WriteFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened") + "'\nexit " +
                                 std::to_string(exitCode) + "\n");
        ::chmod(path.c_str(), 0700);
        return path;
    }

    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace velm::test
