/*
 * Checks the about box in four ways: its static product-line helper, a scripted run of the shown
 * dialog, clicks on its three link buttons, and its constructor's reading of the install folder.
 * Tests that show the box first queue one action per expected dialog in a test::DialogScript. They
 * then call ShowAboutBox, which returns only after the box is closed. Afterwards the script
 * reports whether every step ran and how many dialogs it did not expect. Link tests capture what
 * gets opened, either as URLs or as the strings handed to an opener with a chosen exit code. A
 * GuiBridge is installed wherever failure messages must appear.
 */
#include <gtest/gtest.h>
#include <QTest>

#include "controls/label.h"
#include "controls/url_link_button.h"
#include "gui/about_box.h"
#include "gui/gui_bridge.h"
#include "gui/message_boxes.h"
#include "gui/settings.h"
#include "opener_capture.h"
#include "platform/scripted_bridge.h"
#include "storage/registry_strings.h"
#include "url_capture.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

using AboutTest = test::WizardTest;

// Only the first ampersand is doubled, so "A&B&C" becomes "A&&B&C" and the later one stays single.
// The two parts are then joined by CR LF.
TEST(AboutLineTest, FirstAmpersandIsDoubledSoThatItShows) {
    EXPECT_EQ(CAboutDlg::ProductLine(QStringLiteral("Velm"), QStringLiteral("Version 4.0")),
              QStringLiteral("Velm\r\nVersion 4.0"));
    EXPECT_EQ(CAboutDlg::ProductLine(QStringLiteral("A&B&C"), QStringLiteral("V")), QStringLiteral("A&&B&C\r\nV"));
}

// The step checks every label and link before clicking the control with id 1. The captions carry
// their own padding spaces, so they are compared exactly.
TEST_F(AboutTest, ShowsTitleVersionCaptionsAndLinks) {
    test::DialogScript script;
    script.Click(1, [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("About Quendrallo"));
        EXPECT_EQ(FindControl<CLabel>(d, IdProductLine)->text(),
                  QStringLiteral("Tamsel Olvendrimastaquerlin\r\nVersion 4.0"));
        EXPECT_EQ(FindControl<CLabel>(d, IdWebsiteCaption)->text(), QStringLiteral("Website : "));
        EXPECT_EQ(FindControl<CLabel>(d, IdSalesCaption)->text(), QStringLiteral("Sales     : "));
        EXPECT_EQ(FindControl<CLabel>(d, IdSupportCaption)->text(), QStringLiteral("Support  : "));
        // All four labels must be transparent and bold (weight 700). The id is streamed so that a
        // failure names the label.
        for (int id : {IdProductLine, IdWebsiteCaption, IdSalesCaption, IdSupportCaption}) {
            EXPECT_TRUE(FindControl<CLabel>(d, id)->IsTransparent()) << id;
            EXPECT_EQ(FindControl<CLabel>(d, id)->Font().weight, 700) << id;
        }
        // The link texts are not fixed here but read from the loaded settings, so the check holds
        // for whatever values the settings supplied.
        const ProgramSettings& s = Settings();
        EXPECT_EQ(FindControl<CURLLinkButton>(d, IdWebsiteLink)->text(), s.webAddress);
        EXPECT_EQ(FindControl<CURLLinkButton>(d, IdSalesLink)->text(), s.salesMail);
        EXPECT_EQ(FindControl<CURLLinkButton>(d, IdSupportLink)->text(), s.supportMail);
    });
    ShowAboutBox();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.unexpected, 0);
}

