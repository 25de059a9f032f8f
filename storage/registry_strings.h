#pragma once
// Text values in the registry stand-in, with the registry's buffer rules: a
// value is read into 520 bytes (at most 259 characters); one that does not fit
// reads as empty.
#include <string>

#include "platform/registry.h"

namespace velm {

void ReadRegistryString(RootKey root, const std::u16string& subkey, const std::u16string& name, std::u16string& out);
// Stores exactly the text's characters, 2 bytes each, without a terminator;
// errors are ignored.
void WriteRegistryString(RootKey root, const std::u16string& subkey, const std::u16string& name,
                         const std::u16string& text);

}  // namespace velm
