#pragma once
// The RTF reader's own parts, shared by the files that make it up: the
// tokenizer and the control words (rtf_reader.cpp, rtf_control_words.cpp),
// the code pages and the font and colour tables (rtf_code_pages.cpp), the
// pictures (rtf_pictures.cpp) and the document being built of runs,
// paragraphs and tables (rtf_document_builder.cpp). Only they include it;
// engine/formats/rtf_text.h is the reader's interface.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/formats/rtf_text.h"
#include "platform/text.h"

namespace velm::rtf_reading {

// What the text of a group is.
enum class Destination : uint8_t { Text, Skip, FontTable, ColorTable, Picture };

constexpr int32_t kNoFont = std::numeric_limits<int32_t>::min();

// The look of the text as the groups set it: the font by its number in the
// font table.
struct CharState {
    bool bold = false, italic = false, underline = false, strike = false;
    bool hidden = false;
    RtfVerticalPosition position = RtfVerticalPosition::Normal;
    RtfCapitals capitals = RtfCapitals::AsWritten;
    uint16_t halfPoints = 24;
    int32_t color = -1;
    int32_t highlight = -1, background = -1;
    int32_t fontNumber = kNoFont;
};

struct Group {
    Destination destination = Destination::Text;
    int fallback = 1;  // \ucN: characters that follow a \uN in its place
    CharState chars;
    RtfParagraphFormat paragraph;
    bool inTable = false;  // \intbl: the paragraph lies in a table's cell
    // Inside an \object: its \result gives back the destination it replaced.
    bool inObject = false;
    Destination objectOuter = Destination::Skip;
};

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline int32_t Clamped(int64_t value, int64_t low, int64_t high) {
    return static_cast<int32_t>(std::clamp(value, low, high));
}

// What a control word does.
enum class WordKind : uint8_t {
    Unknown,
    Binary,
    Unicode,
    FallbackCount,
    CodePage,
    DefaultFont,
    ParagraphEnd,
    CellEnd,
    RowEnd,
    Character,
    Plain,
    Bold,
    Italic,
    Strike,
    Underline,
    UnderlineNone,
    FontSize,
    Color,
    Font,
    FontFamily,
    Red,
    Green,
    Blue,
    ParagraphDefaults,
    Align,
    LeftIndent,
    RightIndent,
    FirstLineIndent,
    InTable,
    FontTable,
    ColorTable,
    SkippedDestination,
    Hidden,
    Position,
    Capitals,
    Highlight,
    Background,
    Charset,
    FontCodePage,
    SpaceBefore,
    SpaceAfter,
    LineSpacing,
    LineMultiple,
    TabKind,
    TabStop,
    BarTab,
    RowDefaults,
    RowLeft,
    CellRight,
    Picture,
    PictureFormat,
    PictureSize,
    ShapePicture,
    Object,
    ObjectResult,
};

// The sizes of a \pict, by WordMeaning::value.
enum PictureSizeWord : uint16_t { PicW, PicH, PicWGoal, PicHGoal, PicScaleX, PicScaleY };

struct WordMeaning {
    WordKind kind = WordKind::Unknown;
    uint16_t value = 0;  // the character, code page (0: the parameter), family or alignment
};

// The words the reader knows, looked up once each.
WordMeaning MeaningOf(std::string_view word);

// How a paragraph ends.
enum class ParagraphEnd { Par, Cell, Final };

// A document read in one pass over its bytes.
class Reader {
public:
    // Below the document's own group nothing is text.
    explicit Reader(std::string_view in);

    RtfDocument Run();

private:
    Group& Current() { return groups_.back(); }
    bool InText() { return Current().destination == Destination::Text; }

    // A cap was met: what came before it is the document.
    void Cut() {
        doc_.truncated = true;
        ended_ = true;
    }

    // The tokenizer (rtf_reader.cpp).
    void Step();
    // The document's own bytes up to the next brace, backslash or line
    // break, taken at once.
    void PlainText();
    void ControlSequence();
    void ControlWord();
    void Word(std::string_view word, bool hasParam, int64_t param);
    void Byte(unsigned char b);
    void Unit(char16_t u);

    // A character that takes the place of the last \uN is passed over.
    bool SkippedAsFallback() {
        if (skipChars_ <= 0) return false;
        --skipChars_;
        return true;
    }

    // An index into the colour table; one no table can hold reads as none
    // (the text's own colour, no background).
    static int32_t ColorIndex(int64_t param) {
        return param >= 0 && param < static_cast<int64_t>(kMaxRtfTableEntries) ? int32_t(param) : -1;
    }

