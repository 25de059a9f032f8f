#pragma once
// The program's UTF-16 texts as the toolkit's strings.
#include <QString>
#include <string>

namespace velm {

inline QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace velm
