/*
 * Reads RTF bytes into an RtfDocument: one UTF-16 text, runs that give slices of it a character
 * format, paragraphs that group runs and place them in table cells, and the font and colour
 * tables. ReadRtfDocument checks the header and cuts the input at maxInput, then a Reader walks
 * the bytes once. Step sends braces, control sequences and plain text to their handlers, and a
 * stack of Group records holds each group's destination, fallback count and look, copied at "{"
 * and dropped at "}". Plain 8-bit text waits in a buffer that Flush decodes through the current
 * code page before any change of look, so each run carries the look its text was written in. Caps
 * on depth, runs and paragraphs stop the walk through Cut and mark the document truncated.
 */
#include "engine/rtf_text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <unordered_map>

#include "platform/text.h"

namespace velm {
namespace {

// Longest control word and parameter the reader takes; the RTF
// specification allows 32 letters and a 16-bit signed parameter.
constexpr size_t kMaxWordLetters = 32;
// Digits past the tenth are still consumed by ControlWord but not added, so a parameter stays at
// most 9999999999 and never overflows int64_t before each use clamps it further.
constexpr size_t kMaxParamDigits = 10;
// A \ucN beyond this is no fallback any writer makes.
constexpr int kMaxFallbackChars = 16;
// The largest font size word processors take (1638 points) and the widest
// indent (22 inches), in half points and twips.
constexpr int64_t kMaxHalfPoints = 3276;
// 1638 points is 3276 half points, and 22 inches at 1440 twips each is 31680.
constexpr int64_t kMaxIndentTwips = 31680;

// Destinations whose text is not the document's.
constexpr std::array<std::string_view, 28> kSkippedDestinations = {"stylesheet",
                                                                   "info",
                                                                   "pict",
                                                                   "object",
                                                                   "listtable",
                                                                   "listoverridetable",
                                                                   "revtbl",
                                                                   "rsidtbl",
                                                                   "generator",
                                                                   "fldinst",
                                                                   "datafield",
                                                                   "themedata",
                                                                   "colorschememapping",
                                                                   "latentstyles",
                                                                   "datastore",
                                                                   "xmlnstbl",
                                                                   "filetbl",
                                                                   "nonshppict",
                                                                   "header",
                                                                   "footer",
                                                                   "headerl",
                                                                   "headerr",
                                                                   "headerf",
                                                                   "footerl",
                                                                   "footerr",
                                                                   "footerf",
                                                                   "bkmkstart",
                                                                   "bkmkend"};

// Words that set underlining; \ulnone and a parameter of 0 end it.
constexpr std::array<std::string_view, 18> kUnderlineWords = {
    "ul",    "uld",      "uldash",    "uldashd",    "uldashdd",  "uldb",       "ulhwave", "ulldash", "ulth",
    "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw",     "ulwave",  "ulhair"};

// A font-table family word; its RtfFontFamily travels through WordMeaning::value as a uint16_t and
// is cast back in Word.
struct FamilyWord {
    std::string_view word;
    RtfFontFamily family;
};
constexpr FamilyWord kFamilyWords[] = {{"fnil", RtfFontFamily::Nil},       {"froman", RtfFontFamily::Roman},
                                       {"fswiss", RtfFontFamily::Swiss},   {"fmodern", RtfFontFamily::Modern},
                                       {"fscript", RtfFontFamily::Script}, {"fdecor", RtfFontFamily::Decor},
                                       {"ftech", RtfFontFamily::Tech},     {"fbidi", RtfFontFamily::Bidi}};

// A control word that Word turns into the single UTF-16 unit given here.
struct Special {
    std::string_view word;
    char16_t unit;
};
// Control words that stand for one character.
constexpr Special kSpecials[] = {{"line", u'\u2028'},      {"tab", u'\t'},         {"nestcell", u'\t'},
                                 {"emdash", u'\u2014'},    {"endash", u'\u2013'},  {"bullet", u'\u2022'},
                                 {"lquote", u'\u2018'},    {"rquote", u'\u2019'},  {"ldblquote", u'\u201C'},
                                 {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'}, {"enspace", u'\u2002'},
                                 {"qmspace", u'\u2005'}};

// What the text of a group is.
enum class Destination : uint8_t { Text, Skip, FontTable, ColorTable };

// No \fN can produce this value, because font numbers are clamped to 0 and above; it marks text
// that takes the document's default font.
constexpr int32_t kNoFont = std::numeric_limits<int32_t>::min();

// The look of the text as the groups set it: the font by its number in the
// font table.
struct CharState {
    bool bold = false, italic = false, underline = false, strike = false;
    // The size in half points; \fs without a positive parameter also returns to this value.
    uint16_t halfPoints = 24;
    // An index into the colour table, -1 for the text's own colour; CharFormatIndex stores it plus
    // 1, so -1 packs as 0.
    int32_t color = -1;
    int32_t fontNumber = kNoFont;
};

// One level of the group stack. A new group copies its parent whole, so changes made inside it
// vanish at its "}".
struct Group {
    Destination destination = Destination::Text;
    int fallback = 1;  // \ucN: characters that follow a \uN in its place
    CharState chars;
    RtfParagraphFormat paragraph;
    bool inTable = false;  // \intbl: the paragraph lies in a table's cell
};

// ASCII only: a byte of 0x80 or above is neither a letter nor a digit and ends a word or
// parameter.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -1 for any other byte, which ends the two-digit scan of a \' escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clamps in 64 bits before narrowing, so \li9999999999 becomes 31680 rather than wrapping around.
int32_t Clamped(int64_t value, int64_t low, int64_t high) { return static_cast<int32_t>(std::clamp(value, low, high)); }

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
};

// What MeaningOf returns; Unknown with value 0 for any word not in the table.
struct WordMeaning {
    WordKind kind = WordKind::Unknown;
    uint16_t value = 0;  // the character, code page (0: the parameter), family or alignment
};

// The words the reader knows, looked up once each.
WordMeaning MeaningOf(std::string_view word) {
    // Built once, on the first call. Its keys view string literals and constexpr arrays that live
    // for the whole program.
    static const std::unordered_map<std::string_view, WordMeaning> known = [] {
        std::unordered_map<std::string_view, WordMeaning> m;
        auto add = [&](std::string_view w, WordKind k, uint16_t v = 0) { m.emplace(w, WordMeaning{k, v}); };
        add("bin", WordKind::Binary);
        add("u", WordKind::Unicode);
        add("uc", WordKind::FallbackCount);
        // Value 0 tells Word to take the code page from the parameter; the words below carry a
        // fixed page.
        add("ansicpg", WordKind::CodePage, 0);
        add("ansi", WordKind::CodePage, 1252);
        add("mac", WordKind::CodePage, 10000);
        add("pc", WordKind::CodePage, 437);
        add("pca", WordKind::CodePage, 850);
        add("deff", WordKind::DefaultFont);
        // A section or page break ends the paragraph the same way \par does.
        for (std::string_view w : {"par", "sect", "page"}) add(w, WordKind::ParagraphEnd);
        add("cell", WordKind::CellEnd);
        add("row", WordKind::RowEnd);
        for (const Special& s : kSpecials) add(s.word, WordKind::Character, s.unit);
        add("plain", WordKind::Plain);
        add("b", WordKind::Bold);
        add("i", WordKind::Italic);
        add("strike", WordKind::Strike);
        // Double strikethrough is read as plain strikethrough.
        add("striked", WordKind::Strike);
        for (std::string_view w : kUnderlineWords) add(w, WordKind::Underline);
        add("ulnone", WordKind::UnderlineNone);
        add("fs", WordKind::FontSize);
        add("cf", WordKind::Color);
        add("f", WordKind::Font);
        for (const FamilyWord& f : kFamilyWords) add(f.word, WordKind::FontFamily, uint16_t(f.family));
        add("red", WordKind::Red);
        add("green", WordKind::Green);
        add("blue", WordKind::Blue);
        add("pard", WordKind::ParagraphDefaults);
        add("ql", WordKind::Align, uint16_t(RtfAlignment::Left));
        add("qc", WordKind::Align, uint16_t(RtfAlignment::Center));
        add("qr", WordKind::Align, uint16_t(RtfAlignment::Right));
        add("qj", WordKind::Align, uint16_t(RtfAlignment::Justified));
        // Distributed alignment is read as justified.
        add("qd", WordKind::Align, uint16_t(RtfAlignment::Justified));
        for (std::string_view w : {"li", "lin"}) add(w, WordKind::LeftIndent);
        for (std::string_view w : {"ri", "rin"}) add(w, WordKind::RightIndent);
        add("fi", WordKind::FirstLineIndent);
        add("intbl", WordKind::InTable);
        add("fonttbl", WordKind::FontTable);
        add("colortbl", WordKind::ColorTable);
        // The match is exact, so a word cut short at 33 letters never matches an entry here.
        for (std::string_view w : kSkippedDestinations) add(w, WordKind::SkippedDestination);
        return m;
    }();
    auto it = known.find(word);
    return it == known.end() ? WordMeaning{} : it->second;
}

// How a paragraph ends.
enum class ParagraphEnd { Par, Cell, Final };

// The one-pass parser. It is run once per input, and Run hands over the document it built.
class Reader {
public:
    // Below the document's own group nothing is text.
    explicit Reader(std::string_view in) : in_(in) {
        // The bottom group skips its text, so bytes before the first "{" never reach the document.
        Group outside;
        outside.destination = Destination::Skip;
        groups_.push_back(outside);
        // Sets a default code page before any \ansicpg. It also creates the decoder, so Flush
        // always has one.
        SetCodePage(1252);
    }

