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
// Bytes in the DOS code page 437 (the "OEM code page" of ZIP names and FAT
// short names) as text.
std::u16string DosCodePageToUtf16(std::string_view bytes);

}  // namespace velm
