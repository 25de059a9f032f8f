// The ZIP member list against zipinfo over archives made here by zip and by
// Python's zipfile, and against hand-built archives for the damaged and
// crafted cases that no archiver writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/zip_members.h"
#include "platform/text.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::CachedFixture;
using test::ReadFileBytes;
using test::RunToolOrThrow;
using test::TempDir;
using test::WriteFileBytes;

// 2021-03-04 05:06:08 UTC: an even second, so the DOS time (two-second steps)
// and the extended Unix time that zip also stores show the same.
constexpr time_t kStamp = 1614834368;

// Reads VELM_TEST_SOURCE_DIR so the Python fixture script is found when the tests run outside the
// source tree; without it, paths resolve from the working directory.
std::string SourceDir() {
    const char* dir = std::getenv("VELM_TEST_SOURCE_DIR");
    return dir ? dir : ".";
}

// Sets both access and modification time to kStamp. AT_SYMLINK_NOFOLLOW stamps the path itself,
// not a link target, so archives built from these files come out the same on each run.
void Touch(const std::string& path) {
    const timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

// The files the zip archives are made of, with fixed contents and times.
void WriteZipSources(const std::string& dir) {
    // Fixed-seed linear congruential generator keeping the top 8 bits of each step, so a.bin is
    // the same on each run but compresses poorly, unlike the repeated sentence in b.txt.
    std::string random(1000, '\0');
    uint32_t state = 12345;
    for (char& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::string text;
    while (text.size() < 1200) text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(1200);
    // Folders are created before their files are written. Errors are ignored, so an existing
    // folder does not stop the run.
    mkdir((dir + "/sub").c_str(), 0755);
    mkdir((dir + "/sub/deeper").c_str(), 0755);
    WriteFileBytes(dir + "/a.bin", random);
    WriteFileBytes(dir + "/b.txt", text);
    WriteFileBytes(dir + "/sub/c.txt", text.substr(0, 77));
    WriteFileBytes(dir + "/sub/deeper/d.txt", "d\n");
    WriteFileBytes(dir + "/\xc3\xa9 x.txt", "utf-8 name made on Linux\n");
    WriteFileBytes(dir + "/empty", "");
    // Directories are stamped after the files inside them, because writing a file would move its
    // folder's modification time again.
    for (const char* name :
         {"a.bin", "b.txt", "sub/c.txt", "sub/deeper/d.txt", "\xc3\xa9 x.txt", "empty", "sub/deeper", "sub"})
        Touch(dir + "/" + name);
}

// An archive made by zip with the given options from the sources above.
std::string ZipFixture(const std::string& name, const std::vector<std::string>& options,
                       const std::string& comment = {}) {
    // CachedFixture runs the builder only when the named archive is not already cached and returns
    // its path. The temporary sources live only inside the builder.
    return CachedFixture(name, [&](const std::string& path) {
        TempDir sources;
        WriteZipSources(sources.path());
        // env -C runs zip inside the source folder, so members are stored under relative names.
        // TZ=UTC makes the DOS times zip writes match the UTC stamps set by Touch.
        std::vector<std::string> argv{"env", "-C", sources.path(), "zip", "-q", "-r"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path);
        // The sub folder is added as a whole; -r recurses into it, so sub/c.txt, sub/deeper and
        // sub/deeper/d.txt also become members.
        for (const char* f : {"a.bin", "b.txt", "sub", "\xc3\xa9 x.txt", "empty"}) argv.push_back(f);
        // The comment is passed as the tool's standard input, which is where zip -z reads the
        // archive comment from.
        RunToolOrThrow(argv, comment, {{"TZ", "UTC"}});
    });
}

std::string PythonFixture(const std::string& name, const std::vector<std::string>& args) {
    return CachedFixture(name, [&](const std::string& path) {
        // The script gets the kind of archive as its first argument and the output path second,
        // followed by any further arguments, such as the member count for the "many" kind.
        std::vector<std::string> argv{"python3", SourceDir() + "/tests/zip/make_zip.py", args[0], path};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        RunToolOrThrow(argv);
    });
}

std::string ZipWithComment() {
    return ZipFixture("zip-comment.zip", {"-9", "-z"}, "An archive comment\non two lines\n");
}
std::string ZipSixtyFour() { return ZipFixture("zip-zip64.zip", {"-fz"}); }
std::string PythonMembers() { return PythonFixture("py-members.zip", {"members"}); }
std::string PythonNested() { return PythonFixture("py-nested.zip", {"nested"}); }

// One listing row in a form both zipinfo's output and CZipFile's entries can be reduced to. The
// defaulted == compares all four fields, so a mismatch in any of them fails the comparison.
struct Member {
    std::u16string name;
    uint64_t size = 0;
    uint64_t compressed = 0;
    std::string stamp;  // yyyymmdd.hhmmss
    bool operator==(const Member&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Member& m) {
    return out << Utf16ToUtf8(m.name) << " " << m.size << " " << m.compressed << " " << m.stamp;
}

// One member line of `zipinfo -l -T`: permissions, version, host, size, type,
// compressed size, method, yyyymmdd.hhmmss, then the name after one blank.
bool ParseZipinfoLine(const std::string& line, Member& member) {
    std::vector<std::string> fields;
    size_t at = 0;
    // Splits off exactly eight blank-separated fields. Each stops at the next blank, and a line
    // with fewer fields is rejected. Afterwards `at` sits on the single blank before the name, so
    // names containing blanks stay whole.
    while (fields.size() < 8) {
        while (at < line.size() && line[at] == ' ') ++at;
        const size_t end = line.find(' ', at);
        if (at >= line.size() || end == std::string::npos) return false;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
    const std::string& stamp = fields[7];
    // Header, total and comment lines fail these shape checks and are skipped by the caller. A
    // stamp must be 15 characters with the dot after the eight date digits, e.g. 20210304.050608.
    if (!digits(fields[3]) || !digits(fields[5]) || stamp.size() != 15 || stamp[8] != '.') return false;
    member = {Utf8ToUtf16(line.substr(at + 1)), std::stoull(fields[3]), std::stoull(fields[5]), stamp};
    return true;
}

std::vector<Member> ZipinfoListing(const std::string& path) {
    // RunTool rather than RunToolOrThrow, so zipinfo's exit status does not abort the test. TZ=UTC
    // keeps its times in the same zone as the stored ones, and C.UTF-8 makes it print names as
    // UTF-8.
    const test::ToolResult r = test::RunTool({"zipinfo", "-l", "-T", path}, {}, {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}});
    std::vector<Member> members;
    std::istringstream lines(r.output);
    std::string text;
    Member member;
    while (std::getline(lines, text))
        if (ParseZipinfoLine(text, member)) members.push_back(member);
    return members;
}

// Unpacks the DOS fields. Date bits 9 to 15 hold the year minus 1980, bits 5 to 8 the month and
// bits 0 to 4 the day. Time bits 11 to 15 hold the hour, 5 to 10 the minute and 0 to 4 half the
// second. A time of (5<<11)|(6<<5)|4 gives 050608.
std::string DosStamp(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d.%02d%02d%02d", (date >> 9) + 1980, (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

std::vector<Member> OurListing(const CZipFile& zip) {
    std::vector<Member> members;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const ZipCentralEntry* e = zip.GetEntry(i);
        // ZipMemberSizesOf is used instead of the raw header fields, so ZIP64 sizes stored in the
        // extra field replace saturated 32-bit values.
        const ZipMemberSizes sizes = ZipMemberSizesOf(*e);
        members.push_back({ZipMemberName(*e), sizes.uncompressed, sizes.compressed, DosStamp(e->modDate, e->modTime)});
    }
    return members;
}

std::vector<Member> OpenAndList(const std::string& path, int expectedResult = 0) {
    CZipFile zip;
    zip.SetPath(path);
    // EXPECT rather than ASSERT, so a wrong result code is reported but the listing is still
    // returned for the caller's own checks.
    EXPECT_EQ(zip.Open(), expectedResult) << path;
    EXPECT_FALSE(zip.IsListingCapped());
    return OurListing(zip);
}

bool MadeByDos(const ZipCentralEntry& e) {
    // The host system is the high byte of versionMadeBy; hosts 0 and 11 count as DOS here.
    const int host = e.versionMadeBy >> 8;
    return host == 0 || host == 11;
}

// The listing equals zipinfo's, names included except for names written in
// the DOS code page, which this zipinfo shows as raw bytes.
void ExpectListingLikeZipinfo(const std::string& path) {
    CZipFile zip;
    zip.SetPath(path);
    ASSERT_EQ(zip.Open(), 0);
    std::vector<Member> ours = OurListing(zip);
    std::vector<Member> theirs = ZipinfoListing(path);
    ASSERT_FALSE(theirs.empty()) << "zipinfo listed nothing for " << path;
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // For DOS-written names zipinfo's text is overwritten with ours, so only sizes and stamp
        // are compared for those members.
        if (MadeByDos(*zip.GetEntry(static_cast<int>(i)))) theirs[i].name = ours[i].name;
        EXPECT_EQ(ours[i], theirs[i]) << "member " << i;
    }
}

TEST(ZipListing, ArchivesMadeByZipEqualZipinfo) {
    // Covers stored and best-compressed members, an archive comment, and ZIP64 records with and
    // without compression.
    ExpectListingLikeZipinfo(ZipFixture("zip-stored.zip", {"-0"}));
    ExpectListingLikeZipinfo(ZipFixture("zip-best.zip", {"-9"}));
    ExpectListingLikeZipinfo(ZipWithComment());
    ExpectListingLikeZipinfo(ZipSixtyFour());
    ExpectListingLikeZipinfo(ZipFixture("zip-zip64-stored.zip", {"-fz", "-0"}));
}

TEST(ZipListing, ZipSixtyFourSizesComeFromTheExtraField) {
    CZipFile zip;
    zip.SetPath(ZipSixtyFour());
    ASSERT_EQ(zip.Open(), 0);
    bool sawSaturated = false;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const ZipCentralEntry* e = zip.GetEntry(i);
        // Only entries whose 32-bit size is saturated are checked. The real size must then come
        // from the ZIP64 extra field, and it is small because the sources are small.
        if (e->uncompressedSize != 0xFFFFFFFFu) continue;
        sawSaturated = true;
        EXPECT_LT(ZipMemberSizesOf(*e).uncompressed, 0xFFFFFFFFu);
    }
    EXPECT_TRUE(sawSaturated) << "zip -fz no longer writes ZIP64 fields";
}

TEST(ZipListing, ArchivesMadeByPythonEqualZipinfo) {
    ExpectListingLikeZipinfo(PythonMembers());
    ExpectListingLikeZipinfo(PythonNested());
    // The "many" archive, with the member count passed to the script, checks that a long directory
    // matches zipinfo row for row.
    ExpectListingLikeZipinfo(PythonFixture("py-many.zip", {"many", "6000"}));
}

TEST(ZipListing, MemberFieldsOfPythonArchive) {
    CZipFile zip;
    zip.SetPath(PythonMembers());
    ASSERT_EQ(zip.Open(), 0);
    ASSERT_EQ(zip.GetEntryCount(), 11);
    EXPECT_EQ(zip.GetEntry(0)->comment, "first member's comment");
    EXPECT_EQ(zip.GetEntry(1)->comment, "");
    EXPECT_EQ(zip.GetEntry(2)->name, "../escape.txt");
    EXPECT_EQ(zip.GetEntry(2)->comment, "climbs out");
    // A comment (or name) is cut at its first zero byte.
    EXPECT_EQ(zip.GetEntry(8)->comment, "\xff");
    EXPECT_EQ(zip.GetEntry(8)->commentLength, 6);
    EXPECT_EQ(ZipMemberName(*zip.GetEntry(7)), u"\u65e5\u672c\u8a9e/\U0001F600.txt");
    // DOS and Windows archivers' names are in code page 437.
    EXPECT_EQ(ZipMemberName(*zip.GetEntry(9)), u"dos caf\u00e9.txt");
    EXPECT_EQ(ZipMemberName(*zip.GetEntry(10)), u"ntfs \u00c7\u00fc.txt");
    // Indices outside 0..count-1 on either side give null, not an entry.
    EXPECT_EQ(zip.GetEntry(11), nullptr);
    EXPECT_EQ(zip.GetEntry(-1), nullptr);
    // The record length steps over name, extra field and comment.
    EXPECT_EQ(zip.GetEntry(0)->RecordLength(), 46u + 10u + 22u);
}

TEST(ZipListing, StoredArchiveInsideListsTheOuterMembers) {
    // The stored inner archive's own signatures appear raw in the outer data. Because the end
    // record is found, only the outer directory's three members are listed.
    const std::vector<Member> members = OpenAndList(PythonNested());
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, u"before.txt");
    EXPECT_EQ(members[1].name, u"inner.zip");
    EXPECT_EQ(members[2].name, u"after.txt");
}

