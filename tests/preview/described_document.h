#pragma once
// A QTextDocument as the rich-text tests compare it, one line a block.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <string>

namespace velm::test {

// What the document shows, one line a block: "[row,cell]" for a block in a
// table, the block's alignment and indents where they are not the plain
// ones, then each fragment's text in quotes with its look where it is not
// the plain one (b i u s, the size, the colour and the font), a space
// between them; a line break reads "|".
inline std::string DescribedDocument(const QTextDocument& doc) {
    std::string out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        std::string line;
        QTextCursor at(block);
        if (QTextTable* table = at.currentTable()) {
            const QTextTableCell cell = table->cellAt(at);
            line += "[" + std::to_string(cell.row()) + "," + std::to_string(cell.column()) + "]";
        }
        const QTextBlockFormat f = block.blockFormat();
        if (f.alignment() & Qt::AlignHCenter) line += "<center>";
        if (f.alignment() & Qt::AlignRight) line += "<right>";
        if ((f.alignment() & Qt::AlignJustify) == Qt::AlignJustify) line += "<justify>";
        if (f.leftMargin() != 0) line += "<left " + std::to_string(int(f.leftMargin())) + ">";
        if (f.rightMargin() != 0) line += "<right " + std::to_string(int(f.rightMargin())) + ">";
        if (f.textIndent() != 0) line += "<first " + std::to_string(int(f.textIndent())) + ">";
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
            if (!c.fontFamilies().toStringList().isEmpty())
                look += " " + c.fontFamilies().toStringList().join(QLatin1Char(',')).toStdString();
            if (!line.empty()) line += " ";
            line += "\"" + fragment.text().replace(QChar::LineSeparator, QLatin1Char('|')).toStdString() + "\"";
            if (!look.empty()) line += "{" + look.substr(1) + "}";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace velm::test
