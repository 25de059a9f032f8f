#pragma once
// Opening a file or an address with the program the desktop associates with
// it, with a program the user chose, or through the desktop's own chooser of
// a program.
#include <functional>
#include <string>

namespace velm {

// The desktop's opener: $VELM_OPENER, else "xdg-open".
std::string DesktopOpener();

// Starts the desktop's opener with path as its one argument, directly and
// never through a shell. Returns at once (the opener is reaped in the
// background) unless wait is set, in which case it returns the opener's exit
// code. -1 when it could not be started.
int OpenWithDesktop(const std::string& path, bool wait = false);
// Starts the opener as above without waiting and calls ended with its exit
// code once it has ended: 0 when it opened path, -1 when it could not be
// started or was killed. ended runs on the thread that reaps the opener, or
// at once on the caller's when the opener could not be started. False when
// it could not be started.
bool OpenWithDesktopThen(const std::string& path, std::function<void(int exitCode)> ended);
// The same with the program given (a path, or a name looked up on PATH)
// instead of the desktop's opener.
bool StartProgramThen(const std::string& program, const std::string& path, std::function<void(int exitCode)> ended);
// Programs started and not yet reaped (their ended call included).
int DesktopOpenersRunning();

// Asks the desktop's own chooser of a program (the desktop portal's OpenURI
// with its ask option) to let the user pick the program that opens the file
// at path; the file goes to it open, by descriptor. Blocks until the desktop
// has taken or refused the request (not until the user has chosen): call it
// off the GUI thread. False when this session has no such chooser or it
// refused the request; nothing was shown then.
bool AskDesktopToChooseProgram(const std::string& path);

}  // namespace velm