// A copy of the first length bytes of an archive.
std::string Truncated(const TempDir& dir, const std::string& archive, uint64_t length) {
    // Each cut gets its own file named by its length, so several cuts can live in one TempDir.
    const std::string path = dir / ("cut-" + std::to_string(length) + ".zip");
    WriteFileBytes(path, ReadFileBytes(archive, 0, length));
    return path;
}

TEST(ZipListing, TruncatedArchivesListTheCompleteRecords) {
    const std::string archive = ZipWithComment();
    const std::string bytes = ReadFileBytes(archive);
    const std::vector<Member> full = OpenAndList(archive);
    CZipFile zip;
    zip.SetPath(archive);
    ASSERT_EQ(zip.Open(), 0);
    ASSERT_GE(zip.GetEntryCount(), 4);
    // The first central-directory signature marks the directory start. The offset two records
    // further on is where the third record begins.
    const size_t directory = bytes.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    const size_t twoRecords = directory + zip.GetEntry(0)->RecordLength() + zip.GetEntry(1)->RecordLength();
    const size_t endRecord = bytes.rfind("PK\x05\x06");

    TempDir dir;
    // Cut inside the third directory record: no end record, so the directory
    // is searched for and ends at the last complete record.
    std::vector<Member> cut = OpenAndList(Truncated(dir, archive, twoRecords + 10));
    EXPECT_EQ(cut, std::vector<Member>(full.begin(), full.begin() + 2));
    // Cut inside the end record: the whole directory is still there.
    EXPECT_EQ(OpenAndList(Truncated(dir, archive, endRecord + 10)), full);
    // Cut before the directory: a ZIP without members.
    EXPECT_TRUE(OpenAndList(Truncated(dir, archive, directory - 1)).empty());
    // 40 bytes keeps only the start of the local data and no directory, which still opens as a ZIP
    // with no members.
    EXPECT_TRUE(OpenAndList(Truncated(dir, archive, 40)).empty());
    // Too short for a local header signature.
    OpenAndList(Truncated(dir, archive, 3), 2);
    OpenAndList(Truncated(dir, archive, 0), 2);
}

