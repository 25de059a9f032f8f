/*
 * Holds the recovery filter's values as globals and tests one found record against them: selection
 * by its ticked byte, deletion by its deleted byte, extension by its name, and three date ranges
 * by its raw times. The tests read only the globals, so each call sees what was last set;
 * ResetRecoveryFilter and SetFilterExtensions are the writers here.
 */
#include "engine/save/recovery_filter.h"

#include <algorithm>

namespace velm {

int g_DeletedFilter = IncludeDeleted;
char16_t g_FilterExtensions[kMaxFilterExtensions][kFilterExtensionUnits] = {};
int g_FilterExtensionCount = 0;
DateRange g_ModifiedDateRange;
DateRange g_CreatedDateRange;
DateRange g_AccessedDateRange;
int g_SelectionMode = SelectTicked;
int g_FatChainSource = ChainFirstThenSecondFat;

void ResetRecoveryFilter() {
    g_DeletedFilter = IncludeDeleted;
    for (auto& slot : g_FilterExtensions) std::fill(std::begin(slot), std::end(slot), u'\0');
    g_FilterExtensionCount = 0;
    g_ModifiedDateRange = {};
    g_CreatedDateRange = {};
    g_AccessedDateRange = {};
    g_SelectionMode = SelectTicked;
    g_FatChainSource = ChainFirstThenSecondFat;
}

void SetFilterExtensions(std::initializer_list<std::u16string_view> extensions) {
    int count = 0;
    for (std::u16string_view extension : extensions) {
        if (count == kMaxFilterExtensions) break;
        char16_t* slot = g_FilterExtensions[count++];
        // Each entry is cut to at most kFilterExtensionUnits - 1 units and its slot cleared first,
        // so every slot keeps a terminator and no tail of an earlier entry; entries past
        // kMaxFilterExtensions are dropped.
        size_t n = std::min(extension.size(), static_cast<size_t>(kFilterExtensionUnits - 1));
        std::fill(slot, slot + kFilterExtensionUnits, u'\0');
        std::copy_n(extension.data(), n, slot);
    }
    g_FilterExtensionCount = count;
}

FilterTimeKind FilterTimeKindOf(FileSystemKind kind) {
    if (IsFat(kind)) return FilterTimeKind::Fat;
    if (kind == FileSystemKind::Ntfs) return FilterTimeKind::Ntfs;
    return FilterTimeKind::None;
}

bool PassesSelectionTest(uint8_t checked) {
    switch (g_SelectionMode) {
        case SelectTicked: return checked == 'y';
        case SelectUnticked: return checked != 'y';
        // Any other mode, SelectAll included, passes every record.
        default: return true;
    }
}

namespace {

struct CalendarDate {
    int64_t year = 0;
    int month = 0;
    int day = 0;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CalendarDate DateFromDays(int64_t days) {
    // The count is shifted so that each year starts in March, putting a leap day last; months 11
    // and 12 of that count are January and February and add one to the year. Example: days 0 gives
    // era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp 10, so day 1, month 1, year 369
    // + 1600 = 1970.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    CalendarDate date;
    date.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

CalendarDate DateOf(FilterTimeKind kind, RecordTime time) {
    if (kind == FilterTimeKind::Fat) {
        // Example: the date word 10447 reads as year 20 + 1980 = 2000, month 6, day 15; no month
        // is replaced here.
        uint32_t word = time.first & 0xFFFF;
        return {static_cast<int64_t>(word >> 9) + 1980, static_cast<int>((word >> 5) & 0x0F),
                static_cast<int>(word & 0x1F)};
    }
    // A FILETIME counts 100 ns from 1601-01-01, which lies 134774 days before 1970.
    uint64_t filetime = (static_cast<uint64_t>(time.second) << 32) | time.first;
    // 864000000000 ticks of 100 ns make one day; the division drops the time of day.
    int64_t days = static_cast<int64_t>(filetime / 864000000000ULL) - 134774;
    return DateFromDays(days);
}

int64_t DateKey(int64_t year, int64_t month, int64_t day) { return 8640 * year + 720 * month + 24 * day; }

}  // namespace

bool DateRangeAdmits(const DateRange& range, FilterTimeKind kind, RecordTime time) {
    // A range whose to-year is 0 or earlier than its from-year admits every time, and a file
    // system without a time kind is never filtered by date.
    if (range.toYear == 0 || range.toYear < range.fromYear) return true;  // not in force
    if (kind == FilterTimeKind::None) return true;
    CalendarDate date = DateOf(kind, time);
    if (date.year > range.toYear || date.year < range.fromYear) return false;
    int64_t key = DateKey(date.year, date.month, date.day);
    return key >= DateKey(range.fromYear, range.fromMonth, range.fromDay) &&
           key <= DateKey(range.toYear, range.toMonth, range.toDay);
}

bool PassesDateTest(FilterTimeKind kind, RecordTime modified, RecordTime created, RecordTime accessed) {
    return DateRangeAdmits(g_ModifiedDateRange, kind, modified) && DateRangeAdmits(g_CreatedDateRange, kind, created) &&
           DateRangeAdmits(g_AccessedDateRange, kind, accessed);
}

bool PassesDeletedTest(uint8_t deleted) {
    switch (g_DeletedFilter) {
        case ExcludeDeleted: return deleted != 'y';
        case DeletedOnly: return deleted == 'y';
        default: return true;
    }
}

namespace {

char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // Latin-1 capitals (not the multiplication sign).
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

}  // namespace

bool PassesExtensionTest(std::u16string_view name) {
    // The count is clamped so that the loop stays within the slot table; zero extensions means no
    // filter.
    int count = std::clamp(g_FilterExtensionCount, 0, kMaxFilterExtensions);
    if (count == 0) return true;
    size_t dot = name.rfind(u'.');
    // A name without a dot is compared whole; otherwise only what follows the last dot. Example:
    // "Photo.JPG" matches a slot holding "jpg" through FoldCase.
    std::u16string_view extension = dot == std::u16string_view::npos ? name : name.substr(dot + 1);
    if (extension.size() >= 8) extension = extension.substr(0, 7);
    for (int i = 0; i < count; ++i) {
        const char16_t* slot = g_FilterExtensions[i];
        size_t length = 0;
        while (length < kFilterExtensionUnits && slot[length] != u'\0') ++length;
        if (EqualIgnoringCase(extension, std::u16string_view(slot, length))) return true;
    }
    return false;
}

}  // namespace velm
