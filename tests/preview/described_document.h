#pragma once
// A QTextDocument as the rich-text tests compare it, one line a block.
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>
#include <QVariant>
#include <string>

#include "results/rich_text_document.h"

namespace velm::test {

// What the document shows, one line a block: "[row,cell]" for a block in a
// table (with "widths a,b,..." in its first cell when the table's columns
// have fixed widths), the block's alignment, indents, spacing, line height
// and tab stops where they are not the plain ones, then each fragment's text
// in quotes with its look where it is not the plain one (b i u s, the size,
// the colour, sub or super, caps or smallcaps, "bg" and the background, the
// font), a space between them; a line break reads "|". A picture reads
// [image WxH] with "decoded" when the document holds its image, an empty
// frame [frame WxH].
inline std::string DescribedDocument(const QTextDocument& doc) {
    std::string out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        std::string line;
        QTextCursor at(block);
        if (QTextTable* table = at.currentTable()) {
            const QTextTableCell cell = table->cellAt(at);
            line += "[" + std::to_string(cell.row()) + "," + std::to_string(cell.column());
            const QList<QTextLength> widths = table->format().columnWidthConstraints();
            if (cell.row() == 0 && cell.column() == 0 && !widths.isEmpty() && at.position() == cell.firstPosition()) {
                line += " widths";
                for (qsizetype i = 0; i < widths.size(); ++i)
                    line += (i ? "," : " ") + std::to_string(int(widths[i].rawValue()));
            }
            line += "]";
        }
        const QTextBlockFormat f = block.blockFormat();
        if (f.alignment() & Qt::AlignHCenter) line += "<center>";
        if (f.alignment() & Qt::AlignRight) line += "<right>";
        if ((f.alignment() & Qt::AlignJustify) == Qt::AlignJustify) line += "<justify>";
        if (f.leftMargin() != 0) line += "<left " + std::to_string(int(f.leftMargin())) + ">";
        if (f.rightMargin() != 0) line += "<right " + std::to_string(int(f.rightMargin())) + ">";
        if (f.textIndent() != 0) line += "<first " + std::to_string(int(f.textIndent())) + ">";
        if (f.topMargin() != 0) line += "<before " + std::to_string(int(f.topMargin())) + ">";
        if (f.bottomMargin() != 0) line += "<after " + std::to_string(int(f.bottomMargin())) + ">";
        switch (f.lineHeightType()) {
            case QTextBlockFormat::ProportionalHeight:
                line += "<line " + std::to_string(int(f.lineHeight() + 0.5)) + "%>";
                break;
            case QTextBlockFormat::FixedHeight: line += "<line =" + std::to_string(int(f.lineHeight())) + ">"; break;
            case QTextBlockFormat::MinimumHeight: line += "<line >=" + std::to_string(int(f.lineHeight())) + ">"; break;
            default: break;
        }
        if (const QList<QTextOption::Tab> tabs = f.tabPositions(); !tabs.isEmpty()) {
            line += "<tabs";
            for (qsizetype i = 0; i < tabs.size(); ++i) {
                line += (i ? "," : " ") + std::to_string(int(tabs[i].position));
                if (tabs[i].type == QTextOption::RightTab) line += "r";
                if (tabs[i].type == QTextOption::CenterTab) line += "c";
                if (tabs[i].type == QTextOption::DelimiterTab) line += "d";
            }
            line += ">";
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat c = fragment.charFormat();
            std::string look;
            if (c.fontWeight() == QFont::Bold) look += " b";
            if (c.fontItalic()) look += " i";
            if (c.fontUnderline()) look += " u";
            if (c.fontStrikeOut()) look += " s";
            if (c.fontPointSize() != 12) look += " " + QString::number(c.fontPointSize()).toStdString() + "pt";
            if (c.hasProperty(QTextFormat::ForegroundBrush)) look += " " + c.foreground().color().name().toStdString();
            if (c.verticalAlignment() == QTextCharFormat::AlignSubScript) look += " sub";
            if (c.verticalAlignment() == QTextCharFormat::AlignSuperScript) look += " super";
            if (c.fontCapitalization() == QFont::AllUppercase) look += " caps";
            if (c.fontCapitalization() == QFont::SmallCaps) look += " smallcaps";
            if (c.hasProperty(QTextFormat::BackgroundBrush))
                look += " bg " + c.background().color().name().toStdString();
            if (!c.fontFamilies().toStringList().isEmpty())
                look += " " + c.fontFamilies().toStringList().join(QLatin1Char(',')).toStdString();
            if (!line.empty()) line += " ";
            const auto size = [&c] {
                return std::to_string(int(c.doubleProperty(QTextFormat::ImageWidth) + 0.5)) + "x" +
                       std::to_string(int(c.doubleProperty(QTextFormat::ImageHeight) + 0.5));
            };
            if (c.isImageFormat()) {
                const QVariant image = doc.resource(QTextDocument::ImageResource, QUrl(c.toImageFormat().name()));
                line += "[image " + size() + (image.isValid() && !image.value<QImage>().isNull() ? " decoded]" : "]");
            } else if (c.objectType() == kEmptyPictureFrame) {
                line += "[frame " + size() + "]";
            } else {
                line += "\"" + fragment.text().replace(QChar::LineSeparator, QLatin1Char('|')).toStdString() + "\"";
            }
            if (!look.empty()) line += "{" + look.substr(1) + "}";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace velm::test
