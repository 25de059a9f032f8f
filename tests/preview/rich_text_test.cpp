// The rich-text preview's document against small documents written here as
// word processors write them: each run's look (\b0, \plain, nested groups
// that give the outer look back, sizes, colours from the colour table,
// fonts from the font table), the characters of \uc1\u8364? and of \'e9
// under \ansicpg1252, the paragraphs' alignment and indents, and the cells
// of tables, read back from the QTextDocument the pane shows; whole
// documents as WordPad, Word and LibreOffice Writer write them (the
// character sets of their fonts, the looks, spacing, tabs, lists, cell
// widths and pictures they add); and pictures of the pane showing a letter
// with its bold heading and red word, a metafile's empty frame, a list's
// Symbol bullet and a Cyrillic word.
#include <gtest/gtest.h>
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTextEdit>
#include <cstdlib>

#include <string>

#include "engine/formats/rtf_text.h"
#include "results/preview_pane.h"
#include "results/rich_text_document.h"
#include "tests/preview/described_document.h"
#include "tests/preview/preview_volumes.h"
#include "tests/support/fixtures.h"
#include "tests/wizard/wizard_fixture.h"

namespace velm {
namespace {

// Parses the RTF, fills a fresh QTextDocument and turns it into the text form the expectations
// compare against. A parse failure returns "no document", so the mismatch shows in the EXPECT_EQ
// message instead of dereferencing an empty optional. A FillTextDocument failure is recorded as a
// test failure, but whatever was filled is still described.
std::string DescribedRtf(const std::string& rtf) {
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    if (!doc) return "no document";
    QTextDocument out;
    EXPECT_TRUE(FillTextDocument(out, *doc));
    return test::DescribedDocument(out);
}

// One look case: a label printed when the case fails, the RTF body spliced between kHeader and a
// closing brace, and the expected description.
struct LookCase {
    const char* what;
    std::string body;  // between the header and the document's end
    // In the expectations, each run is quoted with its look in braces (b, i, u, s, size, colour,
    // font). Paragraph formats stand in angle brackets, and cells are written [row,column] with
    // the row's widths on its first cell. Pictures are [image WxH decoded] or [frame WxH], and
    // each block ends in a newline.
    std::string shown;
};

// The open paragraph carries \sa200\sl276\slmult1 and \f0\fs22, so every body starts in 11pt
// Calibri with that spacing. The colour table begins with an empty entry, so \cf1 is the red and
// \cf2 the blue, while \cf0 means automatic. The font table holds only \f0 and \f1, which the
// unknown-font case relies on for \f5. The trailing space ends \lang9 and is not text.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\froman\\fprq2\\fcharset0 Times New Roman;}}{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green77\\blue187;}"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 ";

// The spacing of the header's paragraph (\sa200\sl276\slmult1) as its block shows it.
const std::string kSpaced = "<after 13><line 115%> ";

class RichTextLooks : public ::testing::TestWithParam<LookCase> {};

// The closing brace appended here ends the \rtf1 group that kHeader opens, so a body must close
// every group it opens itself.
TEST_P(RichTextLooks, AreThePreviewDocumentsRunsAndCells) {
    const LookCase& c = GetParam();
    EXPECT_EQ(DescribedRtf(kHeader + c.body + "}"), c.shown) << c.what;
}

// Worked numbers: \fs counts half-points, so \fs22 is 11pt and \fs32 16pt. Twips become pixels at
// 15 to one, cut down, so \sa200 is 13, \li720 48, \ri360 24 and \cellx3000 a width of 200;
// \sl276\slmult1 is 276/240 = 115%. \pard drops the header's spacing along with the alignment, so
// only the first block shows kSpaced. \li720\fi-360 puts the first line at 24 and adds a tab stop
// 24 further, at the left indent. A table that opens the document follows an empty first block,
// and a cell holding \par gives two blocks under one [row,column].
INSTANTIATE_TEST_SUITE_P(
    Documents, RichTextLooks,
    ::testing::Values(
        LookCase{"\\b and \\b0", "plain \\b bold\\b0  plain\\par\n",
                 kSpaced + "\"plain \"{11pt Calibri} \"bold\"{b 11pt Calibri} \" plain\"{11pt Calibri}\n"},
        LookCase{"\\plain ends every look", "\\b\\i\\ul\\strike\\fs32\\cf1 all\\plain  none\\par\n",
                 kSpaced + "\"all\"{b i u s 16pt #ff0000 Calibri} \" none\"{Calibri}\n"},
        LookCase{"nested groups give the outer look back", "a {\\b b {\\i c} d} e\\par\n",
                 kSpaced + "\"a \"{11pt Calibri} \"b \"{b 11pt Calibri} \"c\"{b i 11pt Calibri} \" d\"{b 11pt Calibri} "
                           "\" e\"{11pt Calibri}\n"},
        LookCase{"\\uc1\\u8364? and \\'e9 in code page 1252", "\\u8364? 5 au caf\\'e9\\par\n",
                 kSpaced + "\"\u20ac 5 au caf\u00e9\"{11pt Calibri}\n"},
        LookCase{"underlines and their end", "\\ul a\\ulnone  \\uldb b\\ul0  \\ulw c\\par\n",
                 kSpaced + "\"a\"{u 11pt Calibri} \" \"{11pt Calibri} \"b\"{u 11pt Calibri} \" \"{11pt Calibri} "
                           "\"c\"{u 11pt Calibri}\n"},
        LookCase{"colours of the table, the automatic one and one it has not",
                 "\\cf2 blue\\cf0  auto\\cf7  none\\par\n",
                 kSpaced + "\"blue\"{11pt #004dbb Calibri} \" auto none\"{11pt Calibri}\n"},
        LookCase{"fonts of the table and sizes", "\\f1\\fs28 Times\\f0\\fs20  Calibri\\f5  unknown\\par\n",
                 kSpaced + "\"Times\"{14pt Times New Roman} \" Calibri\"{10pt Calibri} \" unknown\"{10pt}\n"},
        LookCase{
            "alignment and indents, \\pard gives the plain ones back",
            "\\qc centred\\par\\pard\\qr right\\par\\pard\\qj\\li720\\ri360\\fi-360 hanging\\par\\pard left\\par\n",
            "<center>" + kSpaced +
                "\"centred\"{11pt Calibri}\n<right> \"right\"{11pt Calibri}\n"
                "<justify><left 48><right 24><first -24><tabs 24> \"hanging\"{11pt Calibri}\n\"left\"{11pt Calibri}\n"},
        LookCase{"a line break inside a paragraph", "one\\line two\\par\n", kSpaced + "\"one|two\"{11pt Calibri}\n"},
        LookCase{
            "a table of two rows, a paragraph after it",
            "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl A1\\cell\\b B1\\b0\\cell\\row"
            "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl A2\\par second line\\cell B2\\cell\\row"
            "\\pard after\\par\n",
            "\n[0,0 widths 200,200] \"A1\"{11pt Calibri}\n[0,1] \"B1\"{b 11pt Calibri}\n[1,0] \"A2\"{11pt Calibri}\n"
            "[1,0] \"second line\"{11pt Calibri}\n[1,1] \"B2\"{11pt Calibri}\n\"after\"{11pt Calibri}\n"},
        LookCase{"a table right after a paragraph",
                 "before\\par\\trowd\\cellx3000\\pard\\intbl x\\cell\\row\\pard after\\par\n",
                 kSpaced + "\"before\"{11pt Calibri}\n[0,0 widths 200] \"x\"{11pt Calibri}\n\"after\"{11pt Calibri}\n"},
        LookCase{"a row of another width is a table of its own",
                 "\\trowd\\cellx9000\\pard\\intbl head\\cell\\row\\trowd\\cellx4500\\cellx9000\\pard\\intbl a\\cell "
                 "b\\cell\\row",
                 "\n[0,0 widths 600] \"head\"{11pt Calibri}\n\n[0,0 widths 300,300] \"a\"{11pt Calibri}\n[0,1] "
                 "\"b\"{11pt Calibri}\n\n"},
        LookCase{
            "a shape's picture and an object's result take their place, the copy for other readers does not",
            "a{\\*\\shppict{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a}}{\\nonshppict{\\pict\\wmetafile8 0100}}"
            "b{\\object\\objemb{\\*\\objclass Paint.Picture}{\\*\\objdata 0105}{\\result{\\pict 00}}}c\\par\n",
            kSpaced + "\"a\"{11pt Calibri} [frame 10x10]{11pt Calibri} \"b\"{11pt Calibri} [frame 32x32]{11pt Calibri} "
                      "\"c\"{11pt Calibri}\n"},
        LookCase{"markup in the words stays words", "<b>not bold</b> &amp; <img src=x>\\par\n",
                 kSpaced + "\"<b>not bold</b> &amp; <img src=x>\"{11pt Calibri}\n"}));

// Whole documents as WordPad (RichEdit), Word and LibreOffice Writer write
// them, one case a control word or two of theirs: the character sets of
// the fonts (Cyrillic, Greek, Shift-JIS, symbol fonts), the looks of the
// runs, the paragraphs' spacing, tabs and list bullets, the widths of
// cells, and pictures. In a body, "@png@" stands for the hex digits of a
// PNG picture of 20 x 10 pixels, "@binpng@" for the same bytes after \binN,
// "@jpeg@" for the hex digits of a JPEG picture of 16 x 8 pixels.
struct WrittenCase {
    // The word processor whose output the case copies; it is printed together with what when the
    // case fails.
    const char* writer;
    const char* what;
    // The whole document, still holding the picture marks that WithPictures replaces before it is
    // read.
    std::string rtf;
    std::string shown;
};

// Lowercase hex digits, two per byte, the form in which the cases write picture data inside \pict
// groups.
std::string HexOf(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

// Encodes a picture of the given size, filled with one solid colour, into the given format through
// Qt's image writer, in memory. The cases only need a valid file of a known pixel size, not
// particular pixels.
QByteArray PictureBytes(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Both PNG marks use the same encoded bytes, made once per call. "@png@" is not a substring of
// "@binpng@", because that '@' is followed by "bin", so replacing "@png@" first leaves the \bin
// mark whole. Each search resumes after the text just inserted, so inserted data is never searched
// again for the same mark.
std::string WithPictures(std::string rtf) {
    const QByteArray png = PictureBytes(20, 10, "PNG");
    // \binN takes the N raw bytes after its delimiting space as picture data, so the count must be
    // exactly png.size(). The raw bytes may hold braces, backslashes or NULs;
    // QByteArray::toStdString keeps the full size.
    const std::pair<std::string, std::string> marks[] = {
        {"@png@", HexOf(png)},
        {"@binpng@", "\\bin" + std::to_string(png.size()) + " " + png.toStdString()},
        {"@jpeg@", HexOf(PictureBytes(16, 8, "JPEG"))}};
    for (const auto& [mark, bytes] : marks)
        for (size_t at = rtf.find(mark); at != std::string::npos; at = rtf.find(mark, at + bytes.size()))
            rtf.replace(at, mark.size(), bytes);
    return rtf;
}

// Each case runs PictureBytes again, because WithPictures encodes its pictures on every call.
class WrittenDocuments : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenDocuments, ShowTheirWordsAndLooks) {
    const WrittenCase& c = GetParam();
    EXPECT_EQ(DescribedRtf(WithPictures(c.rtf)), c.shown) << c.writer << ": " << c.what;
}

// WordPad's header: a font entry for each character set the text uses.
const std::string kWordPad =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset161 Calibri;}{\\f3\\fnil\\fcharset2 Symbol;}"
    "{\\f4\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'83\\'53\\'83\\'56\\'83\\'62\\'83\\'4e;}}\r\n"
    "{\\colortbl ;\\red255\\green255\\blue0;\\red0\\green176\\blue80;}\r\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n\\pard\\f0\\fs22\\lang9 ";
// Word's: \\fbidi fonts with panose and alternative names, the Unicode
// text with a fallback byte.
const std::string kWord =
    "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0\\stshfdbch31505\\stshfloch31506"
    "\\stshfhich31506\\stshfbi31507\\deflang1033\\deflangfe1033\\themelang1033\\themelangfe0\\themelangcs0"
    "{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
    "{\\f3\\fbidi \\froman\\fcharset2\\fprq2{\\*\\panose 05050102010706020507}Symbol;}"
    "{\\f37\\fbidi \\froman\\fcharset128\\fprq1{\\*\\panose 02020609040205080304}MS Mincho{\\*\\falt "
    "\\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9};}"
    "{\\f31506\\fbidi \\froman\\fcharset204\\fprq2{\\*\\panose 02040503050406030204}Cambria Math;}}"
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;\\red0\\green255\\blue0;"
    "\\red255\\green0\\blue255;\\red255\\green0\\blue0;\\red255\\green255\\blue0;\\red255\\green255\\blue255;}"
    "{\\*\\defchp \\fs22\\loch\\af31506\\hich\\af31506\\dbch\\af31505 }{\\*\\defpap \\ql \\li0\\ri0\\sa160"
    "\\sl259\\slmult1\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 }"
    "{\\stylesheet{\\ql \\li0\\ri0\\sa160\\sl259\\slmult1 \\f31506\\fs22 \\snext0 \\sqformat \\spriority0 Normal;}}"
    "{\\*\\rsidtbl \\rsid1051361}{\\info{\\author Somebody}{\\creatim\\yr2024\\mo3\\dy4\\hr10\\min2}}"
    "\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440\\gutter0\\ltrsect "
    "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0"
    "\\lin0\\itap0 \\rtlch\\fcs1 \\af31507\\afs22\\alang1025 \\ltrch\\fcs0 \\f0\\fs24\\lang1033\\langfe1033 ";
// LibreOffice Writer's: \\fcharset0 fonts and every character out of
// ASCII as \\uN with its \\'hh in the document's code page.
const std::string kWriter =
    "{\\rtf1\\ansi\\deff3\\adeflang1025\n"
    "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}{\\f1\\froman\\fprq2\\fcharset2 Symbol;}"
    "{\\f2\\fswiss\\fprq2\\fcharset0 Arial;}{\\f3\\froman\\fprq2\\fcharset0 Liberation Serif{\\*\\falt Times New "
    "Roman};}{\\f4\\fswiss\\fprq2\\fcharset0 Liberation Sans{\\*\\falt Arial};}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue128;\\red255\\green255\\blue0;\\red114\\green159"
    "\\blue207;}\n"
    "{\\stylesheet{\\s0\\snext0\\hich\\af6\\dbch\\af5\\langfe2052\\dbch\\af8\\afs24\\alang1081\\loch\\f3\\fs24"
    "\\lang1033 Normal;}}{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\leveljc0\\levelstartat1"
    "\\levelfollow0{\\leveltext \\'01\\u8226 ?;}{\\levelnumbers;}\\fi-360\\li720}\\listid1}}{\\*\\listoverridetable"
    "{\\listoverride\\listid1\\listoverridecount0\\ls1}}{\\*\\generator LibreOffice/7.4.7.2$Linux_X86_64 "
    "LibreOffice_project/40$Build-2}{\\info{\\creatim\\yr2024\\mo3\\dy4\\hr10\\min2}}\\deftab709\n"
    "\\hyphauto1\\viewscale100\\formshade\\paperh15840\\paperw12240\\margl1134\\margr1134\\margt1134\\margb1134"
    "\\sectd\\sbknone\\pgndec\\sftnnar\\saftnnrlc\\sectunlocked1\\pgwsxn12240\\pghsxn15840\\marglsxn1134"
    "\\margrsxn1134\\margtsxn1134\\margbsxn1134\\ftnbj\\ftnstart1\\ftnrstcont\\ftnnar\\aenddoc\\aftnrstcont"
    "\\aftnstart1\\aftnnrlc\n{\\*\\ftnsep\\chftnsep}\\pgndec\\pard\\plain \\s0\\ql\\widctlpar\\hyphpar0\\ltrpar"
    "\\cf0\\dbch\\af8\\langfe2052\\dbch\\af8\\afs24\\alang1081\\loch\\f3\\hich\\af3\\fs24\\lang1033\\ql\\ltrpar"
    "{\\loch\n";

// kWriter stops inside an open {\loch group, so each LibreOffice body first closes it. Twips
// become pixels at 15 to one, cut down. Word's row has \trleft-108, so its first width is 4680+108
// = 4788 twips, 319 px, and its second 7074-4680 = 2394, 159 px. Tab stops count from the first
// line's start, so under \li720 (48 px), \tx1440 (96 px) becomes 48. \picwgoal1500 at \picscalex50
// is 750 twips, 50 px, and \pichgoal750 at 60% is 30 px. \emfblip with no goal takes \picw2540 in
// 1/100 mm, one inch, 96 px.
INSTANTIATE_TEST_SUITE_P(
    Documents, WrittenDocuments,
    ::testing::Values(
        // The character sets of the fonts.
        WrittenCase{"WordPad", "a Cyrillic word in a \\fcharset204 font",
                    kWordPad + "Hello \\f1\\lang1049\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\f0\\lang9\\par\r\n}\r\n",
                    "\"Hello \u041f\u0440\u0438\u0432\u0435\u0442\"{11pt Calibri}\n"},
        WrittenCase{"WordPad", "Greek letters in a \\fcharset161 font, back to Latin in \\fcharset0",
                    kWordPad + "\\f2\\lang1032\\'e1\\'e2\\'e3 \\'c1\\f0\\lang9  caf\\'e9\\par\r\n}\r\n",
                    "\"\u03b1\u03b2\u03b3 \u0391 caf\u00e9\"{11pt Calibri}\n"},
        WrittenCase{"WordPad", "Japanese in a \\fcharset128 font: two bytes a character, its name too",
                    kWordPad + "\\f4\\lang1041\\'93\\'fa\\'96\\'7b\\'8c\\'ea\\f0\\lang9\\par\r\n}\r\n",
                    "\"\u65e5\u672c\u8a9e\"{11pt \uff2d\uff33 \u30b4\u30b7\u30c3\u30af}\n"},
        WrittenCase{
            "Word", "Cyrillic and Japanese as \\uN with their fallback in the font's code page (\\uc2 for two bytes)",
            kWord + "{\\f31506\\lang1049 \\u1055\\'cf\\u1088\\'f0}{\\f37\\lang1041\\uc2 \\u26085\\'93\\'fa}\\par}",
            "\"\u041f\u0440\"{Cambria Math} \"\u65e5\"{MS Mincho}\n"},
        WrittenCase{"Word", "\\ansicpg names the code page of the \\fcharset0 (ANSI) fonts",
                    "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                    "{\\f1\\fswiss\\fcharset238 Arial CE;}}\\f0\\fs20 \\'cf\\'f0\\'e8 {\\f1 \\'9a\\'e8}\\par}",
                    "\"\u041f\u0440\u0438 \"{10pt Arial} \"\u0161\u010d\"{10pt Arial CE}\n"},
        WrittenCase{"Word", "\\cpg of a font over its \\fcharset",
                    "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset0\\cpg1253 Old Greek;}}\\f0 \\'e1\\par}",
                    "\"\u03b1\"{Old Greek}\n"},
        WrittenCase{"WordPad", "a Symbol font's bullet and letters",
                    kWordPad + "\\f3\\'b7 \\'61\\'62\\f0  and\\par\r\n}\r\n",
                    "\"\u2022 \u03b1\u03b2\"{11pt} \" and\"{11pt Calibri}\n"},
        // The looks of the runs.
        WrittenCase{"LibreOffice", "\\super, \\sub and \\nosupersub",
                    kWriter +
                        "E = mc}{\\super\\loch\n2}{\\loch\n, H}{\\sub\\loch\n2}{\\loch\nO \\super 3\\nosupersub  x}"
                        "\n\\par }",
                    "\"E = mc\"{Liberation Serif} \"2\"{super Liberation Serif} \", H\"{Liberation Serif} "
                    "\"2\"{sub Liberation Serif} \"O \"{Liberation Serif} \"3\"{super Liberation Serif} "
                    "\" x\"{Liberation Serif}\n"},
        WrittenCase{"Word", "\\highlight over the text's background, \\cb and \\chcbpat",
                    kWord + "{\\highlight7 marked}{ plain }{\\cb3 cyan}{\\chcbpat6\\highlight7  both}\\par}",
                    "\"marked\"{bg #ffff00 Times New Roman} \" plain \"{Times New Roman} "
                    "\"cyan\"{bg #00ffff Times New Roman} \" both\"{bg #ffff00 Times New Roman}\n"},
        WrittenCase{"Word", "\\v hidden text is not shown, nor its fallback",
                    kWord + "shown{\\v hidden \\u1055\\'cf words}{\\v0  again}\\v  and\\v0  end\\par}",
                    "\"shown again end\"{Times New Roman}\n"},
        WrittenCase{"Word", "\\caps and \\scaps keep the words as written",
                    kWord + "{\\caps Shout}{ and }{\\scaps Small Caps}{\\caps\\caps0  not}\\par}",
                    "\"Shout\"{caps Times New Roman} \" and \"{Times New Roman} "
                    "\"Small Caps\"{smallcaps Times New Roman} \" not\"{Times New Roman}\n"},
        // The paragraphs.
        WrittenCase{"Word", "\\sb \\sa and \\sl with and without \\slmult",
                    kWord + "\\pard\\sb240\\sa120\\sl-360\\slmult0 exactly\\par"
                            "\\pard\\sl360\\slmult0 at least\\par\\pard\\sa160\\sl480\\slmult1 double\\par}",
                    "<before 16><after 8><line =24> \"exactly\"{Times New Roman}\n"
                    "<line >=24> \"at least\"{Times New Roman}\n<after 10><line 200%> \"double\"{Times New Roman}\n"},
        WrittenCase{"Word", "\\tx tab stops and their kinds, from the first line's start",
                    kWord + "\\pard\\li720\\tx1440\\tqr\\tx8640\\tqc\\tx4320\\tqdec\\tx5760\\tldot\\tx7200 "
                            "a\\tab b\\tab c\\tab 1.5\\tab d\\par\\pard\\tx720 plain\\par}",
                    "<left 48><tabs 48,240c,336d,432,528r> \"a\tb\tc\t1.5\td\"{Times New Roman}\n"
                    "<tabs 48> \"plain\"{Times New Roman}\n"},
        WrittenCase{"WordPad", "a bulleted list: \\pntext's bullet hangs in the first-line indent",
                    kWordPad +
                        "{\\pntext\\f3\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf3\\pnindent0{\\pntxtb\\'B7}}"
                        "\\fi-360\\li720\\sa200\\sl276\\slmult1 First\\par\r\n{\\pntext\\f3\\'B7\\tab}Second\\par"
                        "\r\n\\pard\\sa200\\sl276\\slmult1 After\\par\r\n}\r\n",
                    "<left 48><first -24><after 13><line 115%><tabs 24> \"\u2022\t\"{11pt} \"First\"{11pt Calibri}\n"
                    "<left 48><first -24><after 13><line 115%><tabs 24> \"\u2022\t\"{11pt} \"Second\"{11pt Calibri}\n"
                    "<after 13><line 115%> \"After\"{11pt Calibri}\n"},
        WrittenCase{"Word", "a bulleted list: \\listtext with its own \\pard\\plain",
                    kWord +
                        "\\pard\\plain \\ltrpar\\s34\\ql \\fi-360\\li720\\ri0\\widctlpar\\wrapdefault\\aspalpha"
                        "\\aspnum\\faauto\\ls1\\adjustright\\rin0\\lin720\\itap0\\pararsid1051361\\contextualspace "
                        "\\rtlch\\fcs1 \\af31507\\afs22\\alang1025 \\ltrch\\fcs0 \\f0\\fs22 {\\listtext\\pard\\plain"
                        "\\ltrpar \\s34 \\rtlch\\fcs1 \\af0\\afs22 \\ltrch\\fcs0 \\f3\\fs22\\insrsid1051361 "
                        "\\loch\\af3\\dbch\\af31505\\hich\\f3 \\'b7\\tab}One\\par}",
                    "<left 48><first -24><tabs 24> \"\u2022\t\"{11pt} \"One\"{11pt Times New Roman}\n"},
        WrittenCase{"LibreOffice", "a bulleted list: \\listtext with \\u8226 and its fallback",
                    kWriter + "}\\par \\pard\\plain \\s0\\ilvl0\\ls1\\li720\\ri0\\lin720\\rin0\\fi-360\\ql"
                              "{\\listtext\\pard\\plain \\u8226\\'95\\tab}\\loch\\f3 Item\n\\par }",
                    "\n<left 48><first -24><tabs 24> \"\u2022\tItem\"{Liberation Serif}\n"},
        WrittenCase{"Word", "\\cellx widths of a table from its left edge (\\trleft)",
                    kWord +
                        "\\trowd \\irow0\\irowband0\\ltrrow\\ts11\\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 "
                        "\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\cltxlrtb\\clftsWidth3\\clwWidth4788\\clshdrawnil "
                        "\\cellx4680\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\cltxlrtb\\clftsWidth3\\clwWidth2394"
                        "\\clshdrawnil \\cellx7074\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\intbl\\wrapdefault"
                        "\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0 \\f0\\fs24 {A}{\\cell }{B}{\\cell }"
                        "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\sa160\\sl259\\slmult1\\widctlpar\\intbl\\wrapdefault"
                        "\\f0\\fs24 {\\trowd \\irow0\\irowband0\\ltrrow\\ts11\\trgaph108\\trleft-108 \\cellx4680"
                        "\\cellx7074\\row }\\pard\\plain after\\par}",
                    "\n[0,0 widths 319,159] \"A\"{Times New Roman}\n[0,1] \"B\"{Times New Roman}\n\"after\"{Times New "
                    "Roman}\n"},
        // Pictures.
        WrittenCase{"Word",
                    "a PNG in \\shppict at its goal size scaled by \\picscalex \\picscaley, not the "
                    "metafile copy of \\nonshppict",
                    kWord +
                        "a{\\*\\shppict{\\pict{\\*\\picprop\\shplid1025{\\sp{\\sn shapeType}{\\sv 75}}}"
                        "\\picscalex50\\picscaley60\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw529\\pich265"
                        "\\picwgoal1500\\pichgoal750\\pngblip\\bliptag-1234{\\*\\blipuid 00ff}@png@}}"
                        "{\\nonshppict{\\pict\\picscalex50\\picscaley60\\picw529\\pich265\\picwgoal1500\\pichgoal750"
                        "\\wmetafile8\\bliptag-1234 010009000003}}b\\par}",
                    "\"a\"{Times New Roman} [image 50x30 decoded]{Times New Roman} \"b\"{Times New Roman}\n"},
        WrittenCase{"LibreOffice", "a JPEG without a goal: shown at its pixels",
                    kWriter + "x}{\\*\\shppict{\\pict\\jpegblip @jpeg@}}\n\\par }",
                    "\"x\"{Liberation Serif} [image 16x8 decoded]{Liberation Serif}\n"},
        WrittenCase{"WordPad", "a PNG of \\bin bytes",
                    kWordPad + "{\\pict\\pngblip\\picwgoal600\\pichgoal300 @binpng@}\\par\r\n}\r\n",
                    "[image 40x20 decoded]{11pt Calibri}\n"},
        WrittenCase{"WordPad", "metafiles keep their place as empty frames: at the goal, at \\picw in 1/100 mm",
                    kWordPad + "{\\pict\\wmetafile8\\picw2646\\pich1323\\picwgoal1500\\pichgoal750 0100090000}"
                               "{\\pict\\emfblip\\picw2540\\pich1270 01000000}\\par\r\n}\r\n",
                    "[frame 100x50]{11pt Calibri} [frame 96x48]{11pt Calibri}\n"},
        WrittenCase{"WordPad", "a PNG that does not decode keeps its frame",
                    kWordPad + "{\\pict\\pngblip\\picwgoal300\\pichgoal300 89504e470d0a1a0a0000}\\par\r\n}\r\n",
                    "[frame 20x20]{11pt Calibri}\n"},
        WrittenCase{"WordPad", "an \\object shows its \\result picture, not its data",
                    kWordPad +
                        "{\\object\\objemb{\\*\\objclass Paint.Picture}\\objw1500\\objh750{\\*\\objdata "
                        "01050000020000000e000000}{\\result{\\pict\\wmetafile8\\picwgoal1500\\pichgoal750 0100}}}"
                        "{\\object\\objemb\\objw600\\objh300{\\*\\objdata 0105}{\\result{\\pict\\pngblip"
                        "\\picwgoal600\\pichgoal300 @png@}}}\\par\r\n}\r\n",
                    "[frame 100x50]{11pt Calibri} [image 40x20 decoded]{11pt Calibri}\n"}));

// The room the document leaves between the block of the word upper and the
// block of the word lower below it, as it lays them out.
double RoomBetweenBlocks(const std::string& rtf, const QString& upper, const QString& lower) {
    // Measures from the bottom of the block holding upper to the top of the block holding lower.
    // -1000 marks any failure: a parse, a fill, or either word not found. It lies far below any
    // real room, so callers can reject it. QTextDocument::find returns the first match, so each
    // word must first occur in the block meant.
    std::optional<RtfDocument> read = ReadRtfDocument(rtf);
    if (!read) return -1000;
    QTextDocument doc;
    // A fixed width makes both documents the test compares lay out their lines the same way, so
    // the difference between them comes from the spacing alone.
    doc.setTextWidth(640);
    if (!FillTextDocument(doc, *read)) return -1000;
    const QTextCursor above = doc.find(upper), below = doc.find(lower);
    if (above.isNull() || below.isNull()) return -1000;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    // For a word in a table cell, the block is the cell's paragraph, so the room also holds the
    // table's borders, padding and cell margins. The test therefore compares two layouts rather
    // than trusting the room itself.
    return layout->blockBoundingRect(below.block()).top() - layout->blockBoundingRect(above.block()).bottom();
}

// One spacing case: a document, the control-word text that makes the room and what replaces it in
// the plain copy, the two words whose blocks bound the room, and the pixels the spacing must add.
struct TableSpacingCase {
    const char* what;
    std::string rtf;
    std::string spacing;  // what makes the room,
    std::string plain;    // and what stands there in the plain document
    const char* upper;
    const char* lower;
    double pixels;  // the room it makes
};

// Lets gtest print a parameter by its label instead of dumping the struct's bytes.
void PrintTo(const TableSpacingCase& c, std::ostream* out) { *out << c.what; }

class TableSpacing : public ::testing::TestWithParam<TableSpacingCase> {};

// A paragraph's space after when a table follows it, and the space before
// of the paragraph after a table, are kept as beside any other paragraph.
TEST_P(TableSpacing, TheSpaceOfAParagraphBesideATableIsKept) {
    const TableSpacingCase& c = GetParam();
    std::string plain = c.rtf;
    // Replaces every occurrence of spacing with plain, resuming after the text put in. Where the
    // spacing is followed by the paragraph's first word, plain keeps a leading space so the word
    // stays apart from the control word before it: "\pard\sb720 after" becomes "\pard after", not
    // "\pardafter". Naming the word also limits the change to one paragraph, so the \sb720 of
    // "next" stays in both layouts.
    for (size_t at = plain.find(c.spacing); at != std::string::npos; at = plain.find(c.spacing, at + c.plain.size()))
        plain.replace(at, c.spacing.size(), c.plain);
    const QString upper = QString::fromUtf8(c.upper), lower = QString::fromUtf8(c.lower);
    const double spaced = RoomBetweenBlocks(c.rtf, upper, lower), none = RoomBetweenBlocks(plain, upper, lower);
    // A negative room means RoomBetweenBlocks failed on the plain copy; stopping here keeps -1000
    // from being read as a spacing. A failure on the spaced document shows as a difference off by
    // about a thousand.
    ASSERT_GE(none, 0) << c.what;
    // Within half a pixel: \sa720, for example, must add 720/15 = 48 pixels.
    EXPECT_NEAR(spaced - none, c.pixels, 0.5) << c.what << ": " << spaced << " against " << none;
}

// "before" has \sa720 and a two-row table follows it. "after" and "next" each have \sb720, the
// first right after the table. "between" has \sa360 (24 px) with a one-cell table after it. Each
// case strips only one of these, so the others stay in both layouts.
const std::string kSpacedTable =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss DejaVu Sans;}}\\f0\\fs24 "
    "\\pard\\sa720 before\\par"
    "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl first\\cell one\\cell\\row"
    "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl last\\cell two\\cell\\row"
    "\\pard\\sb720 after\\par\\pard\\sb720 next\\par"
    "\\pard\\sa360 between\\par\\trowd\\cellx3000\\pard\\intbl lone\\cell\\row\\pard end\\par}";

