/*
 * Checks the helpers that turn a recovered file's name, time and path into something a Linux host
 * can use. SafeNameComponent maps any UTF-16 name to one UTF-8 path component, and MakeUniqueName
 * numbers a name until its path is free. CreateFileNoFollow opens a target without following
 * links. NtfsTimeToUtc and FatTimeToUtc convert stored times, SetSavedFileTime applies them, and
 * OpenWithDesktop starts an opener program. Each test builds its files in a temporary directory,
 * and the time tests fix TZ through ScopedTimeZone so that local FAT times have a known offset.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/save/names.h"
#include "platform/desktop_open.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/text.h"
#include "tests/save/save_test_support.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

TEST(SafeName, EveryNameBecomesOneComponent) {
    // Names of one or two dots become underscores, one per dot, since they would name the folder
    // itself or its parent. Three dots is an ordinary name. Each slash and each NUL unit becomes
    // one underscore.
    struct Case {
        std::u16string name;
        std::string expected;
    } cases[] = {
        {u"report.txt", "report.txt"},
        {u"..", "__"},
        {u".", "_"},
        {u"", "_"},
        {u"...", "..."},
        {u"../../etc/passwd", ".._.._etc_passwd"},
        {u"/", "_"},
        {std::u16string(u"a\0b", 3), "a_b"},
        {u"back\\slash", "back\\slash"},  // an ordinary character on Linux
        {u"Über.txt", "Über.txt"},
    };
    // Each mismatch is reported with the input converted to UTF-8, so a failure shows which name
    // produced it.
    for (const auto& c : cases) EXPECT_EQ(SafeNameComponent(c.name), c.expected) << Utf16ToUtf8(c.name);
}

TEST(SafeName, ANameKeptAsTextLosesItsNulsAsTheSanitiserWouldMakeThemSafe) {
    for (const std::u16string name :
         {std::u16string(u"x\0y_nul.txt", 11), std::u16string(u"\0\0", 2), std::u16string(u"plain.txt")}) {
        // The kept text has the same length as the input, so WithoutNulUnits replaces each NUL
        // unit instead of dropping it, and the sanitiser then gives the same component as for the
        // raw name.
        const std::u16string kept = WithoutNulUnits(name);
        EXPECT_EQ(kept.size(), name.size());
        EXPECT_EQ(kept.find(u'\0'), std::u16string::npos);
        EXPECT_EQ(SafeNameComponent(kept), SafeNameComponent(name));
    }
}

TEST(SafeName, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
    // 300 copies of é are 600 bytes in UTF-8, so inside the stem a cut must land on an even byte
    // offset to avoid splitting a two-byte character.
    std::u16string longStem(300, u'\u00e9');  // two bytes each in UTF-8
    std::string cut = SafeNameComponent(longStem + u".jpeg");
    EXPECT_LE(cut.size(), kMaxNameComponentBytes);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
    // A cut through the middle of a character would decode to U+FFFD here.
    EXPECT_EQ(Utf8ToUtf16(cut).find(u'\ufffd'), std::u16string::npos);  // no half character
    // A cut never produces a name that could climb out of its folder.
    EXPECT_EQ(SafeNameComponent(u".", std::u16string(300, u'.')).find('/'), std::string::npos);
    // The tail of a numbered name survives the cut.
    std::string numbered = SafeNameComponent(std::u16string(400, u'x'), u"17.txt");
    // Four hundred one-byte characters let the cut fill the component exactly to the limit, while
    // the second argument, 17.txt, stays whole at the end.
    EXPECT_EQ(numbered.size(), kMaxNameComponentBytes);
    EXPECT_EQ(numbered.substr(numbered.size() - 6), "17.txt");
}

TEST(SafeName, CreateNeverFollowsALinkOrOpensAPipe) {
    test::TempDir dir;
    std::string victim = dir / "victim";
    test::WriteFileBytes(victim, "keep");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "link").c_str()), 0);
    // The link points at an existing file, yet the create fails and the file keeps its content.
    EXPECT_EQ(CreateFileNoFollow(dir / "link"), -1);
    EXPECT_EQ(test::ReadFileBytes(victim), "keep");
    // Opening a FIFO for writing ordinarily waits for a reader, so returning -1 here also shows
    // the call never waited.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(CreateFileNoFollow(dir / "pipe"), -1);  // and does not block
    int fd = CreateFileNoFollow(dir / "new");
    ASSERT_GE(fd, 0);
    ::close(fd);
    // With exclusive set, a name that already exists fails even though it is a plain file.
    EXPECT_EQ(CreateFileNoFollow(dir / "new", /*exclusive=*/true), -1);
    fd = CreateFileNoFollow(victim);  // an existing file is truncated
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Without exclusive, opening the existing victim truncated it to zero bytes.
    EXPECT_EQ(test::FileSize(victim), 0u);
}

