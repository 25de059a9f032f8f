// Draws the program's button strips, toolbar strips and pictures and writes
// them as .bmp files into the folder given on the command line.
//
// Strips are frames side by side, from the left: pressed, hover, normal and
// (four-frame strips only) disabled. All faces share one look: a rounded
// panel with a light gradient, a blue border and dark blue text; the hover
// frame turns warm, the pressed frame darker with the content shifted down.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// The values double as frame positions: Strip casts each frame index to Frame, so frame 0 is
// always Pressed and a three-frame strip stops before Disabled.
enum Frame { Pressed, Hover, Normal, Disabled };

struct Look {
    QColor top, bottom, border, ink;
};

Look LookOf(Frame frame) {
    switch (frame) {
        case Pressed:
            return {QColor(0xB9, 0xC9, 0xE4), QColor(0x9C, 0xB2, 0xD8), QColor(0x1F, 0x3C, 0x6E),
                    QColor(0x10, 0x24, 0x48)};
        case Hover:
            return {QColor(0xFF, 0xF6, 0xEC), QColor(0xFF, 0xD8, 0xB0), QColor(0x9E, 0x4E, 0x27),
                    QColor(0x7A, 0x34, 0x10)};
        case Normal:
            return {QColor(0xFF, 0xFF, 0xFF), QColor(0xD9, 0xE4, 0xF4), QColor(0x5A, 0x7C, 0xB4),
                    QColor(0x1F, 0x3C, 0x6E)};
        case Disabled:
            return {QColor(0xF4, 0xF4, 0xF4), QColor(0xE4, 0xE4, 0xE4), QColor(0xB8, 0xB8, 0xB8),
                    QColor(0xA0, 0xA0, 0xA0)};
    }
    return {};
}

using Glyph = std::function<void(QPainter&, const QRectF& box, const QColor& ink)>;

// Fills r with a top-to-bottom gradient and outlines it in the border colour. Callers pick the
// radius: 4 for toolbar faces, 5 for text buttons, 10 for mode buttons.
void Panel(QPainter& p, const QRectF& r, const Look& look, qreal radius) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, look.top);
    g.setColorAt(1, look.bottom);
    p.setPen(QPen(look.border, 1.5));
    p.setBrush(g);
    // Inset one pixel on each side because a stroke is centred on the outline. Drawn on r itself,
    // half of the 1.5-pixel border would fall outside the frame and be cut by the clip or the
    // image edge.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
}

// Lays frames side by side in one image and calls draw once per frame with that frame's rectangle.
// For example, four 100-pixel frames give a 400-pixel strip with the Normal face at x 200 to 299.
QImage Strip(int frameWidth, int frameHeight, int frames,
             const std::function<void(QPainter&, const QRect&, Frame)>& draw) {
    // RGB32 has no alpha, so the white fill is what shows around the rounded corners in every
    // saved file.
    QImage image(frameWidth * frames, frameHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int i = 0; i < frames; ++i) {
        // Each frame gets its own save, restore and clip, so a pen, brush, font or overflowing
        // stroke set in one frame never reaches the next.
        p.save();
        const QRect frame(i * frameWidth, 0, frameWidth, frameHeight);
        p.setClipRect(frame);
        draw(p, frame, static_cast<Frame>(i));
        p.restore();
    }
    return image;
}

// Size is in pixels rather than points, so text keeps the same height in image pixels whatever
// resolution is reported.
QFont Font(int pixels, bool bold = true) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A text button: panel and centred caption.
QImage TextButton(const QString& text, int width, int height, int frames) {
    return Strip(width, height, frames, [&](QPainter& p, const QRect& r, Frame f) {
        const Look look = LookOf(f);
        Panel(p, r, look, 5);
        p.setPen(look.ink);
        p.setFont(Font(13));
        p.drawText(r.translated(0, f == Pressed ? 1 : 0), Qt::AlignCenter, text);
    });
}

// One face of a bitmap button (no strip): the button shows one picture for
// its normal state and another while pressed.
QImage SingleFace(const QString& text, int width, int height, Frame frame) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect r(0, 0, width, height);
    const Look look = LookOf(frame);
    Panel(p, r, look, 5);
    p.setPen(look.ink);
    p.setFont(Font(13));
    p.drawText(r.translated(0, frame == Pressed ? 1 : 0), Qt::AlignCenter, text);
    return image;
}

// ---- glyphs ----

void DocumentGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::white);
    // The page is centred, 60% of the box wide and 80% high, starting 10% down; in a 44-pixel box
    // it is about 26 by 35 pixels.
    const QRectF page(b.center().x() - b.width() * 0.3, b.top() + b.height() * 0.1, b.width() * 0.6, b.height() * 0.8);
    p.drawRect(page);
    // Three lines at 1, 2 and 3 over 4.5 of the page height, which leaves more room below the last
    // line than above the first. Each line stops 4 pixels short of the page sides.
    for (int i = 1; i <= 3; ++i)
        p.drawLine(QPointF(page.left() + 4, page.top() + i * page.height() / 4.5),
                   QPointF(page.right() - 4, page.top() + i * page.height() / 4.5));
}

void DeletedGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    DocumentGlyph(p, b, ink);
    p.setPen(QPen(QColor(0xC0, 0x30, 0x20), 3));
    // A red cross over the lower right of the box, from 55% across and down to 2 pixels inside the
    // corner, drawn after the page so it lies on top.
    p.drawLine(b.topLeft() + QPointF(b.width() * 0.55, b.height() * 0.55), b.bottomRight() - QPointF(2, 2));
    p.drawLine(QPointF(b.right() - 2, b.top() + b.height() * 0.55),
               QPointF(b.left() + b.width() * 0.55, b.bottom() - 2));
}

void DiskGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(0xE8, 0xEE, 0xF8));
    const QRectF body(b.left() + 2, b.top() + b.height() * 0.3, b.width() - 4, b.height() * 0.45);
    p.drawRoundedRect(body, 4, 4);
    p.setBrush(ink);
    p.drawEllipse(QPointF(body.right() - 8, body.center().y()), 2.5, 2.5);
}

void FormattedGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    DiskGlyph(p, b, ink);
    p.setPen(QPen(QColor(0x9E, 0x4E, 0x27), 2));
    // Three slanted strokes 7 pixels apart, ending 12 pixels below the box top. In a 44-pixel box
    // the disk starts 13.2 pixels down, so the strokes stay just above it.
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(b.left() + 6 + i * 7, b.top() + 4), QPointF(b.left() + 10 + i * 7, b.top() + 12));
}

void PartitionGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    const QRectF pie = b.adjusted(4, 4, -4, -4);
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(0xD9, 0xE4, 0xF4));
    p.drawEllipse(pie);
    p.setBrush(QColor(0x9E, 0x4E, 0x27));
    // Angles are in sixteenths of a degree: the slice starts at twelve o'clock and the negative
    // span runs 110 degrees clockwise.
    p.drawPie(pie, 90 * 16, -110 * 16);
}

void ImageGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    // The disk is squeezed into the left 60% of the box, so the arrow from 55% to 3 pixels short
    // of the right edge has room beside it.
    DiskGlyph(p, QRectF(b.left(), b.top(), b.width() * 0.6, b.height()), ink);
    p.setPen(QPen(ink, 2));
    const QPointF from(b.left() + b.width() * 0.55, b.center().y()), to(b.right() - 3, b.center().y());
    p.drawLine(from, to);
    p.drawLine(to, to + QPointF(-5, -5));
    p.drawLine(to, to + QPointF(-5, 5));
}

void TextGlyph(QPainter& p, const QRectF& b, const QColor& ink, const QString& text) {
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.adjusted(3, 3, -3, -3));
    // Font height follows the box: the 28-pixel toolbar glyph box gives int(15.4), a 15-pixel
    // font.
    p.setFont(Font(int(b.height() * 0.55)));
    p.drawText(b, Qt::AlignCenter, text);
}

void FolderGlyph(QPainter& p, const QRectF& b, const QColor& ink, bool arrowUp) {
    p.setPen(QPen(ink, 1.5));
    p.setBrush(QColor(0xF6, 0xD8, 0x8A));
    QPainterPath folder;
    // Offsets are fixed pixels rather than fractions of b, sized for the 28-pixel toolbar box. The
    // tab runs along y 9 from x 3 to 11, slopes down to the body's top edge at x 14, and the path
    // closes back to its start.
    folder.moveTo(b.left() + 3, b.top() + 9);
    folder.lineTo(b.left() + 11, b.top() + 9);
    folder.lineTo(b.left() + 14, b.top() + 12);
    folder.lineTo(b.right() - 3, b.top() + 12);
    folder.lineTo(b.right() - 3, b.bottom() - 5);
    folder.lineTo(b.left() + 3, b.bottom() - 5);
    folder.closeSubpath();
    p.drawPath(folder);
    if (arrowUp) {
        p.setPen(QPen(ink, 2));
        const QPointF c(b.center().x(), b.center().y() + 4);
        p.drawLine(c + QPointF(0, 5), c + QPointF(0, -6));
        p.drawLine(c + QPointF(0, -6), c + QPointF(-4, -2));
        p.drawLine(c + QPointF(0, -6), c + QPointF(4, -2));
    }
}

void SaveGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    // The inset of 6 turns the 28-pixel toolbar box into a 16-pixel square body. The white label
    // covers its top 40%, less 4 pixels a side, and the slot covers its bottom 35%, less 5 a side.
    const QRectF body = b.adjusted(6, 6, -6, -6);
    p.setPen(QPen(ink, 1.5));
    p.setBrush(QColor(0x5A, 0x7C, 0xB4));
    p.drawRect(body);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(body.left() + 4, body.top(), body.width() - 8, body.height() * 0.4));
    p.drawRect(QRectF(body.left() + 5, body.bottom() - body.height() * 0.35, body.width() - 10, body.height() * 0.35));
}

void SearchGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    p.setPen(QPen(ink, 2.5));
    p.setBrush(QColor(0xE8, 0xF2, 0xFF));
    const QPointF c(b.left() + b.width() * 0.42, b.top() + b.height() * 0.42);
    p.drawEllipse(c, b.width() * 0.22, b.width() * 0.22);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    // The handle starts 0.17 of the width along both axes, about 0.24 of the width from the centre
    // and just beyond the 0.22 lens radius. It runs to 6 pixels inside the bottom-right corner.
    p.drawLine(c + QPointF(b.width() * 0.17, b.width() * 0.17), b.bottomRight() - QPointF(6, 6));
}

void GearGlyph(QPainter& p, const QRectF& b, const QColor& ink) {
    const QPointF c = b.center();
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        // Each tooth is the same vertical line, drawn in a coordinate system moved to the centre
        // and turned by i times 45 degrees; the restore undoes the turn before the next tooth.
        p.save();
        p.translate(c);
        p.rotate(i * 45);
        p.drawLine(QPointF(0, b.height() * 0.22), QPointF(0, b.height() * 0.33));
        p.restore();
    }
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(0xD9, 0xE4, 0xF4));
    // The body is drawn after the teeth, with the same 0.22 radius at which the teeth's inner ends
    // start, so the teeth appear to rise from its rim.
    p.drawEllipse(c, b.width() * 0.22, b.width() * 0.22);
    p.setBrush(Qt::white);
    p.drawEllipse(c, b.width() * 0.08, b.width() * 0.08);
}

// A mode button: a glyph on the left, the mode's name beside it.
QImage ModeButton(const QString& text, const Glyph& glyph) {
    // Three frames only, so mode buttons have no disabled face; each frame is 300 by 70 pixels.
    return Strip(300, 70, 3, [&](QPainter& p, const QRect& r, Frame f) {
        const Look look = LookOf(f);
        Panel(p, r, look, 10);
        const int shift = f == Pressed ? 1 : 0;
        // The 44-pixel glyph box starts 13 pixels down, centring it in the 70-pixel frame ((70 -
        // 44) / 2 = 13), and drops one more pixel when pressed, like the text.
        glyph(p, QRectF(r.left() + 14, r.top() + 13 + shift, 44, 44), look.ink);
        p.setPen(look.ink);
        p.setFont(Font(15));
        p.drawText(QRect(r.left() + 70, r.top() + shift, r.width() - 80, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text);
    });
}

QImage ToolbarButton(const Glyph& glyph) {
    return Strip(32, 32, 4, [&](QPainter& p, const QRect& r, Frame f) {
        const Look look = LookOf(f);
        if (f != Normal) Panel(p, r, look, 4);  // the normal face sits flat on the page
        // Top and bottom move by the same pixel when pressed, so the glyph box keeps its 28 by 28
        // size and only shifts.
        glyph(p, QRectF(r).adjusted(2, 2 + (f == Pressed ? 1 : 0), -2, -2 + (f == Pressed ? 1 : 0)), look.ink);
    });
}

QImage Picture(int width, int height, const std::function<void(QPainter&, const QRect&)>& draw) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, image.rect());
    return image;
}

