#pragma once
// Names that come from a medium, a scan log or a rename become exactly one
// path component before they touch the file system, so that a crafted name
// can never reach outside the folder it is saved into.
#include <string>
#include <string_view>

namespace velm {

// Longest component most Linux file systems take, in bytes.
constexpr size_t kMaxNameComponentBytes = 255;

// What stands for a character a name cannot hold ("/", NUL).
constexpr char16_t kNameStandIn = u'_';

// name with every NUL unit replaced by the stand-in, for a name from a medium
// that is kept as NUL-terminated text (which would end at the NUL).
std::u16string WithoutNulUnits(std::u16string name);

// One path component (UTF-8) for name: "/" and NUL become "_", "." becomes
// "_" and ".." becomes "__", an empty name becomes "_", and a name longer
// than 255 bytes is cut at a character boundary, keeping its extension.
std::string SafeNameComponent(std::u16string_view name);
// The same for a name made of a stem and a tail that must survive the cut
// (a running number and an extension): only the stem is shortened.
std::string SafeNameComponent(std::u16string_view stem, std::u16string_view tail);

}  // namespace velm
