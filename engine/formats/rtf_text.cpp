#include "engine/formats/rtf_text.h"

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
constexpr size_t kMaxParamDigits = 10;
// A \ucN beyond this is no fallback any writer makes.
constexpr int kMaxFallbackChars = 16;
// The largest font size word processors take (1638 points) and the widest
// indent (22 inches), in half points and twips.
constexpr int64_t kMaxHalfPoints = 3276;
constexpr int64_t kMaxIndentTwips = 31680;

// Destinations whose text is not the document's.
constexpr std::array<std::string_view, 27> kSkippedDestinations = {
    "stylesheet",   "info",      "objdata",  "listtable", "listoverridetable", "revtbl",
    "rsidtbl",      "generator", "fldinst",  "datafield", "themedata",         "colorschememapping",
    "latentstyles", "datastore", "xmlnstbl", "filetbl",   "nonshppict",        "header",
    "footer",       "headerl",   "headerr",  "headerf",   "footerl",           "footerr",
    "footerf",      "bkmkstart", "bkmkend"};

// Words that set underlining; \ulnone and a parameter of 0 end it.
constexpr std::array<std::string_view, 18> kUnderlineWords = {
    "ul",    "uld",      "uldash",    "uldashd",    "uldashdd",  "uldb",       "ulhwave", "ulldash", "ulth",
    "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw",     "ulwave",  "ulhair"};

struct FamilyWord {
    std::string_view word;
    RtfFontFamily family;
};
constexpr FamilyWord kFamilyWords[] = {{"fnil", RtfFontFamily::Nil},       {"froman", RtfFontFamily::Roman},
                                       {"fswiss", RtfFontFamily::Swiss},   {"fmodern", RtfFontFamily::Modern},
                                       {"fscript", RtfFontFamily::Script}, {"fdecor", RtfFontFamily::Decor},
                                       {"ftech", RtfFontFamily::Tech},     {"fbidi", RtfFontFamily::Bidi}};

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

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters of the Symbol font from 0x20 on, in Unicode.
constexpr char16_t kSymbolFont[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0xF07F, 0xF080, 0xF081,
    0xF082, 0xF083, 0xF084, 0xF085, 0xF086, 0xF087, 0xF088, 0xF089, 0xF08A, 0xF08B, 0xF08C, 0xF08D, 0xF08E, 0xF08F,
    0xF090, 0xF091, 0xF092, 0xF093, 0xF094, 0xF095, 0xF096, 0xF097, 0xF098, 0xF099, 0xF09A, 0xF09B, 0xF09C, 0xF09D,
    0xF09E, 0xF09F, 0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
    0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260,
    0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F,
    0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9,
    0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0xF0F0, 0x232A,
    0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0xF0FF,
};

// Common list bullets of the Wingdings font.
struct WingdingsBullet {
    unsigned char byte;
    char16_t unit;
};
constexpr WingdingsBullet kWingdingsBullets[] = {{0x6C, u'\u25CF'}, {0x6E, u'\u25A0'}, {0x71, u'\u2751'},
                                                 {0x76, u'\u2756'}, {0xA7, u'\u25AA'}, {0xA8, u'\u25FB'},
                                                 {0xD8, u'\u27A2'}, {0xFC, u'\u2713'}};