    RtfDocument Run() {
        while (pos_ < in_.size() && !ended_) Step();
        // The last paragraph is filed first, so that a cell closing the input joins the row that
        // CloseTable then ends.
        EndParagraph(ParagraphEnd::Final);
        CloseTable();
        // Moves the document out, so a second Run would return an emptied one.
        return std::move(doc_);
    }

private:
    Group& Current() { return groups_.back(); }
    bool InText() { return Current().destination == Destination::Text; }

    // A cap was met: what came before it is the document.
    void Cut() {
        // ended_ stops Run's loop and makes Append drop any text that arrives after it.
        doc_.truncated = true;
        ended_ = true;
    }

    void Step() {
        const char c = in_[pos_];
        switch (c) {
            case '{':
                ++pos_;
                // Text read so far belongs to the look outside the new group.
                Flush();
                // groups_ counts the bottom group, so the document may nest groups to
                // kMaxRtfGroupDepth; the "{" beyond that ends reading.
                if (static_cast<int>(groups_.size()) > kMaxRtfGroupDepth) return Cut();
                skipChars_ = 0;
                if (groups_.size() == 1) {
                    // The document's own group starts fresh, in Text, instead of copying the
                    // bottom group's Skip.
                    groups_.push_back(Group{});
                } else {
                    groups_.push_back(Current());
                }
                return;
            case '}':
                ++pos_;
                Flush();
                skipChars_ = 0;
                // A font whose ";" never came is still filed when its group closes.
                if (Current().destination == Destination::FontTable) CommitFont();
                // ReadRtfDocument accepts only input whose first non-blank byte is "{", so here
                // the stack holds at least that group above the bottom one.
                groups_.pop_back();
                // The document's own group has closed: nothing after it is text.
                if (groups_.size() <= 1) ended_ = true;
                return;
            case '\\': ControlSequence(); return;
            case '\r':
            // Raw line breaks are not text in RTF, even in the middle of a sentence.
            case '\n': ++pos_; return;
            default:
                // Bytes being skipped as fallback, or bytes outside the text, go through Byte one
                // at a time, so the fallback counter and the tables see each one.
                if (skipChars_ > 0 || !InText()) {
                    ++pos_;
                    Byte(static_cast<unsigned char>(c));
                    return;
                }
                PlainText();
                return;
        }
    }

