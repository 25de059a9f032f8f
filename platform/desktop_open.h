#pragma once
// Opening a file or an address with the program the desktop associates with it.
#include <functional>
#include <string>

namespace velm {

// Starts the desktop's opener ($VELM_OPENER, else "xdg-open") with path as
// its one argument, directly and never through a shell. Returns at once
// (the opener is reaped in the background) unless wait is set, in which case
// it returns the opener's exit code. -1 when it could not be started.
int OpenWithDesktop(const std::string& path, bool wait = false);
// Starts the opener as above without waiting and calls ended with its exit
// code once it has ended: 0 when it opened path, -1 when it could not be
// started or was killed. ended runs on the thread that reaps the opener, or
// at once on the caller's when the opener could not be started. False when
// it could not be started.
bool OpenWithDesktopThen(const std::string& path, std::function<void(int exitCode)> ended);
// Openers started and not yet reaped (their ended call included).
int DesktopOpenersRunning();

}  // namespace velm