QImage Badge(const QString& text, const QColor& colour) {
    return Picture(40, 40, [&](QPainter& p, const QRect& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(r).adjusted(2, 2, -2, -2));
        p.setPen(Qt::white);
        p.setFont(Font(24));
        p.drawText(r, Qt::AlignCenter, text);
    });
}

// The wizard's steps 1 to 4 with the current one marked.
QImage StepPicture(int current) {
    return Picture(220, 40, [&](QPainter& p, const QRect& r) {
        const QColor done(0x5A, 0x7C, 0xB4), now(0x9E, 0x4E, 0x27), later(0xC8, 0xC8, 0xC8);
        p.setPen(QPen(later, 3));
        p.drawLine(QPointF(30, r.center().y()), QPointF(190, r.center().y()));
        for (int step = 1; step <= 4; ++step) {
            // Centres fall at 30, 83.3, 136.6 and 189.9 pixels, so the fourth sits on the end of
            // the line drawn from 30 to 190.
            const QPointF c(30 + (step - 1) * 53.3, r.center().y());
            // Earlier steps take the done colour, the current one the now colour and later ones
            // grey; StepPicture(3) marks steps 1 and 2 as done and step 4 as later.
            const QColor colour = step < current ? done : step == current ? now : later;
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(c, step == current ? 15 : 12, step == current ? 15 : 12);
            p.setPen(Qt::white);
            p.setFont(Font(step == current ? 16 : 13));
            p.drawText(QRectF(c.x() - 15, c.y() - 15, 30, 30), Qt::AlignCenter, QString::number(step));
        }
    });
}

QImage PreviewPicture(const QString& text, bool crossed) {
    return Picture(200, 150, [&](QPainter& p, const QRect& r) {
        p.setPen(QPen(QColor(0x5A, 0x7C, 0xB4), 2));
        p.setBrush(QColor(0xF3, 0xF6, 0xFB));
        p.drawRect(QRectF(r).adjusted(2, 2, -2, -2));
        p.setBrush(QColor(0xD9, 0xE4, 0xF4));
        QPainterPath hills;
        // A fixed outline of two hills in pixel coordinates of the 200 by 150 image, ending above
        // the caption band that starts at y 110.
        hills.moveTo(40, 100);
        hills.lineTo(80, 55);
        hills.lineTo(110, 85);
        hills.lineTo(130, 65);
        hills.lineTo(160, 100);
        hills.closeSubpath();
        p.drawPath(hills);
        if (crossed) {
            p.setPen(QPen(QColor(0xC0, 0x30, 0x20), 3));
            p.drawLine(QPointF(50, 40), QPointF(150, 110));
        }
        p.setPen(QColor(0x1F, 0x3C, 0x6E));
        p.setFont(Font(14));
        p.drawText(QRect(0, 110, r.width(), 30), Qt::AlignCenter, text);
    });
}