TEST(ZipListing, WithoutEndRecordTheFirstDirectoryRecordWins) {
    // Dropping the end record leaves only the forward search, which meets the
    // stored inner archive's directory before the outer one.
    const std::string archive = PythonNested();
    const std::string bytes = ReadFileBytes(archive);
    TempDir dir;
    // The cut ends just before the end record's signature, so the whole directory remains but the
    // end record is gone.
    const std::vector<Member> members = OpenAndList(Truncated(dir, archive, bytes.rfind("PK\x05\x06")));
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(members[0].name, u"inner-0.txt");
}

TEST(ZipOpen, ResultCodes) {
    TempDir dir;
    CZipFile zip;
    // Result 1 means the file could not be opened as a regular file, 2 means it opened but is not
    // a ZIP, and 0 means success.
    EXPECT_EQ(zip.Open(), 1);  // no path
    zip.SetPath(dir / "missing.zip");
    EXPECT_EQ(zip.Open(), 1);
    zip.SetPath(dir.path());
    EXPECT_EQ(zip.Open(), 1);  // a folder
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    zip.SetPath(dir / "pipe");
    EXPECT_EQ(zip.Open(), 1);  // a pipe, opened without waiting for a writer
    WriteFileBytes(dir / "text.zip", "this is not an archive");
    zip.SetPath(dir / "text.zip");
    EXPECT_EQ(zip.Open(), 2);
    // An archive without members is only its end record: no local header.
    zip.SetPath(PythonFixture("py-empty.zip", {"empty"}));
    // Opening fails with 2, yet the entry count is still checked to be zero, so a failed open
    // leaves no entries behind.
    EXPECT_EQ(zip.Open(), 2);
    EXPECT_EQ(zip.GetEntryCount(), 0);
    // A UTF-16 path names the same file.
    zip.SetPath(Utf8ToUtf16(PythonNested()));
    EXPECT_EQ(zip.Open(), 0);
    EXPECT_EQ(zip.GetEntryCount(), 3);
    // Clear empties both the entries and the path, so a following Open fails with 1 as if no path
    // had ever been set.
    zip.Clear();
    EXPECT_EQ(zip.GetEntryCount(), 0);
    EXPECT_TRUE(zip.path().empty());
    EXPECT_EQ(zip.Open(), 1);
}

