#pragma once
// The main window: the four recovery modes, the menu and the toolbar. A mode
// button sets the mode in the wizard state and runs the source page while
// this dialog hides.
#include <memory>

#include "gui/app_state.h"
#include "gui/page_factories.h"
#include "gui/page_look.h"

namespace velm {

class CHoverButton;
class CLabel;

enum RecoveryModeControl : int {
    IdDeletedDataButton = 1016,
    IdPartitionDataButton = 1017,
    IdCreateDiskImageButton = 1018,
    IdFormattedDataButton = 1024,
    IdHelpToolbar = 1013,
    IdLoadLogToolbar = 1020,
    IdSaveLogToolbar = 1021,
    IdSettingsToolbar = 1022,
    IdSearchToolbar = 1023,
    IdToolbarPicture = 1204,
    IdFirstToolbarLine = 1206,
    IdSecondToolbarLine = 1212,
    IdModeTitle = 1257,
};

// The page that follows the main dialog comes from the source page factory
// (gui/page_factories.h); without one it is SourcePageStandIn.

// " - Deleted Data Recovery" and the like: what the source page adds to the
// caption for the mode.
QString ModeCaptionSuffix(RecoveryKind kind);

class CRecoveryMode : public VelmDialog {
    Q_OBJECT
public:
    explicit CRecoveryMode(QWidget* parent = nullptr);
    QString CaptionText() const override;

    // What each mode button does (also reachable without a click).
    void OnModeButton(RecoveryKind kind);
    void reject() override;  // Esc and Cancel: the exit question

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void OnCommand(int command);

    CLabel* title_;
};

// The source page until it is built: shows the chosen mode and goes back.
class SourcePageStandIn : public VelmDialog {
    Q_OBJECT
public:
    explicit SourcePageStandIn(QWidget* parent = nullptr);
    void reject() override;  // Esc: the exit question, as on the source page
};

}  // namespace velm