// A letter as LibreOffice Writer writes it: its closing paragraph has
// 0.17 in (240 twips, 16 pixels) of space before it, right after a table.
const std::string kWriterLetter =
    kWriter +
    "\\u1059\\'3f\\u1074\\'3f\\u1072\\'3f\\u1078\\'3f\\u1072\\'3f\\u1077\\'3f\\u1084\\'3f"
    "\\u1099\\'3f\\u1081\\'3f \\u1048\\'3f\\u1074\\'3f\\u1072\\'3f\\u1085\\'3f,}\n\\par "
    "\\trowd\\trql\\trleft0\\ltrrow\\trpaddft3\\trpaddt55\\trpaddfl3\\trpaddl55\\trpaddfb3\\trpaddb55"
    "\\trpaddfr3\\trpaddr55\\clbrdrt\\brdrs\\brdrw2\\brdrcf1\\clbrdrl\\brdrs\\brdrw2\\brdrcf1"
    "\\clbrdrb\\brdrs\\brdrw2\\brdrcf1\\cellx4986\\clbrdrt\\brdrs\\brdrw2\\brdrcf1\\clbrdrl"
    "\\brdrs\\brdrw2\\brdrcf1\\clbrdrb\\brdrs\\brdrw2\\brdrcf1\\clbrdrr\\brdrs\\brdrw2\\brdrcf1"
    "\\cellx9972\\pard\\plain \\s19\\intbl\\ql\\widctlpar\\hyphpar0\\ltrpar\\cf0\\loch\\f3\\fs24"
    "{\\loch\n\\u1050\\'3f\\u1086\\'3f\\u1092\\'3f\\u1077\\'3f}\\cell\\pard\\plain \\s19\\intbl"
    "\\ql\\widctlpar\\hyphpar0\\ltrpar\\cf0\\loch\\f3\\fs24{\\loch\n2 \\u8364\\'3f}\\cell\\row"
    "\\pard\\plain \\s0\\sb240\\ql\\widctlpar\\hyphpar0\\ltrpar"
    "\\cf0\\loch\\f3\\fs24{\\loch\n\\u1057\\'3f \\u1091\\'3f\\u1074\\'3f\\u1072\\'3f"
    "\\u1078\\'3f\\u1077\\'3f\\u1085\\'3f\\u1080\\'3f\\u1077\\'3f\\u1084\\'3f,}\n\\par }";