    // The document's own bytes up to the next brace, backslash or line
    // break, taken at once.
    void PlainText() {
        const size_t start = pos_;
        bool high = false;
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') break;
            // Any byte of 0x80 or above makes Flush use the decoder instead of its fast path.
            high |= static_cast<unsigned char>(c) >= 0x80;
            ++pos_;
        }
        pending_.append(in_.data() + start, pos_ - start);
        pendingHigh_ |= high;
    }

    void ControlSequence() {
        ++pos_;  // the backslash
        // A backslash at the very end of the input is dropped.
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (IsLetter(c)) {
            ControlWord();
            return;
        }
        // The control symbol is consumed here, whatever it turns out to be.
        ++pos_;
        // A \'hh escape takes at most two hex digits, so \'e9x gives the byte 0xE9 followed by
        // plain "x". The byte is decoded later, with the rest of its run.
        if (c == '\'') {
            int value = 0, digits = 0;
            while (digits < 2 && pos_ < in_.size() && HexValue(in_[pos_]) >= 0) {
                value = value * 16 + HexValue(in_[pos_++]);
                ++digits;
            }
            if (digits > 0) Byte(static_cast<unsigned char>(value));
            return;
        }
        if (SkippedAsFallback()) return;
        switch (c) {
            case '\\':
            case '{':
            // Escaped braces and backslashes are literal bytes of the text.
            case '}': Byte(static_cast<unsigned char>(c)); return;
            case '*':
                Flush();
                // The group's text is skipped from here on, unless a destination word after it,
                // such as \fonttbl, sets another destination.
                Current().destination = Destination::Skip;
                return;
            // \~ is a non-breaking space.
            case '~': Unit(u'\u00A0'); return;
            // \_ is a non-breaking hyphen.
            case '_': Unit(u'\u2011'); return;
            case '\r':
            case '\n':  // a backslash before a line break is a \par
                if (InText()) EndParagraph(ParagraphEnd::Par);
                return;
            default: return;  // \- optional hyphen, \| \: index marks
        }
    }

