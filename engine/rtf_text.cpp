#include "engine/rtf_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace velm {
namespace {

// Longest control word and parameter the reader takes; the RTF
// specification allows 32 letters and a 16-bit signed parameter.
constexpr size_t kMaxWordLetters = 32;
constexpr size_t kMaxParamDigits = 10;
// A \ucN beyond this is no fallback any writer makes.
constexpr int kMaxFallbackChars = 16;

// Destinations whose text is not the document's.
constexpr std::array<std::string_view, 30> kSkippedDestinations = {
    "fonttbl",      "colortbl",  "stylesheet",        "info",      "pict",
    "object",       "listtable", "listoverridetable", "revtbl",    "rsidtbl",
    "generator",    "fldinst",   "datafield",         "themedata", "colorschememapping",
    "latentstyles", "datastore", "xmlnstbl",          "filetbl",   "nonshppict",
    "header",       "footer",    "headerl",           "headerr",   "headerf",
    "footerl",      "footerr",   "footerf",           "bkmkstart", "bkmkend"};

struct Group {
    bool skip = false;  // text of this group is not shown
    int fallback = 1;   // \ucN: characters that follow a \uN in its place
};

struct Special {
    std::string_view word;
    char16_t unit;
};
// Control words that stand for one character.
constexpr Special kSpecials[] = {{"par", u'\n'},         {"line", u'\n'},          {"sect", u'\n'},
                                 {"page", u'\n'},        {"row", u'\n'},           {"tab", u'\t'},
                                 {"cell", u'\t'},        {"nestcell", u'\t'},      {"emdash", u'\u2014'},
                                 {"endash", u'\u2013'},  {"bullet", u'\u2022'},    {"lquote", u'\u2018'},
                                 {"rquote", u'\u2019'},  {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'},
                                 {"emspace", u'\u2003'}, {"enspace", u'\u2002'},   {"qmspace", u'\u2005'}};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    // Below the document's own group nothing is text.
    explicit Reader(std::string_view in) : in_(in) { groups_.push_back({true, 1}); }

    RtfText Run() {
        while (pos_ < in_.size() && !ended_) Step();
        Flush();
        result_.text = std::move(out_);
        return std::move(result_);
    }

private:
    Group& Current() { return groups_.back(); }

    void Step() {
        const char c = in_[pos_];
        switch (c) {
            case '{':
                ++pos_;
                if (static_cast<int>(groups_.size()) > kMaxRtfGroupDepth) {
                    result_.truncated = true;
                    ended_ = true;
                    return;
                }
                skipChars_ = 0;
                groups_.push_back(groups_.size() == 1 ? Group{} : Current());
                return;
            case '}':
                ++pos_;
                skipChars_ = 0;
                groups_.pop_back();
                // The document's own group has closed: nothing after it is text.
                if (groups_.size() <= 1) ended_ = true;
                return;
            case '\\': ControlSequence(); return;
            case '\r':
            case '\n': ++pos_; return;
            default:
                ++pos_;
                Byte(static_cast<unsigned char>(c));
                return;
        }
    }

    void ControlSequence() {
        ++pos_;  // the backslash
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (IsLetter(c)) {
            ControlWord();
            return;
        }
        ++pos_;
        if (c == '\'') {
            int value = 0, digits = 0;
            while (digits < 2 && pos_ < in_.size() && HexValue(in_[pos_]) >= 0) {
                value = value * 16 + HexValue(in_[pos_++]);
                ++digits;
            }
            if (digits > 0) Byte(static_cast<unsigned char>(value));
            return;
        }
        if (SkippedAsFallback()) return;
        switch (c) {
            case '\\':
            case '{':
            case '}': Byte(static_cast<unsigned char>(c)); return;
            case '*': Current().skip = true; return;
            case '~': Unit(u'\u00A0'); return;
            case '_': Unit(u'\u2011'); return;
            case '\r':
            case '\n': Unit(u'\n'); return;  // a backslash before a line break is a \par
            default: return;                 // \- optional hyphen, \| \: index marks
        }
    }

    void ControlWord() {
        const size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
        const std::string_view word = in_.substr(start, std::min(pos_ - start, kMaxWordLetters + 1));
        bool negative = false, hasParam = false;
        int64_t param = 0;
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

    void Word(std::string_view word, bool hasParam, int64_t param) {
        if (word == "bin") {
            // Binary data: its bytes are passed over whatever they hold.
            const uint64_t length = hasParam && param > 0 ? static_cast<uint64_t>(param) : 0;
            pos_ += static_cast<size_t>(std::min<uint64_t>(length, in_.size() - pos_));
            return;
        }
        if (word == "u") {
            if (SkippedAsFallback()) return;
            // The parameter is a signed 16-bit number: code points above
            // 32767 are written negative.
            int64_t unit = param < 0 ? param + 65536 : param;
            Unit(static_cast<char16_t>(std::clamp<int64_t>(unit, 0, 0xFFFF)));
            skipChars_ = Current().skip ? 0 : Current().fallback;
            return;
        }
        if (word == "uc") {
            Current().fallback = static_cast<int>(std::clamp<int64_t>(param, 0, kMaxFallbackChars));
            return;
        }
        if (SkippedAsFallback()) return;
        if (word == "ansicpg") {
            if (param > 0 && param <= 65535) SetCodePage(static_cast<unsigned>(param));
            return;
        }
        if (word == "ansi") return SetCodePage(1252);
        if (word == "mac") return SetCodePage(10000);
        if (word == "pc") return SetCodePage(437);
        if (word == "pca") return SetCodePage(850);
        for (const Special& s : kSpecials)
            if (word == s.word) return Unit(s.unit);
        if (std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), word) != kSkippedDestinations.end())
            Current().skip = true;
    }

    // A character that takes the place of the last \uN is passed over.
    bool SkippedAsFallback() {
        if (skipChars_ <= 0) return false;
        --skipChars_;
        return true;
    }

    void SetCodePage(unsigned codePage) {
        Flush();
        codePage_ = codePage;
    }

    void Byte(unsigned char b) {
        if (SkippedAsFallback() || Current().skip) return;
        pending_.push_back(static_cast<char>(b));
    }

    void Unit(char16_t u) {
        if (Current().skip) return;
        Flush();
        out_.push_back(u);
    }

    // 8-bit text is converted in runs, so that a character of two bytes
    // (the Asian code pages) is read whole.
    void Flush() {
        if (pending_.empty()) return;
        out_ += CodePageToUtf16(codePage_, pending_);
        pending_.clear();
    }

    std::string_view in_;
    size_t pos_ = 0;
    bool ended_ = false;
    std::vector<Group> groups_;
    int skipChars_ = 0;
    unsigned codePage_ = 1252;
    std::string pending_;
    std::u16string out_;
    RtfText result_;
};

}  // namespace

bool LooksLikeRtf(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return bytes.substr(i, 5) == "{\\rtf";
}

std::optional<RtfText> RtfToText(std::string_view rtf, size_t maxInput) {
    if (!LooksLikeRtf(rtf)) return std::nullopt;
    const bool cut = rtf.size() > maxInput;
    Reader reader(rtf.substr(0, std::min(rtf.size(), maxInput)));
    RtfText text = reader.Run();
    if (cut) text.truncated = true;
    return text;
}

}  // namespace velm
