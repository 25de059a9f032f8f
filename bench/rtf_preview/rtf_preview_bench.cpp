// The rich-text preview over generated documents written as a word
// processor writes them (a control word for every property of every
// paragraph, runs in bold, italic and colour, accents and the euro sign): a
// letter of 20,000 paragraphs (some 3.7 MB) read, put into the preview's
// document and shown in its rich edit until the first picture of it is
// drawn; and a 64 MiB one, and 64 MiB of nothing but paragraph breaks,
// against the reader's bounds. Each is set against `cat` of the same file.
//   rtf_preview_bench [folder for the generated files]
#include <sys/resource.h>

#include <QApplication>
#include <QPixmap>
#include <QTextEdit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "engine/formats/rtf_text.h"
#include "results/rich_text_document.h"
#include "tests/support/fixtures.h"

using namespace velm;
using bench::Clock;
using bench::SecondsSince;

namespace {

const char kHeader[] =
    "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0\\stshfdbch31505\\stshfloch31506"
    "\\stshfhich31506\\stshfbi31507\\deflang2057\\deflangfe1033\\themelang2057\\themelangfe0\\themelangcs0"
    "{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
    "{\\f34\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02040503050406030204}Cambria Math;}"
    "{\\f31506\\fbidi \\fswiss\\fcharset0\\fprq2{\\*\\panose 020f0502020204030204}Calibri;}}"
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red192\\green0\\blue0;}"
    "{\\*\\defchp \\f31506\\fs22\\lang2057\\langfe1033\\langfenp1033 }{\\*\\defpap \\ql \\li0\\ri0\\sa160\\sl259"
    "\\slmult1\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 }"
    "{\\stylesheet{\\ql \\li0\\ri0\\sa160\\sl259\\slmult1\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto"
    "\\adjustright\\rin0\\lin0\\itap0 \\rtlch\\fcs1 \\af31507\\afs22\\alang1025 \\ltrch\\fcs0 "
    "\\f31506\\fs22\\lang2057\\langfe1033\\cgrid\\langnp2057\\langfenp1033 \\snext0 \\sqformat \\spriority0 Normal;}}"
    "{\\*\\rsidtbl \\rsid1277640\\rsid9970532}{\\info{\\title A long letter}{\\author Velm}}"
    "\\paperw11906\\paperh16838\\margl1440\\margr1440\\margt1440\\margb1440\\gutter0\\ltrsect \n";

// Paragraph n: the properties a word processor writes for each, a
// sentence with a bold, an italic and a coloured word, an accent and the
// euro sign.
std::string Paragraph(int n) {
    std::string p = "\\pard\\plain \\ql\\sa160\\sl259\\slmult1\\f31506\\fs22 {\\insrsid9970532 Paragraph ";
    p += std::to_string(n);
    p += ": the caf\\'e9 opens at nine sharp; \\u8364\\'80 2.}{\\b  Bold}{ and }{\\i italic}{\\cf3  red}{ words.\\par }\n";
    return p;
}

std::string Letter(size_t paragraphs, size_t atLeastBytes = 0) {
    std::string rtf = kHeader;
    for (size_t n = 0; n < paragraphs || rtf.size() < atLeastBytes; ++n) rtf += Paragraph(int(n));
    rtf += "}";
    return rtf;
}

long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

struct Times {
    double read = 0, fill = 0, shown = 0;
};

// Read, filled and, with edit, shown until drawn once.
Times Preview(const std::string& rtf, QTextEdit* edit, RtfDocument* keep = nullptr) {
    Times t;
    auto start = Clock::now();
    std::optional<RtfDocument> doc = ReadRtfDocument(rtf);
    t.read = SecondsSince(start);
    start = Clock::now();
    auto* document = new QTextDocument;
    FillTextDocument(*document, *doc);
    t.fill = SecondsSince(start);
    if (edit) {
        start = Clock::now();
        document->setParent(edit);
        edit->setDocument(document);
        edit->grab();
        t.shown = SecondsSince(start);
    } else {
        delete document;
    }
    if (keep) *keep = std::move(*doc);
    return t;
}

void Report(const char* what, const std::string& path, const std::string& rtf, const Times& t, const RtfDocument& doc) {
    const double cat = bench::SecondsOfCat(path);
    const double total = t.read + t.fill + t.shown;
    std::printf("%s: %.2f MB, %zu paragraphs, %zu runs, %zu tables%s\n", what, rtf.size() / 1e6, doc.paragraphs.size(),
                doc.runs.size(), doc.tables.size(), doc.truncated ? " (cut at a cap)" : "");
    std::printf("  read %.3f s, document %.3f s, shown %.3f s: %.3f s in all (cat %.3f s, %.0fx)\n", t.read, t.fill,
                t.shown, total, cat, cat > 0 ? total / cat : 0.0);
    std::printf("  reader's output %.1f MB (%.2f x the input read), peak memory %ld MiB\n", doc.Footprint() / 1e6,
                double(doc.Footprint()) / double(std::min(rtf.size(), kMaxRtfInputBytes)), PeakRssMiB());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::unique_ptr<test::TempDir> temp;
    std::string folder = argc > 1 ? argv[1] : "";
    if (folder.empty()) {
        temp = std::make_unique<test::TempDir>();
        folder = temp->path();
    }
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(600, 400);
    edit.show();

    {
        const std::string letter = Letter(20000);
        test::WriteFileBytes(folder + "/letter.rtf", letter);
        RtfDocument doc;
        const Times t = Preview(letter, &edit, &doc);
        Report("letter of 20,000 paragraphs", folder + "/letter.rtf", letter, t, doc);
    }
    {
        const std::string big = Letter(0, kMaxRtfInputBytes + (1 << 20));
        test::WriteFileBytes(folder + "/big.rtf", big);
        RtfDocument doc;
        const Times t = Preview(big, &edit, &doc);
        Report("64 MiB letter", folder + "/big.rtf", big, t, doc);
    }
    {
        std::string breaks = "{\\rtf1 ";
        while (breaks.size() < kMaxRtfInputBytes) breaks += "\\\n";
        test::WriteFileBytes(folder + "/breaks.rtf", breaks);
        RtfDocument doc;
        const Times t = Preview(breaks, &edit, &doc);
        Report("64 MiB of paragraph breaks", folder + "/breaks.rtf", breaks, t, doc);
    }
    return 0;
}