    void ControlWord() {
        const size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
        // Every letter is consumed, but at most 33 are kept. An over-long word then matches
        // nothing and reads as Unknown.
        const std::string_view word = in_.substr(start, std::min(pos_ - start, kMaxWordLetters + 1));
        bool negative = false, hasParam = false;
        int64_t param = 0;
        // A "-" is a sign only when a digit follows it. Otherwise it is left to Step as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        size_t digits = 0;
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            if (digits++ < kMaxParamDigits) param = param * 10 + (in_[pos_] - '0');
            hasParam = true;
            ++pos_;
        }
        if (negative) param = -param;
        // Only a space is swallowed as a delimiter. Any other byte after the word is read as text.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
        Word(word, hasParam, param);
    }

    void Word(std::string_view word, bool hasParam, int64_t param) {
        const WordMeaning meaning = MeaningOf(word);
        switch (meaning.kind) {
            case WordKind::Binary: {
                // Binary data: its bytes are passed over whatever they hold.
                const uint64_t length = hasParam && param > 0 ? static_cast<uint64_t>(param) : 0;
                pos_ += static_cast<size_t>(std::min<uint64_t>(length, in_.size() - pos_));
                return;
            }
            case WordKind::Unicode: {
                if (SkippedAsFallback()) return;
                // The parameter is a signed 16-bit number: code points above
                // 32767 are written negative.
                int64_t unit = param < 0 ? param + 65536 : param;
                // A parameter above 65535 becomes 0xFFFF. The unit is emitted before the skip
                // count is set, so it is not itself skipped.
                Unit(static_cast<char16_t>(std::clamp<int64_t>(unit, 0, 0xFFFF)));
                skipChars_ = Current().fallback;
                return;
            }
            case WordKind::FallbackCount:
                Current().fallback = static_cast<int>(std::clamp<int64_t>(param, 0, kMaxFallbackChars));
                return;
            default: break;
        }
        // Every remaining word counts as one fallback character, even when it is unknown.
        if (SkippedAsFallback()) return;
        // The 8-bit text before a word is in the look before it.
        Flush();
        // A word's switch: on without a parameter, off with 0.
        const bool on = !hasParam || param != 0;
        Group& g = Current();
        CharState& chars = g.chars;
        RtfParagraphFormat& paragraph = g.paragraph;
        const auto indent = [&] { return Clamped(param, -kMaxIndentTwips, kMaxIndentTwips); };
        switch (meaning.kind) {
            case WordKind::Unknown:
            case WordKind::Binary:
            case WordKind::Unicode:
            case WordKind::FallbackCount: return;
            case WordKind::CodePage:
                if (meaning.value == 0) {
                    // \ansicpg without a parameter in 1..65535 leaves the code page as it was.
                    if (param > 0 && param <= 65535) SetCodePage(static_cast<unsigned>(param));
                } else {
                    SetCodePage(meaning.value);
                }
                return;
            case WordKind::DefaultFont: defaultFont_ = Clamped(param, 0, std::numeric_limits<int32_t>::max()); return;
            // Breaks count only in the document's text.
            case WordKind::ParagraphEnd:
                // Breaks in skipped, font-table or colour-table groups do not end a paragraph.
                if (InText()) EndParagraph(ParagraphEnd::Par);
                return;
            case WordKind::CellEnd:
                if (InText()) EndParagraph(ParagraphEnd::Cell);
                return;
            case WordKind::RowEnd:
                if (InText()) EndRow();
                return;
            case WordKind::Character: Unit(static_cast<char16_t>(meaning.value)); return;

            // The look of the text.
            case WordKind::Plain: chars = CharState{}; return;
            case WordKind::Bold: chars.bold = on; return;
            case WordKind::Italic: chars.italic = on; return;
            case WordKind::Strike: chars.strike = on; return;
            case WordKind::Underline: chars.underline = on; return;
            case WordKind::UnderlineNone: chars.underline = false; return;
            case WordKind::FontSize:
                chars.halfPoints =
                    static_cast<uint16_t>(hasParam && param > 0 ? Clamped(param, 1, kMaxHalfPoints) : 24);
                return;
            case WordKind::Color:
                // An index no table can hold reads as the text's own colour.
                chars.color = param >= 0 && param < static_cast<int64_t>(kMaxRtfTableEntries) ? int32_t(param) : -1;
                return;
            case WordKind::Font:
                // Inside the font table, \fN begins the definition of font N instead of changing
                // the look.
                if (g.destination == Destination::FontTable) return StartFont(hasParam, param);
                // A bare \f drops the group's own font, so CharFormatIndex falls back to \deff.
                chars.fontNumber = hasParam ? Clamped(param, 0, std::numeric_limits<int32_t>::max()) : kNoFont;
                return;
            case WordKind::FontFamily:
                if (g.destination == Destination::FontTable) fontFamily_ = static_cast<RtfFontFamily>(meaning.value);
                return;
            case WordKind::Red:
            case WordKind::Green:
            case WordKind::Blue: {
                // Colour words outside the colour table are ignored.
                if (g.destination != Destination::ColorTable) return;
                const uint8_t value = static_cast<uint8_t>(Clamped(param, 0, 255));
                (meaning.kind == WordKind::Red     ? color_.red
                 : meaning.kind == WordKind::Green ? color_.green
                                                   : color_.blue) = value;
                // An entry with any component set is an explicit colour. An entry made of only ";"
                // stays automatic.
                color_.automatic = false;
                return;
            }

            // The paragraph's alignment, indents and place.
            case WordKind::ParagraphDefaults:
                // Paragraph settings are read when EndParagraph files the paragraph, so the last
                // ones given before \par apply to all of its text.
                paragraph = RtfParagraphFormat{};
                g.inTable = false;
                return;
            case WordKind::Align: paragraph.alignment = static_cast<RtfAlignment>(meaning.value); return;
            case WordKind::LeftIndent: paragraph.leftIndent = indent(); return;
            case WordKind::RightIndent: paragraph.rightIndent = indent(); return;
            case WordKind::FirstLineIndent: paragraph.firstLineIndent = indent(); return;
            case WordKind::InTable: g.inTable = true; return;

            // Destinations.
            case WordKind::FontTable: g.destination = Destination::FontTable; return;
            case WordKind::ColorTable:
                g.destination = Destination::ColorTable;
                // The first entry starts blank, so it is automatic unless colour words come before
                // its ";".
                color_ = RtfColor{};
                return;
            case WordKind::SkippedDestination: g.destination = Destination::Skip; return;
        }
    }

