/*
 * Builds the toolbar row and the Back/Next pair that the wizard pages share. StandardToolbar holds
 * one static list of five button specs. BuildToolbarRow turns the template's first button into
 * screen coordinates and hands it to LayoutToolbar together with the page's scale and the spec
 * count. It then creates one button per spec at the rectangle with the same index, and adds the
 * picture and the two lines under the row. BuildBackNext sizes Next and Back from the page's size
 * and their faces, and pins both to the bottom right.
 */
#include "wizard/toolbar_row.h"

#include <QFrame>
#include <algorithm>
#include <QLabel>
#include <algorithm>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/app_state.h"
#include "gui/help.h"
#include "gui/page_look.h"
#include "wizard/main_dialog.h"

namespace velm {
namespace {
// Where the template places the first toolbar button, in client coordinates.
constexpr QRect kFirstToolbarButton{7, 10, 32, 32};
}  // namespace

const std::vector<ToolbarButtonSpec>& StandardToolbar() {
    // A function-local static, so the list is built once and every caller gets the same vector;
    // the help entry is the only one enabled.
    static const std::vector<ToolbarButtonSpec> specs = {
        {IdSaveLogToolbar, "/Save-Recovery-tbar.bmp", "Save Log", false},
        {IdLoadLogToolbar, "/Load-Recovery-tbar.bmp", "Load log", false},
        {IdSearchToolbar, "/Search-tbar.bmp", "Search", false},
        {IdSettingsToolbar, "/recover-tbar.bmp", "Settings", false},
        {IdHelpToolbar, "/Help-tbar.bmp", "Help", true},
    };
    return specs;
}

ToolbarRow BuildToolbarRow(VelmDialog* page, const QRect& clientRect, int secondLineExtra,
                           const std::vector<ToolbarButtonSpec>& specs) {
    QWidget* client = page->client();
    // The page's position plus the template's client offset plus the button's corner gives the
    // first button's top-left on screen, in the frame that LayoutToolbar is given.
    const QPoint templateScreen = page->pos() + kTemplateClientOffset + kFirstToolbarButton.topLeft();
    // WinRect takes left, top, right and bottom, so the width and height are added to the corner:
    // with the template's 7, 10, 32, 32 the right edge is the corner's x plus 32.
    const WinRect first{templateScreen.x(), templateScreen.y(), templateScreen.x() + kFirstToolbarButton.width(),
                        templateScreen.y() + kFirstToolbarButton.height()};
    const ToolbarLayout layout =
        LayoutToolbar(first, clientRect, page->Scale(), static_cast<int>(specs.size()), secondLineExtra);
    ToolbarRow row;
    // The layout was asked for specs.size() buttons, so layout.buttons[i] lines up with specs[i].
    for (size_t i = 0; i < specs.size(); ++i) {
        auto* button = new CHoverButton(client);
        SetControlId(button, specs[i].id);
        button->setObjectName(QString::fromLatin1(specs[i].tip));
        button->setText(QString::fromLatin1(specs[i].tip));
        button->setGeometry(layout.buttons[i]);
        button->LoadFourFrameBitmap(ResourceFile(QString::fromLatin1(specs[i].face)));
        button->SetToolTipText(QString::fromLatin1(specs[i].tip), specs[i].enabled);
        button->EnableButton(specs[i].enabled);
        // Only the help button gets a click handler here; the other buttons are created without
        // one.
        if (specs[i].id == IdHelpToolbar) QObject::connect(button, &QAbstractButton::clicked, page, [] { ShowHelp(); });
        row.buttons.push_back(button);
    }
    auto* picture = new QLabel(client);
    SetControlId(picture, IdToolbarPicture);
    picture->setGeometry(layout.picture.x(), layout.picture.y(), 10, 10);
    auto* firstLine = new CLabel(client);
    SetControlId(firstLine, IdFirstToolbarLine);
    firstLine->setGeometry(0, layout.firstLineY, clientRect.width(), 2);
    // The first line is created and placed but stays hidden; only the sunken second line is shown.
    firstLine->hide();
    auto* secondLine = new QFrame(client);
    SetControlId(secondLine, IdSecondToolbarLine);
    secondLine->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    secondLine->setGeometry(0, layout.secondLineY, clientRect.width(), 2);
    return row;
}

BackNextButtons BuildBackNext(VelmDialog* page, const QRect& clientRect, int backId, int nextId) {
    BackNextButtons b;
    const int bw = page->width() / 10, bh = page->height() / 35;
    b.next = new CHoverButton(page->client());
    SetControlId(b.next, nextId);
    b.next->setObjectName(QStringLiteral("Next"));
    b.next->setText(QStringLiteral("&Next"));
    // The face first: it sizes the button, which then takes its place.
    b.next->LoadFourFrameBitmap(ResourceFile(QStringLiteral("/Next-btn.bmp")));
    // Worked example: a page of 800 x 600 gives bw 80 and bh 17, and a 90 x 30 face widens Next to
    // 90 x 30. In a 780 x 560 client it then sits at (670, 510), 20 pixels in from the
    // bottom-right corner.
    const int nextW = std::max(bw, b.next->sizeHint().width()), nextH = std::max(bh, b.next->sizeHint().height());
    b.next->setGeometry(clientRect.width() - nextW - 20, clientRect.height() - nextH - 20, nextW, nextH);
    b.back = new CHoverButton(page->client());
    SetControlId(b.back, backId);
    b.back->setObjectName(QStringLiteral("Back"));
    b.back->setText(QStringLiteral("&Back"));
    b.back->LoadFourFrameBitmap(ResourceFile(QStringLiteral("/Back-btn.bmp")));
    const int backW = std::max(bw, b.back->sizeHint().width());
    // Back sits 10 pixels left of Next on the same row and takes Next's height, so both buttons
    // stay the same height even when Back's face is shorter.
    b.back->setGeometry(b.next->x() - backW - 10, b.next->y(), backW, nextH);
    page->KeepAtBottomRight(b.next, clientRect.size());
    page->KeepAtBottomRight(b.back, clientRect.size());
    return b;
}

}  // namespace velm
