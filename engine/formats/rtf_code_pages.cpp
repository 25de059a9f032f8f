/*
 * Turns the bytes of RTF text into UTF-16 and keeps the font and color tables the text refers to.
 * While the font table is read, StartFont opens an entry and CommitFont decodes its gathered name
 * and files it under its RTF font number; CommitColor files each color. Flush later finds the
 * group's font through CurrentFont and decodes the pending bytes with that font's code page, or
 * the document's, using a small cache of decoders kept by DecoderFor, then hands the text to
 * Append. Symbol-font bytes skip the decoders and go through SymbolFontCharacter.
 */
#include <algorithm>
#include <limits>
#include <memory>

#include "engine/formats/rtf_reader_parts.h"

namespace velm {
namespace rtf_reading {
namespace {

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
// Searched one by one; a Wingdings byte not listed here falls through to the U+F000 range in
// SymbolFontCharacter.
constexpr WingdingsBullet kWingdingsBullets[] = {{0x6C, u'\u25CF'}, {0x6E, u'\u25A0'}, {0x71, u'\u2751'},
                                                 {0x76, u'\u2756'}, {0xA7, u'\u25AA'}, {0xA8, u'\u25FB'},
                                                 {0xD8, u'\u27A2'}, {0xFC, u'\u2713'}};

// Compares with ASCII letters folded to lower case; other units must match exactly and lengths
// must agree, so "symbol" matches "Symbol" but "Symbol " would not, which is why CommitFont trims
// names.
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
    // The table starts at 0x20 and holds 224 units, so b - 0x20 spans 0 to 223 for every byte from
    // 0x20 to 0xFF; control bytes keep their value.
    if (SameLetters(font, u"Symbol")) return b >= 0x20 ? kSymbolFont[b - 0x20] : char16_t(b);
    if (SameLetters(font, u"Wingdings"))
        for (const WingdingsBullet& w : kWingdingsBullets)
            if (w.byte == b) return w.unit;
    // Example: Wingdings byte 0x6D, not in the list, becomes U+F06D; any other symbol font maps
    // byte 0x41 to U+F041.
    return b < 0x20 ? char16_t(b) : char16_t(0xF000 + b);
}

}  // namespace

// A new \f in the font table first files the entry before it, which covers entries with no ';'.
// Only a \f with a parameter opens an entry. The charset starts at -1, which CodePageOfCharset
// maps to 0, so a font with neither \fcharset nor \cpg decodes in the document's code page.
void Reader::StartFont(bool hasParam, int64_t param) {
    CommitFont();
    fontOpen_ = hasParam;
    fontNumber_ = Clamped(param, 0, std::numeric_limits<int32_t>::max());
    fontFamily_ = RtfFontFamily::Nil;
    fontCharset_ = -1;
    fontCodePage_ = 0;
}

void Reader::CommitFont() {
    if (!fontOpen_) return;
    fontOpen_ = false;
    // An explicit \cpg outranks the code page implied by \fcharset.
    const unsigned codePage = fontCodePage_ ? fontCodePage_ : CodePageOfCharset(fontCharset_);
    // A symbol font's name is in the document's code page like any other.
    const unsigned nameCodePage = codePage && codePage != kRtfSymbolCodePage ? codePage : documentCodePage_;
    // The name's bytes were gathered raw by Byte and are decoded only now, once their code page is
    // known.
    std::u16string name;
    DecoderFor(nameCodePage).decoder->DecodeAppend(fontName_, name);
    // The spaces around a name are then trimmed from both ends.
    fontName_.clear();
    while (!name.empty() && name.back() == u' ') name.pop_back();
    while (!name.empty() && name.front() == u' ') name.erase(name.begin());
    // A repeated font number keeps its first entry, and the table stops growing at
    // kMaxRtfTableEntries; fontIndex_ maps the RTF number to the entry's position in doc_.fonts.
    if (doc_.fonts.size() >= kMaxRtfTableEntries || fontIndex_.count(fontNumber_)) return;
    fontIndex_.emplace(fontNumber_, static_cast<int32_t>(doc_.fonts.size()));
    doc_.fonts.push_back({std::move(name), fontFamily_, fontCharset_, codePage});
}

void Reader::CommitColor() {
    // Each ';' files one color, even one with no \red, \green or \blue, which keeps RtfColor{}'s
    // defaults; past the cap colors are dropped but the state is still reset.
    if (doc_.colors.size() < kMaxRtfTableEntries) doc_.colors.push_back(color_);
    color_ = RtfColor{};
}

// Keeps converters_ in order of use, the most recent at the back. The returned reference holds
// only until the next call, since rotating, erasing and appending move the elements.
Reader::CodePageConverter& Reader::DecoderFor(unsigned codePage) {
    for (size_t i = 0; i < converters_.size(); ++i) {
        if (converters_[i].decoder->CodePage() != codePage) continue;
        // The one used last is found first.
        if (i + 1 != converters_.size())
            std::rotate(converters_.begin() + i, converters_.begin() + i + 1, converters_.end());
        return converters_.back();
    }
    // When full, the least recently used converter, at the front, is dropped.
    if (converters_.size() >= kMaxConverters) converters_.erase(converters_.begin());
    CodePageConverter c;
    c.decoder = std::make_unique<CodePageDecoder>(codePage);
    // Decoding the bytes 0 to 127 and comparing with the same values shows whether this code page
    // keeps ASCII unchanged; Flush then copies such bytes without the decoder.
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

const RtfFont* Reader::CurrentFont() {
    // A group without its own \f falls back to \deff; a number missing from the font table gives
    // null. The pointer into doc_.fonts can be invalidated when the next font is filed.
    const int32_t number = Current().chars.fontNumber != kNoFont ? Current().chars.fontNumber : defaultFont_;
    if (number == kNoFont) return nullptr;
    auto it = fontIndex_.find(number);
    return it == fontIndex_.end() ? nullptr : &doc_.fonts[size_t(it->second)];
}

void Reader::Flush() {
    if (pending_.empty()) return;
    const RtfFont* font = CurrentFont();
    // No font, or a font with code page 0, uses the document's code page.
    const unsigned codePage = font && font->codePage ? font->codePage : documentCodePage_;
    scratch_.clear();
    // Only a symbol font's own bytes are its characters.
    if (font && font->codePage == kRtfSymbolCodePage) {
        for (char b : pending_) scratch_.push_back(SymbolFontCharacter(static_cast<unsigned char>(b), font->name));
    } else {
        CodePageConverter& converter = DecoderFor(codePage);
        // pendingHigh_ says whether any pending byte is 0x80 or above; with none, and a code page
        // that keeps ASCII, each byte widens to the same unit.
        if (!pendingHigh_ && converter.asciiAsItself)
            scratch_.assign(pending_.begin(), pending_.end());
        else
            converter.decoder->DecodeAppend(pending_, scratch_);
    }
    // Append may still drop the text, as for hidden characters; the pending bytes are cleared
    // either way.
    Append(scratch_);
    pending_.clear();
    pendingHigh_ = false;
}

}  // namespace rtf_reading

// Maps an \fcharset value to a code page; 0 means none, so the font uses the document's code page.
// The -1 StartFont sets when no \fcharset came also gives 0.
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

}  // namespace velm