    // \fN in the font table: the font of that number is defined next.
    void StartFont(bool hasParam, int64_t param) {
        // A font still open, because its ";" never came, is filed before the next one begins.
        CommitFont();
        // Only a \f with a number opens a definition; bytes that follow a bare \f are dropped.
        fontOpen_ = hasParam;
        fontNumber_ = Clamped(param, 0, std::numeric_limits<int32_t>::max());
        fontFamily_ = RtfFontFamily::Nil;
    }

    // The font being defined ends (at its ";" or its group's end).
    void CommitFont() {
        if (!fontOpen_) return;
        fontOpen_ = false;
        std::u16string name;
        // The name is decoded with the code page in force when it ends.
        decoder_->DecodeAppend(fontName_, name);
        fontName_.clear();
        while (!name.empty() && name.back() == u' ') name.pop_back();
        while (!name.empty() && name.front() == u' ') name.erase(name.begin());
        // When a font number is defined twice, the first definition is kept.
        if (doc_.fonts.size() >= kMaxRtfTableEntries || fontIndex_.count(fontNumber_)) return;
        fontIndex_.emplace(fontNumber_, static_cast<int32_t>(doc_.fonts.size()));
        doc_.fonts.push_back({std::move(name), fontFamily_});
    }

    void CommitColor() {
        // Entries beyond the cap are dropped, but the entry being built is still cleared.
        if (doc_.colors.size() < kMaxRtfTableEntries) doc_.colors.push_back(color_);
        color_ = RtfColor{};
    }

    // A character that takes the place of the last \uN is passed over.
    bool SkippedAsFallback() {
        if (skipChars_ <= 0) return false;
        --skipChars_;
        return true;
    }