// In the letter case, \sb240 is 240/15 = 16 pixels. The words measured are the first cell's word
// and the start of the closing paragraph that follows \row directly.
INSTANTIATE_TEST_SUITE_P(
    Documents, TableSpacing,
    ::testing::Values(
        TableSpacingCase{"\\sa720 of the paragraph before a table", kSpacedTable, "\\sa720", "", "before", "first",
                         48},
        TableSpacingCase{"\\sb720 of the paragraph after a table", kSpacedTable, "\\sb720 after", " after", "last",
                         "after", 48},
        TableSpacingCase{"\\sb720 of the paragraph after that", kSpacedTable, "\\sb720 next", " next", "after",
                         "next", 48},
        TableSpacingCase{"\\sa360 before a table of one cell after a paragraph", kSpacedTable, "\\sa360", "",
                         "between", "lone", 24},
        TableSpacingCase{"LibreOffice: the letter's closing under its table", kWriterLetter, "\\sb240", "",
                         "\u041a\u043e\u0444\u0435", "\u0421 \u0443\u0432\u0430\u0436\u0435\u043d\u0438\u0435\u043c,",
                         16}));

// A document decodes at most kMaxDocumentPicturePixels of pictures; one
// beyond keeps its place as an empty frame, before its pixels are made.
TEST(RichTextPictures, APictureBeyondTheDocumentsPixelsIsAFrame) {
    // A Format_Mono picture filled with zeros encodes into a small PNG, so the hex stays short
    // while the pixel count is large: 8192 x 4097 = 33,562,624.
    QImage big(8192, 4097, QImage::Format_Mono);
    big.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(big.save(&buffer, "PNG"));
    // Checks the premise: if kMaxDocumentPicturePixels grows past this size, the test fails here
    // instead of passing without any picture going over the limit.
    ASSERT_GT(int64_t(big.width()) * big.height(), kMaxDocumentPicturePixels);
    // A 20 x 10 PNG at a goal of 300 x 150 twips, that is 20 x 10 pixels, placed before and after
    // the big one.
    const std::string small = "{\\pict\\pngblip\\picwgoal300\\pichgoal150 @png@}";
    const std::string rtf =
        "{\\rtf1 " + small + "{\\pict\\pngblip\\picwgoal1500\\pichgoal750 " + HexOf(bytes) + "}" + small + "\\par}";
    // The big picture's goal of 1500 x 750 twips gives its 100 x 50 frame. The small picture after
    // it must still decode, so the picture turned into a frame cannot have used up the allowance
    // for pictures that follow.
    EXPECT_EQ(DescribedRtf(WithPictures(rtf)), "[image 20x10 decoded] [frame 100x50] [image 20x10 decoded]\n");
}

