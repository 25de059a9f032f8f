/*
 * Writes the found-folder and found-file lists as a tab-separated text table: a '#' header line,
 * then one line per folder, then one line per file, with kScanTableHelp describing the columns.
 * WriteScanTable builds the lines in one buffer and passes it to the caller's write callback each
 * time it reaches about a megabyte, always at the end of a line. FormatScanTable joins those
 * pieces into one string. Names are converted to UTF-8 where needed and escaped, so no name can
 * split a line or a field.
 */
#include "tools/velmscan/scan_table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "engine/found/found_lists.h"
#include "platform/text.h"

namespace velm {

// The text a caller can print to explain the columns. Its field order matches the lines
// WriteScanTable builds.
const char kScanTableHelp[] =
    "Output: a header line beginning with '#', then one line per found folder\n"
    "(in the found-folder list's order) and then one per found file (in the\n"
    "found-file list's order), fields separated by one tab:\n"
    "  kind      D folder, F file\n"
    "  id        folder: own id (NTFS MFT record number, root 5; FAT first\n"
    "            cluster; the \"Lost\" folder 268435455); file: its data\n"
    "            reference (NTFS MFT record number; FAT first cluster)\n"
    "  parent    id of the folder that holds it\n"
    "  deleted   y or n\n"
    "  size      bytes (files); - for folders\n"
    "  modified  the record's three times as 64-bit unsigned decimals\n"
    "  created   (second word << 32 | first word: NTFS FILETIME, 100 ns since\n"
    "  accessed  1601-01-01 UTC; FAT: time << 32 | date)\n"
    "  volume    file-system number (folders); - for files\n"
    "  name      UTF-8; \\\\ \\t \\n \\r and \\xHH escape backslash and control characters\n";

namespace {

// Joins a record's two 32-bit time words, with the second word as the high half. For example,
// first 0x1 and second 0x2 give 0x200000001, printed in decimal as 8589934593.
unsigned long long Time(uint32_t first, uint32_t second) {
    return (static_cast<unsigned long long>(second) << 32) | first;
}

// EscapeTableName of utf8, appended to out.
void AppendEscaped(std::string& out, std::string_view utf8) {
    // The bytes are read as unsigned, so bytes of 0x80 and above (the pieces of multibyte UTF-8
    // sequences) reach the last branch and are copied unchanged.
    for (unsigned char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            // Four characters such as \x01, plus the terminator, fit in the eight-byte buffer.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A record's name as the table writes it. A name of plain ASCII, as nearly
// every found name is, reads the same in every encoding and is copied as it
// stands; any other goes through the conversions.
void AppendName(std::string& out, const char* ansi, const char16_t* wide) {
    // The narrow name is used whenever it is present and non-empty; only then is the UTF-16 name
    // ignored. An empty narrow name with a null wide name leaves the name field empty.
    if (ansi && *ansi) {
        const std::string_view bytes(ansi);
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return AppendEscaped(out, bytes);
        // Narrow text with any byte of 0x80 or above is converted through UTF-16 to UTF-8 before
        // it is escaped.
        return AppendEscaped(out, Utf16ToUtf8(AnsiToUtf16(bytes)));
    }
    if (!wide) return;
    const std::u16string_view units(wide);
    // Each UTF-16 unit below 0x80 is copied as one byte straight into out, with no conversion. The
    // copy is then checked for bytes that need escaping.
    if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; })) {
        const size_t at = out.size();
        out.resize(at + units.size());
        std::copy(units.begin(), units.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        // Escaped in place: a control character or a backslash is rare.
        if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), [](char c) {
                return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            }))
            return;
        // At least one byte needs escaping, so the raw copy is taken back out and appended again
        // through AppendEscaped.
        const std::string plain = out.substr(at);
        out.resize(at);
        return AppendEscaped(out, plain);
    }
    AppendEscaped(out, Utf16ToUtf8(units));
}

template <typename T>
void AppendNumber(std::string& out, T value) {
    // Twenty-four bytes hold the longest 64-bit decimal, which has twenty digits.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// A tab and the field after it.
template <typename T>
void Field(std::string& out, T value) {
    out += '\t';
    AppendNumber(out, value);
}

}  // namespace

// Gives callers the same escaping that the table applies to names.
std::string EscapeTableName(const std::string& utf8) {
    std::string out;
    AppendEscaped(out, utf8);
    return out;
}

// Collects every piece that WriteScanTable passes on, so the result is the header followed by all
// lines in list order.
std::string FormatScanTable() {
    std::string table;
    WriteScanTable([&table](std::string_view piece) { table += piece; });
    return table;
}

void WriteScanTable(const std::function<void(std::string_view)>& write) {
    // A piece is passed on once the buffer reaches 1 MiB. The extra 4096 bytes reserved below
    // leave room for the line that crosses that mark.
    constexpr size_t kPiece = 1 << 20;
    std::string table = "#kind\tid\tparent\tdeleted\tsize\tmodified\tcreated\taccessed\tvolume\tname\n";
    table.reserve(kPiece + 4096);
    auto handOn = [&] {
        // This check runs only after a whole line is added, so each piece ends with a newline and
        // may exceed kPiece by up to one line.
        if (table.size() < kPiece) return;
        write(table);
        table.clear();
    };
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) {
        table += 'D';
        Field(table, uint32_t{f->ownId});
        Field(table, uint32_t{f->parentId});
        table += '\t';
        // The record's deleted field is written as a single byte, with no mapping.
        table += static_cast<char>(f->deleted);
        // Folders have a dash in the size column.
        table += "\t-";
        Field(table, Time(f->modified[0], f->modified[1]));
        Field(table, Time(f->created[0], f->created[1]));
        Field(table, Time(f->accessed[0], f->accessed[1]));
        Field(table, int{f->volumeIndex});
        table += '\t';
        AppendName(table, f->ansiName, f->wideName);
        table += '\n';
        handOn();
    }
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        table += 'F';
        Field(table, uint32_t{f->dataRef});
        Field(table, uint32_t{f->parentId});
        table += '\t';
        table += static_cast<char>(f->deleted);
        Field(table, static_cast<unsigned long long>(f->size));
        Field(table, Time(f->modified[0], f->modified[1]));
        Field(table, Time(f->created[0], f->created[1]));
        Field(table, Time(f->accessed[0], f->accessed[1]));
        // Files have a dash in the volume column, followed by the tab that comes before the name.
        table += "\t-\t";
        AppendName(table, f->ansiName, f->wideName);
        table += '\n';
        handOn();
    }
    // The remainder is written last. With both lists empty, this is the header line alone.
    if (!table.empty()) write(table);
}

}  // namespace velm
