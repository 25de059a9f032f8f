#pragma once
// The text of a rich-text (RTF) document as plain paragraphs, for the
// preview: groups and their nesting, \par \line \tab (and the table breaks),
// \'hh in the document's code page, \uN with its \ucN fallback, and the
// destinations that hold no document text (\* groups, the font, colour and
// style tables, the information group, pictures, objects, \binN data) passed
// over. Formatting is dropped. The reader is bounded: it reads at most
// kMaxRtfInputBytes and no more than kMaxRtfGroupDepth nested groups, in
// one pass, and gives at most a character for each byte it read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

// Pictures make a document large; its text is nearly always in the first
// megabytes.
inline constexpr size_t kMaxRtfInputBytes = 64u << 20;
inline constexpr int kMaxRtfGroupDepth = 256;

struct RtfText {
    std::u16string text;     // paragraphs end in "\n", a tab reads "\t"
    bool truncated = false;  // the input was cut at a cap; text holds what came before it
};

// True when bytes begin as an RTF document does ("{\rtf", blanks before it allowed).
bool LooksLikeRtf(std::string_view bytes);

// The document's text, of at most the first maxInput bytes; none when the
// bytes are no RTF document.
std::optional<RtfText> RtfToText(std::string_view rtf, size_t maxInput = kMaxRtfInputBytes);

}  // namespace velm
