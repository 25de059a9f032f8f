// The search's matching rules against the answers users have always had from
// them: the name matcher's common patterns and its odd corners, the deleted
// state, the 30-day-month date range over FAT and NTFS times, and the size
// range with its unit shifts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/search/match.h"

namespace velm {
namespace {

struct NameCase {
    const char16_t* name;
    const char16_t* pattern;
    int expected;
};

class MatchSearchNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MatchSearchNameTest, AnswersAsTheMatcherAlwaysHas) {
    const NameCase& c = GetParam();
    EXPECT_EQ(MatchSearchName(c.name, c.pattern), c.expected)
        << "name " << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " pattern "
        << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSearchNameTest,
    ::testing::Values(
        // Empty name or pattern never matches.
        NameCase{u"", u"*", 0}, NameCase{u"A.TXT", u"", 0}, NameCase{u"", u"", 0},
        // No wildcard: a substring anywhere.
        NameCase{u"MYDOCS.TXT", u"DOC", 1}, NameCase{u"DOC", u"DOC", 1}, NameCase{u"DO", u"DOC", 0},
        NameCase{u"MYDCS.TXT", u"DOC", 0},
        // "*" and "*.*".
        NameCase{u"README", u"*", 1}, NameCase{u"X", u"*", 1}, NameCase{u"README", u"*.*", 0},
        NameCase{u"A.B", u"*.*", 1}, NameCase{u".", u"*.*", 1}, NameCase{u"A", u"**", 1},
        // Literals and "?" without a star: names beginning with that shape.
        NameCase{u"DOC1.TXT", u"DOC?", 1}, NameCase{u"DOCS", u"DOC?", 1}, NameCase{u"MYDOC1", u"DOC?", 0},
        NameCase{u"DOC", u"DOC?", 0}, NameCase{u"DOC.TXT", u"D?C", 1}, NameCase{u"ADOC", u"D?C", 0},
        NameCase{u"ABCDEF", u"AB?", 1}, NameCase{u"XB", u"?B", 1}, NameCase{u"XC", u"?B", 0},
        // A star then a literal tail: names ending in it.
        NameCase{u"BOOK.XLS", u"*.XLS", 1}, NameCase{u"A.XLS", u"*.XLS", 1}, NameCase{u".XLS", u"*.XLS", 1},
        NameCase{u"BOOK.XLSX", u"*.XLS", 0}, NameCase{u"BOOK.DOC", u"*.XLS", 0}, NameCase{u"X", u"*X", 0},
        NameCase{u"AX", u"*X", 1}, NameCase{u"AXB", u"*X", 0},
        // A literal head then a star: names beginning with it.
        NameCase{u"REPORT.DOC", u"REP*", 1}, NameCase{u"REP", u"REP*", 1}, NameCase{u"MYREP.DOC", u"REP*", 0},
        NameCase{u"RE", u"REP*", 0}, NameCase{u"REPORT", u"REP***", 1},
        // A, a star and "?": every name beginning with A.
        NameCase{u"A", u"A*?", 1}, NameCase{u"ABC.TXT", u"A*?", 1}, NameCase{u"BA", u"A*?", 0},
        // A star, "?" and X: every name whose last character is X.
        NameCase{u"X", u"*?X", 1}, NameCase{u"ABX", u"*?X", 1}, NameCase{u"XA", u"*?X", 0},
        // Odd corners kept as they are: a star in the middle takes at least one
        // character, so A*B misses AB; the last-character test after "*?" looks
        // at the low byte only; the search for a last literal after a second
        // star widens a non-ASCII character's low byte as a signed char.
        NameCase{u"AB", u"A*B", 0}, NameCase{u"AXB", u"A*B", 1}, NameCase{u"X\u0141", u"*?A", 1},
        NameCase{u"XXXAB", u"*A*B", 1}, NameCase{u"XXXA\u00C9", u"*A*\u00C9", 0},
        NameCase{u"XXXA\uFFC9", u"*A*\u00C9", 1}));

TEST(UpperCaseSearchText, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(UpperCaseSearchText(u"report-2005_v1.xls"), u"REPORT-2005_V1.XLS");
    EXPECT_EQ(UpperCaseSearchText(u"stra\u00dfe \u00e9t\u00e9 \u0444"), u"STRA\u00dfE \u00e9T\u00e9 \u0444");
}

TEST(DeletedState, RadiosAndBytes) {
    EXPECT_EQ(DeletedStateFromRadios(false, false, false), DeletedState::Include);
    EXPECT_EQ(DeletedStateFromRadios(true, true, true), DeletedState::Include);
    EXPECT_EQ(DeletedStateFromRadios(false, true, true), DeletedState::Exclude);
    EXPECT_EQ(DeletedStateFromRadios(false, false, true), DeletedState::Only);

    struct Case {
        DeletedState state;
        uint8_t byte;
        bool passes;
    };
    for (const Case& c : {Case{DeletedState::Include, 'y', true}, Case{DeletedState::Include, 'n', true},
                          Case{DeletedState::Exclude, 'y', false}, Case{DeletedState::Exclude, 'n', true},
                          Case{DeletedState::Exclude, 0, true}, Case{DeletedState::Only, 'y', true},
                          Case{DeletedState::Only, 'n', false}, Case{DeletedState::Only, 0, true}})
        EXPECT_EQ(PassesDeletedState(c.state, c.byte), c.passes) << int(c.state) << " " << int(c.byte);
}

TEST(SearchComboNumber, ReadsLikeTheCombosText) {
    EXPECT_EQ(ParseSearchComboNumber(u"01"), 1);
    EXPECT_EQ(ParseSearchComboNumber(u"2030"), 2030);
    EXPECT_EQ(ParseSearchComboNumber(u"  -5"), -5);
    EXPECT_EQ(ParseSearchComboNumber(u"+7"), 7);
    EXPECT_EQ(ParseSearchComboNumber(u"12x"), 12);
    EXPECT_EQ(ParseSearchComboNumber(u"abc"), 0);
    EXPECT_EQ(ParseSearchComboNumber(u""), 0);
    EXPECT_EQ(ParseSearchComboNumber(u"99999999999999"), INT32_MAX);
    EXPECT_EQ(ParseSearchComboNumber(u"-99999999999999"), INT32_MIN);
}

constexpr uint32_t DosDate(int year, int month, int day) { return uint32_t((year - 1980) << 9 | month << 5 | day); }

// FILETIME words (low, high) of a UTC time given as seconds since 1970.
std::pair<uint32_t, uint32_t> FileTime(int64_t unixSeconds) {
    const uint64_t ticks = uint64_t(unixSeconds + 11644473600LL) * 10000000ULL;
    return {uint32_t(ticks), uint32_t(ticks >> 32)};
}

SearchDateRange Range(int fd, int fm, int fy, int td, int tm, int ty) { return {fd, fm, fy, td, tm, ty}; }

TEST(IsDateInSearchRange, FatDates) {
    const uint32_t june15 = DosDate(2005, 6, 15);
    for (FileSystemKind fs : {FileSystemKind::Fat12, FileSystemKind::Fat16, FileSystemKind::Fat32}) {
        EXPECT_EQ(IsDateInSearchRange(june15, 0, Range(1, 6, 2005, 30, 6, 2005), fs), 1) << "fs";
        EXPECT_EQ(IsDateInSearchRange(june15, 0, Range(1, 7, 2005, 31, 12, 2005), fs), 0);
    }
    // Only the first word's low 16 bits are the date.
    EXPECT_EQ(IsDateInSearchRange(0xABCD0000u | june15, 0x1234, Range(15, 6, 2005, 15, 6, 2005), FileSystemKind::Fat32),
              1);
    // A 30-day month: the 31st has the key of the next month's first.
    const uint32_t jan31 = DosDate(2010, 1, 31);
    EXPECT_EQ(IsDateInSearchRange(jan31, 0, Range(1, 2, 2010, 31, 12, 2010), FileSystemKind::Fat16), 1);
    EXPECT_EQ(IsDateInSearchRange(jan31, 0, Range(2, 2, 2010, 31, 12, 2010), FileSystemKind::Fat16), 0);
    // The year is checked before the day keys.
    EXPECT_EQ(IsDateInSearchRange(DosDate(2011, 1, 1), 0, Range(1, 1, 2000, 31, 12, 2010), FileSystemKind::Fat32), 0);
    EXPECT_EQ(IsDateInSearchRange(DosDate(1999, 12, 31), 0, Range(1, 1, 2000, 31, 12, 2010), FileSystemKind::Fat32), 0);
    // A range that ends before it begins holds nothing.
    EXPECT_EQ(IsDateInSearchRange(june15, 0, Range(1, 1, 2006, 31, 12, 2005), FileSystemKind::Fat32), 0);
    // The dialog's default range, 01-01-1970 to 31-12-2030, holds every FAT date
    // up to 2030 (the zero date reads as 1980-00-00).
    EXPECT_EQ(IsDateInSearchRange(0, 0, SearchDateRange{}, FileSystemKind::Fat32), 1);
}

TEST(IsDateInSearchRange, NtfsTimesAreUtc) {
    // 2005-06-15 23:30:00 UTC is the 15th whatever the local zone says.
    const auto late = FileTime(1118878200);
    EXPECT_EQ(IsDateInSearchRange(late.first, late.second, Range(15, 6, 2005, 15, 6, 2005), FileSystemKind::Ntfs), 1);
    EXPECT_EQ(IsDateInSearchRange(late.first, late.second, Range(16, 6, 2005, 30, 6, 2005), FileSystemKind::Ntfs), 0);
    // 1601-01-01, the FILETIME origin, and a leap day.
    EXPECT_EQ(IsDateInSearchRange(0, 0, Range(1, 1, 1601, 1, 1, 1601), FileSystemKind::Ntfs), 1);
    const auto leap = FileTime(951782400);  // 2000-02-29 00:00:00 UTC
    EXPECT_EQ(IsDateInSearchRange(leap.first, leap.second, Range(29, 2, 2000, 29, 2, 2000), FileSystemKind::Ntfs), 1);
    EXPECT_EQ(IsDateInSearchRange(leap.first, leap.second, Range(1, 3, 2000, 31, 12, 2000), FileSystemKind::Ntfs), 0);
    // A time with the top bit set is no date at all and lies in no range.
    EXPECT_EQ(IsDateInSearchRange(0, 0x80000000u, Range(1, 1, 0, 31, 12, 99999), FileSystemKind::Ntfs), 0);
}

TEST(IsDateInSearchRange, OtherFamiliesAreAlwaysInRange) {
    for (const char16_t* name : {u"", u"exFAT", u"ntfs", u"UNKNOWN"})
        EXPECT_EQ(IsDateInSearchRange(0, 0, Range(1, 1, 2010, 1, 1, 2000), ParseFileSystemKind(name)), 1);
}

TEST(SearchSize, NumbersUnitsAndBounds) {
    EXPECT_EQ(ParseSearchSizeNumber(u"2"), 2u);
    EXPECT_EQ(ParseSearchSizeNumber(u" 4294967295"), 4294967295u);
    EXPECT_EQ(ParseSearchSizeNumber(u"4294967296"), 0u);
    EXPECT_EQ(ParseSearchSizeNumber(u"-1"), 0u);
    EXPECT_EQ(ParseSearchSizeNumber(u"12kb"), 12u);
    EXPECT_EQ(ParseSearchSizeNumber(u"kb"), 0u);

    EXPECT_EQ(SearchSizeInBytes(2, u"KB"), 2048u);
    EXPECT_EQ(SearchSizeInBytes(2, u"MB"), 2u << 20);
    EXPECT_EQ(SearchSizeInBytes(4294967295u, u"GB"), uint64_t(4294967295u) << 30);
    EXPECT_EQ(SearchSizeInBytes(2, u"Bytes"), 2u);
    EXPECT_EQ(SearchSizeInBytes(2, u"kb"), 2u);

    // Equal bounds accept nothing, not even that size.
    const uint64_t twoKb = SearchSizeInBytes(2, u"KB");
    EXPECT_FALSE(PassesSearchSize(twoKb, twoKb, twoKb));
    EXPECT_FALSE(PassesSearchSize(0, twoKb, twoKb));
    // 0 to 2 GB: both bounds included.
    const uint64_t twoGb = SearchSizeInBytes(2, u"GB");
    EXPECT_TRUE(PassesSearchSize(0, 0, twoGb));
    EXPECT_TRUE(PassesSearchSize(2147483648ULL, 0, twoGb));
    EXPECT_FALSE(PassesSearchSize(2147483649ULL, 0, twoGb));
    EXPECT_FALSE(PassesSearchSize(99, 100, 200));
    // An upper bound of 0 is no range at all.
    EXPECT_TRUE(PassesSearchSize(UINT64_MAX, 5, 0));
    EXPECT_TRUE(PassesSearchSize(0, 0, 0));
}

TEST(SearchAccepts, CombinesTheFourTests) {
    SearchCriteria criteria;
    criteria.pattern = UpperCaseSearchText(u"*.xls");
    criteria.fileSystem = FileSystemKind::Fat32;

    SearchCandidate file;
    file.name = u"Budget.xls";
    file.isFile = true;
    file.size = 1500;
    file.created[0] = DosDate(2004, 3, 1);
    file.modified[0] = DosDate(2005, 6, 15);
    file.accessed[0] = DosDate(2006, 9, 9);
    EXPECT_TRUE(SearchAccepts(criteria, file));

    SearchCandidate other = file;
    other.name = u"Budget.doc";
    EXPECT_FALSE(SearchAccepts(criteria, other));

    criteria.deletedState = DeletedState::Only;
    EXPECT_FALSE(SearchAccepts(criteria, file));
    file.deleted = 'y';
    EXPECT_TRUE(SearchAccepts(criteria, file));

    // The date kind picks the time: only the modified time is in 2005.
    criteria.dateEnabled = true;
    criteria.dateRange = Range(1, 1, 2005, 31, 12, 2005);
    criteria.dateKind = SearchDateKind::Modified;
    EXPECT_TRUE(SearchAccepts(criteria, file));
    criteria.dateKind = SearchDateKind::Created;
    EXPECT_FALSE(SearchAccepts(criteria, file));
    criteria.dateKind = SearchDateKind::Accessed;
    EXPECT_FALSE(SearchAccepts(criteria, file));
    criteria.dateEnabled = false;

    // The size range applies to files only.
    criteria.sizeEnabled = true;
    criteria.lowerBytes = 0;
    criteria.upperBytes = SearchSizeInBytes(1, u"KB");
    EXPECT_FALSE(SearchAccepts(criteria, file));
    SearchCandidate folder = file;
    folder.isFile = false;
    EXPECT_TRUE(SearchAccepts(criteria, folder));
    criteria.upperBytes = 0;
    EXPECT_TRUE(SearchAccepts(criteria, file));
}

}  // namespace
}  // namespace velm
