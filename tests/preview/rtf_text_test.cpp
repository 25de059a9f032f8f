// The rich-text reader against documents written here: paragraphs and
// breaks, 8-bit text in the document's code page, Unicode characters with
// their fallbacks, the destinations that hold no text, binary data, the
// caps on input size, nesting, tables and tables of fonts and colours, and
// what it gives for hostile input against what it read. (The look of the
// runs and the tables' cells are checked in the preview's document, in
// tests/preview/rich_text_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "engine/formats/rtf_text.h"
#include "platform/text.h"

namespace velm {
namespace {

// The document's paragraphs, each ended by "\n"; a cell's starts with "|".
std::u16string TextOf(const RtfDocument& doc) {
    std::u16string out;
    for (const RtfParagraph& p : doc.paragraphs) {
        if (p.table != kNotInTable) out += u"|";
        out += doc.ParagraphText(p) + u"\n";
    }
    return out;
}

// A label printed on failure, the RTF input, and the text that TextOf must give for it.
struct RtfCase {
    const char* what;
    std::string rtf;
    std::u16string text;
};

class RtfTextTest : public ::testing::TestWithParam<RtfCase> {};

// Every case must parse, give its expected text and not be marked truncated, since none of these
// inputs comes near a cap.
TEST_P(RtfTextTest, GivesTheDocumentsText) {
    const RtfCase& c = GetParam();
    std::optional<RtfDocument> doc = ReadRtfDocument(c.rtf);
    ASSERT_TRUE(doc) << c.what;
    // Both sides are compared as UTF-8 so that a mismatch prints readable text rather than UTF-16
    // code units.
    EXPECT_EQ(Utf16ToUtf8(TextOf(*doc)), Utf16ToUtf8(c.text)) << c.what;
    EXPECT_FALSE(doc->truncated) << c.what;
}

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier New;}}"
    "{\\colortbl;\\red255\\green0\\blue0;}"
    "{\\stylesheet{\\s0 Normal;}}"
    "{\\info{\\title Secret title}{\\author Someone}}"
    "{\\*\\generator Some Writer 1.0;}\\viewkind4\\uc1\\pard\\f0\\fs20 ";

INSTANTIATE_TEST_SUITE_P(
    Documents, RtfTextTest,
    ::testing::Values(
        RtfCase{"paragraphs", kHeader + "First paragraph\\par Second \\b bold\\b0  text\\par}",
                u"First paragraph\nSecond bold text\n"},
        RtfCase{"empty paragraphs stay, an empty last one goes", kHeader + "a\\par\\par b\\par}", u"a\n\nb\n"},
        RtfCase{"line, tab and table breaks", kHeader + "a\\line b\\tab c\\cell d\\cell\\row e}",
                u"|a\u2028b\tc\n|d\ne\n"},
        RtfCase{"escaped braces and backslash", kHeader + "\\{x\\} \\\\ y}", u"{x} \\ y\n"},
        RtfCase{"hex in code page 1252", kHeader + "caf\\'e9 \\'80 \\'93q\\'94}", u"caf\u00e9 \u20ac \u201cq\u201d\n"},
        RtfCase{"hex in code page 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
                u"\u041f\u0440\u0438\u0432\u0435\u0442\n"},
        RtfCase{"a document in the code page of symbol fonts without one",
                "{\\rtf1\\ansi\\ansicpg42{\\fonttbl{\\f0\\fcharset0 A;}}\\'b7\\f0\\'b7\\f7\\'b7}",
                u"\u00b7\u00b7\u00b7\n"},
        RtfCase{"two-byte characters of code page 932", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}",
                u"\u3042\u3044\n"},
        RtfCase{"a group between two-byte characters", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0{\\b \\'82\\'a2}}",
                u"\u3042\u3044\n"},
        RtfCase{"unicode with one fallback character", kHeader + "\\u8364?\\u-10179?\\u-8704? end}",
                u"\u20ac\U0001f600 end\n"},
        RtfCase{"unicode with a two-byte fallback", kHeader + "{\\uc2\\u12354\\'82\\'a0}x}", u"\u3042x\n"},
        RtfCase{"unicode without fallback", kHeader + "{\\uc0\\u233 x}}", u"\u00e9x\n"},
        RtfCase{"a fallback ends at a group's end", kHeader + "{\\uc3\\u233 a}bc}", u"\u00e9bc\n"},
        RtfCase{"ignorable destinations", kHeader + "a{\\*\\bkmkstart x}b{\\*\\unknownthing {nested text}}c}",
                u"abc\n"},
        RtfCase{"breaks in ignored groups are no breaks",
                kHeader + "a{\\*\\unknown x\\par y\\cell\\row}b{\\info\\par}c}", u"abc\n"},
        RtfCase{"a picture takes one character, an object without a result none",
                kHeader + "a{\\pict\\pngblip 89504e47}b{\\object{\\objdata 0102}}c}", u"a\uFFFCbc\n"},
        RtfCase{"binary data with braces in it", kHeader + "a{\\*\\blob \\bin6 }{}\\{x}b}", u"ab\n"},
        RtfCase{"special characters", kHeader + "\\emdash\\endash\\bullet\\lquote\\rquote\\~\\_}",
                u"\u2014\u2013\u2022\u2018\u2019\u00a0\u2011\n"},
        RtfCase{"raw line breaks are not text", kHeader + "one\r\ntwo\\\nthree}", u"onetwo\nthree\n"},
        RtfCase{"a break written as a character is a line break", kHeader + "a\\'0ab\\u8233?c}", u"a\u2028b\u2028c\n"},
        RtfCase{"text after the document is not read", kHeader + "in}out", u"in\n"},
        RtfCase{"a field shows its result", kHeader + "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}",
                u"link\n"}));