// The pane's rich edit showing the letter of the preview volumes, as drawn.
class RichTextPicture : public test::WizardTest {
protected:
    // The rich edit's picture of the letter rtf, and the edit (for where its words are).
    QImage Shown(const std::string& rtf, QTextEdit** shownIn = nullptr) {
        // Each call writes a new file, letter1.rtf, letter2.rtf and so on, so a second call in the
        // same test never overwrites a file the pane was already shown. Showing the client lays
        // out the pane's widgets before the grab.
        const std::string path = dir_ / ("letter" + std::to_string(++shots_) + ".rtf");
        test::WriteFileBytes(path, rtf);
        pane_.ShowCopied(path, PreviewKind::RichText);
        client_.show();
        auto* edit = FindControl<QTextEdit>(&client_, IdRichTextPreview);
        if (shownIn) *shownIn = edit;
        // Only the viewport is grabbed, so image coordinates match those of QTextEdit::cursorRect.
        // Converting to RGB32 gives pixelColor reads and the == comparisons one pixel format,
        // whatever the grab returns.
        return edit->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Where the first word of text is drawn in the edit.
    static QRect WordRect(QTextEdit* edit, const QString& text) {
        // find returns a cursor selecting the first match. Two collapsed cursors at its ends each
        // give a thin caret rectangle, and their union spans the word in viewport coordinates.
        const QTextCursor found = edit->document()->find(text);
        QTextCursor start(found), end(found);
        start.setPosition(found.selectionStart());
        end.setPosition(found.selectionEnd());
        return edit->cursorRect(start).united(edit->cursorRect(end));
    }
    template <typename Test>
    static int PixelsIn(const QImage& image, const QRect& rect, Test test) {
        // Both edges count, as QRect's right() and bottom() are inclusive. Points outside the
        // image are skipped, so a rectangle may reach past the picture.
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.rect().contains(x, y) && test(image.pixelColor(x, y))) ++n;
        return n;
    }