// Clicks at (3,3) fall inside each link button. The web address is expected as given, and both
// mail addresses as mailto: URLs, in click order.
TEST_F(AboutTest, LinksOpenTheSiteAndMailTheMaker) {
    test::UrlCapture urls;
    test::DialogScript script;
    script.Then([](QDialog* d) {
        QTest::mouseClick(FindControl<CURLLinkButton>(d, IdWebsiteLink), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseClick(FindControl<CURLLinkButton>(d, IdSalesLink), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseClick(FindControl<CURLLinkButton>(d, IdSupportLink), Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_TRUE(FindControl<CURLLinkButton>(d, IdSupportLink)->Visited());
        // Escape closes the box, so ShowAboutBox returns and the captured URLs can be checked.
        QTest::keyClick(d, Qt::Key_Escape);
    });
    ShowAboutBox();
    ASSERT_EQ(urls.opened.size(), 3u);
    EXPECT_EQ(urls.opened[0], QUrl(Settings().webAddress));
    EXPECT_EQ(urls.opened[1], QUrl(QStringLiteral("mailto:") + Settings().salesMail));
    EXPECT_EQ(urls.opened[2], QUrl(QStringLiteral("mailto:") + Settings().supportMail));
}

// Runs all three links twice: once with an opener that exits with 3, once with one that exits with
// 0. Only the nonzero run should produce message boxes, one per link, in case order.
TEST_F(AboutTest, LinksThatNoProgramOpensSaySo) {
    GuiBridge bridge;
    ScopedBridge installed(&bridge);
    const ProgramSettings& s = Settings();
    struct Case {
        int link;
        std::string opened;  // what the opener is given
        QString message;
    };
    const Case cases[] = {
        {IdWebsiteLink, s.webAddress.toStdString(),
         QStringLiteral("No program could open ") + s.webAddress +
             QStringLiteral(". Please open it in a web browser.")},
        {IdSalesLink, "mailto:" + s.salesMail.toStdString(),
         QStringLiteral("No program could write a mail to ") + s.salesMail +
             QStringLiteral(". Please write to it from your mail program.")},
        {IdSupportLink, "mailto:" + s.supportMail.toStdString(),
         QStringLiteral("No program could write a mail to ") + s.supportMail +
             QStringLiteral(". Please write to it from your mail program.")},
    };
    for (int exitCode : {3, 0}) {  // xdg-open's "no program for it", then one that opens them
        SCOPED_TRACE(exitCode);
        test::OpenerCapture opener(exitCode);
        std::vector<QString> messages;
        test::DialogScript script;
        script.Then([&](QDialog* about) {
            for (const Case& c : cases) {
                QTest::mouseClick(FindControl<CURLLinkButton>(about, c.link), Qt::LeftButton, {}, QPoint(3, 3));
                // The message comes once the opener has ended.
                EXPECT_TRUE(test::OpenerCapture::WaitForOpeners());
            }
            QTest::keyClick(about, Qt::Key_Escape);
        });
        // Three more dialogs are expected only when the opener fails. Each is answered with IDOK,
        // and its text is kept if it is a ViewMsgBox. With exit code 0 no step is queued, so any
        // message box would be counted in script.unexpected.
        if (exitCode != 0)
            for (size_t i = 0; i < std::size(cases); ++i)
                script.Then([&](QDialog* d) {
                    if (auto* box = qobject_cast<ViewMsgBox*>(d)) messages.push_back(box->text);
                    d->done(IDOK);
                });
        ShowAboutBox();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(script.unexpected, 0);
        // The opener is handed the bare web address, but a mailto: prefix for both mail addresses.
        std::vector<std::string> opened, expectedOpened;
        std::vector<QString> expectedMessages;
        for (const Case& c : cases) {
            expectedOpened.push_back(c.opened);
            if (exitCode != 0) expectedMessages.push_back(c.message);
        }
        EXPECT_EQ(opener.Opened(), expectedOpened);
        EXPECT_EQ(messages, expectedMessages);
    }
}

// VelmFiles with a FilePath value is written first. g_InstallFolder is still empty at this point,
// so only the constructor can have filled it.
TEST_F(AboutTest, ConstructingTheBoxReadsTheInstallFolderAgain) {
    ASSERT_TRUE(RegistryCreateKey(RootKey::ClassesRoot, u"VelmFiles"));
    WriteRegistryString(RootKey::ClassesRoot, u"VelmFiles", u"FilePath", u"/opt/velm");
    EXPECT_TRUE(g_InstallFolder.isEmpty());
    CAboutDlg about;
    EXPECT_EQ(g_InstallFolder, QStringLiteral("/opt/velm"));
}

}  // namespace
}  // namespace velm