// A document must open, after optional blanks and line breaks, with "{\rtf"; empty input, plain
// text, a cut-off opening and binary bytes all give nullopt.
TEST(RtfText, RefusesWhatIsNoRtfDocument) {
    EXPECT_FALSE(ReadRtfDocument(""));
    EXPECT_FALSE(ReadRtfDocument("Just text"));
    EXPECT_FALSE(ReadRtfDocument("{\\rt"));
    EXPECT_FALSE(ReadRtfDocument(std::string("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_TRUE(ReadRtfDocument("  \r\n{\\rtf1 x}"));
}

TEST(RtfText, DeepNestingStopsAtTheCapWithTheTextBeforeIt) {
    // The 100000 groups each hold one 'x' and are never closed, so depth keeps growing until the
    // reader stops at kMaxRtfGroupDepth and marks the result truncated.
    std::string rtf = "{\\rtf1 before";
    for (int i = 0; i < 100000; ++i) rtf += "{x";
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->truncated);
    // The groups up to the cap still give their text; nothing beyond it.
    EXPECT_EQ(doc->text.substr(0, 6), u"before");
    // Each level below the cap adds at most its one 'x', so the text cannot exceed the six letters
    // of "before" plus the depth cap.
    EXPECT_LE(doc->text.size(), 6u + kMaxRtfGroupDepth);
}

TEST(RtfText, InputBeyondTheCapIsCut) {
    // "{\rtf1 " is 7 bytes, so the whole input is 108 bytes and a limit of 57 leaves room for 57 -
    // 7 = 50 letters.
    const std::string rtf = "{\\rtf1 " + std::string(100, 'a') + "}";
    std::optional<RtfDocument> whole = ReadRtfDocument(rtf, rtf.size());
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->text, std::u16string(100, u'a'));
    std::optional<RtfDocument> cut = ReadRtfDocument(rtf, 57);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->text, std::u16string(50, u'a'));
    // The closing brace is never reached, yet the text read before the cut must still end up in
    // one paragraph.
    ASSERT_EQ(cut->paragraphs.size(), 1u) << "the text before the cut is a paragraph";
}