    test::TempDir dir_;
    int shots_ = 0;
    QWidget client_;
    // Declared after client_, so client_ is already built when its address is handed to the pane;
    // members are built in declaration order.
    PreviewPane pane_{&client_};
};

TEST_F(RichTextPicture, TheLetterShowsItsBoldHeadingAndRedWord) {
    // Sizes the window and lays the pane over all of it before anything is shown, so word
    // positions and the centring check rest on a known width of 560.
    client_.resize(560, 360);
    pane_.LayOut(QRect(0, 0, 560, 360));
    const std::string letter = test::PreviewFileAt("Docs/letter.rtf").bytes;
    QTextEdit* edit = nullptr;
    const QImage shot = Shown(letter, &edit);
    // Only when VELM_SCREENSHOT_DIR is set and not empty is the whole window saved there as a PNG.
    if (const QString folder = qEnvironmentVariable("VELM_SCREENSHOT_DIR"); !folder.isEmpty())
        client_.grab().save(QDir(folder).filePath(QStringLiteral("preview-rich-text.png")), "PNG");
    // red needs a strong red channel with little green and blue. ink takes any pixel darker than
    // mid grey (qGray below 128), whatever its hue.
    auto red = [](QColor c) { return c.red() > 140 && c.green() < 90 && c.blue() < 90; };
    auto ink = [](QColor c) { return qGray(c.rgb()) < 128; };
    // The red word is drawn red; the words around it are not.
    EXPECT_GT(PixelsIn(shot, WordRect(edit, QStringLiteral("red")), red), 10);
    // "Dear" must have no red pixel yet still be drawn, so a blank word cannot pass the no-red
    // check.
    EXPECT_EQ(PixelsIn(shot, WordRect(edit, QStringLiteral("Dear")), red), 0);
    EXPECT_GT(PixelsIn(shot, WordRect(edit, QStringLiteral("Dear")), ink), 10);
    // The heading is centred and bold: more ink than the same heading written plain.
    const QRect heading = WordRect(edit, QStringLiteral("Invitation"));
    // Centred means more than 100 px from the left, with the word's middle within 20 px of half
    // the viewport's width.
    EXPECT_GT(heading.left(), 100);
    EXPECT_LT(std::abs(heading.center().x() - edit->viewport()->width() / 2), 20);
    const int bold = PixelsIn(shot, heading, ink);
    // The plain letter is the same document with \b and \b0 taken out, so only the heading's
    // weight differs. The ASSERT stops the test if the letter no longer holds that exact text.
    std::string plain = letter;
    const std::string boldHeading = "\\b Invitation\\b0";
    ASSERT_NE(plain.find(boldHeading), std::string::npos);
    plain.replace(plain.find(boldHeading), boldHeading.size(), "Invitation");
    const QImage plainShot = Shown(plain, &edit);
    // After the second Shown call, edit points at the edit showing the plain letter, so the word
    // is looked up in the document now drawn.
    const int regular = PixelsIn(plainShot, WordRect(edit, QStringLiteral("Invitation")), ink);
    EXPECT_GT(regular, 50);
    // Bold needs more than 6/5 of the plain ink in integer arithmetic: with 300 plain pixels, more
    // than 360. Requiring more than 50 plain pixels first keeps a nearly empty heading from making
    // the ratio meaningless.
    EXPECT_GT(bold, regular * 6 / 5) << "bold " << bold << ", regular " << regular;
}

