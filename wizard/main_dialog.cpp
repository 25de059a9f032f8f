/*
 * Builds the main window: a title label, four mode buttons placed from the template's first
 * toolbar button, a toolbar row whose only live button is Help, and two horizontal lines. A mode
 * button finds its row in kModeRows, writes the recovery kind and the scan flags to the shared
 * atomics, runs the page from the source page factory (or SourcePageStandIn) modally, then
 * refreshes the caption. SourcePageStandIn appends the mode's suffix to g_WindowCaption, and
 * CaptionText puts the base caption back once the page returns.
 */
#include "wizard/main_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <algorithm>
#include <cmath>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/about_box.h"
#include "gui/help.h"
#include "gui/shared_commands.h"

namespace velm {
namespace {

// Where the template places the first toolbar button, in client coordinates.
constexpr QRect kToolbarTemplate{7, 10, 32, 32};
// Passed to LayoutToolbar as its last argument only when largeDesktop_ is set; other desktops pass
// 0.
constexpr int kLargeDesktopSecondLineExtra = 20;

// -1 lies outside the 0 and 1 that the rows otherwise hold, so OnModeButton can tell a field it
// must not write.
constexpr int kKept = -1;
// Each mode button and the wizard state it writes (kKept: left as it is).
struct ModeRow {
    int id;
    RecoveryKind kind;
    const char* text;
    const char* face;
    int formattedScan, wholeDiskMode, diskImageMode;
};
// Row order is button order from top to bottom, 85 pixels apart. OnModeButton takes the first row
// whose kind matches. Example: Create Disk Image sets whole disk and disk image to 1 and leaves
// the formatted-scan flag as the last mode left it.
constexpr ModeRow kModeRows[] = {
    {IdDeletedDataButton, RecoveryKind::DeletedData, "Deleted Data Recovery", "/deleted-data-recovery.bmp", 0, 0, 0},
    {IdFormattedDataButton, RecoveryKind::FormattedData, "Formatted Data Recovery", "/formatted-data-recovery.bmp", 1,
     0, 0},
    {IdPartitionDataButton, RecoveryKind::PartitionData, "Partition Data Recovery", "/partition-data-recovery.bmp",
     kKept, 1, 0},
    {IdCreateDiskImageButton, RecoveryKind::DiskImage, "Create Disk Image", "/create-disk-image.bmp", kKept, 1, 1},
};

// Left to right on the row; only Help is enabled here.
const std::vector<ToolbarEntry> kToolbar = {
    {IdSaveLogToolbar, "/Save-Recovery-tbar.bmp", "Save Log", false},
    {IdLoadLogToolbar, "/Load-Recovery-tbar.bmp", "Load log", false},
    {IdSearchToolbar, "/Search-tbar.bmp", "Search", false},
    {IdSettingsToolbar, "/recover-tbar.bmp", "Settings", false},
    {IdHelpToolbar, "/Help-tbar.bmp", "Help", true},
};

}  // namespace

// Any other kind gives an empty string, so the caption stays the base caption.
QString ModeCaptionSuffix(RecoveryKind kind) {
    switch (kind) {
        case RecoveryKind::DeletedData: return QStringLiteral(" - Deleted Data Recovery");
        case RecoveryKind::FormattedData: return QStringLiteral(" - Formatted Data Recovery");
        case RecoveryKind::PartitionData: return QStringLiteral(" - Partition Data Recovery");
        case RecoveryKind::DiskImage: return QStringLiteral(" - Create Disk Image");
        default: return {};
    }
}

// The menu bar must exist before the connect and before OnInitDialog, which subtracts its height
// from the client rectangle.
CRecoveryMode::CRecoveryMode(QWidget* parent) : VelmDialog(parent) {
    setObjectName(QStringLiteral("CRecoveryMode"));
    // The main dialog has no help handler of its own; F1 reaches the
    // application's help command, which here is the program's help page.
    SetHelpOnF1(true);
    SetMinimumPageSize(true);
    SetMenuBar(BuildMenu133(this));
    connect(MenuBar(), &QMenuBar::triggered, this, [this](QAction* action) { OnCommand(action->data().toInt()); });
    OnInitDialog();
}

// Although const, this resets the shared caption, so the main dialog never shows a mode suffix.
QString CRecoveryMode::CaptionText() const {
    // Coming back from a page removes the mode that the page added.
    g_WindowCaption = g_BaseCaption;
    return g_WindowCaption;
}

void CRecoveryMode::OnInitDialog() {
    g_WindowCaption = g_BaseCaption;
    PlaceOnDesktop();
    const int menuHeight = MenuBar()->sizeHint().height();
    const QRect clientRect(0, 0, width(), height() - menuHeight);

    // The window rectangle as the window system states it.
    const WinRect window{x(), y(), x() + width(), y() + height()};
    // One thirty-third of the window width, rounded up: 990 pixels give 30, 1000 give 31.
    const int unit = static_cast<int>(std::ceil(window.Width() / 33.0));
    const int h = window.Height();
    // For a window 800 high: q = 200, e = 100, m = 400 - 100 - 10 = 290, so the title's top is 100
    // + 200 + 290 + 70 = 660.
    const int q = h / 4, e = q / 2, m = h / 2 - e - 10;

    title_ = new CLabel(QStringLiteral("Please Select Recovery Option"), client());
    SetControlId(title_, IdModeTitle);
    title_->setObjectName(QStringLiteral("title"));
    // On a large desktop the title is 48 high and its font unscaled; otherwise 20 high and scaled
    // by the horizontal factor.
    title_->setGeometry(unit + 320, e + q + m + 70, window.right - 2 * window.left, largeDesktop_ ? 48 : 20);
    StyleLabel(*title_, QStringLiteral("verdana"), 12, largeDesktop_ ? 1.0f : scale_.sx);
    title_->SetTextColor(0x274E9E);

    // The template's toolbar button, in screen coordinates, places the modes.
    const QPoint templateScreen = pos() + kTemplateClientOffset + kToolbarTemplate.topLeft();
    const WinRect first{templateScreen.x(), templateScreen.y(), templateScreen.x() + kToolbarTemplate.width(),
                        templateScreen.y() + kToolbarTemplate.height()};
    const int modeX = first.left + 100;
    // With the 32-pixel template width this is first.top + 1.
    const int modeY = first.top + (first.Width() - 30) / 2;
    int row = 0;
    for (const ModeRow& mode : kModeRows) {
        auto* button = new CHoverButton(client());
        SetControlId(button, mode.id);
        button->setText(QString::fromLatin1(mode.text));
        button->setObjectName(QString::fromLatin1(mode.text));
        button->resize(300, 70);
        button->move(modeX, modeY + 85 * row++);
        button->LoadThreeFrameBitmap(ResourceFile(QString::fromLatin1(mode.face)));
        // Each lambda captures its own copy of the kind, so a click reports that button's mode.
        const RecoveryKind kind = mode.kind;
        connect(button, &QAbstractButton::clicked, this, [this, kind] { OnModeButton(kind); });
    }

    const ToolbarLayout toolbar = LayoutToolbar(first, clientRect, scale_, static_cast<int>(kToolbar.size()),
                                                largeDesktop_ ? kLargeDesktopSecondLineExtra : 0);
    for (CHoverButton* button : BuildToolbar(client(), kToolbar, toolbar))
        if (ControlIdOf(button) == IdHelpToolbar) connect(button, &QAbstractButton::clicked, this, [] { ShowHelp(); });
    auto* picture = new QLabel(client());
    SetControlId(picture, IdToolbarPicture);
    picture->setGeometry(toolbar.picture.x(), toolbar.picture.y(), 10, 10);

    auto* firstLine = new CLabel(client());
    SetControlId(firstLine, IdFirstToolbarLine);
    firstLine->setGeometry(0, toolbar.firstLineY, clientRect.width(), 2);
    firstLine->hide();
    auto* secondLine = new QFrame(client());
    SetControlId(secondLine, IdSecondToolbarLine);
    secondLine->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    secondLine->setGeometry(0, toolbar.secondLineY, clientRect.width(), 2);

    // Load Log is grayed here as well; SourcePageStandIn leaves it active.
    GrayMenuItems(MenuBar(), {CmdRecoverSelected, CmdSearchData, CmdRenameData, CmdFormattedDataRecovery, CmdSaveLog,
                              CmdLoadLog, CmdRecoveryFilter, CmdLargeIcons, CmdDetails, CmdSmallIcons});
    RefreshCaption();
}

// g_RecoveryKind is written before the page is built, so the page and its caption see the chosen
// mode.
void CRecoveryMode::OnModeButton(RecoveryKind kind) {
    const ModeRow* row =
        std::find_if(std::begin(kModeRows), std::end(kModeRows), [kind](const ModeRow& r) { return r.kind == kind; });
    if (row == std::end(kModeRows)) return;  // no button offers the other kinds
    g_RecoveryKind = kind;
    // Example: Partition Data Recovery writes g_WholeDiskMode = 1 and g_DiskImageMode = 0 and
    // leaves g_FormattedScan unchanged.
    auto write = [](std::atomic<int>& flag, int value) {
        if (value != kKept) flag = value;
    };
    write(g_FormattedScan, row->formattedScan);
    write(g_WholeDiskMode, row->wholeDiskMode);
    write(g_DiskImageMode, row->diskImageMode);
    std::unique_ptr<QDialog> page = MakeSourcePage();
    if (!page) page = std::make_unique<SourcePageStandIn>();
    RunPageModal(page.get(), this);
    // Recomputes the caption after the page returns, dropping the suffix the page added.
    RefreshCaption();
}

void CRecoveryMode::OnCommand(int command) {
    RunSharedMenuCommand(command);  // the grayed items do nothing
}

void CRecoveryMode::reject() { ConfirmExit(); }

void CRecoveryMode::closeEvent(QCloseEvent* event) { ExitQuestionOnClose(event); }

SourcePageStandIn::SourcePageStandIn(QWidget* parent) : VelmDialog(parent) {
    setObjectName(QStringLiteral("SourcePageStandIn"));
    SetHelpOnF1(true);
    SetMinimumPageSize(true);
    SetMenuBar(BuildMenu133(this));
    GrayMenuItems(MenuBar(), {CmdRecoverSelected, CmdSearchData, CmdRenameData, CmdFormattedDataRecovery, CmdSaveLog,
                              CmdRecoveryFilter, CmdLargeIcons, CmdDetails, CmdSmallIcons});
    connect(MenuBar(), &QMenuBar::triggered, this,
            [](QAction* action) { RunSharedMenuCommand(action->data().toInt()); });
    PlaceOnDesktop();
    // Reads g_RecoveryKind, so OnModeButton must set it before this page is built.
    g_WindowCaption = g_BaseCaption + ModeCaptionSuffix(g_RecoveryKind.load());

    auto* note = new CLabel(QStringLiteral("Select Disk/Image from which you want to recover your data"), client());
    note->setGeometry(20, 20, width() - 40, 24);
    StyleLabel(*note, QStringLiteral("Arial"), 9, scale_.sy);
    auto* back = new CHoverButton(client());
    back->setText(QStringLiteral("&Back"));
    back->setObjectName(QStringLiteral("Back"));
    SetControlId(back, 1100);
    // Back and Next are 100 by 30, 100 pixels above the bottom, 10 pixels apart: Back from width -
    // 230, Next from width - 120.
    back->setGeometry(width() - 230, height() - 100, 100, 30);
    back->LoadFourFrameBitmap(ResourceFile(QStringLiteral("/Back-btn.bmp")));
    // done(0) ends the modal run and hands control back to OnModeButton.
    connect(back, &QAbstractButton::clicked, this, [this] { done(0); });
    auto* next = new CHoverButton(client());
    next->setText(QStringLiteral("&Next"));
    next->setObjectName(QStringLiteral("Next"));
    SetControlId(next, 1);
    next->setGeometry(width() - 120, height() - 100, 100, 30);
    next->LoadFourFrameBitmap(ResourceFile(QStringLiteral("/Next-btn.bmp")));
    next->EnableButton(false);  // the pages after this one are still to come
}

void SourcePageStandIn::reject() { ConfirmExit(); }

}  // namespace velm
