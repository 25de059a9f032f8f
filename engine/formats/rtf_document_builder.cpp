/*
 * Builds the RtfDocument the reader returns: text goes in as runs of one character format, runs
 * are grouped into paragraphs, and paragraphs ending in table cells are gathered into rows and
 * tables. Character and paragraph formats are stored once each and referred to by index, found
 * through keys built from the current group's state. A row stays open across its cell paragraphs
 * until FinishRow stamps table and row numbers on them, and a paragraph outside a table closes the
 * current table.
 */
#include <algorithm>
#include <string>

#include "engine/formats/rtf_reader_parts.h"

namespace velm::rtf_reading {

// Two 64-bit words pack the look: flags in bits 0 to 7, half points from bit 8, color + 1 from bit
// 24, font + 1 from bit 40, and background + 1 in the second word, so -1 packs as 0. Example: bold
// 12-point text with no color, font or background gives 0x1801 and 0.
uint32_t Reader::CharFormatIndex() {
    const CharState& c = Current().chars;
    int32_t font = -1;
    if (const RtfFont* f = CurrentFont()) font = static_cast<int32_t>(f - doc_.fonts.data());
    // A highlight is drawn over the background of \cb.
    const int32_t background = c.highlight > 0 ? c.highlight : c.background;
    const RtfCharFormat format{c.bold,  c.italic, c.underline, c.strike,   c.halfPoints,
                               c.color, font,     c.position,  c.capitals, background};
    const FormatKey key{uint64_t(c.bold) | uint64_t(c.italic) << 1 | uint64_t(c.underline) << 2 |
                            uint64_t(c.strike) << 3 | uint64_t(c.position) << 4 | uint64_t(c.capitals) << 6 |
                            uint64_t(c.halfPoints) << 8 | uint64_t(uint16_t(c.color + 1)) << 24 |
                            uint64_t(uint16_t(font + 1)) << 40,
                        uint64_t(uint16_t(background + 1))};
    // Consecutive runs mostly share a look, so the last key is compared before the map is
    // searched.
    if (key == lastCharKey_) return lastCharIndex_;
    auto [it, added] = charIndex_.try_emplace(key, static_cast<uint32_t>(doc_.charFormats.size()));
    if (added) doc_.charFormats.push_back(format);
    lastCharKey_ = key;
    lastCharIndex_ = it->second;
    return it->second;
}

uint32_t Reader::ParagraphFormatIndex() {
    const RtfParagraphFormat& p = Current().paragraph;
    // paragraphKey_ is reused as the buffer so each key need not allocate. The key holds each
    // field's raw bytes, then each tab's position and kind, so tab order matters.
    std::string& key = paragraphKey_;
    key.clear();
    auto add = [&key](int32_t value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    for (int32_t v : {int32_t(p.alignment), p.leftIndent, p.rightIndent, p.firstLineIndent, p.spaceBefore, p.spaceAfter,
                      p.lineSpacing, int32_t(p.lineMultiple)})
        add(v);
    for (const RtfTabStop& t : p.tabs) {
        add(t.position);
        add(int32_t(t.kind));
    }
    auto [it, added] = paragraphIndex_.try_emplace(key, static_cast<uint32_t>(doc_.paragraphFormats.size()));
    if (added) doc_.paragraphFormats.push_back(p);
    return it->second;
}

bool Reader::Append(std::u16string_view units, uint32_t picture) {
    // Returns false when nothing was added: empty input, after the document ended, in hidden text,
    // or at the run limit.
    if (units.empty() || ended_ || Current().chars.hidden) return false;
    const uint32_t format = CharFormatIndex();
    const uint32_t start = static_cast<uint32_t>(doc_.text.size());
    // A run grows only within the current paragraph and never next to a picture, so each picture
    // keeps a run of its own; growing needs no new run, so the limit below stops only new ones.
    const bool extends = picture == kNoPicture && doc_.runs.size() > paragraphFirstRun_ &&
                         doc_.runs.back().format == format && doc_.runs.back().picture == kNoPicture;
    if (!extends && doc_.runs.size() >= kMaxRtfRuns) {
        Cut();
        return false;
    }
    // CR, LF and the paragraph separator become the line separator, so paragraphs come only from
    // EndParagraph.
    for (char16_t u : units) doc_.text.push_back(u == u'\n' || u == u'\r' || u == u'\u2029' ? u'\u2028' : u);
    if (extends) {
        doc_.runs.back().length += static_cast<uint32_t>(units.size());
    } else {
        doc_.runs.push_back({start, static_cast<uint32_t>(units.size()), format, picture});
    }
    return true;
}

void Reader::EndParagraph(ParagraphEnd end) {
    Flush();
    const bool empty = doc_.runs.size() == paragraphFirstRun_;
    // The final end adds no empty closing paragraph; \par and \cell add one even when empty,
    // keeping blank lines and empty cells.
    if (end == ParagraphEnd::Final && empty) return;
    if (doc_.paragraphs.size() >= kMaxRtfParagraphs) return Cut();
    RtfParagraph p;
    p.firstRun = paragraphFirstRun_;
    p.runCount = static_cast<uint32_t>(doc_.runs.size() - paragraphFirstRun_);
    p.format = ParagraphFormatIndex();
    // \intbl puts a paragraph ended by \par in the current cell; only \cell moves to the next one.
    const bool inCell = end == ParagraphEnd::Cell || Current().inTable;
    if (inCell) {
        if (!rowOpen_) {
            rowOpen_ = true;
            rowFirstParagraph_ = doc_.paragraphs.size();
        }
        p.cell = cell_;
        rowCells_ = std::max(rowCells_, cell_ + 1);
        // Cells beyond the widest table a word processor makes join its last.
        if (end == ParagraphEnd::Cell) cell_ = std::min(cell_ + 1, kMaxRtfTableColumns - 1);
    } else {
        // A paragraph outside a table ends the open row and table, so the next row starts a new
        // table.
        CloseTable();
    }
    doc_.paragraphs.push_back(p);
    paragraphFirstRun_ = static_cast<uint32_t>(doc_.runs.size());
}

void Reader::EndRow() {
    Flush();
    // Text still open in the last cell ends that cell first; with none, \row adds no empty cell.
    if (doc_.runs.size() > paragraphFirstRun_) EndParagraph(ParagraphEnd::Cell);
    FinishRow();
}

void Reader::FinishRow() {
    if (!rowOpen_) return;
    // A row joins the current table only with the same cell count. Example: rows of 3, 3 and 2
    // cells give a table of two rows and a table of one.
    if (table_ == kNotInTable || doc_.tables[table_].columns != rowCells_) {
        table_ = static_cast<uint32_t>(doc_.tables.size());
        doc_.tables.push_back({0, rowCells_, RowWidths()});
    }
    const uint32_t row = doc_.tables[table_].rows++;
    for (size_t i = rowFirstParagraph_; i < doc_.paragraphs.size(); ++i) {
        doc_.paragraphs[i].table = table_;
        doc_.paragraphs[i].row = row;
    }
    rowOpen_ = false;
    rowCells_ = 0;
    cell_ = 0;
}

std::vector<int32_t> Reader::RowWidths() const {
    std::vector<int32_t> widths;
    // Widths are the steps between \trleft and each \cellx edge: left 0 with edges 2000 and 5000
    // gives 2000 and 3000. Too few edges, or an edge not right of the one before, gives no widths.
    if (rowRights_.size() < rowCells_) return widths;
    int32_t left = rowLeft_;
    for (uint32_t i = 0; i < rowCells_; ++i) {
        if (rowRights_[i] <= left) return {};
        widths.push_back(rowRights_[i] - left);
        left = rowRights_[i];
    }
    return widths;
}

void Reader::CloseTable() {
    // Forgetting the table stops the next row joining it even with the same cell count.
    FinishRow();
    table_ = kNotInTable;
}

}  // namespace velm::rtf_reading
