#pragma once
// A rich-text (RTF) document as the preview shows it: its paragraphs, each
// made of runs of text with their look (bold, italic, underline,
// strike-through, size, the colour of \cf from the colour table, the font
// of \f from the font table), the paragraphs' alignment and indents, and
// the rows and cells of its tables (\trowd, \cell, \row). Groups and their
// nesting restore the look around them; \'hh is read in the document's code
// page, \uN with its \ucN fallback; the destinations that hold no document
// text (\* groups, the style sheet, the information group, pictures,
// objects, \binN data) are passed over.
//
// The reader is bounded: it reads at most kMaxRtfInputBytes, no more than
// kMaxRtfGroupDepth nested groups, in one pass, and what it gives grows with
// what it read, never beyond 16 bytes for each byte (Footprint()): every
// run, paragraph, format and table entry stands for bytes of the input, and
// paragraphs and runs have caps of their own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Pictures make a document large; its text is nearly always in the first
// megabytes.
inline constexpr size_t kMaxRtfInputBytes = 64u << 20;
inline constexpr int kMaxRtfGroupDepth = 256;
// Entries of the font and colour tables kept; \f and \cf beyond them read as the default.
inline constexpr size_t kMaxRtfTableEntries = 32768;
// Columns of a table, as word processors allow: cells beyond them join the last.
inline constexpr uint32_t kMaxRtfTableColumns = 63;
// The longest font name kept, in bytes.
inline constexpr size_t kMaxRtfFontNameBytes = 128;
// Paragraphs and runs a document may give (a letter of 20,000 paragraphs
// is some 4 MB); the rest is cut, as a capped input is, so that what the
// preview builds of it stays in seconds and hundreds of megabytes.
inline constexpr size_t kMaxRtfParagraphs = size_t(1) << 18;
inline constexpr size_t kMaxRtfRuns = size_t(1) << 20;

struct RtfColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool automatic = true;  // an entry without colour words: the text's own colour
    bool operator==(const RtfColor&) const = default;
};

// \fnil \froman \fswiss \fmodern \fscript \fdecor \ftech \fbidi
enum class RtfFontFamily : uint8_t { Nil, Roman, Swiss, Modern, Script, Decor, Tech, Bidi };

struct RtfFont {
    std::u16string name;
    RtfFontFamily family = RtfFontFamily::Nil;
};

// The look of a run of text.
struct RtfCharFormat {
    bool bold = false, italic = false, underline = false, strike = false;
    uint16_t halfPoints = 24;  // \fsN: 12 points unless the document says
    int32_t color = -1;        // into colors; -1 (or an automatic entry): the text's own colour
    int32_t font = -1;         // into fonts; -1: none named
    bool operator==(const RtfCharFormat&) const = default;
};

enum class RtfAlignment : uint8_t { Left, Center, Right, Justified };

struct RtfParagraphFormat {
    RtfAlignment alignment = RtfAlignment::Left;
    // In twips (1/1440 inch); the first line's indent is from the left one.
    int32_t leftIndent = 0, rightIndent = 0, firstLineIndent = 0;
    bool operator==(const RtfParagraphFormat&) const = default;
};

// Characters [start, start + length) of the document's text in charFormats[format].
struct RtfRun {
    uint32_t start = 0, length = 0;
    uint32_t format = 0;
};

inline constexpr uint32_t kNotInTable = UINT32_MAX;

struct RtfParagraph {
    uint32_t firstRun = 0, runCount = 0;  // runs[firstRun, firstRun + runCount)
    uint32_t format = 0;                  // paragraphFormats[format]
    uint32_t table = kNotInTable;         // tables[table], in its cell (row, cell)
    uint32_t row = 0, cell = 0;
};

struct RtfTable {
    uint32_t rows = 0, columns = 0;
};

struct RtfDocument {
    // Every run's characters, one after another: a tab reads "\t", a line
    // break (\line) U+2028; no paragraph break is in it.
    std::u16string text;
    std::vector<RtfRun> runs;
    std::vector<RtfParagraph> paragraphs;  // in order; a table's in row and cell order
    std::vector<RtfCharFormat> charFormats;
    std::vector<RtfParagraphFormat> paragraphFormats;
    std::vector<RtfFont> fonts;
    std::vector<RtfColor> colors;
    std::vector<RtfTable> tables;
    bool truncated = false;  // the input was cut at a cap; the document holds what came before it

    std::u16string_view RunText(const RtfRun& run) const;
    std::u16string ParagraphText(const RtfParagraph& paragraph) const;
    // The colour and the font of a format; none for the defaults.
    const RtfColor* ColorOf(const RtfCharFormat& format) const;
    const RtfFont* FontOf(const RtfCharFormat& format) const;
    // The bytes the document's parts take (without the containers' spare room).
    size_t Footprint() const;
};

// True when bytes begin as an RTF document does ("{\rtf", blanks before it allowed).
bool LooksLikeRtf(std::string_view bytes);

// The document in at most the first maxInput bytes; none when the bytes are
// no RTF document.
std::optional<RtfDocument> ReadRtfDocument(std::string_view rtf, size_t maxInput = kMaxRtfInputBytes);

}  // namespace velm
