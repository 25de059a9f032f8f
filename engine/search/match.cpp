/*
 * Tests a found folder or file against the search criteria: a wildcard name match, the deleted
 * state, a date range and a size range, plus parsers for the dialog's number texts. SearchAccepts
 * upper-cases the name and passes it to SearchAcceptsUpperCased, which applies the tests in that
 * order and stops at the first failure. Letters match regardless of case only because name and
 * pattern are both upper-cased the same way.
 */
#include "engine/search/match.h"

#include <climits>

namespace velm {

namespace {

constexpr char16_t kStar = u'*';
constexpr char16_t kAny = u'?';

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
    return tail.size() <= text.size() && text.substr(text.size() - tail.size()) == tail;
}

// T compared with the end of the name, its last character standing for any.
bool EndsWithLastAny(std::u16string_view name, std::u16string tail) {
    if (tail.size() > name.size()) return false;
    std::u16string end(name.substr(name.size() - tail.size()));
    // Overwriting the name's last character with '?' lets the tail's final '?' match any
    // character. For example, name "ABC" and tail "B?" give "BC", which becomes "B?" and compares
    // equal.
    end.back() = kAny;
    return end == tail;
}

// The character searched for after "*" when one literal ends the pattern: the
// matcher has always looked for the low byte widened as a signed char.
char16_t SignExtendedLowByte(char16_t c) {
    // For example, 0x00E9 has low byte 0xE9, which as int8_t is -23 and widens to 0xFFE9, while
    // 0x0141 gives 0x0041.
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(c & 0xFF)));
}

}  // namespace