QImage ProgramIcon() {
    return Picture(64, 64, [](QPainter& p, const QRect& r) {
        // The gradient runs over exactly 64 pixels, matching this image's height.
        QLinearGradient g(0, 0, 0, 64);
        g.setColorAt(0, QColor(0x5A, 0x7C, 0xB4));
        g.setColorAt(1, QColor(0x1F, 0x3C, 0x6E));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 12, 12);
        p.setPen(Qt::white);
        p.setFont(Font(40));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("V"));
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder. Anything else prints usage and exits with 2, kept
    // apart from the 1 used when folder creation or a write fails.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // A QGuiApplication must exist before fonts are created or text is drawn into the images
    // below.
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    // Writes one image into the folder and counts a failed write instead of stopping, so one bad
    // file does not keep the others from being written.
    auto save = [&](const char* name, const QImage& image) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
        // The format follows the name: .bmp names are written as BMP, and any other name, here
        // only velm.png, as PNG.
        const bool bmp = QString::fromLatin1(name).endsWith(QStringLiteral(".bmp"));
        if (!image.save(path, bmp ? "BMP" : "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    };

    save("deleted-data-recovery.bmp", ModeButton(QStringLiteral("Deleted Data Recovery"), DeletedGlyph));
    save("formatted-data-recovery.bmp", ModeButton(QStringLiteral("Formatted Data Recovery"), FormattedGlyph));
    save("partition-data-recovery.bmp", ModeButton(QStringLiteral("Partition Data Recovery"), PartitionGlyph));
    save("create-disk-image.bmp", ModeButton(QStringLiteral("Create Disk Image"), ImageGlyph));

    save("Help-tbar.bmp", ToolbarButton([](QPainter& p, const QRectF& b, const QColor& ink) {
             TextGlyph(p, b, ink, QStringLiteral("?"));
         }));
    save("Load-Recovery-tbar.bmp",
         ToolbarButton([](QPainter& p, const QRectF& b, const QColor& ink) { FolderGlyph(p, b, ink, true); }));
    save("Save-Recovery-tbar.bmp", ToolbarButton(SaveGlyph));
    save("Search-tbar.bmp", ToolbarButton(SearchGlyph));
    save("recover-tbar.bmp", ToolbarButton(GearGlyph));

    // Four-frame buttons: navigation, Save and Settings.
    save("Next-btn.bmp", TextButton(QStringLiteral("Next >"), 100, 30, 4));
    save("Back-btn.bmp", TextButton(QStringLiteral("< Back"), 100, 30, 4));
    save("Stop-btn.bmp", TextButton(QStringLiteral("Stop"), 100, 30, 4));
    save("Save.bmp", TextButton(QStringLiteral("Save"), 100, 30, 4));
    save("Settings_btn.bmp", TextButton(QStringLiteral("Settings"), 100, 30, 4));

    // Three-frame buttons.
    save("browse.bmp", TextButton(QStringLiteral("Browse..."), 90, 26, 3));
    save("ok.bmp", TextButton(QStringLiteral("OK"), 80, 26, 3));
    save("cancel.bmp", TextButton(QStringLiteral("Cancel"), 80, 26, 3));
    save("apply.bmp", TextButton(QStringLiteral("Apply"), 80, 26, 3));
    save("SearchAdv.bmp", TextButton(QStringLiteral("Start Search"), 120, 26, 3));
    save("Yes.bmp", TextButton(QStringLiteral("Yes"), 80, 26, 3));
    save("yes.bmp", TextButton(QStringLiteral("Yes"), 80, 26, 3));
    save("no.bmp", TextButton(QStringLiteral("No"), 80, 26, 3));
    save("rename.bmp", TextButton(QStringLiteral("Rename"), 80, 26, 3));
    save("skip.bmp", TextButton(QStringLiteral("Skip"), 80, 26, 3));
    save("skipall.bmp", TextButton(QStringLiteral("Skip All"), 80, 26, 3));
    save("retry.bmp", TextButton(QStringLiteral("Retry"), 80, 26, 3));
    save("retryall.bmp", TextButton(QStringLiteral("Retry All"), 80, 26, 3));
    save("abort.bmp", TextButton(QStringLiteral("Abort"), 80, 26, 3));

    // The bitmap resources of the program, one face each, named by their
    // number: Pause, Resume, Show Details and Hide Details of the analysis
    // page and the copy-progress dialog, and the search dialog's ">>" / "<<".
    const struct {
        int id;
        const char* text;
        int width;
        Frame frame;
    } faces[] = {
        {152, "Pause", 100, Normal},        {153, "Pause", 100, Pressed},        {154, "Resume", 100, Normal},
        {155, "Resume", 100, Pressed},      {157, "Show Details", 120, Pressed}, {158, "Show Details", 120, Normal},
        {159, "Hide Details", 120, Pressed}, {160, "Hide Details", 120, Normal}, {161, ">>", 40, Pressed},
        {162, ">>", 40, Normal},            {163, "<<", 40, Normal},             {164, "<<", 40, Pressed},
    };
    // Each face is saved as bitmap followed by its id, 26 pixels high. The pointer from qPrintable
    // stays valid because save runs within the same full expression.
    for (const auto& f : faces)
        save(qPrintable(QStringLiteral("bitmap%1.bmp").arg(f.id)),
             SingleFace(QString::fromLatin1(f.text), f.width, 26, f.frame));

    // Pictures.
    save("Information.bmp", Badge(QStringLiteral("i"), QColor(0x2F, 0x6F, 0xC8)));
    save("Question.bmp", Badge(QStringLiteral("?"), QColor(0x2F, 0x6F, 0xC8)));
    save("Step-2.bmp", StepPicture(2));
    save("Step-3.bmp", StepPicture(3));
    save("Step-4.bmp", StepPicture(4));
    save("preview.bmp", PreviewPicture(QStringLiteral("Preview"), false));
    save("NoPreview.bmp", PreviewPicture(QStringLiteral("No Preview"), true));
    save("velm.png", ProgramIcon());
    return failures == 0 ? 0 : 1;
}
