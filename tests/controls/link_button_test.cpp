/*
 * Tests CURLLinkButton and the mail helpers. They check text colours for hover, visited and
 * disabled, the focus frame and keys (Space never clicks, Return clicks on release). Fixed
 * captions go to the about and help actions and to the maker's own addresses. Other mail addresses
 * open a mailto URL only when a mail program is on PATH, and url or prefix replaces the caption.
 * SetUp installs the button actions, which are process-wide, and TearDown clears them, since they
 * capture this fixture. MailProgram puts a temporary folder on PATH that holds or lacks a stub
 * xdg-open.
 */
#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QFile>
#include <QTest>
#include <QUrlQuery>
#include <memory>

#include "controls/mail_sender.h"
#include "controls/url_link_button.h"
#include "paint_helpers.h"
#include "tests/support/fixtures.h"
#include "url_capture.h"

namespace velm {
namespace {

using test::Enter;
using test::Leave;
using test::MakePage;
using test::ScopedEnv;
using test::Shot;
using test::TempDir;
using test::WriteFileBytes;

// A folder on PATH that holds (or not) a program that opens mail addresses.
class MailProgram {
public:
    // PATH holds only the temporary folder, so the stub is the only xdg-open found; dir_ is
    // declared before path_ and is therefore built first.
    explicit MailProgram(bool present) : path_("PATH", dir_.path().c_str()) {
        if (present) {
            const std::string tool = dir_ / "xdg-open";
            WriteFileBytes(tool, "#!/bin/sh\nexit 0\n");
            // Owner read and execute bits let the script run as a program.
            QFile::setPermissions(QString::fromStdString(tool), QFile::ReadOwner | QFile::ExeOwner);
        }
    }

private:
    TempDir dir_;
    ScopedEnv path_;
};

class LinkButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.reset(MakePage(Qt::white));
        SetLinkButtonActions({[this] { ++aboutShown; }, [this] { ++helpShown; },
                              [] {
                                  return std::vector<QString>{QStringLiteral("support@velm.example"),
                                                              QStringLiteral("sales@velm.example")};
                              }});
        page->show();
    }
    // Clearing the actions keeps a later test from calling lambdas that point into this deleted
    // fixture.
    void TearDown() override { SetLinkButtonActions({}); }
    CURLLinkButton* Make(const QString& text) {
        auto* b = new CURLLinkButton(text, page.get());
        b->setGeometry(10, 10, 300, 24);
        b->show();
        return b;
    }
    int CountColour(CURLLinkButton* b, ColorRef colour) {
        // Exact colour matches only, so pixels blended at glyph edges are not counted.
        return test::CountPixels(Shot(b), [&](QColor c) { return c == ToQColor(colour); });
    }

    std::unique_ptr<QWidget> page;
    test::UrlCapture urls;
    int aboutShown = 0;
    int helpShown = 0;
};

TEST_F(LinkButtonTest, ColoursFollowHoverAndVisits) {
    CURLLinkButton* link = Make(QStringLiteral("https://www.velm.example/"));
    link->linkColor = Rgb(0, 0, 200);
    link->hoverColor = Rgb(200, 0, 0);
    link->visitedColor = Rgb(120, 0, 120);
    EXPECT_GT(CountColour(link, link->linkColor), 10);
    EXPECT_TRUE(link->LinkFont().underline());
    EXPECT_EQ(link->LinkFont().pixelSize(), 14);
    Enter(link);
    EXPECT_EQ(link->CurrentTextColor(), link->hoverColor);
    EXPECT_GT(CountColour(link, link->hoverColor), 10);
    // On hover no pixel keeps the link colour.
    EXPECT_EQ(CountColour(link, link->linkColor), 0);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://www.velm.example/")));
    // Opening the link marks it visited, and the visited colour shows once the mouse leaves.
    EXPECT_TRUE(link->Visited());
    Leave(link);
    EXPECT_GT(CountColour(link, link->visitedColor), 10);
}

TEST_F(LinkButtonTest, DisabledLinkIgnoresClicksAndEnter) {
    CURLLinkButton* link = Make(QStringLiteral("https://www.velm.example/"));
    link->disabledColor = Rgb(128, 128, 128);
    link->setEnabled(false);
    EXPECT_EQ(link->CurrentTextColor(), link->disabledColor);
    // Even a direct OnClicked call does nothing while the link is disabled.
    link->OnClicked();
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_FALSE(link->Visited());
}

TEST_F(LinkButtonTest, TheFocusedLinkShowsAFrame) {
    CURLLinkButton* link = Make(QStringLiteral("https://www.velm.example/"));
    auto* other = Make(QStringLiteral("Other"));
    other->move(10, 60);
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    other->setFocus();
    const QImage unfocused = Shot(link);
    link->setFocus();
    ASSERT_TRUE(link->hasFocus());
    EXPECT_FALSE(Shot(link) == unfocused) << "the focused link looks as the unfocused one";
}