    void SetCodePage(unsigned codePage) {
        // Bytes already waiting are decoded with the old page before the decoder changes.
        Flush();
        // Naming the page already in use keeps the decoder and its ASCII test.
        if (decoder_ && decoder_->CodePage() == codePage) return;
        decoder_ = std::make_unique<CodePageDecoder>(codePage);
        // Where the page reads the ASCII bytes as themselves, text of them
        // is taken as it stands.
        std::string ascii(128, '\0');
        std::u16string same(128, u'\0');
        for (int i = 0; i < 128; ++i) {
            ascii[size_t(i)] = static_cast<char>(i);
            same[size_t(i)] = static_cast<char16_t>(i);
        }
        std::u16string decoded;
        decoder_->DecodeAppend(ascii, decoded);
        // When true, Flush copies pure-ASCII runs straight into UTF-16 without calling the
        // decoder.
        asciiAsItself_ = decoded == same;
    }

    void Byte(unsigned char b) {
        if (SkippedAsFallback()) return;
        switch (Current().destination) {
            case Destination::Text:
                pending_.push_back(static_cast<char>(b));
                pendingHigh_ |= b >= 0x80;
                return;
            case Destination::FontTable:
                if (!fontOpen_) return;
                // ";" ends the current font's name. Other bytes add to it, up to
                // kMaxRtfFontNameBytes.
                if (b == ';') return CommitFont();
                if (fontName_.size() < kMaxRtfFontNameBytes) fontName_.push_back(static_cast<char>(b));
                return;
            case Destination::ColorTable:
                // ";" ends a colour entry. Its components arrive as word parameters, so other
                // bytes carry nothing.
                if (b == ';') return CommitColor();
                return;
            case Destination::Skip: return;
        }
    }

    void Unit(char16_t u) {
        if (!InText()) return;
        // Bytes read before the unit are emitted first, so the order of the text holds.
        Flush();
        Append(std::u16string_view(&u, 1));
    }

    // 8-bit text is converted in runs, so that a character of two bytes
    // (the Asian code pages) is read whole.
    void Flush() {
        if (pending_.empty()) return;
        // Here every byte is below 0x80, so widening each char gives its UTF-16 unit.
        if (!pendingHigh_ && asciiAsItself_) {
            std::u16string& units = scratch_;
            units.assign(pending_.begin(), pending_.end());
            Append(units);
        } else {
            scratch_.clear();
            // Decoding the whole run at once keeps the two bytes of a double-byte character
            // together.
            decoder_->DecodeAppend(pending_, scratch_);
            Append(scratch_);
        }
        pending_.clear();
        pendingHigh_ = false;
    }

    uint32_t CharFormatIndex() {
        const CharState& c = Current().chars;
        // Text without a font of its own is in the document's default font.
        const int32_t number = c.fontNumber != kNoFont ? c.fontNumber : defaultFont_;
        int32_t font = -1;
        if (number != kNoFont) {
            auto it = fontIndex_.find(number);
            if (it != fontIndex_.end()) font = it->second;
        }
        // Flags are in bits 0-3, half points in bits 4-15 (3276 fits in 12 bits), colour + 1 in
        // bits 16-31 and font + 1 in bits 32-47. Plain bold 12-point text with no colour or font
        // gives 1 | 24 << 4 = 385.
        const uint64_t key = uint64_t(c.bold) | uint64_t(c.italic) << 1 | uint64_t(c.underline) << 2 |
                             uint64_t(c.strike) << 3 | uint64_t(c.halfPoints) << 4 |
                             uint64_t(uint16_t(c.color + 1)) << 16 | uint64_t(uint16_t(font + 1)) << 32;
        // Text in the same look as the last call skips the map lookup. The starting key sets bits
        // above 47, which no real key does.
        if (key == lastCharKey_) return lastCharIndex_;
        // A new look gets the next index in charFormats; a look seen before reuses its index.
        auto [it, added] = charIndex_.try_emplace(key, static_cast<uint32_t>(doc_.charFormats.size()));
        if (added) doc_.charFormats.push_back({c.bold, c.italic, c.underline, c.strike, c.halfPoints, c.color, font});
        lastCharKey_ = key;
        lastCharIndex_ = it->second;
        return it->second;
    }

    uint32_t ParagraphFormatIndex() {
        const RtfParagraphFormat& p = Current().paragraph;
        // Each indent is shifted by 32768 into 16 bits: -720 twips becomes 32048. The ±31680 clamp
        // keeps every value inside that range.
        auto part = [](int32_t twips) { return uint64_t(uint16_t(twips + 32768)); };
        const uint64_t key =
            uint64_t(p.alignment) | part(p.leftIndent) << 2 | part(p.rightIndent) << 18 | part(p.firstLineIndent) << 34;
        auto [it, added] = paragraphIndex_.try_emplace(key, static_cast<uint32_t>(doc_.paragraphFormats.size()));
        if (added) doc_.paragraphFormats.push_back(p);
        return it->second;
    }