bool SameLetters(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A byte of a symbol font (\fcharset2): the Symbol font's characters and
// the Wingdings bullets as Unicode has them; others as the font's own
// characters (U+F000 and on), as Windows reads them.
char16_t SymbolFontCharacter(unsigned char b, std::u16string_view font) {
    if (SameLetters(font, u"Symbol")) return b >= 0x20 ? kSymbolFont[b - 0x20] : char16_t(b);
    if (SameLetters(font, u"Wingdings"))
        for (const WingdingsBullet& w : kWingdingsBullets)
            if (w.byte == b) return w.unit;
    return b < 0x20 ? char16_t(b) : char16_t(0xF000 + b);
}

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
WordMeaning MeaningOf(std::string_view word) {
    static const std::unordered_map<std::string_view, WordMeaning> known = [] {
        std::unordered_map<std::string_view, WordMeaning> m;
        auto add = [&](std::string_view w, WordKind k, uint16_t v = 0) { m.emplace(w, WordMeaning{k, v}); };
        add("bin", WordKind::Binary);
        add("u", WordKind::Unicode);
        add("uc", WordKind::FallbackCount);
        add("ansicpg", WordKind::CodePage, 0);
        add("ansi", WordKind::CodePage, 1252);
        add("mac", WordKind::CodePage, 10000);
        add("pc", WordKind::CodePage, 437);
        add("pca", WordKind::CodePage, 850);
        add("deff", WordKind::DefaultFont);
        for (std::string_view w : {"par", "sect", "page"}) add(w, WordKind::ParagraphEnd);
        add("cell", WordKind::CellEnd);
        add("row", WordKind::RowEnd);
        for (const Special& s : kSpecials) add(s.word, WordKind::Character, s.unit);
        add("plain", WordKind::Plain);
        add("b", WordKind::Bold);
        add("i", WordKind::Italic);
        add("strike", WordKind::Strike);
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
        add("qd", WordKind::Align, uint16_t(RtfAlignment::Justified));
        for (std::string_view w : {"li", "lin"}) add(w, WordKind::LeftIndent);
        for (std::string_view w : {"ri", "rin"}) add(w, WordKind::RightIndent);
        add("fi", WordKind::FirstLineIndent);
        add("intbl", WordKind::InTable);
        add("fonttbl", WordKind::FontTable);
        add("colortbl", WordKind::ColorTable);
        for (std::string_view w : kSkippedDestinations) add(w, WordKind::SkippedDestination);
        add("v", WordKind::Hidden);
        add("nosupersub", WordKind::Position, uint16_t(RtfVerticalPosition::Normal));
        add("sub", WordKind::Position, uint16_t(RtfVerticalPosition::Subscript));
        add("super", WordKind::Position, uint16_t(RtfVerticalPosition::Superscript));
        add("caps", WordKind::Capitals, uint16_t(RtfCapitals::All));
        add("scaps", WordKind::Capitals, uint16_t(RtfCapitals::Small));
        add("highlight", WordKind::Highlight);
        add("cb", WordKind::Background);
        add("chcbpat", WordKind::Background);
        add("fcharset", WordKind::Charset);
        add("cpg", WordKind::FontCodePage);
        add("sb", WordKind::SpaceBefore);
        add("sa", WordKind::SpaceAfter);
        add("sl", WordKind::LineSpacing);
        add("slmult", WordKind::LineMultiple);
        add("tqc", WordKind::TabKind, uint16_t(RtfTabKind::Center));
        add("tqr", WordKind::TabKind, uint16_t(RtfTabKind::Right));
        add("tqdec", WordKind::TabKind, uint16_t(RtfTabKind::Decimal));
        add("tx", WordKind::TabStop);
        add("tb", WordKind::BarTab);
        add("trowd", WordKind::RowDefaults);
        add("trleft", WordKind::RowLeft);
        add("cellx", WordKind::CellRight);
        add("pict", WordKind::Picture);
        add("pngblip", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Png));
        add("jpegblip", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Jpeg));
        add("emfblip", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Emf));
        add("wmetafile", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Wmf));
        add("pmmetafile", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Wmf));
        add("macpict", WordKind::PictureFormat, uint16_t(RtfPictureFormat::MacPict));
        add("dibitmap", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Bitmap));
        add("wbitmap", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Bitmap));
        add("picw", WordKind::PictureSize, PicW);
        add("pich", WordKind::PictureSize, PicH);
        add("picwgoal", WordKind::PictureSize, PicWGoal);
        add("pichgoal", WordKind::PictureSize, PicHGoal);
        add("picscalex", WordKind::PictureSize, PicScaleX);
        add("picscaley", WordKind::PictureSize, PicScaleY);
        add("shppict", WordKind::ShapePicture);
        add("object", WordKind::Object);
        add("result", WordKind::ObjectResult);
        return m;
    }();
    auto it = known.find(word);
    return it == known.end() ? WordMeaning{} : it->second;
}