TEST(RtfText, BinaryLengthBeyondTheInputEndsIt) {
    // A \bin length larger than what is left of the input stops the reading there, so "bc" after
    // it is never read and only "a" remains.
    std::optional<RtfDocument> doc = ReadRtfDocument("{\\rtf1 a\\bin999999999999 bc}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text, u"a");
}

// What the reader gives for input made to make it give much: never more
// than a few times what it read.
struct HostileCase {
    const char* what;
    std::string body;  // repeated
};

// Each body is repeated until the input reaches 2^18 bytes; whatever the body builds (paragraphs,
// runs, tables, fonts, pictures), the result must stay within the size bound and every table,
// column, tab and picture cap.
TEST(RtfText, WhatHostileInputGivesStaysBoundedByWhatWasRead) {
    const HostileCase cases[] = {
        {"paragraph breaks", "\\par"},
        {"the shortest paragraph break", "\\\n"},
        {"a character a paragraph", "a\\\n"},
        {"a run a character", "a\\b1a\\b0"},
        {"a new format a character", "\\fs1a\\fs2a\\fs3a\\cf7a\\li5a\\qc\\\n"},
        {"cells", "\\cell"},
        {"rows", "x\\cell\\row"},
        {"rows of changing width", "x\\cell\\row x\\cell x\\cell\\row"},
        {"colours", "{\\colortbl;;;;;;;;;;}"},
        {"fonts", "{\\fonttbl\\f1;\\f2;\\f3;\\f4 x;}"},
        {"groups", "{}{{}}"},
        {"tab stops", "\\tqr\\tx1"},
        {"spacing", "\\sb1\\sa2\\sl3\\slmult1 a\\par"},
        {"cell edges", "\\cellx1"},
        {"rows with cell edges of changing columns", "\\trowd\\cellx1\\cellx2 x\\cell\\row x\\cell x\\cell\\row"},
        {"pictures", "{\\pict}"},
        {"pictures with data", "{\\pict\\pngblip\\picwgoal9\\pichgoal9 0123456789abcdef}"},
        {"binary pictures", "{\\pict\\bin4 abcd}"},
        {"objects and their results", "{\\object{\\result{\\pict 00}}}"},
        {"fonts of character sets",
         "{\\fonttbl\\f1\\fcharset128;\\f2\\fcharset204;\\f3\\fcharset2 Symbol;}\\f1\\'82\\'a0\\f2\\'cf\\f3\\'b7"},
        {"code pages", "\\ansicpg932\\'82\\'a0\\ansicpg1251\\'cf\\ansicpg437\\'81\\ansicpg1253\\'e1"},
        {"looks", "\\sub a\\super b\\caps c\\scaps d\\highlight1 e\\cb2 f\\v g\\v0 h"},
    };
    for (const HostileCase& c : cases) {
        // No closing brace is ever added, so the reader runs to the end of the input.
        std::string rtf = "{\\rtf1 ";
        while (rtf.size() < (1u << 18)) rtf += c.body;
        std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
        ASSERT_TRUE(doc) << c.what;
        // Footprint may be at most sixteen times the input plus 4096; for an input of just over
        // 262144 bytes that is a little over 4.2 million.
        EXPECT_LE(doc->Footprint(), 16 * rtf.size() + 4096) << c.what;
        EXPECT_LE(doc->colors.size(), kMaxRtfTableEntries) << c.what;
        EXPECT_LE(doc->fonts.size(), kMaxRtfTableEntries) << c.what;
        for (const RtfTable& t : doc->tables) EXPECT_LE(t.columns, kMaxRtfTableColumns) << c.what;
        for (const RtfParagraphFormat& f : doc->paragraphFormats) EXPECT_LE(f.tabs.size(), kMaxRtfTabStops) << c.what;
        EXPECT_LE(doc->pictures.size(), kMaxRtfPictures) << c.what;
    }
}

// Each "\\\n" is a two-byte paragraph break; once kMaxRtfParagraphs are read the document is cut,
// so "after" is never read and, all paragraphs being empty, the text stays empty.
TEST(RtfText, AMillionParagraphsAreWhereTheDocumentIsCut) {
    std::string rtf = "{\\rtf1 ";
    for (size_t i = 0; i < kMaxRtfParagraphs + 5; ++i) rtf += "\\\n";
    rtf += "after}";
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->truncated);
    EXPECT_EQ(doc->paragraphs.size(), kMaxRtfParagraphs);
    EXPECT_TRUE(doc->text.empty());
}

TEST(RtfText, TableRowsOfOtherWidthsAndTooManyCells) {
    std::string rtf =
        "{\\rtf1 \\trowd\\intbl a\\cell b\\cell\\row\\trowd\\intbl c\\cell d\\cell\\row"
        "\\trowd\\intbl e\\cell\\row\\trowd\\intbl ";
    // The fourth row gets 70 cells, more than kMaxRtfTableColumns, so its surplus cells have no
    // column of their own.
    for (int i = 0; i < 70; ++i) rtf += std::to_string(i) + "\\cell ";
    rtf += "\\row\\pard after\\par}";
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    ASSERT_TRUE(doc);
    // A row of another width starts a table of its own: each is a whole grid.
    ASSERT_EQ(doc->tables.size(), 3u);
    EXPECT_EQ(doc->tables[0].rows, 2u);
    EXPECT_EQ(doc->tables[0].columns, 2u);
    EXPECT_EQ(doc->tables[1].rows, 1u);
    EXPECT_EQ(doc->tables[1].columns, 1u);
    EXPECT_EQ(doc->tables[2].columns, kMaxRtfTableColumns);
    // The cells beyond the widest table join its last.
    std::u16string last;
    for (const RtfParagraph& p : doc->paragraphs)
        if (p.table == 2 && p.cell == kMaxRtfTableColumns - 1) last += doc->ParagraphText(p) + u"/";
    EXPECT_EQ(last, u"62/63/64/65/66/67/68/69/");
    // The \pard after the last \row leaves the table, so "after" is a plain paragraph.
    EXPECT_EQ(doc->ParagraphText(doc->paragraphs.back()), u"after");
    EXPECT_EQ(doc->paragraphs.back().table, kNotInTable);
}