    // Text in the current look, at the end of the paragraph being read. A
    // paragraph break never lies inside one: one written as a character
    // reads as a line break.
    void Append(std::u16string_view units) {
        if (units.empty() || ended_) return;
        const uint32_t format = CharFormatIndex();
        const uint32_t start = static_cast<uint32_t>(doc_.text.size());
        // A run is extended only when it is in the same format and already belongs to the
        // paragraph being read.
        const bool extends = doc_.runs.size() > paragraphFirstRun_ && doc_.runs.back().format == format;
        // Only a new run can break the run cap. Text that extends the last run always fits.
        if (!extends && doc_.runs.size() >= kMaxRtfRuns) return Cut();
        // Line breaks, and paragraph separators that arrive as characters, become line separators,
        // so only EndParagraph ever splits paragraphs.
        for (char16_t u : units) doc_.text.push_back(u == u'\n' || u == u'\r' || u == u'\u2029' ? u'\u2028' : u);
        if (extends) {
            doc_.runs.back().length += static_cast<uint32_t>(units.size());
        } else {
            doc_.runs.push_back({start, static_cast<uint32_t>(units.size()), format});
        }
    }

    void EndParagraph(ParagraphEnd end) {
        Flush();
        const bool empty = doc_.runs.size() == paragraphFirstRun_;
        // The end of input files the last paragraph only when it has text. \par and \cell file
        // empty paragraphs too.
        if (end == ParagraphEnd::Final && empty) return;
        if (doc_.paragraphs.size() >= kMaxRtfParagraphs) return Cut();
        RtfParagraph p;
        p.firstRun = paragraphFirstRun_;
        p.runCount = static_cast<uint32_t>(doc_.runs.size() - paragraphFirstRun_);
        p.format = ParagraphFormatIndex();
        // A paragraph lies in a cell if it ends with \cell, or if \intbl is in force when it ends
        // with \par.
        const bool inCell = end == ParagraphEnd::Cell || Current().inTable;
        if (inCell) {
            if (!rowOpen_) {
                // The first paragraph of a cell opens the row and remembers where the row's
                // paragraphs begin.
                rowOpen_ = true;
                rowFirstParagraph_ = doc_.paragraphs.size();
            }
            p.cell = cell_;
            rowCells_ = std::max(rowCells_, cell_ + 1);
            // Cells beyond the widest table a word processor makes join its last.
            if (end == ParagraphEnd::Cell) cell_ = std::min(cell_ + 1, kMaxRtfTableColumns - 1);
        } else {
            // The open row is closed before this paragraph is added, so the row's range of
            // paragraphs leaves it out.
            CloseTable();
        }
        doc_.paragraphs.push_back(p);
        paragraphFirstRun_ = static_cast<uint32_t>(doc_.runs.size());
    }

    // \row: text after the row's last \cell is a cell of its own.
    void EndRow() {
        Flush();
        // Text after the last \cell becomes one more cell. When nothing follows the last \cell, no
        // empty cell is added.
        if (doc_.runs.size() > paragraphFirstRun_) EndParagraph(ParagraphEnd::Cell);
        FinishRow();
    }

    // The row's cells go into the table being read when they are as many as
    // its columns, else into a new table that follows it, so that every
    // table is a whole grid.
    void FinishRow() {
        if (!rowOpen_) return;
        // A row of 3 cells followed by a row of 2 gives two tables, each a whole grid.
        if (table_ == kNotInTable || doc_.tables[table_].columns != rowCells_) {
            table_ = static_cast<uint32_t>(doc_.tables.size());
            doc_.tables.push_back({0, rowCells_});
        }
        const uint32_t row = doc_.tables[table_].rows++;
        // Every paragraph from the row's first onward gets its table and row; cell numbers were
        // set as each paragraph was filed.
        for (size_t i = rowFirstParagraph_; i < doc_.paragraphs.size(); ++i) {
            doc_.paragraphs[i].table = table_;
            doc_.paragraphs[i].row = row;
        }
        rowOpen_ = false;
        rowCells_ = 0;
        cell_ = 0;
    }

    // A paragraph outside any table, or the document's end: a row left open
    // is ended as \row would.
    void CloseTable() {
        FinishRow();
        table_ = kNotInTable;
    }