// An empty frame is drawn where a picture Qt cannot decode stands.
TEST_F(RichTextPicture, AMetafileIsDrawnAsAnEmptyFrameOfItsSize) {
    client_.resize(420, 200);
    pane_.LayOut(QRect(0, 0, 420, 200));
    QTextEdit* edit = nullptr;
    // \picwgoal1500\pichgoal750 is 100 x 50 pixels at 15 twips a pixel. The metafile bytes are not
    // a picture Qt decodes, so only the frame stands there.
    const QImage shot =
        Shown("{\\rtf1\\ansi before{\\pict\\wmetafile8\\picwgoal1500\\pichgoal750 0100090000}after\\par}", &edit);
    const QRect before = WordRect(edit, QStringLiteral("before")), after = WordRect(edit, QStringLiteral("after"));
    // The frame lies between the words: 100 pixels from the one to the other.
    EXPECT_GE(after.left() - before.right(), 100);
    EXPECT_LE(after.left() - before.right(), 104);
    // Its grey edges, 100 x 50, and nothing inside them.
    auto grey = [](QColor c) { return c.red() < 230 && std::abs(c.red() - c.blue()) < 10; };
    QRect edges;
    for (int y = 0; y <= after.bottom(); ++y)
        for (int x = before.right() + 1; x < after.left(); ++x)
            if (shot.rect().contains(x, y) && grey(shot.pixelColor(x, y))) edges |= QRect(x, y, 1, 1);
    EXPECT_NEAR(edges.width(), 100, 2);
    EXPECT_NEAR(edges.height(), 50, 2);
    // At least three quarters of the perimeter: for 100 x 50, (100+50)*2 = 300, so more than 225.
    // A frame lacking one long edge, at about 200, fails.
    EXPECT_GT(PixelsIn(shot, edges, grey), (edges.width() + edges.height()) * 2 * 3 / 4) << "its four edges";
    // Shrinking by 3 px on every side leaves only the frame's inside, which must hold no grey
    // pixel.
    EXPECT_EQ(PixelsIn(shot, edges.adjusted(3, 3, -3, -3), grey), 0) << "and nothing inside";
}