// Hand-built records for what archivers never write.
std::string Le(uint64_t value, int bytes) {
    std::string out;
    // Little-endian, low byte first; only the lowest `bytes` bytes are kept. Le(0x0102, 2) gives
    // "\x02\x01", and larger values are cut off.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

struct Record {
    std::string name = "member.txt";
    std::string extra;
    std::string comment;
    uint16_t madeBy = 0x031E;  // Unix
    uint16_t flags = 0;
    uint32_t compressed = 400;
    uint32_t uncompressed = 1000;
    // Offset 0 points at kLocal, which every crafted buffer places first.
    uint32_t localOffset = 0;
    uint16_t date = (41 << 9) | (3 << 5) | 4;  // 2021-03-04
    uint16_t time = (5 << 11) | (6 << 5) | 4;  // 05:06:08
};

std::string Central(const Record& r) {
    // Central-directory layout: signature, made-by, needed version 20, flags, method 8, time,
    // date, zero CRC, sizes, the three lengths, disk, internal and external attributes, local
    // offset, then name, extra and comment. The fixed part is 46 bytes, with the method at byte 10
    // and the extra length at bytes 30 and 31.
    return "PK\x01\x02" + Le(r.madeBy, 2) + Le(20, 2) + Le(r.flags, 2) + Le(8, 2) + Le(r.time, 2) + Le(r.date, 2) +
           Le(0, 4) + Le(r.compressed, 4) + Le(r.uncompressed, 4) + Le(r.name.size(), 2) + Le(r.extra.size(), 2) +
           Le(r.comment.size(), 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(r.localOffset, 4) + r.name + r.extra +
           r.comment;
}

std::string End(uint64_t count, uint64_t size, uint64_t offset, const std::string& comment = {}) {
    // End record: signature, two zero disk numbers, entry counts for this disk and in total,
    // directory size, directory offset, then the comment length and comment. The fixed part is 22
    // bytes, so an empty comment leaves the length in the last two bytes.
    return "PK\x05\x06" + Le(0, 2) + Le(0, 2) + Le(count, 2) + Le(count, 2) + Le(size, 4) + Le(offset, 4) +
           Le(comment.size(), 2) + comment;
}

// A 30-byte local header with every field zero. It gives the buffer a local signature at offset 0
// for records to point at.
const std::string kLocal = "PK\x03\x04" + std::string(26, '\0');

std::vector<Member> ListBuffer(const std::string& bytes, CZipFile& zip) {
    // Parses a memory buffer directly, skipping the file handling that Open does.
    zip.ReadCentralDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return OurListing(zip);
}

TEST(ZipCrafted, NameCutAtZeroAndExtraKeptWhole) {
    Record r;
    r.name = std::string("abc\0def", 7);
    r.extra = std::string("\x01\x02\x00\x00", 4);
    const std::string dir = Central(r);
    const std::string bytes = kLocal + dir + End(1, dir.size(), kLocal.size());
    CZipFile zip;
    ListBuffer(bytes, zip);
    ASSERT_EQ(zip.GetEntryCount(), 1);
    EXPECT_EQ(zip.GetEntry(0)->name, "abc");
    // The stored length keeps all 7 name bytes even though the text stops at the zero.
    // RecordLength is built from the stored lengths: 46 + 7 + 4.
    EXPECT_EQ(zip.GetEntry(0)->nameLength, 7);
    EXPECT_EQ(zip.GetEntry(0)->extra, r.extra);
    EXPECT_EQ(zip.GetEntry(0)->RecordLength(), 46u + 7 + 4);
}

TEST(ZipCrafted, OverrunningRecordEndsTheListing) {
    Record r;
    std::string dir = Central(r) + Central(r);
    std::string third = Central(r);
    // Bytes 30 and 31 are the extra-field length, here 0x7fff, which runs past the end of the
    // buffer, so this third record cannot be parsed.
    third[30] = '\xff';  // extra length far beyond the file
    third[31] = '\x7f';
    dir += third + Central(r);
    // Without an end record, and with one that says the directory is larger
    // than the file: both fall back to the search and stop at the bad record.
    for (const std::string& tail : {std::string(), End(4, 0xFFFFFF, kLocal.size())}) {
        CZipFile zip;
        // Only the two records before the bad one are listed; the fourth, though well formed, is
        // never reached.
        EXPECT_EQ(ListBuffer(kLocal + dir + tail, zip).size(), 2u);
    }
}

TEST(ZipCrafted, BadEndRecordsFallBackToTheSearch) {
    Record r;
    const std::string dir = Central(r);
    struct Case {
        const char* what;
        std::string tail;
    };
    for (const Case& c :
         {Case{"offset past the end", End(1, dir.size(), 0xFFFFFFF0u)},
          Case{"size wraps", End(1, 0xFFFFFFFFu, 0xFFFFFFFFu)}, Case{"points at no record", End(1, dir.size(), 1)},
          Case{"comment longer than the file", End(1, dir.size(), kLocal.size()) + ""},
          Case{"locator to nowhere", "PK\x06\x07" + Le(0, 4) + Le(0xFFFFFFFFFFFFULL, 8) + Le(1, 4) +
                                         End(0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu)}}) {
        std::string bytes = kLocal + dir + c.tail;
        // The low byte of the comment length becomes 0x40, so the end record claims 64 comment
        // bytes where none follow.
        if (std::string(c.what) == "comment longer than the file") bytes[bytes.size() - 2] = '\x40';
        CZipFile zip;
        const std::vector<Member> members = ListBuffer(bytes, zip);
        // Each bad end record is rejected and the search still finds the one good record.
        ASSERT_EQ(members.size(), 1u) << c.what;
        EXPECT_EQ(members[0].name, u"member.txt") << c.what;
    }
}

TEST(ZipCrafted, ListingIsCapped) {
    Record r;
    r.name = "x";
    const std::string one = Central(r);
    std::string dir;
    // Reserving up front avoids regrowing the buffer while appending thousands of copies.
    dir.reserve(one.size() * (CZipFile::kMaxListedMembers + 5));
    for (size_t i = 0; i < CZipFile::kMaxListedMembers + 5; ++i) dir += one;
    // The count is saturated at 0xFFFF, so the record count cannot be taken from the end record
    // and the directory size decides how many records there are.
    const std::string bytes = kLocal + dir + End(0xFFFF, dir.size(), kLocal.size());
    CZipFile zip;
    zip.ReadCentralDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(static_cast<size_t>(zip.GetEntryCount()), CZipFile::kMaxListedMembers);
    EXPECT_TRUE(zip.IsListingCapped());
    zip.Clear();
    // Clear also resets the capped flag, so a reused CZipFile starts unmarked.
    EXPECT_FALSE(zip.IsListingCapped());
}

TEST(ZipCrafted, ReadLittleEndianWidths) {
    const uint8_t bytes[4] = {0x50, 0x4B, 0x01, 0x02};
    // Reads 8, 16, 24 or 32 bits, low byte first, from the four bytes "PK\x01\x02".
    EXPECT_EQ(CZipFile::ReadLittleEndian(bytes, 8), 0x50u);
    EXPECT_EQ(CZipFile::ReadLittleEndian(bytes, 16), 0x4B50u);
    EXPECT_EQ(CZipFile::ReadLittleEndian(bytes, 24), 0x014B50u);
    EXPECT_EQ(CZipFile::ReadLittleEndian(bytes, 32), 0x02014B50u);
    // Any other width, such as 12, or 64 with only four bytes given, yields 0 rather than a
    // partial value.
    EXPECT_EQ(CZipFile::ReadLittleEndian(bytes, 12), 0u);
    EXPECT_EQ(CZipFile::ReadLittleEndian(bytes, 64), 0u);
}

TEST(ZipCrafted, ParseCentralEntryBounds) {
    Record r;
    r.comment = "note";
    const std::string rec = Central(r);
    const auto* p = reinterpret_cast<const uint8_t*>(rec.data());
    ZipCentralEntry e;
    // On success the return value is the full record length consumed, 46 fixed bytes plus the
    // variable fields. It is 0 when the buffer ends one byte early, holds fewer than the 46 fixed
    // bytes, or does not start at the signature.
    EXPECT_EQ(CZipFile::ParseCentralEntry(p, rec.size(), e), rec.size());
    EXPECT_EQ(e.comment, "note");
    EXPECT_EQ(CZipFile::ParseCentralEntry(p, rec.size() - 1, e), 0u);
    EXPECT_EQ(CZipFile::ParseCentralEntry(p, 45, e), 0u);
    EXPECT_EQ(CZipFile::ParseCentralEntry(p + 1, rec.size() - 1, e), 0u);
}

std::string Crc32Of(const std::string& s) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : s) {
        crc ^= c;
        // Bitwise CRC-32 with the reflected polynomial ZIP uses. 0u - (crc & 1) is all ones when
        // the low bit is set, so the polynomial is XORed in only then, without a branch.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return Le(~crc, 4);
}

TEST(ZipNames, DecodedAsTheArchiveSays) {
    const std::string utf8 = "\xc3\xa9t\xc3\xa9.txt";  // été.txt
    Record flagged;
    flagged.name = utf8;
    // Bit 11 of the flags marks the name as UTF-8 and is checked before the host system.
    flagged.flags = 0x0800;
    flagged.madeBy = 0x000A;  // DOS, but the flag says UTF-8
    Record dos;
    dos.name = "\x82t\x82.txt";
    dos.madeBy = 0x0014;
    Record unixUtf8;
    unixUtf8.name = utf8;
    Record unixLatin1;
    unixLatin1.name = "\xe9t\xe9.txt";  // not UTF-8: read in the DOS code page
    Record unicodePath;
    unicodePath.name = "?t?.txt";
    unicodePath.madeBy = 0x0B14;
    // An extra field with another ID is placed first so the parser must step over it. The "up"
    // field holds version 1, the CRC of the header name, then the UTF-8 name.
    unicodePath.extra = "UT" + Le(5, 2) + std::string(5, '\x01') + "up" + Le(5 + utf8.size(), 2) + "\x01" +
                        Crc32Of(unicodePath.name) + utf8;
    // Renaming the header leaves the CRC stale, so the Unicode path is ignored and the header name
    // is used.
    Record stalePath = unicodePath;
    stalePath.name = "renamed.txt";

    struct Case {
        Record record;
        std::u16string name;
    };
    for (const Case& c : {Case{flagged, u"\u00e9t\u00e9.txt"}, Case{dos, u"\u00e9t\u00e9.txt"},
                          Case{unixUtf8, u"\u00e9t\u00e9.txt"}, Case{unixLatin1, u"\u0398t\u0398.txt"},
                          Case{unicodePath, u"\u00e9t\u00e9.txt"}, Case{stalePath, u"renamed.txt"}}) {
        ZipCentralEntry e;
        const std::string rec = Central(c.record);
        // Each record must parse completely before its decoded name is compared.
        ASSERT_EQ(CZipFile::ParseCentralEntry(reinterpret_cast<const uint8_t*>(rec.data()), rec.size(), e), rec.size());
        EXPECT_EQ(ZipMemberName(e), c.name) << c.record.name;
    }
}

TEST(ZipTexts, RowTexts) {
    Record r;
    const std::string rec = Central(r);
    ZipCentralEntry e;
    CZipFile::ParseCentralEntry(reinterpret_cast<const uint8_t*>(rec.data()), rec.size(), e);
    // The C locale for LC_TIME fixes English day and month names in the formatted time.
    std::setlocale(LC_TIME, "C");
    const ZipMemberTexts texts = ZipMemberTextsOf(e);
    EXPECT_EQ(texts.name, u"member.txt");
    EXPECT_EQ(texts.actualSize, u"1000");
    EXPECT_EQ(texts.compressedSize, u"400");
    EXPECT_EQ(texts.modified, u"Thu Mar  4 05:06:08 2021");
}

TEST(ZipTexts, BadDatesReadErr) {
    std::setlocale(LC_TIME, "C");
    auto date = [](int y, int m, int d) { return uint16_t((y - 1980) << 9 | m << 5 | d); };
    // The time field stores half the seconds, so s / 2 packs them and odd seconds cannot be
    // written.
    auto time = [](int h, int m, int s) { return uint16_t(h << 11 | m << 5 | s / 2); };
    EXPECT_EQ(ZipModifiedText(date(2000, 2, 29), time(23, 59, 58)), u"Tue Feb 29 23:59:58 2000");
    // Year field 127 is the largest the seven bits hold; at that limit the date still formats.
    EXPECT_EQ(ZipModifiedText(date(2107, 12, 31), 0), u"Sat Dec 31 00:00:00 2107");
    for (const auto& [d, t] :
         std::vector<std::pair<uint16_t, uint16_t>>{{0, 0},                        // the zero date: month 0, day 0
                                                    {date(2021, 13, 1), 0},        // month 13
                                                    {date(2021, 4, 31), 0},        // April 31st
                                                    {date(2021, 2, 29), 0},        // not a leap year
                                                    {date(1900 + 200, 2, 29), 0},  // 2100 is no leap year either
                                                    {date(2021, 1, 1), time(24, 0, 0)},  // hour 24
                                                    {date(2021, 1, 1), time(0, 60, 0)},  // minute 60
                                                    {date(2021, 1, 1), uint16_t(30)}})   // second 60
        EXPECT_EQ(ZipModifiedText(d, t), u"Err") << d << " " << t;
}

TEST(ZipTexts, WallClockInADaylightSavingGapIsShownAsStored) {
    test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // tzset makes the C library reread TZ after ScopedEnv changed it. The later unsetenv and tzset
    // leave no zone behind for other tests.
    tzset();
    std::setlocale(LC_TIME, "C");
    // 2021-03-28 02:30 does not exist in that zone; the stored clock is shown.
    EXPECT_EQ(ZipModifiedText(uint16_t(41 << 9 | 3 << 5 | 28), uint16_t(2 << 11 | 30 << 5)),
              u"Sun Mar 28 02:30:00 2021");
    unsetenv("TZ");
    tzset();
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is the process's peak resident size in kilobytes, and it never goes down.
    return usage.ru_maxrss;
}

TEST(ZipLarge, MultiGigabyteArchiveCostsItsDirectory) {
    // A 5 GiB sparse archive: one stored member filling the hole, its sizes
    // and the directory's offset in ZIP64 records. Reading it whole would cost
    // gigabytes; listing it must cost about what its directory costs.
    TempDir dir;
    const std::string path = dir / "big.zip";
    const uint64_t directoryOffset = 5ULL << 30;
    const std::string name = "huge.bin";
    // The local header is 30 bytes plus the name, so the member data fills the rest of the space
    // up to the directory exactly.
    const uint64_t dataSize = directoryOffset - 30 - name.size();
    const std::string local = "PK\x03\x04" + Le(45, 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(0x5266, 2) + Le(0, 4) +
                              Le(0xFFFFFFFFu, 4) + Le(0xFFFFFFFFu, 4) + Le(name.size(), 2) + Le(0, 2) + name;
    Record r;
    r.name = name;
    r.compressed = r.uncompressed = 0xFFFFFFFFu;
    // The ZIP64 extra field has tag 1 and 16 data bytes: the uncompressed size, then the
    // compressed size, eight bytes each.
    r.extra = Le(0x0001, 2) + Le(16, 2) + Le(dataSize, 8) + Le(dataSize, 8);
    std::string directory = Central(r);
    // Byte 10 of the central record is the compression method; Central writes 8, and 0 marks the
    // member as stored.
    directory[10] = 0;  // stored
    const uint64_t end64Offset = directoryOffset + directory.size();
    const std::string end64 = "PK\x06\x06" + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) + Le(1, 8) +
                              Le(1, 8) + Le(directory.size(), 8) + Le(directoryOffset, 8);
    const std::string locator = "PK\x06\x07" + Le(0, 4) + Le(end64Offset, 8) + Le(1, 4);
    WriteFileBytes(path, local);
    // Writing at a 5 GiB offset leaves a sparse hole in place of the data. The final end record is
    // saturated so the reader must follow the locator to the ZIP64 end record.
    test::WriteAt(path, directoryOffset, directory + end64 + locator + End(0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu));

    const long before = PeakRssKb();
    CZipFile zip;
    zip.SetPath(path);
    ASSERT_EQ(zip.Open(), 0);
    // 64 * 1024 kilobytes is 64 MiB. Peak memory may rise by less than that while opening, far
    // below the archive's size.
    EXPECT_LT(PeakRssKb() - before, 64 * 1024) << "kilobytes of peak memory grew by";
    const std::vector<Member> ours = OurListing(zip);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].size, dataSize);
    EXPECT_EQ(ours, ZipinfoListing(path));
    EXPECT_EQ(ZipMemberTextsOf(*zip.GetEntry(0)).actualSize, Utf8ToUtf16(std::to_string(dataSize)));
}

}  // namespace
}  // namespace velm
