/*
 * Knows the RTF control words the reader acts on. MeaningOf maps a word to a kind and a 16-bit
 * value, and Reader::Word switches on the kind. For some kinds the value carries data: the fixed
 * code page of \ansi or \mac, the UTF-16 unit of a character word, or an enum value for alignment,
 * font family, vertical position, capitals, tab kind, picture format or picture size word. The
 * arrays above feed groups of words that share one kind. Lookup is exact and case-sensitive.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "engine/formats/rtf_reader_parts.h"

namespace velm::rtf_reading {
namespace {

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

// Pairs a font-table family word with the family Word records for the font being read.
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

}  // namespace

// The words the reader knows, looked up once each.
WordMeaning MeaningOf(std::string_view word) {
    // Built on the first call only; a function-local static is initialised once even when several
    // threads call. The keys are string_views of literals and of the static arrays above, which
    // live as long as the map.
    static const std::unordered_map<std::string_view, WordMeaning> known = [] {
        std::unordered_map<std::string_view, WordMeaning> m;
        // emplace keeps the first entry for a word, so adding a word twice would leave its first
        // meaning; v defaults to 0 for kinds that need no value.
        auto add = [&](std::string_view w, WordKind k, uint16_t v = 0) { m.emplace(w, WordMeaning{k, v}); };
        add("bin", WordKind::Binary);
        add("u", WordKind::Unicode);
        add("uc", WordKind::FallbackCount);
        // Value 0 marks \ansicpg, whose code page is its parameter; the other code page words
        // carry theirs here.
        add("ansicpg", WordKind::CodePage, 0);
        add("ansi", WordKind::CodePage, 1252);
        add("mac", WordKind::CodePage, 10000);
        add("pc", WordKind::CodePage, 437);
        add("pca", WordKind::CodePage, 850);
        add("deff", WordKind::DefaultFont);
        // \sect and \page end a paragraph like \par; sections and pages are not kept.
        for (std::string_view w : {"par", "sect", "page"}) add(w, WordKind::ParagraphEnd);
        add("cell", WordKind::CellEnd);
        add("row", WordKind::RowEnd);
        // The value is the UTF-16 unit the word stands for; \line gives the line separator, which
        // Append also uses for raw line breaks.
        for (const Special& s : kSpecials) add(s.word, WordKind::Character, s.unit);
        add("plain", WordKind::Plain);
        add("b", WordKind::Bold);
        add("i", WordKind::Italic);
        add("strike", WordKind::Strike);
        // \striked sets the same flag as \strike.
        add("striked", WordKind::Strike);
        // Every underline style sets the same single underline flag.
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
        // \qd is read as justified.
        add("qd", WordKind::Align, uint16_t(RtfAlignment::Justified));
        // Each pair sets the same indent, so the later word in a paragraph wins.
        for (std::string_view w : {"li", "lin"}) add(w, WordKind::LeftIndent);
        for (std::string_view w : {"ri", "rin"}) add(w, WordKind::RightIndent);
        add("fi", WordKind::FirstLineIndent);
        add("intbl", WordKind::InTable);
        add("fonttbl", WordKind::FontTable);
        add("colortbl", WordKind::ColorTable);
        // Each of these turns its group's destination to Skip, so text inside never reaches the
        // document.
        for (std::string_view w : kSkippedDestinations) add(w, WordKind::SkippedDestination);
        add("v", WordKind::Hidden);
        add("nosupersub", WordKind::Position, uint16_t(RtfVerticalPosition::Normal));
        add("sub", WordKind::Position, uint16_t(RtfVerticalPosition::Subscript));
        add("super", WordKind::Position, uint16_t(RtfVerticalPosition::Superscript));
        add("caps", WordKind::Capitals, uint16_t(RtfCapitals::All));
        add("scaps", WordKind::Capitals, uint16_t(RtfCapitals::Small));
        // \highlight, \cb and \chcbpat each store a color-table index; CharFormatIndex lets a
        // highlight cover the background.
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
        // \pmmetafile counts as WMF and \wbitmap as a bitmap; in ShownTwips the format decides
        // whether \picw and \pich are metafile units or pixels.
        add("pmmetafile", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Wmf));
        add("macpict", WordKind::PictureFormat, uint16_t(RtfPictureFormat::MacPict));
        add("dibitmap", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Bitmap));
        add("wbitmap", WordKind::PictureFormat, uint16_t(RtfPictureFormat::Bitmap));
        // The value is a PictureSizeWord, cast back in Word to pick the field PictureSize sets.
        add("picw", WordKind::PictureSize, PicW);
        add("pich", WordKind::PictureSize, PicH);
        add("picwgoal", WordKind::PictureSize, PicWGoal);
        add("pichgoal", WordKind::PictureSize, PicHGoal);
        add("picscalex", WordKind::PictureSize, PicScaleX);
        add("picscaley", WordKind::PictureSize, PicScaleY);
        // These three change the group's destination rather than set a format.
        add("shppict", WordKind::ShapePicture);
        add("object", WordKind::Object);
        add("result", WordKind::ObjectResult);
        return m;
    }();
    auto it = known.find(word);
    // Words not in the map, including ones ControlWord cut at 33 letters, give a
    // default-constructed WordMeaning.
    return it == known.end() ? WordMeaning{} : it->second;
}

}  // namespace velm::rtf_reading
