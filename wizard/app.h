#pragma once
// The life of the process: the application object that runs the main dialog,
// the exit question and the immediate end.
#include <QString>

namespace velm {

// Ends the process at once with exit code 0; frees nothing, never returns.
[[noreturn]] void ExitApplication();
// Asks "Do you want to exit." without a parent; true for Yes.
bool AskToExit();
// The exit question: Yes ends the process, No returns with everything as it was.
void ConfirmExit();

// The application object: settings, the bridge to the GUI thread, and the main
// dialog run modally; when that returns the program ends.
class CQuendralloWindowsApp {
public:
    // Returns false: the program ends after the main dialog.
    bool InitInstance();
};

}  // namespace velm
