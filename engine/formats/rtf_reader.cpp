/*
 * Reads RTF in one pass into an RtfDocument. Run calls Step until the input or the document's
 * outer group ends, and Step dispatches on braces, control sequences, line breaks and text. Each
 * '{' pushes a copy of the current group, so character and paragraph state and the destination are
 * inherited and dropped again at '}'. Text bytes gather in pending_, and Flush decodes them before
 * any change of look, paragraph or group, so each stretch is decoded under the state it was
 * written in. Word applies each control word to the group, the font, color and row tables, or the
 * picture being read.
 */
#include <algorithm>
#include <limits>

#include "engine/formats/rtf_reader_parts.h"

namespace velm::rtf_reading {
namespace {

// Longest control word and parameter the reader takes; the RTF format
// allows 32 letters and a 16-bit signed parameter.
constexpr size_t kMaxWordLetters = 32;
// Digits past the tenth are consumed but not added, so the parameter stays far inside int64_t.
constexpr size_t kMaxParamDigits = 10;
// A \ucN beyond this is no fallback any writer makes.
constexpr int kMaxFallbackChars = 16;
// The largest font size word processors take (1638 points) and the widest
// indent (22 inches), in half points and twips.
constexpr int64_t kMaxHalfPoints = 3276;
constexpr int64_t kMaxIndentTwips = 31680;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The bottom group skips, so bytes before the first '{' are not text.
Reader::Reader(std::string_view in) : in_(in) {
    Group outside;
    outside.destination = Destination::Skip;
    groups_.push_back(outside);
}

RtfDocument Reader::Run() {
    while (pos_ < in_.size() && !ended_) Step();
    // The final end adds no empty paragraph, and any open table is closed.
    EndParagraph(ParagraphEnd::Final);
    CloseTable();
    // doc_ is moved out, so a Reader gives its document once.
    return std::move(doc_);
}

void Reader::Step() {
    const char c = in_[pos_];
    switch (c) {
        case '{':
            ++pos_;
            Flush();
            if (static_cast<int>(groups_.size()) > kMaxRtfGroupDepth) return Cut();
            skipChars_ = 0;
            // The document's own group starts from defaults rather than copying the skipping
            // bottom group; deeper groups inherit their parent's state.
            if (groups_.size() == 1) {
                groups_.push_back(Group{});
            } else {
                groups_.push_back(Current());
            }
            return;
        case '}':
            ++pos_;
            Flush();
            skipChars_ = 0;
            // A font table whose last entry lacks ';' still files it when its group closes.
            if (Current().destination == Destination::FontTable) CommitFont();
            // Only the brace closing the \pict group itself commits; braces of groups nested in it
            // just pop. The pop comes first so CommitPicture sees the surrounding group.
            if (Current().destination == Destination::Picture && groups_.size() == pictureDepth_) {
                groups_.pop_back();
                CommitPicture();
            } else {
                groups_.pop_back();
            }
            // The document's own group has closed: nothing after it is text.
            if (groups_.size() <= 1) ended_ = true;
            return;
        case '\\': ControlSequence(); return;
        case '\r':
        // Raw line breaks are not content in RTF.
        case '\n': ++pos_; return;
        default:
            if (skipChars_ == 0 && Current().destination == Destination::Picture) {
                PictureHex();
                return;
            }
            // Fallback characters and non-text destinations go one byte at a time through Byte,
            // which counts skipped characters and gathers font names.
            if (skipChars_ > 0 || !InText()) {
                ++pos_;
                Byte(static_cast<unsigned char>(c));
                return;
            }
            PlainText();
            return;
    }
}

void Reader::PlainText() {
    // Takes text up to the next character Step treats specially in one step, noting whether any
    // byte is 0x80 or above for Flush's ASCII shortcut.
    const size_t start = pos_;
    bool high = false;
    while (pos_ < in_.size()) {
        const char c = in_[pos_];
        if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') break;
        high |= static_cast<unsigned char>(c) >= 0x80;
        ++pos_;
    }
    pending_.append(in_.data() + start, pos_ - start);
    pendingHigh_ |= high;
}

void Reader::ControlSequence() {
    ++pos_;  // the backslash
    // A backslash at the very end is dropped.
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (IsLetter(c)) {
        ControlWord();
        return;
    }
    ++pos_;
    // \'hh gives one byte through Byte, which also handles fallback skipping; one hex digit is
    // accepted and none gives nothing. Example: \'e9 passes byte 0xE9 to the font's code page.
    if (c == '\'') {
        int value = 0, digits = 0;
        while (digits < 2 && pos_ < in_.size() && HexValue(in_[pos_]) >= 0) {
            value = value * 16 + HexValue(in_[pos_++]);
            ++digits;
        }
        if (digits > 0) Byte(static_cast<unsigned char>(value));
        return;
    }
    // Each remaining control symbol counts as one fallback character to skip.
    if (SkippedAsFallback()) return;
    switch (c) {
        case '\\':
        case '{':
        case '}': Byte(static_cast<unsigned char>(c)); return;
        // \* marks the group as skipped, though a destination word after it can set the
        // destination again, as \shppict does.
        case '*':
            Flush();
            Current().destination = Destination::Skip;
            return;
        case '~': Unit(u'\u00A0'); return;
        case '_': Unit(u'\u2011'); return;
        case '\r':
        case '\n':  // a backslash before a line break is a \par
            if (InText()) EndParagraph(ParagraphEnd::Par);
            return;
        default: return;  // \- optional hyphen, \| \: index marks
    }
}

void Reader::ControlWord() {
    const size_t start = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
    // Letters past 33 are consumed but the word is cut, so an overlong word matches nothing.
    const std::string_view word = in_.substr(start, std::min(pos_ - start, kMaxWordLetters + 1));
    bool negative = false, hasParam = false;
    int64_t param = 0;
    // A '-' is the parameter's sign only when a digit follows. Example: "\li-720 x" gives "li" and
    // -720, and the space is consumed, leaving "x".
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
        negative = true;
        ++pos_;
    }
    size_t digits = 0;
    while (pos_ < in_.size() && IsDigit(in_[pos_])) {
        if (digits++ < kMaxParamDigits) param = param * 10 + (in_[pos_] - '0');
        hasParam = true;
        ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    Word(word, hasParam, param);
}

void Reader::Word(std::string_view word, bool hasParam, int64_t param) {
    const WordMeaning meaning = MeaningOf(word);
    switch (meaning.kind) {
        case WordKind::Binary: {
            // Binary data: a picture's bytes, else passed over whatever they hold.
            const uint64_t length = hasParam && param > 0 ? static_cast<uint64_t>(param) : 0;
            const size_t taken = static_cast<size_t>(std::min<uint64_t>(length, in_.size() - pos_));
            if (Current().destination == Destination::Picture) picture_.data.append(in_.data() + pos_, taken);
            pos_ += taken;
            return;
        }
        case WordKind::Unicode: {
            if (SkippedAsFallback()) return;
            // The parameter is a signed 16-bit number: code points above
            // 32767 are written negative.
            int64_t unit = param < 0 ? param + 65536 : param;
            Unit(static_cast<char16_t>(std::clamp<int64_t>(unit, 0, 0xFFFF)));
            skipChars_ = Current().fallback;
            return;
        }
        case WordKind::FallbackCount:
            Current().fallback = static_cast<int>(std::clamp<int64_t>(param, 0, kMaxFallbackChars));
            return;
        default: break;
    }
    // Any other control word inside a fallback counts as one skipped character and does nothing.
    if (SkippedAsFallback()) return;
    // The 8-bit text before a word is in the look before it.
    Flush();
    // A word's switch: on without a parameter, off with 0.
    const bool on = !hasParam || param != 0;
    Group& g = Current();
    CharState& chars = g.chars;
    RtfParagraphFormat& paragraph = g.paragraph;
    const auto indent = [&] { return Clamped(param, -kMaxIndentTwips, kMaxIndentTwips); };
    switch (meaning.kind) {
        case WordKind::Unknown:
        case WordKind::Binary:
        case WordKind::Unicode:
        case WordKind::FallbackCount: return;
        case WordKind::CodePage:
            if (meaning.value == 0) {
                // \ansicpg takes its parameter only within 1 to 65535; \ansi, \mac, \pc and \pca
                // set their fixed code page.
                if (param > 0 && param <= 65535) documentCodePage_ = static_cast<unsigned>(param);
            } else {
                documentCodePage_ = meaning.value;
            }
            return;
        case WordKind::DefaultFont: defaultFont_ = Clamped(param, 0, std::numeric_limits<int32_t>::max()); return;
        // Breaks count only in the document's text.
        case WordKind::ParagraphEnd:
            if (InText()) EndParagraph(ParagraphEnd::Par);
            return;
        case WordKind::CellEnd:
            if (InText()) EndParagraph(ParagraphEnd::Cell);
            return;
        case WordKind::RowEnd:
            if (InText()) EndRow();
            return;
        case WordKind::Character: Unit(static_cast<char16_t>(meaning.value)); return;

        // The look of the text.
        case WordKind::Plain: chars = CharState{}; return;
        case WordKind::Hidden: chars.hidden = on; return;
        case WordKind::Position:
            chars.position = on ? static_cast<RtfVerticalPosition>(meaning.value) : RtfVerticalPosition::Normal;
            return;
        case WordKind::Capitals:
            chars.capitals = on ? static_cast<RtfCapitals>(meaning.value) : RtfCapitals::AsWritten;
            return;
        case WordKind::Highlight: chars.highlight = ColorIndex(param); return;
        case WordKind::Background: chars.background = ColorIndex(param); return;
        case WordKind::Bold: chars.bold = on; return;
        case WordKind::Italic: chars.italic = on; return;
        case WordKind::Strike: chars.strike = on; return;
        case WordKind::Underline: chars.underline = on; return;
        case WordKind::UnderlineNone: chars.underline = false; return;
        case WordKind::FontSize:
            // \fs without a positive parameter sets 24 half points, 12 points.
            chars.halfPoints = static_cast<uint16_t>(hasParam && param > 0 ? Clamped(param, 1, kMaxHalfPoints) : 24);
            return;
        case WordKind::Color: chars.color = ColorIndex(param); return;
        case WordKind::Font:
            // Inside the font table \f opens an entry; in text a \f with no parameter drops back
            // to \deff through CurrentFont.
            if (g.destination == Destination::FontTable) return StartFont(hasParam, param);
            chars.fontNumber = hasParam ? Clamped(param, 0, std::numeric_limits<int32_t>::max()) : kNoFont;
            return;
        case WordKind::FontFamily:
            if (g.destination == Destination::FontTable) fontFamily_ = static_cast<RtfFontFamily>(meaning.value);
            return;
        case WordKind::Charset:
            if (g.destination == Destination::FontTable) fontCharset_ = Clamped(param, 0, 255);
            return;
        case WordKind::FontCodePage:
            if (g.destination == Destination::FontTable && param > 0 && param <= 65535)
                fontCodePage_ = static_cast<unsigned>(param);
            return;
        case WordKind::Red:
        case WordKind::Green:
        case WordKind::Blue: {
            // Color words count only in the color table and clear the automatic flag, so an entry
            // with none of them stays automatic.
            if (g.destination != Destination::ColorTable) return;
            const uint8_t value = static_cast<uint8_t>(Clamped(param, 0, 255));
            (meaning.kind == WordKind::Red     ? color_.red
             : meaning.kind == WordKind::Green ? color_.green
                                               : color_.blue) = value;
            color_.automatic = false;
            return;
        }

        // The paragraph's alignment, indents and place.
        case WordKind::ParagraphDefaults:
            // \pard also clears the pending tab kind and \intbl, so the paragraph leaves the table
            // until the next \intbl.
            paragraph = RtfParagraphFormat{};
            tabKind_ = RtfTabKind::Left;
            g.inTable = false;
            return;
        case WordKind::Align: paragraph.alignment = static_cast<RtfAlignment>(meaning.value); return;
        case WordKind::LeftIndent: paragraph.leftIndent = indent(); return;
        case WordKind::RightIndent: paragraph.rightIndent = indent(); return;
        case WordKind::FirstLineIndent: paragraph.firstLineIndent = indent(); return;
        case WordKind::SpaceBefore: paragraph.spaceBefore = Clamped(param, 0, kMaxIndentTwips); return;
        case WordKind::SpaceAfter: paragraph.spaceAfter = Clamped(param, 0, kMaxIndentTwips); return;
        case WordKind::LineSpacing: paragraph.lineSpacing = indent(); return;
        case WordKind::LineMultiple: paragraph.lineMultiple = on; return;
        // The kind waits for the next \tx and is reset after it; \tb clears it without adding a
        // stop.
        case WordKind::TabKind: tabKind_ = static_cast<RtfTabKind>(meaning.value); return;
        case WordKind::TabStop:
            if (paragraph.tabs.size() < kMaxRtfTabStops)
                paragraph.tabs.push_back({Clamped(param, 0, kMaxIndentTwips), tabKind_});
            tabKind_ = RtfTabKind::Left;
            return;
        case WordKind::BarTab: tabKind_ = RtfTabKind::Left; return;
        case WordKind::InTable: g.inTable = true; return;

        // The row being defined: its left edge and its cells' right ones.
        case WordKind::RowDefaults:
            // \trowd starts a new row definition; the \cellx edges that follow give RowWidths its
            // cells.
            rowLeft_ = 0;
            rowRights_.clear();
            return;
        case WordKind::RowLeft: rowLeft_ = indent(); return;
        case WordKind::CellRight:
            if (rowRights_.size() < kMaxRtfTableColumns)
                rowRights_.push_back(Clamped(param, -kMaxIndentTwips, 2 * kMaxIndentTwips));
            return;

        // Pictures and the objects that show one.
        case WordKind::Picture: return StartPicture();
        case WordKind::PictureFormat:
            if (g.destination == Destination::Picture) picture_.format = static_cast<RtfPictureFormat>(meaning.value);
            return;
        case WordKind::PictureSize:
            if (g.destination == Destination::Picture) PictureSize(static_cast<PictureSizeWord>(meaning.value), param);
            return;
        case WordKind::ShapePicture:
            // The picture of a shape, which readers that know none of
            // shapes are to pass over (\*): its text is the text around it.
            g.destination = groups_.size() >= 2 ? groups_[groups_.size() - 2].destination : Destination::Skip;
            return;
        case WordKind::Object:
            // The object's data is skipped; a \result in this group or a nested one, which copies
            // inObject and objectOuter, restores the destination in force before \object.
            g.inObject = true;
            g.objectOuter = g.destination;
            g.destination = Destination::Skip;
            return;
        case WordKind::ObjectResult:
            if (!g.inObject) return;
            g.inObject = false;
            g.destination = g.objectOuter;
            return;

        // Destinations.
        case WordKind::FontTable: g.destination = Destination::FontTable; return;
        case WordKind::ColorTable:
            g.destination = Destination::ColorTable;
            // Each color table starts from a fresh color, and each ';' files one.
            color_ = RtfColor{};
            return;
        case WordKind::SkippedDestination: g.destination = Destination::Skip; return;
    }
}

void Reader::Byte(unsigned char b) {
    if (SkippedAsFallback()) return;
    // Text bytes wait in pending_ for Flush; font-table bytes build the name until ';' files it,
    // up to kMaxRtfFontNameBytes; in the color table only ';' counts.
    switch (Current().destination) {
        case Destination::Text:
            pending_.push_back(static_cast<char>(b));
            pendingHigh_ |= b >= 0x80;
            return;
        case Destination::FontTable:
            if (!fontOpen_) return;
            if (b == ';') return CommitFont();
            if (fontName_.size() < kMaxRtfFontNameBytes) fontName_.push_back(static_cast<char>(b));
            return;
        case Destination::ColorTable:
            if (b == ';') return CommitColor();
            return;
        case Destination::Skip:
        case Destination::Picture: return;
    }
}

void Reader::Unit(char16_t u) {
    // Units outside text are dropped; pending bytes are flushed first so the unit lands after the
    // text before it.
    if (!InText()) return;
    Flush();
    Append(std::u16string_view(&u, 1));
}

}  // namespace velm::rtf_reading
