#pragma once
// The program's own chooser of the program that opens a file, for a session
// whose desktop has none: the user picks a program file, which is started
// with the file's path as its one argument, never through a shell.
#include <QString>
#include <functional>

namespace velm {

// Lets the user pick the program for the file at path and starts it; when it
// cannot be started or ends with a failure, a message says so. 1 when a
// program was started, 0 when the user picked none. GUI thread.
int ChooseProgramToOpen(const QString& path);

// The file chooser in which the program is picked; it gets the file's name
// and gives the program's path, empty when the user picked none. Tests put a
// picker of their own in its place (nullptr restores the dialog).
using ProgramPicker = std::function<QString(const QString& fileName)>;
void SetProgramPicker(ProgramPicker picker);

QString ProgramChooserTitle(const QString& fileName);
QString ProgramFailedText(const QString& program, const QString& fileName);

}  // namespace velm
