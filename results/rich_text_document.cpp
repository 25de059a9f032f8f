#include "results/rich_text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "controls/picture_decode.h"

namespace velm {
namespace {

QFont::StyleHint StyleHintOf(RtfFontFamily family) {
    switch (family) {
        case RtfFontFamily::Roman: return QFont::Serif;
        case RtfFontFamily::Swiss: return QFont::SansSerif;
        case RtfFontFamily::Modern: return QFont::Monospace;
        case RtfFontFamily::Script: return QFont::Cursive;
        case RtfFontFamily::Decor: return QFont::Decorative;
        default: return QFont::AnyStyle;
    }
}

QTextCharFormat CharFormatOf(const RtfDocument& rtf, const RtfCharFormat& f) {
    QTextCharFormat out;
    out.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    out.setFontItalic(f.italic);
    out.setFontUnderline(f.underline);
    out.setFontStrikeOut(f.strike);
    out.setFontPointSize(f.halfPoints / 2.0);
    if (const RtfColor* c = rtf.ColorOf(f)) out.setForeground(QColor(c->red, c->green, c->blue));
    if (const RtfColor* c = rtf.BackgroundOf(f)) out.setBackground(QColor(c->red, c->green, c->blue));
    switch (f.position) {
        case RtfVerticalPosition::Normal: break;
        case RtfVerticalPosition::Subscript: out.setVerticalAlignment(QTextCharFormat::AlignSubScript); break;
        case RtfVerticalPosition::Superscript: out.setVerticalAlignment(QTextCharFormat::AlignSuperScript); break;
    }
    switch (f.capitals) {
        case RtfCapitals::AsWritten: break;
        case RtfCapitals::All: out.setFontCapitalization(QFont::AllUppercase); break;
        case RtfCapitals::Small: out.setFontCapitalization(QFont::SmallCaps); break;
    }
    if (const RtfFont* font = rtf.FontOf(f)) {
        // The reader gives the Symbol font's characters as Unicode has them;
        // the font of that name here is another one's stand-in that may
        // draw none of them.
        const QString name = QString::fromStdU16String(font->name);
        const bool symbolsAsUnicode =
            font->codePage == kRtfSymbolCodePage && name.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
        if (!name.isEmpty() && !symbolsAsUnicode) out.setFontFamilies({name});
        out.setFontStyleHint(StyleHintOf(font->family));
    }
    return out;
}

QTextBlockFormat BlockFormatOf(const RtfParagraphFormat& p) {
    QTextBlockFormat out;
    switch (p.alignment) {
        case RtfAlignment::Left: out.setAlignment(Qt::AlignLeft); break;
        case RtfAlignment::Center: out.setAlignment(Qt::AlignHCenter); break;
        case RtfAlignment::Right: out.setAlignment(Qt::AlignRight); break;
        case RtfAlignment::Justified: out.setAlignment(Qt::AlignJustify); break;
    }
    out.setLeftMargin(p.leftIndent / kTwipsPerPixel);
    out.setRightMargin(p.rightIndent / kTwipsPerPixel);
    out.setTextIndent(p.firstLineIndent / kTwipsPerPixel);
    out.setTopMargin(p.spaceBefore / kTwipsPerPixel);
    out.setBottomMargin(p.spaceAfter / kTwipsPerPixel);
    if (p.lineSpacing != 0) {
        if (p.lineMultiple)
            out.setLineHeight(std::abs(p.lineSpacing) * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
        else if (p.lineSpacing < 0)
            out.setLineHeight(-p.lineSpacing / kTwipsPerPixel, QTextBlockFormat::FixedHeight);
        else
            out.setLineHeight(p.lineSpacing / kTwipsPerPixel, QTextBlockFormat::MinimumHeight);
    }
    // A tab stop of the document lies so far from the paragraph's left edge;
    // one of Qt from where its line begins, which for the first line is
    // where the first-line indent puts it.
    const int32_t firstLine = p.leftIndent + p.firstLineIndent;
    QList<QTextOption::Tab> tabs;
    for (const RtfTabStop& t : p.tabs) {
        if (t.position <= firstLine) continue;
        QTextOption::Tab tab;
        tab.position = (t.position - firstLine) / kTwipsPerPixel;
        switch (t.kind) {
            case RtfTabKind::Left: tab.type = QTextOption::LeftTab; break;
            case RtfTabKind::Center: tab.type = QTextOption::CenterTab; break;
            case RtfTabKind::Right: tab.type = QTextOption::RightTab; break;
            case RtfTabKind::Decimal:
                tab.type = QTextOption::DelimiterTab;
                tab.delimiter = QLatin1Char('.');
                break;
        }
        tabs.append(tab);
    }
    // A hanging first line (a list's bullet or number) reaches the text of
    // the lines under it with its first tab, as word processors set it.
    if (p.firstLineIndent < 0 && p.leftIndent > 0) {
        const double hang = -p.firstLineIndent / kTwipsPerPixel;
        if (std::none_of(tabs.begin(), tabs.end(), [&](const QTextOption::Tab& t) { return t.position <= hang; }))
            tabs.append(QTextOption::Tab(hang, QTextOption::LeftTab));
    }
    if (!tabs.isEmpty()) {
        std::sort(tabs.begin(), tabs.end(),
                  [](const QTextOption::Tab& a, const QTextOption::Tab& b) { return a.position < b.position; });
        out.setTabPositions(tabs);
    }
    return out;
}

// Draws an empty picture frame: a thin grey rectangle of its size.
class EmptyFrameHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit EmptyFrameHandler(QObject* parent) : QObject(parent) {}
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        return QSizeF(format.doubleProperty(QTextFormat::ImageWidth), format.doubleProperty(QTextFormat::ImageHeight));
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat&) override {
        painter->save();
        painter->setPen(QPen(QColor(160, 160, 160), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

// The shown size of a picture without one of its own.
constexpr double kFramePixelsWithoutSize = 32;

// How often a long filling asks whether to stop.
constexpr size_t kParagraphsBetweenQuestions = 1024;

class Filler {
public:
    Filler(QTextDocument& out, const RtfDocument& rtf) : out_(out), rtf_(rtf) {
        if (!rtf.pictures.empty() && !out.documentLayout()->handlerForObject(kEmptyPictureFrame))
            out.documentLayout()->registerHandler(kEmptyPictureFrame, new EmptyFrameHandler(&out));
        chars_.reserve(rtf.charFormats.size());
        for (const RtfCharFormat& f : rtf.charFormats) chars_.push_back(CharFormatOf(rtf, f));
        blocks_.reserve(rtf.paragraphFormats.size());
        for (const RtfParagraphFormat& p : rtf.paragraphFormats) blocks_.push_back(BlockFormatOf(p));
    }

    bool Fill(const std::function<bool()>& cancelled) {
        QTextCursor cursor(&out_);
        cursor.beginEditBlock();
        // The block the cursor is in is empty and takes the next paragraph
        // (the document's first, and the one after a table).
        bool blockFree = true;
        const std::vector<RtfParagraph>& paragraphs = rtf_.paragraphs;
        size_t asked = 0;
        for (size_t i = 0; i < paragraphs.size();) {
            if (cancelled && i >= asked) {
                if (cancelled()) {
                    cursor.endEditBlock();
                    return false;
                }
                asked = i + kParagraphsBetweenQuestions;
            }
            const RtfParagraph& p = paragraphs[i];
            if (p.table == kNotInTable || p.table >= rtf_.tables.size()) {
                Paragraph(cursor, p, !blockFree);
                blockFree = false;
                ++i;
                continue;
            }
            i = Table(cursor, i);
            blockFree = true;
        }
        cursor.endEditBlock();
        return true;
    }

private:
    // The paragraph at the cursor: in a new block, or in the cursor's own.
    void Paragraph(QTextCursor& cursor, const RtfParagraph& p, bool newBlock) {
        const QTextBlockFormat& format = p.format < blocks_.size() ? blocks_[p.format] : plainBlock_;
        if (newBlock)
            cursor.insertBlock(format);
        else
            cursor.setBlockFormat(format);
        const size_t end = std::min<size_t>(size_t(p.firstRun) + p.runCount, rtf_.runs.size());
        for (size_t r = p.firstRun; r < end; ++r) {
            const RtfRun& run = rtf_.runs[r];
            const QTextCharFormat& chars = run.format < chars_.size() ? chars_[run.format] : plainChars_;
            if (run.picture < rtf_.pictures.size()) {
                Picture(cursor, run.picture, chars);
                continue;
            }
            const std::u16string_view text = rtf_.RunText(run);
            cursor.insertText(QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())), chars);
        }
    }

    // A PNG or JPEG picture within what is left of the document's pixels,
    // decoded and no larger than it is shown; else a null image.
    QImage Decoded(const RtfPicture& picture, const QSize& shown) {
        if (picture.format != RtfPictureFormat::Png && picture.format != RtfPictureFormat::Jpeg) return {};
        const QByteArray bytes(picture.data.data(), qsizetype(picture.data.size()));
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // Its size from its header, read by the decoder its words name.
        QImageReader header(&buffer, picture.format == RtfPictureFormat::Png ? "png" : "jpeg");
        const QSize size = header.size();
        if (!size.isValid() || size.isEmpty()) return {};
        const int64_t pixels = int64_t(size.width()) * size.height();
        if (pixels > picturePixelsLeft_) return {};
        picturePixelsLeft_ -= pixels;
        QImage image = DecodePicture(bytes);
        if (image.isNull()) return {};
        if (shown.isValid() && !shown.isEmpty() && (image.width() > shown.width() || image.height() > shown.height()))
            image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }

    // A picture at its shown size: an image of the document, or an empty
    // frame where it does not decode.
    void Picture(QTextCursor& cursor, uint32_t index, const QTextCharFormat& chars) {
        const RtfPicture& picture = rtf_.pictures[index];
        QSizeF shown(picture.ShownWidth() / kTwipsPerPixel, picture.ShownHeight() / kTwipsPerPixel);
        const QImage image = Decoded(picture, shown.toSize());
        if (!image.isNull()) {
            // A bitmap without sizes of its own is shown at its pixels.
            if (shown.width() <= 0) shown.setWidth(image.width());
            if (shown.height() <= 0) shown.setHeight(image.height());
            const QString name = QStringLiteral("velm-rtf-picture:%1").arg(index);
            out_.addResource(QTextDocument::ImageResource, QUrl(name), image);
            QTextImageFormat format;
            format.merge(chars);
            format.setName(name);
            format.setWidth(shown.width());
            format.setHeight(shown.height());
            cursor.insertImage(format);
            return;
        }
        if (shown.width() <= 0) shown.setWidth(kFramePixelsWithoutSize);
        if (shown.height() <= 0) shown.setHeight(kFramePixelsWithoutSize);
        QTextCharFormat frame = chars;
        frame.setObjectType(kEmptyPictureFrame);
        frame.setProperty(QTextFormat::ImageWidth, shown.width());
        frame.setProperty(QTextFormat::ImageHeight, shown.height());
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), frame);
    }

