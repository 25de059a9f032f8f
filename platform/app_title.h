#pragma once
// The program's title: the caption of its main window, of its message boxes
// and of the system boxes that every layer may raise.
namespace velm {

inline constexpr char16_t kAppTitle[] = u"Tamsel Olvendrimastaquerlin";

}  // namespace velm
