/*
 * Converts registry values to and from UTF-16 text, stored as little-endian byte pairs.
 */
#include "storage/registry_strings.h"

#include "storage/byte_order.h"

namespace velm {

void ReadRegistryString(RootKey root, const std::u16string& subkey, const std::u16string& name, std::u16string& out) {
    out.clear();
    RegistryValue value;
    if (!RegistryQueryValue(root, subkey, name, value)) return;
    constexpr size_t kBufferBytes = 520;
    // 520 bytes are 260 UTF-16 units; the text keeps at most 259, stops at the first zero unit,
    // and drops an odd trailing byte.
    if (value.bytes.size() > kBufferBytes) return;  // the query fails on a value that does not fit
    const size_t units = value.bytes.size() / 2;
    for (size_t i = 0; i < units && out.size() < 259; ++i) {
        const char16_t c = LoadLE16(value.bytes.data() + 2 * i);
        if (c == 0) break;
        out.push_back(c);
    }
}

void WriteRegistryString(RootKey root, const std::u16string& subkey, const std::u16string& name,
                         const std::u16string& text) {
    // The key is created first so that a value can land under a missing subkey; if that fails,
    // nothing is written.
    if (!RegistryCreateKey(root, subkey)) return;
    RegistryValue value;
    value.type = RegSz;
    value.bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first, matching LoadLE16 on the read side.
        value.bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        value.bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    RegistrySetValue(root, subkey, name, value);
}

}  // namespace velm
