#pragma once
// The two prompts the save engine raises on its worker: FileReplaceOptions
// when a file to be saved already exists, ErrorCopying when a target file
// cannot be created or written. Each is built without a parent, run modally
// and read for its answer; the save engine stores the answer program-wide.
#include "gui/message_boxes.h"

class QCheckBox;

namespace velm {

class GuiBridge;

enum SavingPromptControl : int {
    IdSavingPromptText = 1151,
    IdReplaceYes = 1308,
    IdReplaceSkip = 1307,
    IdReplaceRename = 1152,
    IdReplaceForAll = 1010,
    IdCopyErrorSkip = 1305,
    IdCopyErrorSkipAll = 1156,
    IdCopyErrorAbort = 1306,
    IdCopyErrorPicture = 1304,
};

// DoModal gives IDOK for a button and IDCANCEL for Esc and the close box;
// decision is then a ReplaceDecision (Skip when closed without a button).
class FileReplaceOptions : public PromptBox {
    Q_OBJECT
public:
    explicit FileReplaceOptions(QWidget* parent = nullptr);
    int decision;

protected:
    void OnInitDialog() override;
    void reject() override;

private:
    void Answer(int one, int all);
    CLabel* label_;
    QCheckBox* forAll_;
};

// decision is a CopyErrorAnswer, or -1 when closed without a button (the
// flags then stay as they were).
class ErrorCopying : public PromptBox {
    Q_OBJECT
public:
    explicit ErrorCopying(QWidget* parent = nullptr);
    int decision = -1;

protected:
    void OnInitDialog() override;

private:
    CLabel* label_;
};

// Makes the bridge show these two prompts for the save engine's questions.
void InstallSavingPrompts(GuiBridge& bridge);

}  // namespace velm