TEST(RtfText, TablesOfFontsAndColours) {
    // Font 3 is defined twice; the \panose and \falt groups inside \f31506 add nothing to its
    // name; colour entry 0 is empty, and blue 999 reads as 255.
    std::optional<RtfDocument> doc = ReadRtfDocument(
        "{\\rtf1\\ansi\\deff3{\\fonttbl{\\f3\\froman\\fcharset0 Times New Roman;}{\\f31506\\fswiss{\\*\\panose "
        "020b0604020202020204}Caf\\'e9 Sans{\\*\\falt Arial};}{\\f3 Again;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue999;}"
        "x\\f31506\\cf2 y\\cf1\\f77 z\\cf9 w}");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->fonts.size(), 2u) << "a number defined again keeps its first font";
    EXPECT_EQ(doc->fonts[0].name, u"Times New Roman");
    EXPECT_EQ(doc->fonts[0].family, RtfFontFamily::Roman);
    EXPECT_EQ(doc->fonts[1].name, u"Caf\u00e9 Sans");
    EXPECT_EQ(doc->fonts[1].family, RtfFontFamily::Swiss);
    ASSERT_EQ(doc->colors.size(), 3u);
    EXPECT_TRUE(doc->colors[0].automatic);
    EXPECT_EQ(doc->colors[1], (RtfColor{255, 0, 0, false}));
    EXPECT_EQ(doc->colors[2], (RtfColor{0, 128, 255, false}));
    // The look changes three times (\f31506\cf2, then \cf1\f77, then \cf9), giving the runs x, y,
    // z and w.
    ASSERT_EQ(doc->runs.size(), 4u);
    auto look = [&](size_t run) { return doc->charFormats[doc->runs[run].format]; };
    // x: the default font \\deff names, the text's own colour.
    EXPECT_EQ(doc->FontOf(look(0)), &doc->fonts[0]);
    // No \cf was given for x, so ColorOf gives null and the text keeps its own colour.
    EXPECT_EQ(doc->ColorOf(look(0)), nullptr);
    EXPECT_EQ(doc->FontOf(look(1)), &doc->fonts[1]);
    EXPECT_EQ(doc->ColorOf(look(1)), &doc->colors[2]);
    // A font and a colour the tables do not have read as none.
    EXPECT_EQ(doc->FontOf(look(2)), nullptr);
    EXPECT_EQ(doc->ColorOf(look(2)), &doc->colors[1]);
    // \cf9 points past the three-entry colour table, so it reads as no colour.
    EXPECT_EQ(doc->ColorOf(look(3)), nullptr);
}