TEST_F(LinkButtonTest, SpaceNeverClicksEnterClicksOnRelease) {
    CURLLinkButton* link = Make(QStringLiteral("https://www.velm.example/"));
    link->setFocus();
    // Space does not click, even though the link has the focus.
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_TRUE(urls.opened.empty());
    QTest::keyPress(link, Qt::Key_Return);
    EXPECT_TRUE(urls.opened.empty()) << "not on the press";
    QTest::keyRelease(link, Qt::Key_Return);
    EXPECT_EQ(urls.opened.size(), 1u);
    // A release without its press does nothing.
    QTest::keyRelease(link, Qt::Key_Return);
    EXPECT_EQ(urls.opened.size(), 1u);
}

TEST_F(LinkButtonTest, FixedTextsReachTheAboutBoxTheHelpAndTheMakersMail) {
    // The exact caption "Contact Us" runs the about action and "Contents" runs the help action;
    // neither opens a URL.
    Make(QStringLiteral("Contact Us"))->OnClicked();
    EXPECT_EQ(aboutShown, 1);
    Make(QStringLiteral("Contents"))->OnClicked();
    EXPECT_EQ(helpShown, 1);
    EXPECT_TRUE(urls.opened.empty());
    // An address in the maker's list is opened as a plain mailto link and marks the link visited.
    CURLLinkButton* sales = Make(QStringLiteral("sales@velm.example"));
    sales->OnClicked();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("mailto:sales@velm.example")));
    EXPECT_TRUE(sales->Visited());
    // Comparisons are exact.
    MailProgram none(false);
    Make(QStringLiteral("contact us"))->OnClicked();
    EXPECT_EQ(aboutShown, 1);
}

TEST_F(LinkButtonTest, OtherMailAddressGoesToTheMailProgramAsRecipient) {
    MailProgram present(true);
    CURLLinkButton* link = Make(QStringLiteral("someone@else.example"));
    link->OnClicked();
    ASSERT_EQ(urls.opened.size(), 1u);
    const QUrl mail = urls.opened[0];
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), QStringLiteral("someone@else.example"));
    // The recipient is also placed in cc.
    EXPECT_EQ(mail.query(), QStringLiteral("cc=someone@else.example"));
    EXPECT_TRUE(link->Visited());
}

TEST_F(LinkButtonTest, WithoutAMailProgramTheClickEndsSilently) {
    MailProgram none(false);
    CURLLinkButton* link = Make(QStringLiteral("someone@else.example"));
    link->OnClicked();
    EXPECT_TRUE(urls.opened.empty());
    // A failed mail click leaves the link unvisited.
    EXPECT_FALSE(link->Visited()) << "the click leaves visited unchanged";
    // With no mail program on PATH, the library check reports missing and logon fails.
    EXPECT_EQ(LoadMapiLibrary(), MapiLibraryMissing);
    EXPECT_FALSE(MapiLogon());
}

TEST_F(LinkButtonTest, UrlAndPrefixReplaceTheCaption) {
    CURLLinkButton* link = Make(QStringLiteral("our site"));
    link->url = QStringLiteral("www.velm.example");
    link->OnClicked();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("http://www.velm.example")));
    link->url.clear();
    link->prefix = QStringLiteral("https://velm.example/");
    link->setText(QStringLiteral("docs"));
    link->OnClicked();
    ASSERT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened[1], QUrl(QStringLiteral("https://velm.example/docs")));
}

TEST(MailSenderTest, MailtoCarriesSubjectNoteAndAttachment) {
    // The arguments are the attachment, subject, body and recipient; the "SMTP:" prefix is
    // stripped from the recipient.
    const QUrl url = MailtoUrlFor(QStringLiteral("/tmp/report.txt"), QStringLiteral("Lost files"),
                                  QStringLiteral("Grüße & more"), QStringLiteral("SMTP:a@b.example"));
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("a@b.example"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("cc")), QStringLiteral("a@b.example"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject")), QStringLiteral("Lost files"));
    // Decoded in full so that the non-ASCII letters and the ampersand compare as written.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("Grüße & more"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded), QStringLiteral("/tmp/report.txt"));
}

TEST(MailSenderTest, SendReportsFailureAsEFail) {
    // An empty address after "SMTP:" fails with kEFail.
    EXPECT_EQ(SendMailWithAttachment({}, {}, {}, {}, QStringLiteral("SMTP:")), kEFail);
    test::UrlCapture urls({QStringLiteral("mailto")});
    // With an address, sending opens one mailto URL and returns 0.
    EXPECT_EQ(SendMailWithAttachment({}, {}, {}, {}, QStringLiteral("SMTP:a@b.example")), 0);
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].path(), QStringLiteral("a@b.example"));
}

}  // namespace
}  // namespace velm
