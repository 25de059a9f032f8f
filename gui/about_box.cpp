/*
 * Builds and runs the about box: a frame, a bold line with the title and version, three
 * caption-and-link rows whose addresses come from the program settings, and a centred OK button
 * that accepts the dialog. The constructor first reloads g_InstallFolder from the registry.
 * ShowAboutBox builds the box on the stack, runs it application-modal and drops its result.
 */
#include "gui/about_box.h"

#include <QGroupBox>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "controls/url_link_button.h"
#include "gui/app_state.h"
#include "gui/settings.h"

namespace velm {

QString CAboutDlg::ProductLine(const QString& title, const QString& version) {
    QString line = title;
    // For the title "R&D Tool" and version "Version 1", the result is "R&&D Tool", a CRLF break,
    // then "Version 1". Any later "&" stays single.
    const qsizetype amp = line.indexOf(QLatin1Char('&'));
    if (amp >= 0) line.insert(amp, QLatin1Char('&'));
    return line + QStringLiteral("\r\n") + version;
}

CAboutDlg::CAboutDlg(QWidget* parent) : VelmDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    // Overwrites the global with a fresh registry read each time a box is built, replacing the
    // value InitAppSettings stored.
    g_InstallFolder = ReadInstallFolder();
    resize(420, 240);

    auto* frame = new QGroupBox(client());
    SetControlId(frame, IdAboutFrame);
    frame->setGeometry(10, 8, 400, 180);

    auto* product = new CLabel(ProductLine(g_BaseCaption, g_VersionText), client());
    SetControlId(product, IdProductLine);
    product->setGeometry(25, 24, 370, 40);
    product->SetFontBold(true).SetTransparent(true);

    struct LinkRow {
        int captionId;
        const char* caption;
        int linkId;
        QString address;
    };
    const ProgramSettings& settings = Settings();
    const LinkRow rows[] = {
        {IdWebsiteCaption, "Website : ", IdWebsiteLink, settings.webAddress},
        {IdSalesCaption, "Sales     : ", IdSalesLink, settings.salesMail},
        {IdSupportCaption, "Support  : ", IdSupportLink, settings.supportMail},
    };
    // Rows step by 32 from 80, so captions sit at 80, 112 and 144. The last one, 20 high, ends at
    // 164, inside the frame that ends at 188.
    int y = 80;
    for (const LinkRow& row : rows) {
        auto* caption = new CLabel(QString::fromLatin1(row.caption), client());
        SetControlId(caption, row.captionId);
        caption->setGeometry(25, y, 80, 20);
        caption->SetFontBold(true).SetTransparent(true);
        auto* link = new CURLLinkButton(row.address, client());
        SetControlId(link, row.linkId);
        link->setGeometry(110, y, 290, 20);
        y += 32;
    }

    auto* ok = new CHoverButton(client());
    SetControlId(ok, 1);
    ok->setText(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OK"));
    ok->resize(80, 26);
    ok->LoadThreeFrameBitmap(ResourceFile(QStringLiteral("/ok.bmp")));
    // With the width of 420 set above, x is (420 - 80) / 2 = 170. At y 198 the button sits below
    // the frame.
    ok->move((width() - ok->width()) / 2, 198);
    connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

QString CAboutDlg::CaptionText() const { return QStringLiteral("About Quendrallo"); }

int CAboutDlg::DoModal() {
    setWindowModality(Qt::ApplicationModal);
    // Blocks in a nested event loop until the box closes. OK returns the accepted code through
    // accept().
    return exec();
}

void ShowAboutBox() {
    CAboutDlg about;
    about.DoModal();
}

}  // namespace velm
