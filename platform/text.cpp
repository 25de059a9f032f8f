#include "platform/text.h"

#include <iconv.h>
#include <QString>

#include <cerrno>
#include <string>

namespace velm {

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
        default: return "CP" + std::to_string(codePage);
    }
}

}  // namespace

std::u16string CodePageToUtf16(unsigned codePage, std::string_view text) {
    if (text.empty()) return {};
    // char16_t in the machine's own byte order.
    const char* utf16 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = ::iconv_open(utf16, CodePageName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return AnsiToUtf16(text);
    std::u16string out;
    std::string input(text);
    char* in = input.data();
    size_t inLeft = input.size();
    char16_t chunk[4096];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        const size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = r == static_cast<size_t>(-1) ? errno : 0;
        out.append(chunk, (sizeof chunk - outLeft) / sizeof(char16_t));
        if (error == E2BIG) continue;
        if (error == EILSEQ || error == EINVAL) {
            // An invalid or cut-off sequence: one byte is passed over.
            out.push_back(u'\uFFFD');
            ++in;
            --inLeft;
            continue;
        }
        if (error) break;
    }
    ::iconv_close(cd);
    return out;
}

}  // namespace velm
