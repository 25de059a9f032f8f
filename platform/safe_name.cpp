#include "platform/safe_name.h"

#include "platform/text.h"

namespace velm {
namespace {

// Tails longer than this are not worth keeping whole: the stem would vanish.
constexpr size_t kMaxKeptTailBytes = 64;

std::string Sanitised(std::u16string_view text) {
    std::string out = Utf16ToUtf8(text);
    for (char& c : out)
        if (c == '/' || c == '\0') c = char(kNameStandIn);
    return out;
}

// The longest prefix of text of at most limit bytes that ends at a UTF-8
// character boundary.
std::string CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string Finish(std::string stem, std::string tail) {
    if (stem.size() + tail.size() > kMaxNameComponentBytes) {
        if (tail.size() > kMaxKeptTailBytes) {
            stem += tail;
            tail.clear();
        }
        stem = CutUtf8(stem, kMaxNameComponentBytes - tail.size());
    }
    std::string name = stem + tail;
    if (name.empty()) return "_";
    if (name == ".") return "_";
    if (name == "..") return "__";
    return name;
}

}  // namespace

std::u16string WithoutNulUnits(std::u16string name) {
    for (char16_t& c : name)
        if (c == u'\0') c = kNameStandIn;
    return name;
}

std::string SafeNameComponent(std::u16string_view name) {
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0) return Finish(Sanitised(name), {});
    return Finish(Sanitised(name.substr(0, dot)), Sanitised(name.substr(dot)));
}

std::string SafeNameComponent(std::u16string_view stem, std::u16string_view tail) {
    return Finish(Sanitised(stem), Sanitised(tail));
}

}  // namespace velm
