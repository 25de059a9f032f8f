// The rich-text preview's document against small documents written here as
// word processors write them: each run's look (\b0, \plain, nested groups
// that give the outer look back, sizes, colours from the colour table,
// fonts from the font table), the characters of \uc1\u8364? and of \'e9
// under \ansicpg1252, the paragraphs' alignment and indents, and the cells
// of tables, read back from the QTextDocument the pane shows; and a picture
// of the pane showing a letter with its bold heading and red word.
#include <gtest/gtest.h>
#include <QDir>
#include <QTextEdit>
#include <cstdlib>

#include <string>

#include "engine/rtf_text.h"
#include "results/preview_pane.h"
#include "results/rich_text_document.h"
#include "tests/preview/described_document.h"
#include "tests/preview/preview_volumes.h"
#include "tests/support/fixtures.h"
#include "tests/wizard/wizard_fixture.h"

namespace velm {
namespace {

std::string DescribedRtf(const std::string& rtf) {
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    if (!doc) return "no document";
    QTextDocument out;
    EXPECT_TRUE(FillTextDocument(out, *doc));
    return test::DescribedDocument(out);
}

struct LookCase {
    const char* what;
    std::string body;  // between the header and the document's end
    std::string shown;
};

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\froman\\fprq2\\fcharset0 Times New Roman;}}{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green77\\blue187;}"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 ";

// The spacing of the header's paragraph (\sa200\sl276\slmult1) as its block shows it.
const std::string kSpaced = "<after 13><line 115%> ";

class RichTextLooks : public ::testing::TestWithParam<LookCase> {};

TEST_P(RichTextLooks, AreThePreviewDocumentsRunsAndCells) {
    const LookCase& c = GetParam();
    EXPECT_EQ(DescribedRtf(kHeader + c.body + "}"), c.shown) << c.what;
}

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
            "<center>" + kSpaced + "\"centred\"{11pt Calibri}\n<right> \"right\"{11pt Calibri}\n"
            "<justify><left 48><right 24><first -24><tabs 48> \"hanging\"{11pt Calibri}\n\"left\"{11pt Calibri}\n"},
        LookCase{"a line break inside a paragraph", "one\\line two\\par\n", kSpaced + "\"one|two\"{11pt Calibri}\n"},
        LookCase{"a table of two rows, a paragraph after it",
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
                 "\n[0,0 widths 600] \"head\"{11pt Calibri}\n\n[0,0 widths 300,300] \"a\"{11pt Calibri}\n[0,1] \"b\"{11pt Calibri}\n\n"},
        LookCase{
            "a shape's picture and an object's result take their place, the copy for other readers does not",
            "a{\\*\\shppict{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a}}{\\nonshppict{\\pict\\wmetafile8 0100}}"
            "b{\\object\\objemb{\\*\\objclass Paint.Picture}{\\*\\objdata 0105}{\\result{\\pict 00}}}c\\par\n",
            kSpaced + "\"a\"{11pt Calibri} [frame 10x10]{11pt Calibri} \"b\"{11pt Calibri} [frame 32x32]{11pt Calibri} "
                      "\"c\"{11pt Calibri}\n"},
        LookCase{"markup in the words stays words", "<b>not bold</b> &amp; <img src=x>\\par\n",
                 kSpaced + "\"<b>not bold</b> &amp; <img src=x>\"{11pt Calibri}\n"}));

// The pane's rich edit showing the letter of the preview volumes, as drawn.
class RichTextPicture : public test::WizardTest {
protected:
    // The rich edit's picture of the letter rtf, and the edit (for where its words are).
    QImage Shown(const std::string& rtf, QTextEdit** shownIn = nullptr) {
        const std::string path = dir_ / ("letter" + std::to_string(++shots_) + ".rtf");
        test::WriteFileBytes(path, rtf);
        pane_.ShowCopied(path, PreviewKind::RichText);
        client_.show();
        auto* edit = FindControl<QTextEdit>(&client_, IdRichTextPreview);
        if (shownIn) *shownIn = edit;
        return edit->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Where the first word of text is drawn in the edit.
    static QRect WordRect(QTextEdit* edit, const QString& text) {
        const QTextCursor found = edit->document()->find(text);
        QTextCursor start(found), end(found);
        start.setPosition(found.selectionStart());
        end.setPosition(found.selectionEnd());
        return edit->cursorRect(start).united(edit->cursorRect(end));
    }
    template <typename Test>
    static int PixelsIn(const QImage& image, const QRect& rect, Test test) {
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.rect().contains(x, y) && test(image.pixelColor(x, y))) ++n;
        return n;
    }

    test::TempDir dir_;
    int shots_ = 0;
    QWidget client_;
    PreviewPane pane_{&client_};
};

TEST_F(RichTextPicture, TheLetterShowsItsBoldHeadingAndRedWord) {
    client_.resize(560, 360);
    pane_.LayOut(QRect(0, 0, 560, 360));
    const std::string letter = test::PreviewFileAt("Docs/letter.rtf").bytes;
    QTextEdit* edit = nullptr;
    const QImage shot = Shown(letter, &edit);
    if (const QString folder = qEnvironmentVariable("VELM_SCREENSHOT_DIR"); !folder.isEmpty())
        client_.grab().save(QDir(folder).filePath(QStringLiteral("preview-rich-text.png")), "PNG");
    auto red = [](QColor c) { return c.red() > 140 && c.green() < 90 && c.blue() < 90; };
    auto ink = [](QColor c) { return qGray(c.rgb()) < 128; };
    // The red word is drawn red; the words around it are not.
    EXPECT_GT(PixelsIn(shot, WordRect(edit, QStringLiteral("red")), red), 10);
    EXPECT_EQ(PixelsIn(shot, WordRect(edit, QStringLiteral("Dear")), red), 0);
    EXPECT_GT(PixelsIn(shot, WordRect(edit, QStringLiteral("Dear")), ink), 10);
    // The heading is centred and bold: more ink than the same heading written plain.
    const QRect heading = WordRect(edit, QStringLiteral("Invitation"));
    EXPECT_GT(heading.left(), 100);
    EXPECT_LT(std::abs(heading.center().x() - edit->viewport()->width() / 2), 20);
    const int bold = PixelsIn(shot, heading, ink);
    std::string plain = letter;
    const std::string boldHeading = "\\b Invitation\\b0";
    ASSERT_NE(plain.find(boldHeading), std::string::npos);
    plain.replace(plain.find(boldHeading), boldHeading.size(), "Invitation");
    const QImage plainShot = Shown(plain, &edit);
    const int regular = PixelsIn(plainShot, WordRect(edit, QStringLiteral("Invitation")), ink);
    EXPECT_GT(regular, 50);
    EXPECT_GT(bold, regular * 6 / 5) << "bold " << bold << ", regular " << regular;
}

}  // namespace
}  // namespace velm