TEST(RtfText, PicturesKeepTheirBytesAndSizes) {
    // The \nonshppict group holds an alternative to the \shppict picture and adds nothing;
    // \picprop and \blipuid add no bytes to the picture's data.
    std::optional<RtfDocument> doc = ReadRtfDocument(
        "{\\rtf1 a{\\*\\shppict{\\pict{\\*\\picprop{\\sp{\\sn x}{\\sv 1234}}}\\picscalex50\\picscaley200"
        "\\picw100\\pich50\\picwgoal1500\\pichgoal750\\pngblip{\\*\\blipuid abab} 0a 1B\r\n2c\n3}}"
        "{\\nonshppict{\\pict\\wmetafile8 0100}}b{\\pict\\emfblip\\picw2540\\pich5080\\bin3 {}\\}"
        "c{\\pict\\jpegblip\\picwgoal99999\\pichgoal10\\picscalex100000 ff}}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text, u"a\uFFFCb\uFFFCc\uFFFC");
    ASSERT_EQ(doc->pictures.size(), 3u);
    const RtfPicture& png = doc->pictures[0];
    EXPECT_EQ(png.format, RtfPictureFormat::Png);
    EXPECT_EQ(png.data, std::string("\x0a\x1b\x2c", 3)) << "blanks between the digits, an odd last digit left out";
    // Goal sizes are scaled by percent: 1500 at \picscalex50 gives 750, and 750 at \picscaley200
    // gives 1500.
    EXPECT_EQ(png.ShownWidth(), 750);
    EXPECT_EQ(png.ShownHeight(), 1500);
    // \bin bytes are the picture's whatever they hold; a metafile's \picw is in 1/100 mm.
    const RtfPicture& emf = doc->pictures[1];
    EXPECT_EQ(emf.format, RtfPictureFormat::Emf);
    // \bin3 takes the next three bytes raw, braces and backslash included.
    EXPECT_EQ(emf.data, "{}\\");
    // 2540 hundredths of a millimetre is 25.4 mm, one inch, which is 1440 twips; 5080 gives 2880.
    EXPECT_EQ(emf.ShownWidth(), 1440);
    EXPECT_EQ(emf.ShownHeight(), 2880);
    // No picture is shown larger than the cap, however its words scale it.
    EXPECT_EQ(doc->pictures[2].ShownWidth(), kMaxRtfPictureTwips);
    // The height has no scale word, so it stays at its goal of 10.
    EXPECT_EQ(doc->pictures[2].ShownHeight(), 10);
    size_t pictureRuns = 0;
    // Each picture run covers exactly one U+FFFC and points at the pictures in the order they were
    // read: 0, 1, 2.
    for (const RtfRun& run : doc->runs)
        if (run.picture != kNoPicture) {
            EXPECT_EQ(run.length, 1u);
            EXPECT_EQ(doc->RunText(run), u"\uFFFC");
            EXPECT_EQ(run.picture, pictureRuns++);
        }
    EXPECT_EQ(pictureRuns, 3u);
}

TEST(RtfText, PicturesBeyondTheCapArePassedOver) {
    // Pictures past kMaxRtfPictures are dropped whole: no entry and no U+FFFC, and the document is
    // not marked truncated.
    std::string rtf = "{\\rtf1 ";
    for (size_t i = 0; i < kMaxRtfPictures + 5; ++i) rtf += "{\\pict\\pngblip 00}";
    rtf += "end}";
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pictures.size(), kMaxRtfPictures);
    EXPECT_EQ(doc->text, std::u16string(kMaxRtfPictures, u'\uFFFC') + u"end");
    EXPECT_FALSE(doc->truncated);
}

TEST(RtfText, FontsGiveTheCodePagesOfTheirCharacterSets) {
    // The document page is 1250; a codePage of 0 means the document's page, \fcharset204 gives
    // 1251, \cpg936 wins over \fcharset128, \fcharset2 gives the symbol page and \fcharset77 gives
    // 10000; \f9 is not in the table, so its byte is read in 1250.
    std::optional<RtfDocument> doc = ReadRtfDocument(
        "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0 A;}{\\f1\\fcharset0 B;}{\\f2\\fcharset204 C;}"
        "{\\f3\\fcharset128\\cpg936 D;}{\\f4\\fcharset2 Wingdings;}{\\f5\\fcharset77 E;}}"
        "\\f0\\'9a\\f1\\'9a\\f2\\'9a\\f3\\'c4\\'e3\\f4\\'a7\\'41\\f5\\'8a\\f9\\'9a}");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->fonts.size(), 6u);
    EXPECT_EQ(doc->fonts[0].codePage, 0u) << "no character set: the document's";
    EXPECT_EQ(doc->fonts[1].codePage, 0u) << "ANSI: the document's";
    EXPECT_EQ(doc->fonts[2].codePage, 1251u);
    EXPECT_EQ(doc->fonts[3].codePage, 936u) << "\\cpg over the character set";
    EXPECT_EQ(doc->fonts[4].codePage, kRtfSymbolCodePage);
    EXPECT_EQ(doc->fonts[5].codePage, 10000u);
    // The bytes in each font's code page; a font the table has not, in the document's.
    EXPECT_EQ(Utf16ToUtf8(doc->text), Utf16ToUtf8(u"\u0161\u0161\u0459\u4f60\u25aa\uf041\u00e4\u0161"));
}

TEST(CodePageToUtf16, ConvertsKnownPagesAndMarksInvalidBytes) {
    // The first three checks cover a single-byte Windows page, an OEM page and UTF-8 as 65001.
    EXPECT_EQ(CodePageToUtf16(1252, "\x80"), u"\u20ac");
    EXPECT_EQ(CodePageToUtf16(437, "\x81"), u"\u00fc");
    EXPECT_EQ(CodePageToUtf16(65001, "\xc3\xa9"), u"\u00e9");
    // A lone lead byte of the two-byte page 932 becomes U+FFFD.
    EXPECT_EQ(CodePageToUtf16(932, "\x82"), u"\ufffd") << "a lead byte without its trail";
    // A code page the system does not know reads as Latin-1.
    EXPECT_EQ(CodePageToUtf16(64999, "\xe9"), u"\u00e9");
}

}  // namespace
}  // namespace velm
