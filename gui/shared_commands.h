#pragma once
// The life of the process: the application object that runs the main dialog,
// the exit question and the immediate end.
#include <QString>

class QCloseEvent;

namespace velm {

// Ends the process at once with exit code 0; frees nothing, never returns.
[[noreturn]] void ExitApplication();
inline constexpr char16_t kExitQuestion[] = u"Do you want to exit.";
// Asks the exit question (by default "Do you want to exit.") without a
// parent; true for Yes.
bool AskToExit(const QString& question = QString::fromUtf16(kExitQuestion));
// The exit question: Yes ends the process, No returns with everything as it was.
void ConfirmExit();
// The Help menu's "Help" and "About" and the Data menu's "Exit" as the wizard
// pages share them; false for any other command.
bool RunSharedMenuCommand(int command);
// The close box of a page that asks before the process ends (the analysis
// page asks its own question): the close is refused, and Yes ends the process.
void ExitQuestionOnClose(QCloseEvent* event, const QString& question = QString::fromUtf16(kExitQuestion));

// The application object: settings, the bridge to the GUI thread, and the main
// dialog run modally; when that returns the program ends.
class CQuendralloWindowsApp {
public:
    // Returns false: the program ends after the main dialog.
    bool InitInstance();
};

}  // namespace velm