    // The format of a paragraph that stands outside every table; null for
    // one in a table.
    const RtfParagraphFormat* OutsideTableFormat(const RtfParagraph& p) const {
        if (p.table != kNotInTable && p.table < rtf_.tables.size()) return nullptr;
        return p.format < rtf_.paragraphFormats.size() ? &rtf_.paragraphFormats[p.format] : nullptr;
    }

    // The table of paragraphs[first] and its paragraphs, cell by cell; the
    // index of the paragraph after them. The cursor ends in the block after
    // the table.
    size_t Table(QTextCursor& cursor, size_t first) {
        const std::vector<RtfParagraph>& paragraphs = rtf_.paragraphs;
        const uint32_t index = paragraphs[first].table;
        const RtfTable& t = rtf_.tables[index];
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(3);
        format.setCellSpacing(0);
        if (t.columnWidths.size() == t.columns) {
            // The widths of its \cellx, as the document lays the table out.
            QList<QTextLength> widths;
            for (int32_t w : t.columnWidths) widths.append(QTextLength(QTextLength::FixedLength, w / kTwipsPerPixel));
            format.setColumnWidthConstraints(widths);
        } else {
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        }
        size_t i = first;
        while (i < paragraphs.size() && paragraphs[i].table == index) ++i;
        // Qt lays a block out beside a table without the margin on the
        // table's side: the space after the paragraph before the table and
        // the space before the one after it are the table's own margins.
        if (first > 0)
            if (const RtfParagraphFormat* before = OutsideTableFormat(paragraphs[first - 1]))
                format.setTopMargin(std::max(0, before->spaceAfter) / kTwipsPerPixel);
        if (i < paragraphs.size())
            if (const RtfParagraphFormat* after = OutsideTableFormat(paragraphs[i]))
                format.setBottomMargin(std::max(0, after->spaceBefore) / kTwipsPerPixel);
        QTextTable* table = cursor.insertTable(int(t.rows), int(t.columns), format);
        i = first;
        int lastRow = -1, lastCell = -1;
        for (; i < paragraphs.size() && paragraphs[i].table == index; ++i) {
            const RtfParagraph& p = paragraphs[i];
            if (!table || p.row >= t.rows || p.cell >= t.columns) continue;
            const int row = int(p.row), cell = int(p.cell);
            QTextCursor at = table->cellAt(row, cell).lastCursorPosition();
            Paragraph(at, p, row == lastRow && cell == lastCell);
            lastRow = row;
            lastCell = cell;
        }
        if (table) {
            cursor = table->lastCursorPosition();
            cursor.movePosition(QTextCursor::NextBlock);
        }
        return i;
    }

    QTextDocument& out_;
    const RtfDocument& rtf_;
    std::vector<QTextCharFormat> chars_;
    std::vector<QTextBlockFormat> blocks_;
    const QTextCharFormat plainChars_;
    const QTextBlockFormat plainBlock_;
    int64_t picturePixelsLeft_ = kMaxDocumentPicturePixels;
};

}  // namespace

bool FillTextDocument(QTextDocument& out, const RtfDocument& rtf, const std::function<bool()>& cancelled) {
    out.setUndoRedoEnabled(false);
    out.clear();
    return Filler(out, rtf).Fill(cancelled);
}

}  // namespace velm

#include "rich_text_document.moc"