TEST(UniqueName, TakesTheFirstFreeNumberBeforeTheExtension) {
    test::TempDir dir;
    struct Case {
        std::u16string name;
        std::vector<std::string> taken;
        std::u16string expected;
    } cases[] = {
        {u"report.txt", {"report.txt", "report0.txt"}, u"report1.txt"},
        {u"archive.tar.gz", {"archive.tar.gz"}, u"archive.tar0.gz"},
        {u"README", {"README"}, u"README0"},
        {u".profile", {".profile"}, u"0.profile"},
    };
    for (const auto& c : cases) {
        test::TempDir folder;
        for (const auto& t : c.taken) test::WriteFileBytes(folder / t, "x");
        std::u16string name = c.name;
        // The path starts as the folder joined with the sanitised name, and MakeUniqueName must
        // change the path and the name in step, as checked below.
        std::string path = folder / SafeNameComponent(name);
        ASSERT_TRUE(MakeUniqueName(path, name));
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(path, folder / Utf16ToUtf8(c.expected));
    }
}

TEST(UniqueName, AllTenThousandTakenLeavesBothUnchanged) {
    test::TempDir folder;
    test::WriteFileBytes(folder / "a.txt", "keep");
    // Files a0.txt up to the last number tried fill every candidate, next to the taken a.txt
    // itself.
    for (int n = 0; n < kUniqueNameTries; ++n) test::WriteFileBytes(folder / ("a" + std::to_string(n) + ".txt"), "");
    std::u16string name = u"a.txt";
    std::string path = folder / "a.txt";
    // With no free number the call fails, and both arguments come back as they went in.
    EXPECT_FALSE(MakeUniqueName(path, name));
    EXPECT_EQ(name, u"a.txt");
    EXPECT_EQ(path, folder / "a.txt");
    // One free name and it is found.
    ::unlink((folder / "a9999.txt").c_str());
    // Removing only a9999.txt leaves a single free name, so finding it shows the search reaches
    // that far.
    EXPECT_TRUE(MakeUniqueName(path, name));
    EXPECT_EQ(name, u"a9999.txt");
}

TEST(UniqueName, DanglingLinkCountsAsTaken) {
    test::TempDir folder;
    // b0 is a link to a target that does not exist. A check that followed links would see no file
    // and hand out b0, so the expected b1 shows the link itself counts.
    ASSERT_EQ(::symlink("/nonexistent/target", (folder / "b0").c_str()), 0);
    std::u16string name = u"b";
    std::string path = folder / "b";
    ASSERT_TRUE(MakeUniqueName(path, name));
    EXPECT_EQ(name, u"b1");
}

TEST(SavedTime, NtfsTimesAreAlreadyUtc) {
    // 2021-06-15 12:34:56.1234567 UTC
    uint64_t filetime = (1623760496ULL + 11644473600ULL) * 10000000ULL + 1234567;
    // The value counts 100-ns ticks since 1601, which is 11644473600 seconds before 1970. The
    // 1234567 ticks added become 123456700 ns, and the result must be the same in every zone.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
        test::ScopedTimeZone tz(zone);
        auto ts = NtfsTimeToUtc(filetime);
        ASSERT_TRUE(ts);
        EXPECT_EQ(ts->tv_sec, 1623760496);
        EXPECT_EQ(ts->tv_nsec, 123456700);
    }
    EXPECT_FALSE(NtfsTimeToUtc(0));  // 1601: before what a Linux file can say
}

TEST(SavedTime, FatTimesAreLocal) {
    uint16_t date = static_cast<uint16_t>(((2010 - 1980) << 9) | (3 << 5) | 15);  // 15 March 2010
    uint16_t time = static_cast<uint16_t>((14 << 11) | (30 << 5) | 29);           // 14:30:58
    // New York's value is 14:30:58 EDT plus four hours: 1268663458 + 14400 = 1268677858. Berlin's
    // is UTC's value less one hour: 1268663458 − 3600.
    struct Zone {
        const char* name;
        time_t expected;
    } zones[] = {
        {"UTC", 1268663458},               // 2010-03-15 14:30:58 UTC
        {"Europe/Berlin", 1268659858},     // CET, UTC+1
        {"America/New_York", 1268677858},  // EDT (from 14 March 2010), UTC-4
    };
    for (const auto& z : zones) {
        test::ScopedTimeZone tz(z.name);
        auto ts = FatTimeToUtc(date, time);
        ASSERT_TRUE(ts) << z.name;
        EXPECT_EQ(ts->tv_sec, z.expected) << z.name;
    }
}

