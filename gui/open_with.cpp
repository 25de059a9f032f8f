/*
 * Lets the user pick the program that opens a file, through a replaceable picker or a file dialog
 * starting in /usr/bin. It then starts that program with the file's path and turns a failure into
 * a message. The picker lives in one static slot that SetProgramPicker fills.
 */
#include "gui/open_with.h"

#include <QFileDialog>
#include <QFileInfo>

#include "platform/bridge.h"
#include "platform/desktop_open.h"

namespace velm {
namespace {

ProgramPicker& PickerSlot() {
    static ProgramPicker picker;
    return picker;
}

QString PickWithDialog(const QString& fileName) {
    return QFileDialog::getOpenFileName(nullptr, ProgramChooserTitle(fileName), QStringLiteral("/usr/bin"));
}

}  // namespace

void SetProgramPicker(ProgramPicker picker) { PickerSlot() = std::move(picker); }

QString ProgramChooserTitle(const QString& fileName) {
    return QStringLiteral("Choose the program that opens %1").arg(fileName);
}

QString ProgramFailedText(const QString& program, const QString& fileName) {
    return QStringLiteral("%1 could not open %2.").arg(program, fileName);
}

int ChooseProgramToOpen(const QString& path) {
    const QString fileName = QFileInfo(path).fileName();
    // An empty picker, including one set to nullptr, falls back to the dialog. An empty answer
    // means the user picked nothing, and the function returns 0.
    const QString program = PickerSlot() ? PickerSlot()(fileName) : PickWithDialog(fileName);
    if (program.isEmpty()) return 0;
    // A name without a folder would be looked up on PATH: only the file picked is started.
    const QString chosen = QFileInfo(program).absoluteFilePath();
    const std::u16string failed = ProgramFailedText(QFileInfo(chosen).fileName(), fileName).toStdU16String();
    // The failure text is built now and copied into the callback, which may run after this
    // function has returned.
    const bool started = StartProgramThen(chosen.toStdString(), path.toStdString(), [failed](int exitCode) {
        if (exitCode != 0) TellUser(failed);
    });
    return started ? 1 : 0;
}

}  // namespace velm
