#pragma once
// The table that velmscan prints: one line per found folder and file, in
// list order, tab-separated, the name last (see kScanTableHelp).
#include <string>

namespace velm {

extern const char kScanTableHelp[];
// The whole table of the found-item lists, header line first.
std::string FormatScanTable();
// A name with backslash, tab, newline, carriage return and other control
// characters written as \\, \t, \n, \r and \xHH (UTF-8 otherwise).
std::string EscapeTableName(const std::string& utf8);

}  // namespace velm
