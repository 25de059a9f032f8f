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
    EXPECT_EQ(test::Pixel(before, 295, 2), QColor(255, 0, 0)) << "no background of its own";

    text->SetWindowText(QStringLiteral("Hi"));
    const QImage after = Shot(text);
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
    EXPECT_EQ(test::Pixel(image, 145, 2), QColor(0, 160, 0));
    EXPECT_GT(CountDark(image), 5);
}

TEST(TransparentStaticTest, TextSetFromAWorkerIsAppliedOnTheGuiThread) {
    std::unique_ptr<QWidget> page(MakePage(Qt::white));
    auto* text = new CTransparentStatic(page.get());
    std::thread worker([text] { text->SetWindowText(QStringLiteral("from a worker")); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(text->WindowText(), QStringLiteral("from a worker"));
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
    pane.setParent(nullptr);
}

}  // namespace
}  // namespace velm
