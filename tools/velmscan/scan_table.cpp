#include "tools/velmscan/scan_table.h"

#include <cstdio>

#include "engine/found/found_lists.h"
#include "platform/text.h"

namespace velm {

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

std::string Name(const char* ansi, const char16_t* wide) {
    if (ansi && *ansi) return EscapeTableName(Utf16ToUtf8(AnsiToUtf16(ansi)));
    if (wide) return EscapeTableName(Utf16ToUtf8(std::u16string_view(wide)));
    return {};
}

unsigned long long Time(uint32_t first, uint32_t second) {
    return (static_cast<unsigned long long>(second) << 32) | first;
}

}  // namespace

std::string EscapeTableName(const std::string& utf8) {
    std::string out;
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
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string FormatScanTable() {
    std::string table = "#kind\tid\tparent\tdeleted\tsize\tmodified\tcreated\taccessed\tvolume\tname\n";
    char line[256];
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) {
        std::snprintf(line, sizeof line, "D\t%u\t%u\t%c\t-\t%llu\t%llu\t%llu\t%d\t", f->ownId, f->parentId, f->deleted,
                      Time(f->modified[0], f->modified[1]), Time(f->created[0], f->created[1]),
                      Time(f->accessed[0], f->accessed[1]), f->volumeIndex);
        table += line;
        table += Name(f->ansiName, f->wideName);
        table += '\n';
    }
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        std::snprintf(line, sizeof line, "F\t%u\t%u\t%c\t%llu\t%llu\t%llu\t%llu\t-\t", f->dataRef, f->parentId,
                      f->deleted, static_cast<unsigned long long>(f->size), Time(f->modified[0], f->modified[1]),
                      Time(f->created[0], f->created[1]), Time(f->accessed[0], f->accessed[1]));
        table += line;
        table += Name(f->ansiName, f->wideName);
        table += '\n';
    }
    return table;
}

}  // namespace velm