// How a paragraph ends.
enum class ParagraphEnd { Par, Cell, Final };

class Reader {
public:
    // Below the document's own group nothing is text.
    explicit Reader(std::string_view in) : in_(in) {
        Group outside;
        outside.destination = Destination::Skip;
        groups_.push_back(outside);
    }

    RtfDocument Run() {
        while (pos_ < in_.size() && !ended_) Step();
        EndParagraph(ParagraphEnd::Final);
        CloseTable();
        return std::move(doc_);
    }

private:
    Group& Current() { return groups_.back(); }
    bool InText() { return Current().destination == Destination::Text; }

    // A cap was met: what came before it is the document.
    void Cut() {
        doc_.truncated = true;
        ended_ = true;
    }

    void Step() {
        const char c = in_[pos_];
        switch (c) {
            case '{':
                ++pos_;
                Flush();
                if (static_cast<int>(groups_.size()) > kMaxRtfGroupDepth) return Cut();
                skipChars_ = 0;
                if (groups_.size() == 1) {
                    groups_.push_back(Group{});
                } else {
                    groups_.push_back(Current());
                }
                return;
            case '}':
                ++pos_;
                Flush();
                skipChars_ = 0;
                if (Current().destination == Destination::FontTable) CommitFont();
                if (Current().destination == Destination::Picture && groups_.size() == pictureDepth_) {
                    groups_.pop_back();
                    CommitPicture();
                } else {
                    groups_.pop_back();
                }
                // The document's own group has closed: nothing after it is text.
                if (groups_.size() <= 1) ended_ = true;
                return;
            case '\\': ControlSequence(); return;
            case '\r':
            case '\n': ++pos_; return;
            default:
                if (skipChars_ == 0 && Current().destination == Destination::Picture) {
                    PictureHex();
                    return;
                }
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
            high |= static_cast<unsigned char>(c) >= 0x80;
            ++pos_;
        }
        pending_.append(in_.data() + start, pos_ - start);
        pendingHigh_ |= high;
    }

