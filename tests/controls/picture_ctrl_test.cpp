// The picture control: where the four placement cases and a picture of a
// few pixels draw in a 300 x 200 control, read back from the painted pixels
// (of the control on its page and of DrawPicture into an image); a file that does not
// decode and a missing file; the decoder's allocation limit against a
// picture that claims to be enormous.
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cerrno>
#include <memory>

#include "controls/picture_ctrl.h"
#include "paint_helpers.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

std::string PngOf(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

struct PlacementCase {
    QSize image;
    QRect drawn;
    bool outlined = false;  // enlarged: a grey line around it
};

class PictureCtrlPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PictureCtrlPlacement, DrawsWhereTheTableSays) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(CPictureCtrl::PictureRect(QSize(300, 200), c.image), c.drawn);

    test::TempDir dir;
    test::WriteFileBytes(dir / "red.png", PngOf(c.image, Qt::red));
    std::unique_ptr<QWidget> page(test::MakePage(Qt::green, QSize(320, 220)));
    auto* picture = new CPictureCtrl(page.get());
    picture->setGeometry(10, 10, 300, 200);
    ASSERT_TRUE(picture->LoadFromFile(QString::fromStdString(dir / "red.png")));
    EXPECT_TRUE(picture->IsLoaded());
    const QImage shot = test::Shot(picture);
    // Inside the drawn rectangle red, around it the control's white.
    const QRect r = c.drawn;
    for (QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.center()})
        EXPECT_EQ(shot.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
    const QColor around = c.outlined ? QColor(0xA0, 0xA0, 0xA0) : QColor(Qt::white);
    for (QPoint p : {r.topLeft() - QPoint(1, 1), r.bottomRight() + QPoint(1, 1)}) {
        if (shot.rect().contains(p)) {
            EXPECT_EQ(shot.pixelColor(p), around) << p.x() << "," << p.y();
        }
    }
    for (QPoint p : {r.topLeft() - QPoint(2, 2), r.bottomRight() + QPoint(2, 2)}) {
        if (shot.rect().contains(p)) {
            EXPECT_EQ(shot.pixelColor(p), QColor(Qt::white)) << p.x() << "," << p.y();
        }
    }
    EXPECT_EQ(shot.pixelColor(299, 199), QColor(Qt::white));

    // DrawPicture paints the same into any painter.
    QImage drawn(picture->size(), QImage::Format_RGB32);
    drawn.fill(Qt::green);
    QPainter painter(&drawn);
    picture->DrawPicture(painter);
    painter.end();
    EXPECT_EQ(drawn, shot);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureCtrlPlacement,
                         ::testing::Values(
                             // Fits both ways: its own size in the middle.
                             PlacementCase{QSize(100, 50), QRect(100, 75, 100, 50)},
                             // Too high: squeezed in height only.
                             PlacementCase{QSize(100, 400), QRect(100, 3, 100, 196)},
                             // Too wide: squeezed in width only.
                             PlacementCase{QSize(400, 100), QRect(3, 50, 296, 100)},
                             // Too large both ways: the whole control, distorted.
                             PlacementCase{QSize(400, 400), QRect(1, 1, 297, 197)},
                             // Exactly the control's height counts as too high.
                             PlacementCase{QSize(100, 200), QRect(100, 3, 100, 196)},
                             // A single pixel (a 1 x 1 GIF) shows as a square of 32 x 32.
                             PlacementCase{QSize(1, 1), QRect(134, 84, 32, 32), true},
                             // Small ones by the whole factor that brings them to 32 pixels.
                             PlacementCase{QSize(10, 5), QRect(130, 90, 40, 20), true},
                             PlacementCase{QSize(15, 3), QRect(128, 96, 45, 9), true},
                             // From 16 pixels on a picture is seen at its own size.
                             PlacementCase{QSize(16, 2), QRect(142, 99, 16, 2)}));

TEST(PictureCtrl, AnEnlargedPictureStaysInsideASmallControl) {
    // Enlarged as far as the control allows, a pixel to spare each way.
    EXPECT_EQ(CPictureCtrl::PictureRect(QSize(20, 12), QSize(1, 1)), QRect(5, 1, 11, 11));
    EXPECT_EQ(CPictureCtrl::PictureRect(QSize(2, 2), QSize(1, 1)), QRect(1, 1, 1, 1));
    EXPECT_EQ(CPictureCtrl::PictureRect(QSize(300, 200), QSize(0, 0)), QRect(150, 100, 0, 0));
}

TEST(PictureCtrl, AFileThatDoesNotDecodeIsKeptAndNothingIsDrawn) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "notes.txt", "This is not a picture.\n");
    std::unique_ptr<QWidget> page(test::MakePage(Qt::green, QSize(320, 220)));
    auto* picture = new CPictureCtrl(page.get());
    picture->setGeometry(10, 10, 300, 200);
    EXPECT_FALSE(picture->LoadFromFile(QString::fromStdString(dir / "notes.txt")));
    EXPECT_FALSE(picture->IsLoaded());
    EXPECT_EQ(picture->LastError(), 0);
    EXPECT_EQ(picture->Bytes().toStdString(), "This is not a picture.\n");
    // The page shows through: no white, no picture.
    const QImage shot = test::Shot(picture);
    EXPECT_EQ(shot.pixelColor(150, 100), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::green));
}

TEST(PictureCtrl, AMissingFileSaysSo) {
    CPictureCtrl picture;
    EXPECT_FALSE(picture.LoadFromFile(QStringLiteral("/nonexistent/velm/picture.png")));
    EXPECT_EQ(picture.LastError(), ENOENT);
    EXPECT_FALSE(picture.IsLoaded());
}

TEST(PictureCtrl, ANewPictureReplacesTheLastOne) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.png", PngOf(QSize(20, 10), Qt::red));
    test::WriteFileBytes(dir / "b.txt", "text");
    CPictureCtrl picture;
    ASSERT_TRUE(picture.LoadFromFile(QString::fromStdString(dir / "a.png")));
    EXPECT_EQ(picture.ImageSize(), QSize(20, 10));
    EXPECT_FALSE(picture.LoadFromFile(QString::fromStdString(dir / "b.txt")));
    EXPECT_FALSE(picture.IsLoaded());
    EXPECT_TRUE(picture.ImageSize().isEmpty());
}

// A bitmap header that claims 60000 x 60000 pixels of 32 bits (over 13 GiB).
std::string HugeBitmapHeader() {
    std::string b(54, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + 64);
    put32(10, 54);
    put32(14, 40);
    put32(18, 60000);
    put32(22, 60000);
    b[26] = 1;
    b[28] = 32;
    return b + std::string(64, '\x7f');
}

TEST(PictureDecode, APictureBeyondTheAllocationLimitIsRefused) {
    EXPECT_TRUE(DecodePicture(QByteArray::fromStdString(HugeBitmapHeader())).isNull());
    // An ordinary picture still decodes after it.
    const QImage small = DecodePicture(QByteArray::fromStdString(PngOf(QSize(30, 20), Qt::blue)));
    EXPECT_EQ(small.size(), QSize(30, 20));
}

}  // namespace
}  // namespace velm
