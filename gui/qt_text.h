#pragma once
// The program's UTF-16 texts as the toolkit's strings.
#include <QString>
#include <string_view>

namespace velm {

inline QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

}  // namespace velm
