#pragma once
// What every page offers alike: the exit question, the immediate end of the
// process, and the Help, About and Exit commands of the shared menu.
#include <QString>

class QCloseEvent;

namespace velm {

// Ends the process at once with exit code 0; frees nothing, never returns.
[[noreturn]] void ExitApplication();
inline constexpr char16_t kExitQuestion[] = u"Do you want to exit.";
// The exit question: Yes ends the process, No returns with everything as it was.
void ConfirmExit();
// The Help menu's "Help" and "About" and the Data menu's "Exit" as the wizard
// pages share them; false for any other command.
bool RunSharedMenuCommand(int command);
// The close box of a page that asks before the process ends (the analysis
// page asks its own question): the close is refused, and Yes ends the process.
void ExitQuestionOnClose(QCloseEvent* event, const QString& question = QString::fromUtf16(kExitQuestion));

}  // namespace velm