    // The code pages and the font and colour tables (rtf_code_pages.cpp).
    // The converter of a code page, opened once for the few a document uses.
    struct CodePageConverter {
        std::unique_ptr<CodePageDecoder> decoder;
        // The page reads the ASCII bytes as themselves: text of them is taken as it stands.
        bool asciiAsItself = false;
    };
    static constexpr size_t kMaxConverters = 8;
    // \fN in the font table: the font of that number is defined next.
    void StartFont(bool hasParam, int64_t param);
    // The font being defined ends (at its ";" or its group's end).
    void CommitFont();
    void CommitColor();
    CodePageConverter& DecoderFor(unsigned codePage);
    // The font of the current text: its own \f, else the document's \deff.
    const RtfFont* CurrentFont();
    // 8-bit text is converted in runs, so that a character of two bytes
    // (the Asian code pages) is read whole, in the code page of the font it
    // is written in.
    void Flush();

    // Pictures (rtf_pictures.cpp).
    // A picture's hex digits up to the next control, blanks between them.
    void PictureHex();
    // \pict: a picture of the document's text; one elsewhere (the copy of a
    // shape's picture for other readers, an object's data) is passed over.
    void StartPicture();
    void PictureSize(PictureSizeWord word, int64_t param);
    // The picture's group has ended: it takes its place in the text around it.
    void CommitPicture();

    // The document: runs, paragraphs and tables (rtf_document_builder.cpp).
    uint32_t CharFormatIndex();
    uint32_t ParagraphFormatIndex();
    // Text in the current look, at the end of the paragraph being read. A
    // paragraph break never lies inside one: one written as a character
    // reads as a line break.
    // Hidden text (\v) is left out. A picture's run is its own; false when
    // nothing was added.
    bool Append(std::u16string_view units, uint32_t picture = kNoPicture);
    void EndParagraph(ParagraphEnd end);
    // \row: text after the row's last \cell is a cell of its own.
    void EndRow();
    // The row's cells go into the table being read when they are as many as
    // its columns, else into a new table that follows it, so that every
    // table is a whole grid.
    void FinishRow();
    // The widths of the row's cells from their right edges, when every
    // cell has one and each lies right of the one before.
    std::vector<int32_t> RowWidths() const;
    // A paragraph outside any table, or the document's end: a row left open
    // is ended as \row would.
    void CloseTable();

    std::string_view in_;
    size_t pos_ = 0;
    bool ended_ = false;
    std::vector<Group> groups_;
    int skipChars_ = 0;
    unsigned documentCodePage_ = 1252;  // \ansicpgN
    // The converters of the code pages used last on this thread, the last at
    // the end: kept from one document to the next, as the system loads a
    // page's converter each time the first of it is opened.
    static inline thread_local std::vector<CodePageConverter> converters_;
    std::string pending_;
    bool pendingHigh_ = false;
    std::u16string scratch_;
    int32_t defaultFont_ = kNoFont;

    // The font and colour tables as they are read.
    bool fontOpen_ = false;
    int32_t fontNumber_ = 0;
    RtfFontFamily fontFamily_ = RtfFontFamily::Nil;
    int32_t fontCharset_ = -1;
    unsigned fontCodePage_ = 0;
    std::string fontName_;
    std::unordered_map<int32_t, int32_t> fontIndex_;  // font number: index in fonts
    RtfColor color_;

    struct FormatKey {
        uint64_t low = ~uint64_t(0), high = ~uint64_t(0);
        bool operator==(const FormatKey&) const = default;
    };
    struct FormatKeyHash {
        size_t operator()(const FormatKey& k) const {
            return std::hash<uint64_t>()(k.low * 0x9E3779B97F4A7C15ull ^ k.high);
        }
    };
    std::unordered_map<FormatKey, uint32_t, FormatKeyHash> charIndex_;
    std::unordered_map<std::string, uint32_t> paragraphIndex_;
    std::string paragraphKey_;
    FormatKey lastCharKey_;
    uint32_t lastCharIndex_ = 0;

    // The picture being read, and the depth of its group.
    RtfPicture picture_;
    int halfByte_ = -1;
    size_t pictureDepth_ = 0;
    RtfTabKind tabKind_ = RtfTabKind::Left;  // of the next \tx

    // The paragraph, row and table being read.
    uint32_t paragraphFirstRun_ = 0;
    bool rowOpen_ = false;
    size_t rowFirstParagraph_ = 0;
    uint32_t rowCells_ = 0, cell_ = 0;
    uint32_t table_ = kNotInTable;
    // The row's definition (\trowd): its left edge and its cells' right ones, twips.
    int32_t rowLeft_ = 0;
    std::vector<int32_t> rowRights_;

    RtfDocument doc_;
};

}  // namespace velm::rtf_reading
