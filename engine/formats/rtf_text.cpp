/*
 * Gives access to a read document and the way in to reading one. Runs and paragraphs hold only
 * indices, so RunText slices the shared text buffer, ParagraphText joins a paragraph's runs, and
 * ColorOf, BackgroundOf and FontOf turn a format's index into a table entry or null.
 * ReadRtfDocument checks the opening bytes, hands at most maxInput bytes to a Reader, and marks
 * the result truncated when the input was longer.
 */
#include "engine/formats/rtf_text.h"

#include <algorithm>

#include "engine/formats/rtf_reader_parts.h"

namespace velm {

std::u16string_view RtfDocument::RunText(const RtfRun& run) const {
    return std::u16string_view(text).substr(run.start, run.length);
}

std::u16string RtfDocument::ParagraphText(const RtfParagraph& paragraph) const {
    std::u16string out;
    // A paragraph's runs lie one after another from firstRun; a runCount of 0 gives an empty
    // string.
    for (uint32_t r = paragraph.firstRun; r < paragraph.firstRun + paragraph.runCount; ++r) out += RunText(runs[r]);
    return out;
}

const RtfColor* RtfDocument::ColorOf(const RtfCharFormat& format) const {
    if (format.color < 0 || static_cast<size_t>(format.color) >= colors.size()) return nullptr;
    const RtfColor& c = colors[static_cast<size_t>(format.color)];
    // An automatic entry (one without colour words) reads as no colour, as -1 or an index beyond
    // the table does.
    return c.automatic ? nullptr : &c;
}

const RtfColor* RtfDocument::BackgroundOf(const RtfCharFormat& format) const {
    if (format.background < 0 || static_cast<size_t>(format.background) >= colors.size()) return nullptr;
    const RtfColor& c = colors[static_cast<size_t>(format.background)];
    return c.automatic ? nullptr : &c;
}

const RtfFont* RtfDocument::FontOf(const RtfCharFormat& format) const {
    if (format.font < 0 || static_cast<size_t>(format.font) >= fonts.size()) return nullptr;
    return &fonts[static_cast<size_t>(format.font)];
}

size_t RtfDocument::Footprint() const {
    size_t bytes = text.size() * sizeof(char16_t) + runs.size() * sizeof(RtfRun) +
                   paragraphs.size() * sizeof(RtfParagraph) + charFormats.size() * sizeof(RtfCharFormat) +
                   paragraphFormats.size() * sizeof(RtfParagraphFormat) + colors.size() * sizeof(RtfColor) +
                   tables.size() * sizeof(RtfTable);
    for (const RtfFont& f : fonts) bytes += sizeof(RtfFont) + f.name.size() * sizeof(char16_t);
    for (const RtfParagraphFormat& p : paragraphFormats) bytes += p.tabs.size() * sizeof(RtfTabStop);
    for (const RtfTable& t : tables) bytes += t.columnWidths.size() * sizeof(int32_t);
    for (const RtfPicture& p : pictures) bytes += sizeof(RtfPicture) + p.data.size();
    return bytes;
}

bool LooksLikeRtf(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    // substr stops at the end, so input shorter than five bytes after the blanks never matches.
    return bytes.substr(i, 5) == "{\\rtf";
}

std::optional<RtfDocument> ReadRtfDocument(std::string_view rtf, size_t maxInput) {
    if (!LooksLikeRtf(rtf)) return std::nullopt;
    // With a 70 MB input and the default cap, the Reader sees only the first 64 MB. The result is
    // marked truncated even when the Reader met no cap of its own.
    const bool cut = rtf.size() > maxInput;
    rtf_reading::Reader reader(rtf.substr(0, std::min(rtf.size(), maxInput)));
    RtfDocument doc = reader.Run();
    if (cut) doc.truncated = true;
    return doc;
}

}  // namespace velm
