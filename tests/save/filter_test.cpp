/*
 * Tests the recovery filter's predicates one by one: selection mode, the deleted option, date
 * ranges over FAT and NTFS record times, the three per-record date ranges together, the extension
 * list, and how a file system name picks the kind of time to test. The filter settings live in
 * globals such as g_SelectionMode and g_DeletedFilter, which each test sets directly before
 * calling a predicate.
 */
#include <gtest/gtest.h>

#include "engine/save/recovery_filter.h"

namespace velm {
namespace {

// Resetting in both SetUp and TearDown keeps one test's globals, such as a date range or extension
// list, from changing the outcome of another test.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRecoveryFilter(); }
    void TearDown() override { ResetRecoveryFilter(); }
};

// Packs a FAT date word: years since 1980 from bit 9, month from bit 5, day in the low five bits,
// with the second word left zero. For example, 15 March 2010 gives (30<<9)|(3<<5)|15 = 0x3C6F, the
// word used in DateRanges.
RecordTime FatDate(int year, int month, int day) {
    return {static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day), 0};
}

// Midnight UTC of a date as a FILETIME.
RecordTime NtfsDate(int64_t daysSince1970, int64_t extraSeconds = 0) {
    // FILETIME counts 100 ns ticks since 1601, and 11644473600 is the number of seconds from 1601
    // to 1970. The 64-bit count is split into a low word and a high word, so NtfsDate(14975) is 1
    // January 2011.
    uint64_t ft = (static_cast<uint64_t>(daysSince1970 * 86400 + extraSeconds) + 11644473600ULL) * 10000000ULL;
    return {static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32)};
}

TEST_F(FilterTest, SelectionByMode) {
    struct Case {
        int mode;
        uint8_t checked;
        bool passes;
    } cases[] = {
        {SelectTicked, 'y', true}, {SelectTicked, 'n', false},   {SelectAll, 'y', true},
        {SelectAll, 'n', true},    {SelectUnticked, 'y', false}, {SelectUnticked, 'n', true},
    };
    for (const auto& c : cases) {
        g_SelectionMode = c.mode;
        EXPECT_EQ(PassesSelectionTest(c.checked), c.passes) << c.mode << " " << c.checked;
    }
}

TEST_F(FilterTest, DeletedByOption) {
    struct Case {
        int option;
        uint8_t deleted;
        bool passes;
    } cases[] = {
        {IncludeDeleted, 'y', true}, {IncludeDeleted, 'n', true}, {ExcludeDeleted, 'y', false},
        {ExcludeDeleted, 'n', true}, {DeletedOnly, 'y', true},    {DeletedOnly, 'n', false},
    };
    for (const auto& c : cases) {
        g_DeletedFilter = c.option;
        EXPECT_EQ(PassesDeletedTest(c.deleted), c.passes) << c.option << " " << c.deleted;
    }
}

TEST_F(FilterTest, DateRanges) {
    // The fields are from-day, from-month, from-year, then to-day, to-month, to-year.
    const DateRange year2010{1, 1, 2010, 31, 12, 2010};
    const DateRange fromFeb2010{1, 2, 2010, 31, 12, 2010};
    const DateRange march2010{1, 3, 2010, 31, 3, 2010};
    struct Case {
        const char* what;
        DateRange range;
        FilterTimeKind kind;
        RecordTime time;
        bool passes;
    } cases[] = {
        {"FAT 0x3C6F is 15 March 2010", year2010, FilterTimeKind::Fat, {0x3C6F, 0}, true},
        {"NTFS 1 January 2011", year2010, FilterTimeKind::Ntfs, NtfsDate(14975), false},
        {"NTFS 31 December 2010 23:59:59 UTC, no local shift", year2010, FilterTimeKind::Ntfs, NtfsDate(14974, 86399),
         true},
        {"toYear below fromYear: not in force",
         {1, 1, 2010, 31, 12, 2009},
         FilterTimeKind::Fat,
         FatDate(1999, 1, 1),
         true},
        {"toYear 0: not in force", {1, 1, 2010, 0, 0, 0}, FilterTimeKind::Fat, FatDate(1999, 1, 1), true},
        {"year below fromYear", year2010, FilterTimeKind::Fat, FatDate(2009, 12, 31), false},
        {"year above toYear", year2010, FilterTimeKind::Fat, FatDate(2011, 1, 1), false},
        // 8640 x year + 720 x month + 24 x day: 31 January and 1 February share a key.
        {"last day of the month before the range", fromFeb2010, FilterTimeKind::Fat, FatDate(2010, 1, 31), true},
        {"thirtieth of the month before", fromFeb2010, FilterTimeKind::Fat, FatDate(2010, 1, 30), false},
        {"day after the range", march2010, FilterTimeKind::Fat, FatDate(2010, 4, 1), true},
        {"two days after the range", march2010, FilterTimeKind::Fat, FatDate(2010, 4, 2), false},
        {"inside", march2010, FilterTimeKind::Fat, FatDate(2010, 3, 31), true},
        {"other file system: no date test", year2010, FilterTimeKind::None, FatDate(1999, 1, 1), true},
        {"FAT time word is not the date", year2010, FilterTimeKind::Fat, {0x3C6F, 0xFFFF}, true},
    };
    // With the key in the comment above, 31 January gives 720+24x31 = 1464, the same as 1 February
    // at 2x720+24. Likewise 1 April equals 31 March at 2904, so it passes; 2 April at 2928 falls
    // outside.
    for (const auto& c : cases) EXPECT_EQ(DateRangeAdmits(c.range, c.kind, c.time), c.passes) << c.what;
}

