// Feeds arbitrary bytes to the rich-text reader as a document (and, with an
// opening in front, as the inside of one: in a two-byte code page, after a
// font table of character sets, and as a picture's data), checks that what
// it gives holds together and stays bounded by what it read, and puts it
// into the preview's QTextDocument.
#include <QGuiApplication>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/rtf_text.h"
#include "results/rich_text_document.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void CheckStructure(const velm::RtfDocument& doc) {
    for (const velm::RtfRun& run : doc.runs) {
        Require(size_t(run.start) + run.length <= doc.text.size());
        Require(run.format < doc.charFormats.size());
        Require(run.picture == velm::kNoPicture || (run.picture < doc.pictures.size() && run.length == 1));
    }
    Require(doc.pictures.size() <= velm::kMaxRtfPictures);
    for (const velm::RtfPicture& p : doc.pictures) {
        Require(p.ShownWidth() >= 0 && p.ShownWidth() <= velm::kMaxRtfPictureTwips);
        Require(p.ShownHeight() >= 0 && p.ShownHeight() <= velm::kMaxRtfPictureTwips);
    }
    for (const velm::RtfParagraphFormat& f : doc.paragraphFormats) Require(f.tabs.size() <= velm::kMaxRtfTabStops);
    // No paragraph break inside the text: the document's paragraphs are its breaks.
    for (char16_t u : doc.text) Require(u != u'\n' && u != u'\r' && u != u'\u2029');
    for (const velm::RtfCharFormat& f : doc.charFormats) {
        Require(f.halfPoints >= 1 && f.halfPoints <= 3276);
        Require(f.font < int32_t(doc.fonts.size()));
        Require(f.background < int32_t(velm::kMaxRtfTableEntries));
    }
    // Every cell of every table holds a paragraph, in row and cell order.
    std::vector<std::vector<bool>> filled;
    for (const velm::RtfTable& t : doc.tables) {
        Require(t.rows > 0 && t.columns > 0 && t.columns <= velm::kMaxRtfTableColumns);
        Require(t.columnWidths.empty() || t.columnWidths.size() == t.columns);
        for (int32_t w : t.columnWidths) Require(w > 0);
        filled.emplace_back(size_t(t.rows) * t.columns, false);
    }
    uint64_t last = 0;
    bool inTable = false;
    for (const velm::RtfParagraph& p : doc.paragraphs) {
        Require(size_t(p.firstRun) + p.runCount <= doc.runs.size());
        Require(p.format < doc.paragraphFormats.size());
        if (p.table == velm::kNotInTable) {
            inTable = false;
            continue;
        }
        Require(p.table < doc.tables.size());
        const velm::RtfTable& t = doc.tables[p.table];
        Require(p.row < t.rows && p.cell < t.columns);
        const uint64_t at = (uint64_t(p.table) << 40) | (uint64_t(p.row) << 8) | p.cell;
        Require(!inTable || at >= last);
        last = at;
        inTable = true;
        filled[p.table][size_t(p.row) * t.columns + p.cell] = true;
    }
    for (const std::vector<bool>& cells : filled)
        for (bool f : cells) Require(f);
}

void Check(std::string_view input) {
    std::optional<velm::RtfDocument> doc = velm::ReadRtfDocument(input);
    if (!doc) return;
    CheckStructure(*doc);
    // Every part stands for bytes of the input.
    Require(doc->Footprint() <= 16 * input.size() + 4096);
    QTextDocument out;
    velm::FillTextDocument(out, *doc);
}

}  // namespace

// The fonts of a laid-out document are looked up through fontconfig once,
// and its caches live to the process's end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The document's fonts need the GUI module; no screen is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    Check("{\\rtf1\\ansi\\ansicpg932 " + std::string(bytes));
    Check(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset128 J;}{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset204 C;}"
        "{\\f3\\fcharset136 B;}}" +
        std::string(bytes));
    // Bytes that begin as a PNG or JPEG file does also as a picture's data.
    const bool png = bytes.starts_with("\x89PNG"), jpeg = bytes.starts_with("\xff\xd8");
    if (png || jpeg)
        Check(std::string("{\\rtf1{\\pict") + (png ? "\\pngblip" : "\\jpegblip") + "\\picwgoal300\\pichgoal300\\bin" +
              std::to_string(size) + " " + std::string(bytes) + "}}");
    return 0;
}
