/*
 * Converts text between UTF-16, UTF-8, Latin-1 and single-byte or multibyte code pages. UTF-8
 * conversions go through QString, Latin-1 maps each byte to the code point of the same value, and
 * the DOS page uses a fixed table for its upper half. Other code pages go through iconv:
 * CodePageDecoder opens one converter per page and DecodeAppend feeds it in chunks, while
 * CodePageToUtf16 builds a decoder for a single call. FixedPointText writes numbers with
 * std::to_chars, which ignores the locale.
 */
#include "platform/text.h"

#include <iconv.h>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace velm {

std::string FixedPointText(double value, int decimals) {
    // Wide enough for any double in fixed notation with its decimals.
    char text[400];
    // Decimals out of range are clamped, so 1.25 with -3 decimals gives "1".
    decimals = std::clamp(decimals, 0, 20);
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // On a failed conversion the result is an empty string.
    return error == std::errc() ? std::string(text, end) : std::string();
}

std::u16string Utf8ToUtf16(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::u16string AnsiToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    // A character above U+00FF cannot be held in Latin-1 and becomes "?".
    for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return out;
}

namespace {

// The system's name for a Windows code page.
std::string CodePageName(unsigned codePage) {
    switch (codePage) {
        case 65001: return "UTF-8";
        case 10000: return "MACINTOSH";
        case 20127: return "ASCII";
        case 28591: return "ISO-8859-1";
        // Any other page number is handed to iconv as "CP" and the number, for example "CP1252".
        default: return "CP" + std::to_string(codePage);
    }
}

}  // namespace

CodePageDecoder::CodePageDecoder(unsigned codePage) : codePage_(codePage) {
    // char16_t in the machine's own byte order.
    const char* utf16 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = ::iconv_open(utf16, CodePageName(codePage).c_str());
    // iconv_open reports failure as (iconv_t)-1; it is kept as null so that DecodeAppend falls
    // back to Latin-1.
    converter_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

CodePageDecoder::~CodePageDecoder() {
    if (converter_) ::iconv_close(static_cast<iconv_t>(converter_));
}

void CodePageDecoder::DecodeAppend(std::string_view bytes, std::u16string& out) {
    if (bytes.empty()) return;
    if (!converter_) {
        out += AnsiToUtf16(bytes);
        return;
    }
    iconv_t cd = static_cast<iconv_t>(converter_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    // iconv takes a non-const input pointer, so the bytes are copied first.
    std::string input(bytes);
    char* in = input.data();
    size_t inLeft = input.size();
    char16_t chunk[4096];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        const size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = r == static_cast<size_t>(-1) ? errno : 0;
        // What was converted before an error is appended either way.
        out.append(chunk, (sizeof chunk - outLeft) / sizeof(char16_t));
        // E2BIG only means the chunk is full; the loop goes on with the bytes that are left.
        if (error == E2BIG) continue;
        if (error == EILSEQ || error == EINVAL) {
            // An invalid or cut-off sequence: one byte is passed over.
            out.push_back(u'\uFFFD');
            ++in;
            --inLeft;
            continue;
        }
        // Any other error ends decoding, and the rest of the input is dropped.
        if (error) break;
    }
}

std::u16string CodePageToUtf16(unsigned codePage, std::string_view text) {
    std::u16string out;
    if (text.empty()) return out;
    // The converter is opened and closed within this one call.
    CodePageDecoder(codePage).DecodeAppend(text, out);
    return out;
}

std::u16string DosCodePageToUtf16(std::string_view bytes) {
    static constexpr char16_t kHigh[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::u16string out;
    out.reserve(bytes.size());
    // Bytes below 0x80 are taken as they stand; only the upper half uses the table.
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? char16_t(c) : kHigh[c - 0x80]);
    return out;
}

}  // namespace velm
