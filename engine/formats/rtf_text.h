#pragma once
// A rich-text (RTF) document as the preview shows it: its paragraphs, each
// made of runs of text with their look (bold, italic, underline,
// strike-through, capitals, sub- and superscript, size, the colours of \cf
// and of the background from the colour table, the font of \f from the font
// table), the paragraphs' alignment, indents, spacing and tab stops, the rows
// and cells of its tables (\trowd, \cellx, \cell, \row) and its PNG, JPEG
// and other pictures (\pict, an object's \result). Groups and their nesting
// restore the look around them; \'hh is read in the code page of the current
// font's \fcharset (the document's \ansicpg for the ANSI one), \uN with its
// \ucN fallback; hidden text (\v) is left out, and so are the destinations
// that hold no document text (\* groups the reader does not know, the style
// sheet, the information group, an object's data, \binN data outside a
// picture).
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
// Tab stops of one paragraph, as word processors allow; more are passed over.
inline constexpr size_t kMaxRtfTabStops = 64;
// Pictures kept; those beyond are passed over as the text of a skipped group.
inline constexpr size_t kMaxRtfPictures = 4096;
// The largest size a picture is shown at, in twips (22 inches).
inline constexpr int32_t kMaxRtfPictureTwips = 31680;

struct RtfColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool automatic = true;  // an entry without colour words: the text's own colour
    bool operator==(const RtfColor&) const = default;
};

// \fnil \froman \fswiss \fmodern \fscript \fdecor \ftech \fbidi
enum class RtfFontFamily : uint8_t { Nil, Roman, Swiss, Modern, Script, Decor, Tech, Bidi };

// The code page of the symbol fonts (\fcharset2): their bytes are the
// font's own characters.
inline constexpr unsigned kRtfSymbolCodePage = 42;

struct RtfFont {
    std::u16string name;
    RtfFontFamily family = RtfFontFamily::Nil;
    int32_t charset = -1;   // \fcharsetN; -1: none given
    unsigned codePage = 0;  // what its \'hh bytes are read in (\cpgN, else of the charset); 0: the document's
};

// The Windows code page of an RTF character set (\fcharsetN); 0 for the
// document's own (ANSI, default, and sets the reader does not know).
unsigned CodePageOfCharset(int32_t charset);

enum class RtfVerticalPosition : uint8_t { Normal, Subscript, Superscript };
// \caps and \scaps: text shown in capitals or small capitals, kept as written.
enum class RtfCapitals : uint8_t { AsWritten, All, Small };

// The look of a run of text.
struct RtfCharFormat {
    bool bold = false, italic = false, underline = false, strike = false;
    uint16_t halfPoints = 24;  // \fsN: 12 points unless the document says
    int32_t color = -1;        // into colors; -1 (or an automatic entry): the text's own colour
    int32_t font = -1;         // into fonts; -1: none named
    RtfVerticalPosition position = RtfVerticalPosition::Normal;
    RtfCapitals capitals = RtfCapitals::AsWritten;
    // Into colors: \highlightN, else \cbN (\chcbpatN); -1 (or an automatic entry): none.
    int32_t background = -1;
    bool operator==(const RtfCharFormat&) const = default;
};

enum class RtfAlignment : uint8_t { Left, Center, Right, Justified };

enum class RtfTabKind : uint8_t { Left, Center, Right, Decimal };

struct RtfTabStop {
    int32_t position = 0;  // twips from the paragraph's left edge
    RtfTabKind kind = RtfTabKind::Left;
    bool operator==(const RtfTabStop&) const = default;
};

struct RtfParagraphFormat {
    RtfAlignment alignment = RtfAlignment::Left;
    // In twips (1/1440 inch); the first line's indent is from the left one.
    int32_t leftIndent = 0, rightIndent = 0, firstLineIndent = 0;
    int32_t spaceBefore = 0, spaceAfter = 0;  // \sbN \saN, twips
    // \slN: 0 single; above 0 at least, below 0 exactly that many twips;
    // with lineMultiple (\slmult1) in 240ths of a single line.
    int32_t lineSpacing = 0;
    bool lineMultiple = false;
    std::vector<RtfTabStop> tabs;  // \txN with the \tqr \tqc \tqdec before it, as written
    bool operator==(const RtfParagraphFormat&) const = default;
};

enum class RtfPictureFormat : uint8_t { Other, Png, Jpeg, Emf, Wmf, MacPict, Bitmap };

// A \pict group: its data (from its hex digits or \binN) and its sizes.
struct RtfPicture {
    RtfPictureFormat format = RtfPictureFormat::Other;
    std::string data;
    int32_t width = 0, height = 0;          // \picw \pich: pixels of a bitmap, 1/100 mm of a metafile
    int32_t goalWidth = 0, goalHeight = 0;  // \picwgoal \pichgoal, twips
    int32_t scaleX = 100, scaleY = 100;     // \picscalex \picscaley, percent
    // The size it is shown at, in twips (at most kMaxRtfPictureTwips): the
    // goal, else \picw and \pich, scaled; 0 where the document gives none.
    int32_t ShownWidth() const;
    int32_t ShownHeight() const;
};

inline constexpr uint32_t kNoPicture = UINT32_MAX;

// Characters [start, start + length) of the document's text in charFormats[format].
// A picture's run is its one character U+FFFC.
struct RtfRun {
    uint32_t start = 0, length = 0;
    uint32_t format = 0;
    uint32_t picture = kNoPicture;  // into pictures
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
    // Twips, from the \cellx of its first row; empty where they give no width to every column.
    std::vector<int32_t> columnWidths;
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
    std::vector<RtfPicture> pictures;
    bool truncated = false;  // the input was cut at a cap; the document holds what came before it

    std::u16string_view RunText(const RtfRun& run) const;
    std::u16string ParagraphText(const RtfParagraph& paragraph) const;
    // The colour and the font of a format; none for the defaults.
    const RtfColor* ColorOf(const RtfCharFormat& format) const;
    const RtfFont* FontOf(const RtfCharFormat& format) const;
    const RtfColor* BackgroundOf(const RtfCharFormat& format) const;
    // The bytes the document's parts take (without the containers' spare room).
    size_t Footprint() const;
};

// True when bytes begin as an RTF document does ("{\rtf", blanks before it allowed).
bool LooksLikeRtf(std::string_view bytes);

// The document in at most the first maxInput bytes; none when the bytes are
// no RTF document.
std::optional<RtfDocument> ReadRtfDocument(std::string_view rtf, size_t maxInput = kMaxRtfInputBytes);

}  // namespace velm
