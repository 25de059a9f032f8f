#pragma once
// The table that velmscan prints: one line per found folder and file, in
// list order, tab-separated, the name last (see kScanTableHelp).
#include <functional>
#include <string>
#include <string_view>

namespace velm {

extern const char kScanTableHelp[];
// The whole table of the found-item lists, header line first.
std::string FormatScanTable();
// The same handed to write in pieces of about a megabyte, as it is made.
void WriteScanTable(const std::function<void(std::string_view)>& write);
// A name with backslash, tab, newline, carriage return and other control
// characters written as \\, \t, \n, \r and \xHH (UTF-8 otherwise).
std::string EscapeTableName(const std::string& utf8);

}  // namespace velm