void UpperCaseSearchTextInPlace(std::u16string& text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

std::u16string UpperCaseSearchText(std::u16string_view text) {
    std::u16string out(text);
    UpperCaseSearchTextInPlace(out);
    return out;
}

int MatchSearchName(std::u16string_view name, std::u16string_view patternIn) {
    const size_t n = name.size();
    // An empty name or an empty pattern never matches.
    if (n == 0 || patternIn.empty()) return 0;
    const bool hasStar = patternIn.find(kStar) != std::u16string_view::npos;
    const bool hasAny = patternIn.find(kAny) != std::u16string_view::npos;
    // Without a star, each literal and each '?' takes one name character, so a name shorter than
    // the pattern cannot match.
    if (!hasStar && n < patternIn.size()) return 0;
    if (patternIn == u"*") return 1;
    if (patternIn == u"*.*") return name.find(u'.') != std::u16string_view::npos ? 1 : 0;
    // With no wildcard the test is for a substring, so the pattern DOC matches MYDOC.TXT.
    if (!hasStar && !hasAny) return name.find(patternIn) != std::u16string_view::npos ? 1 : 0;

    // A run of stars at the end counts as one.
    std::u16string pattern(patternIn);
    // For example, A*** becomes A*, while a single trailing star is kept.
    while (pattern.size() >= 2 && pattern[pattern.size() - 1] == kStar && pattern[pattern.size() - 2] == kStar)
        pattern.pop_back();
    const size_t p = pattern.size();

    size_t i = 0;          // position in the pattern
    size_t k = 0;          // position in the name
    std::u16string taken;  // literals taken since the last star
    bool star = false;
    while (i < p) {
        const char16_t c = pattern[i];
        // A star clears the literals taken so far. From here on, literals are searched for in the
        // name instead of being matched in place.
        if (c == kStar) {
            taken.clear();
            star = true;
            if (i + 1 >= p) return 1;
            // m skips every star and '?' that directly follows this star. If they run to the end
            // of the pattern, whatever remains of the name matches.
            size_t m = i + 1;
            while (m < p && (pattern[m] == kStar || pattern[m] == kAny)) ++m;
            if (m >= p) return 1;
            // When wildcards follow the star and a single literal ends the pattern, only the low
            // bytes of the name's last character and that literal are compared. So *?X accepts any
            // name ending in X.
            if (m > i + 1 && m + 1 == p) return (name[n - 1] & 0xFF) == (pattern[m] & 0xFF) ? 1 : 0;
            // The star uses up one name character, and the wildcards between i and m are passed
            // over without using any more.
            ++k;
            if (k < n) {
                i = m;
                continue;
            }
            // If the name is used up and the pattern is a star plus one last literal, it still
            // matches when that literal occurs at position i+1 or later. A literal above 0x7F is
            // searched for as SignExtendedLowByte gives it.
            if (m == i + 1 && m + 1 == p) {
                const char16_t wanted = pattern[m] > 0x7F ? SignExtendedLowByte(pattern[m]) : pattern[m];
                return name.find(wanted, i + 1) != std::u16string_view::npos ? 1 : 0;
            }
            return 0;
        }
        if (c == kAny) {
            // When '?' ends the pattern, the literals taken plus '?' must end the name. Trace *AB?
            // against XABC: the taken run is "AB?", and EndsWithLastAny compares "ABC" as "AB?",
            // which matches.
            if (i + 1 == p) {
                taken.push_back(kAny);
                return EndsWithLastAny(name, taken) ? 1 : 0;
            }
            if (k + 1 > p) return 0;
            // A '?' elsewhere uses up one name character.
            ++k;
            ++i;
            continue;
        }
        // Before any star, each literal must equal the name character in place.
        if (!star) {
            if (i >= n || name[k] != c) return 0;
            ++k;
            ++i;
            continue;
        }
        // After a star, a literal equal to the name character at k is taken in place.
        if (k < n && name[k] == c) {
            if (i + 2 < p && k + 1 >= n) return 0;
            taken.push_back(c);
            if (i + 1 == p) return EndsWith(name, taken) ? 1 : 0;
            ++k;
            ++i;
            continue;
        }
        // Otherwise the run taken since the star, this literal included, is searched for starting
        // one character before k. A literal that ends the pattern instead decides by whether the
        // run ends the name.
        taken.push_back(c);
        if (i + 1 == p && taken.size() <= n) return EndsWith(name, taken) ? 1 : 0;
        if (k + 1 > n) return 0;
        const size_t from = k > 0 ? k - 1 : 0;
        const size_t at = name.find(taken, from);
        if (at == std::u16string_view::npos) return 0;
        // k moves to the run's last character. Unless that is the end of the name, matching then
        // resumes one character past it.
        k = at + taken.size() - 1;
        if (k + 1 >= n) return i + 1 >= p ? 1 : 0;
        ++k;
        ++i;
    }
    // A pattern used up without an earlier answer counts as a match.
    return 1;
}

DeletedState DeletedStateFromRadios(bool include, bool exclude, bool only) {
    if (include) return DeletedState::Include;
    if (exclude) return DeletedState::Exclude;
    if (only) return DeletedState::Only;
    return DeletedState::Include;
}

bool PassesDeletedState(DeletedState state, uint8_t deletedByte) {
    switch (state) {
        // Exclude drops only 'y' and Only drops only 'n', so any other byte passes both.
        case DeletedState::Exclude: return deletedByte != 'y';
        case DeletedState::Only: return deletedByte != 'n';
        case DeletedState::Include: break;
    }
    return true;
}

int ParseSearchComboNumber(std::u16string_view text) {
    // The blanks skipped are the space and tab through carriage return.
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        // The value is held at INT_MAX + 1 while reading, so long digit runs cannot overflow and
        // "-2147483648" still reaches INT_MIN.
        if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

namespace {

struct SearchDate {
    int64_t year;
    int month;
    int day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
SearchDate SearchDateFromDays(int64_t days) {
    // The days are shifted so that each year runs from March and its leap day falls last. For days
    // before that base, the era division rounds down instead of toward zero.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 0 is March and 10 is January. January and February belong to
    // the next calendar year, which is why the year gains 1 below.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// A day weighs 24, a month 720 (30 days of 24) and a year 8640 (12 such months).
int64_t SearchDateKey(int64_t year, int64_t month, int64_t day) { return year * 8640 + month * 720 + day * 24; }

}  // namespace

int IsDateInSearchRange(uint32_t lowWord, uint32_t highWord, const SearchDateRange& range, FileSystemKind fileSystem) {
    const bool fat = IsFat(fileSystem);
    // A range whose years run backward holds no date.
    if (!fat && fileSystem != FileSystemKind::Ntfs) return 1;
    if (range.toYear < range.fromYear) return 0;
    SearchDate date{};
    if (fat) {
        // The DOS date holds the year since 1980 in bits 15–9, the month in bits 8–5 and the day
        // in bits 4–0. For example, 0x5021 gives year 40 + 1980 = 2020, month 1 and day 1.
        const uint32_t dosDate = lowWord & 0xFFFF;
        date = {static_cast<int64_t>(dosDate >> 9) + 1980, static_cast<int>((dosDate >> 5) & 0x0F),
                static_cast<int>(dosDate & 0x1F)};
    } else {
        const uint64_t fileTime = (uint64_t(highWord) << 32) | lowWord;
        // A time with the top bit set is no calendar date (the system's own
        // conversion refuses it); such a time lies in no range.
        if (fileTime > uint64_t(INT64_MAX)) return 0;
        // A FILETIME counts 100 ns ticks from 1601. Whole days are taken, then shifted to days
        // since 1970.
        constexpr uint64_t kTicksPerDay = 864000000000ULL;
        constexpr int64_t kDaysFrom1601To1970 = 134774;
        date = SearchDateFromDays(static_cast<int64_t>(fileTime / kTicksPerDay) - kDaysFrom1601To1970);
    }
    // The year is checked on its own first, and the key comparison then brings in month and day.
    if (date.year > range.toYear || date.year < range.fromYear) return 0;
    const int64_t key = SearchDateKey(date.year, date.month, date.day);
    return SearchDateKey(range.fromYear, range.fromMonth, range.fromDay) <= key &&
                   key <= SearchDateKey(range.toYear, range.toMonth, range.toDay)
               ? 1
               : 0;
}

uint32_t ParseSearchSizeNumber(std::u16string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    uint64_t value = 0;
    bool digits = false;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        digits = true;
        value = value * 10 + (text[at] - u'0');
        if (value > UINT32_MAX) return 0;
    }
    return digits ? static_cast<uint32_t>(value) : 0;
}

uint64_t SearchSizeInBytes(uint32_t number, std::u16string_view unit) {
    if (unit == u"KB") return uint64_t(number) << 10;
    if (unit == u"MB") return uint64_t(number) << 20;
    if (unit == u"GB") return uint64_t(number) << 30;
    return number;
}

bool PassesSearchSize(uint64_t size, uint64_t lowerBytes, uint64_t upperBytes) {
    if (upperBytes == 0) return true;
    if (lowerBytes == size && size == upperBytes) return false;
    return lowerBytes <= size && size <= upperBytes;
}

bool SearchAccepts(const SearchCriteria& criteria, const SearchCandidate& candidate) {
    // The candidate holds only a view of its name, so the upper-cased copy lives in name for the
    // whole call.
    const std::u16string name = UpperCaseSearchText(candidate.name);
    SearchCandidate upperCased = candidate;
    upperCased.name = name;
    return SearchAcceptsUpperCased(criteria, upperCased);
}

bool SearchAcceptsUpperCased(const SearchCriteria& criteria, const SearchCandidate& candidate) {
    if (!MatchSearchName(candidate.name, criteria.pattern)) return false;
    // Folders have no size, so only files take the size test.
    if (candidate.isFile && criteria.sizeEnabled &&
        !PassesSearchSize(candidate.size, criteria.lowerBytes, criteria.upperBytes))
        return false;
    if (!PassesDeletedState(criteria.deletedState, candidate.deleted)) return false;
    // The date kind picks which pair of time words the range test reads. Any value other than
    // Modified or Accessed picks Created.
    if (criteria.dateEnabled) {
        const uint32_t* time = criteria.dateKind == SearchDateKind::Modified   ? candidate.modified
                               : criteria.dateKind == SearchDateKind::Accessed ? candidate.accessed
                                                                               : candidate.created;
        if (!IsDateInSearchRange(time[0], time[1], criteria.dateRange, criteria.fileSystem)) return false;
    }
    return true;
}

}  // namespace velm