// A list's bullet, a Symbol font's byte, is drawn in its hanging indent.
TEST_F(RichTextPicture, ASymbolFontsBulletIsDrawn) {
    client_.resize(420, 160);
    pane_.LayOut(QRect(0, 0, 420, 160));
    QTextEdit* edit = nullptr;
    // The \pntext group holds the Symbol byte \'B7 and a tab. \fi-360\li720 starts the first line
    // at 24 px and puts the text after the tab at the left indent, 48 px.
    const QImage shot = Shown(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 DejaVu Sans;}{\\f1\\fnil\\fcharset2 Symbol;}}"
        "{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-360\\li720\\f0\\fs24 "
        "First\\par}",
        &edit);
    const QRect first = WordRect(edit, QStringLiteral("First"));
    EXPECT_GE(first.left(), 48) << "the text lies at the left indent";
    // A strip 28 px wide, ending 2 px before "First", covers the hanging part of the first line,
    // where the bullet stands.
    const QRect indent(first.left() - 30, first.top(), 28, first.height());
    // A threshold of 160, paler than the 128 used elsewhere, also counts lighter pixels.
    auto ink = [](QColor c) { return qGray(c.rgb()) < 160; };
    EXPECT_GT(PixelsIn(shot, indent, ink), 6) << "the bullet is drawn before it";
}