// The seconds field counts two-second steps; its values 30 and 31 (60 and 62
// seconds) leave the minute as it is.
TEST(SavedTime, FatSecondsComeInTwoSecondSteps) {
    // In UTC each result is the minute's second count plus twice the field, so field 29 gives
    // 1268663400 + 58.
    test::ScopedTimeZone tz("UTC");
    const uint16_t date = static_cast<uint16_t>(((2010 - 1980) << 9) | (3 << 5) | 15);
    const time_t minute = 1268663400;  // 2010-03-15 14:30:00 UTC
    struct Case {
        int field;
        int seconds;
    } cases[] = {{0, 0}, {1, 2}, {4, 8}, {29, 58}, {30, 0}, {31, 0}};
    for (const Case& c : cases) {
        auto ts = FatTimeToUtc(date, static_cast<uint16_t>((14 << 11) | (30 << 5) | c.field));
        ASSERT_TRUE(ts) << c.field;
        EXPECT_EQ(ts->tv_sec, minute + c.seconds) << c.field;
    }
}

TEST(SavedTime, FatMonthOutOfRangeReadsAsDecemberAndBadWordsGiveNoTime) {
    test::ScopedTimeZone tz("UTC");
    // Every date word here names the year 2000 and day 1. Month 0 and months 12 to 15 each read as
    // December, giving 2000-12-01 00:00 UTC.
    for (int month : {0, 12, 13, 14, 15}) {
        uint16_t date = static_cast<uint16_t>(((2000 - 1980) << 9) | (month << 5) | 1);
        auto ts = FatTimeToUtc(date, 0);
        ASSERT_TRUE(ts) << month;
        EXPECT_EQ(ts->tv_sec, 975628800) << month;  // 2000-12-01
    }
    EXPECT_FALSE(FatTimeToUtc(static_cast<uint16_t>((20 << 9) | (1 << 5) | 0), 0));   // day 0
    EXPECT_FALSE(FatTimeToUtc(static_cast<uint16_t>((20 << 9) | (2 << 5) | 30), 0));  // 30 February
    // Hour 24 in the top five bits of the time word gives no time.
    EXPECT_FALSE(FatTimeToUtc(static_cast<uint16_t>((20 << 9) | (1 << 5) | 1), static_cast<uint16_t>(24 << 11)));
    // Minute 60 in bits 5 to 10 of the time word gives no time as well.
    EXPECT_FALSE(FatTimeToUtc(static_cast<uint16_t>((20 << 9) | (1 << 5) | 1), static_cast<uint16_t>(60 << 5)));
    EXPECT_TRUE(FatTimeToUtc(static_cast<uint16_t>((20 << 9) | (2 << 5) | 29), 0));  // 2000 is a leap year
}

TEST(SavedTime, OnlyTheLastWriteTimeChanges) {
    test::TempDir dir;
    std::string path = dir / "f";
    test::WriteFileBytes(path, "x");
    timespec atime[2] = {{1000000000, 0}, {1100000000, 0}};
    // Both times are first set to known, different values, so the test can see that the access
    // time is left alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), atime, 0), 0);
    // The new time carries 500 ns, and both its seconds and its nanoseconds must land in st_mtim.
    ASSERT_TRUE(SetSavedFileTime(path, {1234567890, 500}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    // A missing path makes the call return false.
    EXPECT_FALSE(SetSavedFileTime(dir / "missing", {1, 0}));
}

TEST(OpenWith, StartsTheOpenerWithThePathAsItsOnlyArgumentWithoutAShell) {
    test::TempDir dir;
    // touch creates what it is given: a shell would have run the second
    // command instead of creating one file with this whole name.
    std::string path = dir / "x; touch injected $(touch injected2)";
    // VELM_OPENER names the program to start. touch creates its argument, so the file's existence
    // shows the whole path arrived as one argument.
    test::ScopedEnv opener("VELM_OPENER", "touch");
    EXPECT_EQ(OpenWithDesktop(path, /*wait=*/true), 0);
    EXPECT_TRUE(PathEntryExists(path));
    EXPECT_FALSE(PathEntryExists(dir / "injected"));
    EXPECT_FALSE(PathEntryExists("injected2"));
    test::ScopedEnv missing("VELM_OPENER", "/nonexistent/opener");
    // An opener that does not exist makes the call return -1 instead of the 0 returned above.
    EXPECT_EQ(OpenWithDesktop(path, true), -1);
    OpenWithProgram(path);  // without a user the question is answered No: nothing more runs
}

}  // namespace
}  // namespace velm
