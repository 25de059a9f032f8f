#include "results/rich_text_document.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <vector>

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
    if (const RtfFont* font = rtf.FontOf(f)) {
        if (!font->name.empty()) out.setFontFamilies({QString::fromStdU16String(font->name)});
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
    return out;
}

// How often a long filling asks whether to stop.
constexpr size_t kParagraphsBetweenQuestions = 1024;

class Filler {
public:
    Filler(QTextDocument& out, const RtfDocument& rtf) : out_(out), rtf_(rtf) {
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
            const std::u16string_view text = rtf_.RunText(run);
            cursor.insertText(QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())),
                              run.format < chars_.size() ? chars_[run.format] : plainChars_);
        }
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
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        QTextTable* table = cursor.insertTable(int(t.rows), int(t.columns), format);
        size_t i = first;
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
};

}  // namespace

bool FillTextDocument(QTextDocument& out, const RtfDocument& rtf, const std::function<bool()>& cancelled) {
    out.setUndoRedoEnabled(false);
    out.clear();
    return Filler(out, rtf).Fill(cancelled);
}

}  // namespace velm
