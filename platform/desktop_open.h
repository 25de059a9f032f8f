#pragma once
// Opening a file with the program the desktop associates with it.
#include <string>

namespace velm {

// Starts the desktop's opener ($VELM_OPENER, else "xdg-open") with path as
// its one argument, directly and never through a shell. Returns at once
// (the opener is reaped in the background) unless wait is set, in which case
// it returns the opener's exit code. -1 when it could not be started.
int OpenWithDesktop(const std::string& path, bool wait = false);

}  // namespace velm