// A Cyrillic word of \'hh bytes in a \fcharset204 font is drawn as the
// same word written as \uN characters, not as the Latin letters its bytes
// are in the document's code page.
TEST_F(RichTextPicture, TheCyrillicWordIsDrawnInItsOwnLetters) {
    client_.resize(420, 160);
    pane_.LayOut(QRect(0, 0, 420, 160));
    // Every picture uses one paragraph in DejaVu Sans at \fs48 (24pt), with only the font's
    // \fcharset and the word changing. The shots can then differ only in the characters the reader
    // produces.
    const auto document = [](const std::string& charset, const std::string& word) {
        return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset" + charset +
               " DejaVu Sans;}}\\viewkind4\\uc1\\pard\\f0\\fs48 " + word + "\\par}";
    };
    const std::string bytes = "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2";
    QTextEdit* edit = nullptr;
    // The plain-text check confirms that the six bytes were read as the expected letters before
    // any pixels are compared.
    const QImage cyrillic = Shown(document("204", bytes), &edit);
    EXPECT_EQ(edit->toPlainText().toStdU16String(), u"\u041f\u0440\u0438\u0432\u0435\u0442");
    if (const QString folder = qEnvironmentVariable("VELM_SCREENSHOT_DIR"); !folder.isEmpty())
        client_.grab().save(QDir(folder).filePath(QStringLiteral("preview-rich-text-cyrillic.png")), "PNG");
    const QImage unicode = Shown(document("0", "\\u1055?\\u1088?\\u1080?\\u1074?\\u1077?\\u1090?"));
    // The same bytes under \fcharset0 are read in code page 1252, the \ansicpg, and must draw
    // differently.
    const QImage latin = Shown(document("0", bytes));
    auto ink = [](QColor c) { return qGray(c.rgb()) < 128; };
    // Asking for more than 100 dark pixels proves the word was drawn, since two blank shots would
    // also compare equal.
    EXPECT_GT(PixelsIn(cyrillic, cyrillic.rect(), ink), 100) << "the word is drawn";
    // QImage's == compares pixel by pixel. All three shots share the pane's size, font and size,
    // so equality means the same glyphs.
    EXPECT_TRUE(cyrillic == unicode) << "drawn as the same letters written as Unicode characters";
    EXPECT_FALSE(cyrillic == latin) << "not as the code page 1252 letters of its bytes";
}

}  // namespace
}  // namespace velm