    // A picture's hex digits up to the next control, blanks between them.
    void PictureHex() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            const int value = HexValue(c);
            if (value >= 0) {
                if (halfByte_ < 0) {
                    halfByte_ = value;
                } else {
                    picture_.data.push_back(static_cast<char>(halfByte_ << 4 | value));
                    halfByte_ = -1;
                }
            } else if (c == '{' || c == '}' || c == '\\') {
                return;
            }
            ++pos_;
        }
    }

    void ControlSequence() {
        ++pos_;  // the backslash
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (IsLetter(c)) {
            ControlWord();
            return;
        }
        ++pos_;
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
            case '}': Byte(static_cast<unsigned char>(c)); return;
            case '*':
                Flush();
                Current().destination = Destination::Skip;
                return;
            case '~': Unit(u'\u00A0'); return;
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
        const std::string_view word = in_.substr(start, std::min(pos_ - start, kMaxWordLetters + 1));
        bool negative = false, hasParam = false;
        int64_t param = 0;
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
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
        Word(word, hasParam, param);
    }

    void Word(std::string_view word, bool hasParam, int64_t param) {
        const WordMeaning meaning = MeaningOf(word);
        switch (meaning.kind) {
            case WordKind::Binary: {
                // Binary data: a picture's bytes, else passed over whatever they hold.
                const uint64_t length = hasParam && param > 0 ? static_cast<uint64_t>(param) : 0;
                const size_t taken = static_cast<size_t>(std::min<uint64_t>(length, in_.size() - pos_));
                if (Current().destination == Destination::Picture) picture_.data.append(in_.data() + pos_, taken);
                pos_ += taken;
                return;
            }
            case WordKind::Unicode: {
                if (SkippedAsFallback()) return;
                // The parameter is a signed 16-bit number: code points above
                // 32767 are written negative.
                int64_t unit = param < 0 ? param + 65536 : param;
                Unit(static_cast<char16_t>(std::clamp<int64_t>(unit, 0, 0xFFFF)));
                skipChars_ = Current().fallback;
                return;
            }
            case WordKind::FallbackCount:
                Current().fallback = static_cast<int>(std::clamp<int64_t>(param, 0, kMaxFallbackChars));
                return;
            default: break;
        }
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
                    if (param > 0 && param <= 65535) documentCodePage_ = static_cast<unsigned>(param);
                } else {
                    documentCodePage_ = meaning.value;
                }
                return;
            case WordKind::DefaultFont: defaultFont_ = Clamped(param, 0, std::numeric_limits<int32_t>::max()); return;
            // Breaks count only in the document's text.
            case WordKind::ParagraphEnd:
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
            case WordKind::Hidden: chars.hidden = on; return;
            case WordKind::Position:
                chars.position = on ? static_cast<RtfVerticalPosition>(meaning.value) : RtfVerticalPosition::Normal;
                return;
            case WordKind::Capitals:
                chars.capitals = on ? static_cast<RtfCapitals>(meaning.value) : RtfCapitals::AsWritten;
                return;
            case WordKind::Highlight: chars.highlight = ColorIndex(param); return;
            case WordKind::Background: chars.background = ColorIndex(param); return;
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
                chars.color = ColorIndex(param);
                return;
            case WordKind::Font:
                if (g.destination == Destination::FontTable) return StartFont(hasParam, param);
                chars.fontNumber = hasParam ? Clamped(param, 0, std::numeric_limits<int32_t>::max()) : kNoFont;
                return;
            case WordKind::FontFamily:
                if (g.destination == Destination::FontTable) fontFamily_ = static_cast<RtfFontFamily>(meaning.value);
                return;
            case WordKind::Charset:
                if (g.destination == Destination::FontTable) fontCharset_ = Clamped(param, 0, 255);
                return;
            case WordKind::FontCodePage:
                if (g.destination == Destination::FontTable && param > 0 && param <= 65535)
                    fontCodePage_ = static_cast<unsigned>(param);
                return;
            case WordKind::Red:
            case WordKind::Green:
            case WordKind::Blue: {
                if (g.destination != Destination::ColorTable) return;
                const uint8_t value = static_cast<uint8_t>(Clamped(param, 0, 255));
                (meaning.kind == WordKind::Red     ? color_.red
                 : meaning.kind == WordKind::Green ? color_.green
                                                   : color_.blue) = value;
                color_.automatic = false;
                return;
            }

            // The paragraph's alignment, indents and place.
            case WordKind::ParagraphDefaults:
                paragraph = RtfParagraphFormat{};
                tabKind_ = RtfTabKind::Left;
                g.inTable = false;
                return;
            case WordKind::Align: paragraph.alignment = static_cast<RtfAlignment>(meaning.value); return;
            case WordKind::LeftIndent: paragraph.leftIndent = indent(); return;
            case WordKind::RightIndent: paragraph.rightIndent = indent(); return;
            case WordKind::FirstLineIndent: paragraph.firstLineIndent = indent(); return;
            case WordKind::SpaceBefore: paragraph.spaceBefore = Clamped(param, 0, kMaxIndentTwips); return;
            case WordKind::SpaceAfter: paragraph.spaceAfter = Clamped(param, 0, kMaxIndentTwips); return;
            case WordKind::LineSpacing: paragraph.lineSpacing = indent(); return;
            case WordKind::LineMultiple: paragraph.lineMultiple = on; return;
            case WordKind::TabKind: tabKind_ = static_cast<RtfTabKind>(meaning.value); return;
            case WordKind::TabStop:
                if (paragraph.tabs.size() < kMaxRtfTabStops)
                    paragraph.tabs.push_back({Clamped(param, 0, kMaxIndentTwips), tabKind_});
                tabKind_ = RtfTabKind::Left;
                return;
            case WordKind::BarTab: tabKind_ = RtfTabKind::Left; return;
            case WordKind::InTable: g.inTable = true; return;

            // The row being defined: its left edge and its cells' right ones.
            case WordKind::RowDefaults:
                rowLeft_ = 0;
                rowRights_.clear();
                return;
            case WordKind::RowLeft: rowLeft_ = indent(); return;
            case WordKind::CellRight:
                if (rowRights_.size() < kMaxRtfTableColumns)
                    rowRights_.push_back(Clamped(param, -kMaxIndentTwips, 2 * kMaxIndentTwips));
                return;

            // Pictures and the objects that show one.
            case WordKind::Picture: return StartPicture();
            case WordKind::PictureFormat:
                if (g.destination == Destination::Picture)
                    picture_.format = static_cast<RtfPictureFormat>(meaning.value);
                return;
            case WordKind::PictureSize:
                if (g.destination == Destination::Picture)
                    PictureSize(static_cast<PictureSizeWord>(meaning.value), param);
                return;
            case WordKind::ShapePicture:
                // The picture of a shape, which readers that know none of
                // shapes are to pass over (\*): its text is the text around it.
                g.destination = groups_.size() >= 2 ? groups_[groups_.size() - 2].destination : Destination::Skip;
                return;
            case WordKind::Object:
                g.inObject = true;
                g.objectOuter = g.destination;
                g.destination = Destination::Skip;
                return;
            case WordKind::ObjectResult:
                if (!g.inObject) return;
                g.inObject = false;
                g.destination = g.objectOuter;
                return;

            // Destinations.
            case WordKind::FontTable: g.destination = Destination::FontTable; return;
            case WordKind::ColorTable:
                g.destination = Destination::ColorTable;
                color_ = RtfColor{};
                return;
            case WordKind::SkippedDestination: g.destination = Destination::Skip; return;
        }
    }

    // \fN in the font table: the font of that number is defined next.
    void StartFont(bool hasParam, int64_t param) {
        CommitFont();
        fontOpen_ = hasParam;
        fontNumber_ = Clamped(param, 0, std::numeric_limits<int32_t>::max());
        fontFamily_ = RtfFontFamily::Nil;
        fontCharset_ = -1;
        fontCodePage_ = 0;
    }

    // The font being defined ends (at its ";" or its group's end).
    void CommitFont() {
        if (!fontOpen_) return;
        fontOpen_ = false;
        const unsigned codePage = fontCodePage_ ? fontCodePage_ : CodePageOfCharset(fontCharset_);
        // A symbol font's name is in the document's code page like any other.
        const unsigned nameCodePage = codePage && codePage != kRtfSymbolCodePage ? codePage : documentCodePage_;
        std::u16string name;
        DecoderFor(nameCodePage).decoder->DecodeAppend(fontName_, name);
        fontName_.clear();
        while (!name.empty() && name.back() == u' ') name.pop_back();
        while (!name.empty() && name.front() == u' ') name.erase(name.begin());
        if (doc_.fonts.size() >= kMaxRtfTableEntries || fontIndex_.count(fontNumber_)) return;
        fontIndex_.emplace(fontNumber_, static_cast<int32_t>(doc_.fonts.size()));
        doc_.fonts.push_back({std::move(name), fontFamily_, fontCharset_, codePage});
    }

    void CommitColor() {
        if (doc_.colors.size() < kMaxRtfTableEntries) doc_.colors.push_back(color_);
        color_ = RtfColor{};
    }

    // A character that takes the place of the last \uN is passed over.
    bool SkippedAsFallback() {
        if (skipChars_ <= 0) return false;
        --skipChars_;
        return true;
    }

    // The converter of a code page, opened once for the few a document uses.
    struct CodePageConverter {
        std::unique_ptr<CodePageDecoder> decoder;
        // The page reads the ASCII bytes as themselves: text of them is taken as it stands.
        bool asciiAsItself = false;
    };
    static constexpr size_t kMaxConverters = 8;

    CodePageConverter& DecoderFor(unsigned codePage) {
        for (size_t i = 0; i < converters_.size(); ++i) {
            if (converters_[i].decoder->CodePage() != codePage) continue;
            // The one used last is found first.
            if (i + 1 != converters_.size())
                std::rotate(converters_.begin() + i, converters_.begin() + i + 1, converters_.end());
            return converters_.back();
        }
        if (converters_.size() >= kMaxConverters) converters_.erase(converters_.begin());
        CodePageConverter c;
        c.decoder = std::make_unique<CodePageDecoder>(codePage);
        std::string ascii(128, '\0');
        std::u16string same(128, u'\0');
        for (int i = 0; i < 128; ++i) {
            ascii[size_t(i)] = static_cast<char>(i);
            same[size_t(i)] = static_cast<char16_t>(i);
        }
        std::u16string decoded;
        c.decoder->DecodeAppend(ascii, decoded);
        c.asciiAsItself = decoded == same;
        converters_.push_back(std::move(c));
        return converters_.back();
    }

    // The font of the current text: its own \f, else the document's \deff.
    const RtfFont* CurrentFont() {
        const int32_t number = Current().chars.fontNumber != kNoFont ? Current().chars.fontNumber : defaultFont_;
        if (number == kNoFont) return nullptr;
        auto it = fontIndex_.find(number);
        return it == fontIndex_.end() ? nullptr : &doc_.fonts[size_t(it->second)];
    }

    // An index into the colour table; one no table can hold reads as none
    // (the text's own colour, no background).
    static int32_t ColorIndex(int64_t param) {
        return param >= 0 && param < static_cast<int64_t>(kMaxRtfTableEntries) ? int32_t(param) : -1;
    }

    // \pict: a picture of the document's text; one elsewhere (the copy of a
    // shape's picture for other readers, an object's data) is passed over.
    void StartPicture() {
        Group& g = Current();
        if (g.destination != Destination::Text || doc_.pictures.size() >= kMaxRtfPictures) {
            g.destination = Destination::Skip;
            return;
        }
        g.destination = Destination::Picture;
        picture_ = RtfPicture{};
        halfByte_ = -1;
        pictureDepth_ = groups_.size();
    }

    void PictureSize(PictureSizeWord word, int64_t param) {
        const int32_t size = Clamped(param, 0, std::numeric_limits<int32_t>::max());
        switch (word) {
            case PicW: picture_.width = size; return;
            case PicH: picture_.height = size; return;
            case PicWGoal: picture_.goalWidth = size; return;
            case PicHGoal: picture_.goalHeight = size; return;
            case PicScaleX: picture_.scaleX = size; return;
            case PicScaleY: picture_.scaleY = size; return;
        }
    }

    // The picture's group has ended: it takes its place in the text around it.
    void CommitPicture() {
        pictureDepth_ = 0;
        if (!InText() || Current().chars.hidden || ended_) return;
        const uint32_t index = static_cast<uint32_t>(doc_.pictures.size());
        if (!Append(std::u16string_view(u"\uFFFC", 1), index)) return;
        doc_.pictures.push_back(std::move(picture_));
        picture_ = RtfPicture{};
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
                if (b == ';') return CommitFont();
                if (fontName_.size() < kMaxRtfFontNameBytes) fontName_.push_back(static_cast<char>(b));
                return;
            case Destination::ColorTable:
                if (b == ';') return CommitColor();
                return;
            case Destination::Skip:
            case Destination::Picture: return;
        }
    }

    void Unit(char16_t u) {
        if (!InText()) return;
        Flush();
        Append(std::u16string_view(&u, 1));
    }

    // 8-bit text is converted in runs, so that a character of two bytes
    // (the Asian code pages) is read whole, in the code page of the font it
    // is written in.
    void Flush() {
        if (pending_.empty()) return;
        const RtfFont* font = CurrentFont();
        const unsigned codePage = font && font->codePage ? font->codePage : documentCodePage_;
        scratch_.clear();
        // Only a symbol font's own bytes are its characters.
        if (font && font->codePage == kRtfSymbolCodePage) {
            for (char b : pending_) scratch_.push_back(SymbolFontCharacter(static_cast<unsigned char>(b), font->name));
        } else {
            CodePageConverter& converter = DecoderFor(codePage);
            if (!pendingHigh_ && converter.asciiAsItself)
                scratch_.assign(pending_.begin(), pending_.end());
            else
                converter.decoder->DecodeAppend(pending_, scratch_);
        }
        Append(scratch_);
        pending_.clear();
        pendingHigh_ = false;
    }

    uint32_t CharFormatIndex() {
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
        if (key == lastCharKey_) return lastCharIndex_;
        auto [it, added] = charIndex_.try_emplace(key, static_cast<uint32_t>(doc_.charFormats.size()));
        if (added) doc_.charFormats.push_back(format);
        lastCharKey_ = key;
        lastCharIndex_ = it->second;
        return it->second;
    }

    uint32_t ParagraphFormatIndex() {
        const RtfParagraphFormat& p = Current().paragraph;
        std::string& key = paragraphKey_;
        key.clear();
        auto add = [&key](int32_t value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
        for (int32_t v : {int32_t(p.alignment), p.leftIndent, p.rightIndent, p.firstLineIndent, p.spaceBefore,
                          p.spaceAfter, p.lineSpacing, int32_t(p.lineMultiple)})
            add(v);
        for (const RtfTabStop& t : p.tabs) {
            add(t.position);
            add(int32_t(t.kind));
        }
        auto [it, added] = paragraphIndex_.try_emplace(key, static_cast<uint32_t>(doc_.paragraphFormats.size()));
        if (added) doc_.paragraphFormats.push_back(p);
        return it->second;
    }

    // Text in the current look, at the end of the paragraph being read. A
    // paragraph break never lies inside one: one written as a character
    // reads as a line break.
    // Hidden text (\v) is left out. A picture's run is its own; false when
    // nothing was added.
    bool Append(std::u16string_view units, uint32_t picture = kNoPicture) {
        if (units.empty() || ended_ || Current().chars.hidden) return false;
        const uint32_t format = CharFormatIndex();
        const uint32_t start = static_cast<uint32_t>(doc_.text.size());
        const bool extends = picture == kNoPicture && doc_.runs.size() > paragraphFirstRun_ &&
                             doc_.runs.back().format == format && doc_.runs.back().picture == kNoPicture;
        if (!extends && doc_.runs.size() >= kMaxRtfRuns) {
            Cut();
            return false;
        }
        for (char16_t u : units) doc_.text.push_back(u == u'\n' || u == u'\r' || u == u'\u2029' ? u'\u2028' : u);
        if (extends) {
            doc_.runs.back().length += static_cast<uint32_t>(units.size());
        } else {
            doc_.runs.push_back({start, static_cast<uint32_t>(units.size()), format, picture});
        }
        return true;
    }

    void EndParagraph(ParagraphEnd end) {
        Flush();
        const bool empty = doc_.runs.size() == paragraphFirstRun_;
        if (end == ParagraphEnd::Final && empty) return;
        if (doc_.paragraphs.size() >= kMaxRtfParagraphs) return Cut();
        RtfParagraph p;
        p.firstRun = paragraphFirstRun_;
        p.runCount = static_cast<uint32_t>(doc_.runs.size() - paragraphFirstRun_);
        p.format = ParagraphFormatIndex();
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
            CloseTable();
        }
        doc_.paragraphs.push_back(p);
        paragraphFirstRun_ = static_cast<uint32_t>(doc_.runs.size());
    }

    // \row: text after the row's last \cell is a cell of its own.
    void EndRow() {
        Flush();
        if (doc_.runs.size() > paragraphFirstRun_) EndParagraph(ParagraphEnd::Cell);
        FinishRow();
    }

    // The row's cells go into the table being read when they are as many as
    // its columns, else into a new table that follows it, so that every
    // table is a whole grid.
    void FinishRow() {
        if (!rowOpen_) return;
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

    // The widths of the row's cells from their right edges, when every
    // cell has one and each lies right of the one before.
    std::vector<int32_t> RowWidths() const {
        std::vector<int32_t> widths;
        if (rowRights_.size() < rowCells_) return widths;
        int32_t left = rowLeft_;
        for (uint32_t i = 0; i < rowCells_; ++i) {
            if (rowRights_[i] <= left) return {};
            widths.push_back(rowRights_[i] - left);
            left = rowRights_[i];
        }
        return widths;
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

}  // namespace

unsigned CodePageOfCharset(int32_t charset) {
    switch (charset) {
        case 2: return kRtfSymbolCodePage;
        case 77: return 10000;  // Mac Roman
        case 78: return 932;    // Mac Shift-JIS: as the Windows one
        case 79: return 949;    // Mac Hangul
        case 80: return 936;    // Mac GB2312
        case 81: return 950;    // Mac Big5
        case 82: return 1361;   // Mac Johab
        case 83: return 10005;  // Mac Hebrew
        case 84: return 10004;  // Mac Arabic
        case 85: return 10006;  // Mac Greek
        case 86: return 10081;  // Mac Turkish
        case 87: return 10021;  // Mac Thai
        case 88: return 10029;  // Mac Central European
        case 89: return 10007;  // Mac Cyrillic
        case 128: return 932;   // Shift-JIS
        case 129: return 949;   // Hangul
        case 130: return 1361;  // Johab
        case 134: return 936;   // GB2312
        case 136: return 950;   // Big5
        case 161: return 1253;  // Greek
        case 162: return 1254;  // Turkish
        case 163: return 1258;  // Vietnamese
        case 177: return 1255;  // Hebrew
        case 178: return 1256;  // Arabic
        case 179: return 1256;  // Arabic traditional
        case 180: return 1256;  // Arabic user
        case 181: return 1255;  // Hebrew user
        case 186: return 1257;  // Baltic
        case 204: return 1251;  // Cyrillic
        case 222: return 874;   // Thai
        case 238: return 1250;  // Central European
        case 254: return 437;   // PC 437
        case 255: return 850;   // OEM
        default: return 0;      // 0 ANSI, 1 default, 3 invalid and the others: the document's
    }
}

namespace {
int32_t ShownTwips(int32_t goal, int32_t natural, bool metafile, int32_t scale) {
    // \picw of a bitmap counts pixels (15 twips), of a metafile 1/100 mm.
    const int64_t base = goal > 0 ? goal : metafile ? int64_t(natural) * 1440 / 2540 : int64_t(natural) * 15;
    return static_cast<int32_t>(std::clamp<int64_t>(base * std::clamp(scale, 1, 10000) / 100, 0, kMaxRtfPictureTwips));
}
bool IsMetafile(RtfPictureFormat f) {
    return f == RtfPictureFormat::Emf || f == RtfPictureFormat::Wmf || f == RtfPictureFormat::MacPict;
}
}  // namespace

int32_t RtfPicture::ShownWidth() const { return ShownTwips(goalWidth, width, IsMetafile(format), scaleX); }
int32_t RtfPicture::ShownHeight() const { return ShownTwips(goalHeight, height, IsMetafile(format), scaleY); }

std::u16string_view RtfDocument::RunText(const RtfRun& run) const {
    return std::u16string_view(text).substr(run.start, run.length);
}

std::u16string RtfDocument::ParagraphText(const RtfParagraph& paragraph) const {
    std::u16string out;
    for (uint32_t r = paragraph.firstRun; r < paragraph.firstRun + paragraph.runCount; ++r) out += RunText(runs[r]);
    return out;
}

const RtfColor* RtfDocument::ColorOf(const RtfCharFormat& format) const {
    if (format.color < 0 || static_cast<size_t>(format.color) >= colors.size()) return nullptr;
    const RtfColor& c = colors[static_cast<size_t>(format.color)];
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
    return bytes.substr(i, 5) == "{\\rtf";
}

std::optional<RtfDocument> ReadRtfDocument(std::string_view rtf, size_t maxInput) {
    if (!LooksLikeRtf(rtf)) return std::nullopt;
    const bool cut = rtf.size() > maxInput;
    Reader reader(rtf.substr(0, std::min(rtf.size(), maxInput)));
    RtfDocument doc = reader.Run();
    if (cut) doc.truncated = true;
    return doc;
}

}  // namespace velm