TEST_F(FilterTest, EachRangeTestsItsOwnTime) {
    RecordTime in2010 = FatDate(2010, 6, 1), in2020 = FatDate(2020, 6, 1);
    // After the reset the other two ranges are not in force, so only this one decides.
    g_CreatedDateRange = {1, 1, 2010, 31, 12, 2010};
    EXPECT_TRUE(PassesDateTest(FilterTimeKind::Fat, in2020, in2010, in2020));
    EXPECT_FALSE(PassesDateTest(FilterTimeKind::Fat, in2010, in2020, in2010));
    g_AccessedDateRange = {1, 1, 2020, 31, 12, 2020};
    EXPECT_TRUE(PassesDateTest(FilterTimeKind::Fat, in2020, in2010, in2020));
    EXPECT_FALSE(PassesDateTest(FilterTimeKind::Fat, in2020, in2010, in2010));
    g_ModifiedDateRange = {1, 1, 2010, 31, 12, 2010};
    // The arguments run modified, created, accessed, and every range in force must pass. Here 2020
    // fails the new modified range even though created and accessed still pass.
    EXPECT_FALSE(PassesDateTest(FilterTimeKind::Fat, in2020, in2010, in2020));
}

TEST_F(FilterTest, Extensions) {
    struct Case {
        std::initializer_list<std::u16string_view> list;
        std::u16string name;
        bool passes;
    } cases[] = {
        {{}, u"anything", true},
        {{u"doc"}, u"report.DOC", true},
        {{u"doc"}, u"report.docx", false},
        {{u"doc"}, u"report", false},
        {{u"doc"}, u"doc", true},  // no dot: the whole name is compared
        {{u"doc"}, u"archive.doc.zip", false},
        {{u"xls", u"XLS"}, u"A.Xls", true},
        {{u"XLS"}, u"A.xls", true},
        {{u"tmp", u"bak"}, u"old.BAK", true},
        {{u"doc"}, u"a.", false},
    };
    // Matching is case-insensitive on the text after the last dot. An empty list admits every
    // name, and a trailing dot leaves an empty extension that matches nothing.
    for (const auto& c : cases) {
        SetFilterExtensions(c.list);
        EXPECT_EQ(PassesExtensionTest(c.name), c.passes) << std::string(c.name.begin(), c.name.end());
    }
}

TEST_F(FilterTest, LongExtensionsAreComparedByTheirFirstSevenCharacters) {
    // An entry holds at most 4 characters, so a cut extension of 7 never
    // equals one: the cut only keeps the comparison short.
    SetFilterExtensions({u"long"});
    EXPECT_FALSE(PassesExtensionTest(u"a.longextension"));
    EXPECT_FALSE(PassesExtensionTest(u"a.long1"));
    EXPECT_TRUE(PassesExtensionTest(u"a.LONG"));
    // A count beyond the table never reads past it.
    g_FilterExtensionCount = 100000;
    EXPECT_TRUE(PassesExtensionTest(u"a.long"));
    // A negative count admits any name, as an empty list does.
    g_FilterExtensionCount = -3;
    EXPECT_TRUE(PassesExtensionTest(u"a.zzz"));
}

TEST(FilterKinds, FileSystemNames) {
    // Every FAT width maps to FAT date words and NTFS to FILETIMEs. Other names, such as exFAT,
    // map to None, which DateRanges shows skips the date test entirely.
    EXPECT_EQ(FilterTimeKindOf(ParseFileSystemKind(u"FAT12")), FilterTimeKind::Fat);
    EXPECT_EQ(FilterTimeKindOf(ParseFileSystemKind(u"FAT16")), FilterTimeKind::Fat);
    EXPECT_EQ(FilterTimeKindOf(ParseFileSystemKind(u"FAT32")), FilterTimeKind::Fat);
    EXPECT_EQ(FilterTimeKindOf(ParseFileSystemKind(u"NTFS")), FilterTimeKind::Ntfs);
    EXPECT_EQ(FilterTimeKindOf(ParseFileSystemKind(u"exFAT")), FilterTimeKind::None);
}

}  // namespace
}  // namespace velm
