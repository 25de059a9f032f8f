// The rich-text reader against documents written here: paragraphs and
// breaks, 8-bit text in the document's code page, Unicode characters with
// their fallbacks, the destinations that hold no text, binary data, and the
// caps on input size and nesting.
#include <gtest/gtest.h>

#include <string>

#include "engine/rtf_text.h"
#include "platform/text.h"

namespace velm {
namespace {

struct RtfCase {
    const char* what;
    std::string rtf;
    std::u16string text;
};

class RtfTextTest : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfTextTest, GivesTheDocumentsText) {
    const RtfCase& c = GetParam();
    std::optional<RtfText> text = RtfToText(c.rtf);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(Utf16ToUtf8(text->text), Utf16ToUtf8(c.text)) << c.what;
    EXPECT_FALSE(text->truncated) << c.what;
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
        RtfCase{"line, tab and table breaks", kHeader + "a\\line b\\tab c\\cell d\\cell\\row e}", u"a\nb\tc\td\t\ne"},
        RtfCase{"escaped braces and backslash", kHeader + "\\{x\\} \\\\ y}", u"{x} \\ y"},
        RtfCase{"hex in code page 1252", kHeader + "caf\\'e9 \\'80 \\'93q\\'94}", u"caf\u00e9 \u20ac \u201cq\u201d"},
        RtfCase{"hex in code page 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
                u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        RtfCase{"two-byte characters of code page 932", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}",
                u"\u3042\u3044"},
        RtfCase{"unicode with one fallback character", kHeader + "\\u8364?\\u-10179?\\u-8704? end}",
                u"\u20ac\U0001f600 end"},
        RtfCase{"unicode with a two-byte fallback", kHeader + "{\\uc2\\u12354\\'82\\'a0}x}", u"\u3042x"},
        RtfCase{"unicode without fallback", kHeader + "{\\uc0\\u233 x}}", u"\u00e9x"},
        RtfCase{"a fallback ends at a group's end", kHeader + "{\\uc3\\u233 a}bc}", u"\u00e9bc"},
        RtfCase{"ignorable destinations", kHeader + "a{\\*\\bkmkstart x}b{\\*\\unknownthing {nested text}}c}", u"abc"},
        RtfCase{"a picture and an object", kHeader + "a{\\pict\\pngblip 89504e47}b{\\object{\\objdata 0102}}c}",
                u"abc"},
        RtfCase{"binary data with braces in it", kHeader + "a{\\*\\blob \\bin6 }{}\\{x}b}", u"ab"},
        RtfCase{"special characters", kHeader + "\\emdash\\endash\\bullet\\lquote\\rquote\\~\\_}",
                u"\u2014\u2013\u2022\u2018\u2019\u00a0\u2011"},
        RtfCase{"raw line breaks are not text", kHeader + "one\r\ntwo\\\nthree}", u"onetwo\nthree"},
        RtfCase{"text after the document is not read", kHeader + "in}out", u"in"},
        RtfCase{"a field shows its result", kHeader + "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}",
                u"link"}));

TEST(RtfText, RefusesWhatIsNoRtfDocument) {
    EXPECT_FALSE(RtfToText(""));
    EXPECT_FALSE(RtfToText("Just text"));
    EXPECT_FALSE(RtfToText("{\\rt"));
    EXPECT_FALSE(RtfToText(std::string("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_TRUE(RtfToText("  \r\n{\\rtf1 x}"));
}

TEST(RtfText, DeepNestingStopsAtTheCapWithTheTextBeforeIt) {
    std::string rtf = "{\\rtf1 before";
    for (int i = 0; i < 100000; ++i) rtf += "{x";
    std::optional<RtfText> text = RtfToText(rtf);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->truncated);
    // The groups up to the cap still give their text; nothing beyond it.
    EXPECT_EQ(text->text.substr(0, 6), u"before");
    EXPECT_LE(text->text.size(), 6u + kMaxRtfGroupDepth);
}

TEST(RtfText, InputBeyondTheCapIsCut) {
    const std::string rtf = "{\\rtf1 " + std::string(100, 'a') + "}";
    std::optional<RtfText> whole = RtfToText(rtf, rtf.size());
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->text, std::u16string(100, u'a'));
    std::optional<RtfText> cut = RtfToText(rtf, 57);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->text, std::u16string(50, u'a'));
}

TEST(RtfText, BinaryLengthBeyondTheInputEndsIt) {
    std::optional<RtfText> text = RtfToText("{\\rtf1 a\\bin999999999999 bc}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, u"a");
}

TEST(CodePageToUtf16, ConvertsKnownPagesAndMarksInvalidBytes) {
    EXPECT_EQ(CodePageToUtf16(1252, "\x80"), u"\u20ac");
    EXPECT_EQ(CodePageToUtf16(437, "\x81"), u"\u00fc");
    EXPECT_EQ(CodePageToUtf16(65001, "\xc3\xa9"), u"\u00e9");
    EXPECT_EQ(CodePageToUtf16(932, "\x82"), u"\ufffd") << "a lead byte without its trail";
    // A code page the system does not know reads as Latin-1.
    EXPECT_EQ(CodePageToUtf16(64999, "\xe9"), u"\u00e9");
}

}  // namespace
}  // namespace velm