    std::string_view in_;
    size_t pos_ = 0;
    bool ended_ = false;
    std::vector<Group> groups_;
    int skipChars_ = 0;
    std::unique_ptr<CodePageDecoder> decoder_;
    bool asciiAsItself_ = false;
    // 8-bit bytes not yet decoded. Flush empties the buffer before each change of look,
    // destination, code page or paragraph.
    std::string pending_;
    bool pendingHigh_ = false;
    std::u16string scratch_;
    int32_t defaultFont_ = kNoFont;

    // The font and colour tables as they are read.
    bool fontOpen_ = false;
    int32_t fontNumber_ = 0;
    RtfFontFamily fontFamily_ = RtfFontFamily::Nil;
    std::string fontName_;
    std::unordered_map<int32_t, int32_t> fontIndex_;  // font number: index in fonts
    RtfColor color_;

    std::unordered_map<uint64_t, uint32_t> charIndex_, paragraphIndex_;
    // A key no look can produce, so the first call always goes through the map.
    uint64_t lastCharKey_ = ~uint64_t(0);
    uint32_t lastCharIndex_ = 0;

    // The paragraph, row and table being read.
    uint32_t paragraphFirstRun_ = 0;
    // A row is open from its first cell paragraph until FinishRow files it.
    bool rowOpen_ = false;
    size_t rowFirstParagraph_ = 0;
    // rowCells_ is the widest cell index seen in the row plus 1; cell_ is the cell the next
    // paragraph goes into.
    uint32_t rowCells_ = 0, cell_ = 0;
    // The table that rows of the same width are added to; kNotInTable after a paragraph outside
    // any table.
    uint32_t table_ = kNotInTable;

    RtfDocument doc_;
};

}  // namespace

std::u16string_view RtfDocument::RunText(const RtfRun& run) const {
    // Append builds every run inside text, so the slice lies inside it.
    return std::u16string_view(text).substr(run.start, run.length);
}

std::u16string RtfDocument::ParagraphText(const RtfParagraph& paragraph) const {
    std::u16string out;
    // A paragraph's runs are consecutive in runs, so their texts are joined in order.
    for (uint32_t r = paragraph.firstRun; r < paragraph.firstRun + paragraph.runCount; ++r) out += RunText(runs[r]);
    return out;
}

const RtfColor* RtfDocument::ColorOf(const RtfCharFormat& format) const {
    // Null when the index is out of range or points to an automatic entry, which means the
    // reader's default colour.
    if (format.color < 0 || static_cast<size_t>(format.color) >= colors.size()) return nullptr;
    const RtfColor& c = colors[static_cast<size_t>(format.color)];
    return c.automatic ? nullptr : &c;
}

const RtfFont* RtfDocument::FontOf(const RtfCharFormat& format) const {
    // Null for font -1, the value given to text whose font number has no table entry.
    if (format.font < 0 || static_cast<size_t>(format.font) >= fonts.size()) return nullptr;
    return &fonts[static_cast<size_t>(format.font)];
}

size_t RtfDocument::Footprint() const {
    // Counts the bytes the stored elements take, not the capacity the vectors have reserved.
    size_t bytes = text.size() * sizeof(char16_t) + runs.size() * sizeof(RtfRun) +
                   paragraphs.size() * sizeof(RtfParagraph) + charFormats.size() * sizeof(RtfCharFormat) +
                   paragraphFormats.size() * sizeof(RtfParagraphFormat) + colors.size() * sizeof(RtfColor) +
                   tables.size() * sizeof(RtfTable);
    // A font's name is counted on top of the RtfFont itself.
    for (const RtfFont& f : fonts) bytes += sizeof(RtfFont) + f.name.size() * sizeof(char16_t);
    return bytes;
}

bool LooksLikeRtf(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    // substr stops at the end of the input, so short input simply fails the comparison.
    return bytes.substr(i, 5) == "{\\rtf";
}

std::optional<RtfDocument> ReadRtfDocument(std::string_view rtf, size_t maxInput) {
    if (!LooksLikeRtf(rtf)) return std::nullopt;
    // Input longer than maxInput is read only up to maxInput, and the result is marked truncated
    // even when the reader met no cap.
    const bool cut = rtf.size() > maxInput;
    Reader reader(rtf.substr(0, std::min(rtf.size(), maxInput)));
    RtfDocument doc = reader.Run();
    if (cut) doc.truncated = true;
    return doc;
}

}  // namespace velm
