/*
 * Checks two controls by their painted pixels. CTransparentStatic must draw only its text, so the
 * page or a parent picture shows through. It must repaint without leaving glyphs of a longer
 * earlier text, and must take text set from a worker thread once the GUI thread processes events.
 * It must also draw exactly as a plain QLabel draws the text the user reads.
 * CExplorer_webbrowse::Create must place a white pane with the given parent, rectangle and id.
 * Each test builds a page with MakePage, shows it and reads the control back with Shot.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <memory>
#include <thread>

#include "controls/explorer_webbrowse.h"
#include "controls/transparent_static.h"
#include "paint_helpers.h"

namespace velm {
namespace {

using test::MakePage;
using test::Shot;

// Counts pixels dark in all three channels. The backgrounds used here (pure red, white, green 160)
// never qualify, so the count measures drawn text alone.
int CountDark(const QImage& image) {
    return test::CountPixels(image, [](QColor c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; });
}

TEST(TransparentStaticTest, ShowsThePageAndLeavesNoRemnantOfALongerText) {
    std::unique_ptr<QWidget> page(MakePage(QColor(255, 0, 0)));
    auto* text = new CTransparentStatic(QStringLiteral("A long text that fills the control"), page.get());
    text->setGeometry(10, 10, 300, 24);
    page->show();
    const QImage before = Shot(text);
    EXPECT_GT(CountDark(before), 20);
    // x 295 lies at the right end of the 300-wide control, past the text, so it must be the page's
    // own red.
    EXPECT_EQ(test::Pixel(before, 295, 2), QColor(255, 0, 0)) << "no background of its own";

    text->SetWindowText(QStringLiteral("Hi"));
    const QImage after = Shot(text);
    // Columns 60 to 299 are wider than "Hi" needs, so any dark pixel there is a remnant of the
    // earlier text.
    EXPECT_EQ(CountDark(after.copy(60, 0, 240, 24)), 0) << "nothing of the longer text is left";
    EXPECT_GT(CountDark(after), 5);
}

TEST(TransparentStaticTest, StandsOnAPicture) {
    std::unique_ptr<QWidget> page(MakePage(Qt::white));
    auto* picture = new QLabel(page.get());
    QPixmap green(200, 60);
    green.fill(QColor(0, 160, 0));
    picture->setPixmap(green);
    picture->setGeometry(0, 0, 200, 60);
    auto* text = new CTransparentStatic(QStringLiteral("Step"), picture);
    text->setGeometry(10, 10, 150, 24);
    page->show();
    const QImage image = Shot(text);
    // The text is a child of the picture label, so at 145,2, past "Step", the label's green pixmap
    // must show and not the page's white.
    EXPECT_EQ(test::Pixel(image, 145, 2), QColor(0, 160, 0));
    EXPECT_GT(CountDark(image), 5);
}

TEST(TransparentStaticTest, TextSetFromAWorkerIsAppliedOnTheGuiThread) {
    std::unique_ptr<QWidget> page(MakePage(Qt::white));
    auto* text = new CTransparentStatic(page.get());
    std::thread worker([text] { text->SetWindowText(QStringLiteral("from a worker")); });
    // join() makes sure the worker's call has returned before processEvents runs, so whatever it
    // posted is delivered in that one call.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(text->WindowText(), QStringLiteral("from a worker"));
}

// "&&" shows one "&", as a static control shows it (the analysis page's
// "Dumping Files && Folders"); a name put in as LiteralStaticText shows as
// it is. Each is drawn as a plain label draws the text the user reads.
TEST(TransparentStaticTest, DrawsItsTextAsAStaticControlDoes) {
    struct Case {
        QString given, reads;
    };
    const Case cases[] = {
        {QStringLiteral("Dumping Files && Folders : 3/10"), QStringLiteral("Dumping Files & Folders : 3/10")},
        {LiteralStaticText(QStringLiteral("Tom & Jerry.txt")), QStringLiteral("Tom & Jerry.txt")},
        {LiteralStaticText(QStringLiteral("R&&D")), QStringLiteral("R&&D")},
        {QStringLiteral("Assigning Lost Folders : 1/2"), QStringLiteral("Assigning Lost Folders : 1/2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads.toStdString());
        std::unique_ptr<QWidget> page(MakePage(Qt::white));
        auto* text = new CTransparentStatic(c.given, page.get());
        auto* plain = new QLabel(c.reads, page.get());
        plain->setTextFormat(Qt::PlainText);
        plain->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setGeometry(10, 10, 300, 24);
        plain->setGeometry(10, 50, 300, 24);
        page->show();
        const QImage drawn = Shot(text);
        EXPECT_GT(CountDark(drawn), 20);
        // Equal images need the same font, colour and top-left placement. Both controls are 300 x
        // 24, so the two shots have one size.
        EXPECT_EQ(drawn, Shot(plain));
    }
}

TEST(ExplorerWebbrowseTest, CreatePlacesAnInertPane) {
    std::unique_ptr<QWidget> page(MakePage(QColor(255, 0, 0)));
    CExplorer_webbrowse pane;
    ASSERT_TRUE(pane.Create(QStringLiteral("preview"), true, QRect(20, 30, 100, 50), page.get(), 1247));
    EXPECT_EQ(pane.parentWidget(), page.get());
    EXPECT_EQ(pane.geometry(), QRect(20, 30, 100, 50));
    EXPECT_EQ(pane.ControlId(), 1247);
    page->show();
    EXPECT_TRUE(pane.isVisible());
    EXPECT_EQ(test::Pixel(Shot(&pane), 50, 25), QColor(Qt::white));
    // The pane is a stack object; detaching it keeps the page from holding it as a child when the
    // two are destroyed.
    pane.setParent(nullptr);
}

}  // namespace
}  // namespace velm
