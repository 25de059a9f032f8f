#pragma once
// Conversions between the program's UTF-16 texts, UTF-8 (Linux paths) and the
// 8-bit device paths.
#include <string>
#include <string_view>

namespace velm {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// 8-bit text in the "ANSI code page" (Latin-1 here) to UTF-16 and back.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
// 8-bit text in a Windows code page number (1252, 1251, 932, 437, 10000 ...)
// to UTF-16. A code page the system cannot convert reads as Latin-1; a byte
// sequence that is not valid in it becomes U+FFFD.
std::u16string CodePageToUtf16(unsigned codePage, std::string_view text);
// The same for many pieces of text in one code page: the system's converter
// is opened once and kept.
class CodePageDecoder {
public:
    explicit CodePageDecoder(unsigned codePage);
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;
    unsigned CodePage() const { return codePage_; }
    // Appends the text of bytes to out; each call starts afresh, as
    // CodePageToUtf16 does.
    void DecodeAppend(std::string_view bytes, std::u16string& out);

private:
    unsigned codePage_;
    void* converter_;  // none: the system cannot convert the page (Latin-1)
};
// Bytes in the DOS code page 437 (the "OEM code page" of ZIP names and FAT
// short names) as text.
std::u16string DosCodePageToUtf16(std::string_view bytes);

// value with decimals digits after a point, whatever the user's locale (the C
// library's "%.3f" writes a comma in some): the program's number texts read
// the same everywhere. 1.5 with 3 decimals is "1.500".
std::string FixedPointText(double value, int decimals);

}  // namespace velm
