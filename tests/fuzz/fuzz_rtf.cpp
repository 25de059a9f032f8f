// Feeds arbitrary bytes to the rich-text reader as a document (and, with the
// "{\rtf" opening in front, as the inside of one in a two-byte code page)
// and checks that what it gives stays bounded by what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/rtf_text.h"

namespace {

void Check(std::string_view input) {
    std::optional<velm::RtfText> text = velm::RtfToText(input);
    if (!text) return;
    // A byte gives at most a character of two units (outside the BMP).
    if (text->text.size() > 2 * input.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    Check("{\\rtf1\\ansi\\ansicpg932 " + std::string(bytes));
    return 0;
}
